#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The A/B pair and the editor size of one processor. Host saves read them on
// their own threads, host restores and the editor write them; everything goes
// through lock, which is innermost: nothing else is locked or called while it
// is held, and only copies leave it.
class ComparePair
{
public:
    // Which state shows: 0 for A, 1 for B.
    int getShown() const;

    // The state not shown, as a state chunk (a copy).
    juce::MemoryBlock getStored() const;
    void setStored (juce::MemoryBlock state);

    // The live state becomes the stored one and the other state shows.
    void swapIn (juce::MemoryBlock live);

    struct EditorSize { int width, height; };
    EditorSize getEditorSize() const;
    void setEditorSize (int width, int height);

    // What a save writes, read at one moment.
    struct Saved
    {
        int shown;
        juce::MemoryBlock stored;
        EditorSize editorSize;
    };

    Saved read() const;

    // A host restore: what it does not give stays as it is.
    void restore (int shown, std::optional<juce::MemoryBlock> stored,
                  std::optional<int> editorWidth, std::optional<int> editorHeight);

private:
    juce::MemoryBlock stored;
    int shown = 0;
    int editorWidth = 1100;
    int editorHeight = 600;
    juce::CriticalSection lock;   // innermost
};
