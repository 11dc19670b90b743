/*
 * Implements ComparePair with each method holding lock for its whole body. Whatever leaves is a
 * copy made under the lock, so a save on another thread never sees a half-written pair. Blocks
 * coming in are taken by value and swapped into place, so their contents move in rather than being
 * copied again.
 */
#include "processor/ComparePair.h"

namespace
{
// Copy-constructed, since the library's assignment hands memcpy a null pointer
// when both blocks are empty.
juce::MemoryBlock copyOf (const juce::MemoryBlock& block)
{
    return juce::MemoryBlock (block);
}
}

int ComparePair::getShown() const
{
    const juce::ScopedLock sl (lock);
    return shown;
}

juce::MemoryBlock ComparePair::getStored() const
{
    const juce::ScopedLock sl (lock);
    return copyOf (stored);
}

void ComparePair::setStored (juce::MemoryBlock state)
{
    const juce::ScopedLock sl (lock);
    stored.swapWith (state);
}

void ComparePair::swapIn (juce::MemoryBlock live)
{
    const juce::ScopedLock sl (lock);
    // After the swap, live holds the previously stored state and is destroyed on return. shown
    // flips 0 to 1 and 1 to 0; any other value also becomes 0.
    stored.swapWith (live);
    shown = shown == 0 ? 1 : 0;
}

ComparePair::EditorSize ComparePair::getEditorSize() const
{
    const juce::ScopedLock sl (lock);
    return { editorWidth, editorHeight };
}

void ComparePair::setEditorSize (int width, int height)
{
    const juce::ScopedLock sl (lock);
    editorWidth = width;
    editorHeight = height;
}

ComparePair::Saved ComparePair::read() const
{
    const juce::ScopedLock sl (lock);
    return { shown, copyOf (stored), { editorWidth, editorHeight } };
}

void ComparePair::restore (int shownState, std::optional<juce::MemoryBlock> storedState,
                           std::optional<int> width, std::optional<int> height)
{
    const juce::ScopedLock sl (lock);
    shown = shownState;

    if (storedState.has_value())
        stored.swapWith (*storedState);

    if (width.has_value())
        editorWidth = *width;

    if (height.has_value())
        editorHeight = *height;
}
