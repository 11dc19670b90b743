#pragma once

#include "support/TestSupport.h"
#include "internal/InternalPlugin.h"

#include <vector>

namespace internal_test
{
// Stands in for the graph panel's node box: paints through the plug-in, as the panel does.
class TestNodeBox : public juce::Component
{
public:
    // Made visible at construction. attach() is separate, so a test chooses when the plug-in hooks
    // into the box.
    explicit TestNodeBox (InternalPluginWithCustomFilterComponent& p) : plugin (p) { setVisible (true); }

    void attach() { plugin.attachToFilterComponent (*this); }
    void paint (juce::Graphics& g) override { plugin.paintFilterComponent (g); }

    // The counters let tests see which mouse events reached the box itself.
    void mouseDown (const juce::MouseEvent&) override { ++mouseDowns; }
    void mouseDrag (const juce::MouseEvent&) override { ++mouseDrags; }

    InternalPluginWithCustomFilterComponent& plugin;
    int mouseDowns = 0, mouseDrags = 0;
};

// A look and feel that holds the user colour the volume knobs read.
class UserColourLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Public, so tests can compare painted pixels against the same colour the look and feel sets.
    static constexpr juce::uint32 knobArgb = 0xff86ccdb;
    UserColourLookAndFeel() { setColour (0x2000002, juce::Colour (knobArgb)); }
};

// Builds a synthetic event with target as both event and originating component, and one timestamp
// for the event and its mouse-down. Positions are in target's coordinates.
inline juce::MouseEvent makeMouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                        int numberOfClicks = 1, juce::Point<float> mouseDownPosition = {},
                                        bool wasDragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, mouseDownPosition, now,
                             numberOfClicks, wasDragged);
}

// Sets the library's current modifier keys for the lifetime of this object.
struct ScopedModifiers
{
    // Saves the current modifiers before overwriting them. The destructor puts them back,
    // including when a test fails midway.
    explicit ScopedModifiers (juce::ModifierKeys mods) : previous (juce::ModifierKeys::currentModifiers)
    {
        juce::ModifierKeys::currentModifiers = mods;
    }
    ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = previous; }
    juce::ModifierKeys previous;
};

inline juce::ModifierKeys shiftKey() { return juce::ModifierKeys (juce::ModifierKeys::shiftModifier); }

inline juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::unique_ptr<juce::XmlElement> xmlOf (juce::AudioProcessor& p)
{
    const auto block = stateOf (p);
    // getXmlFromBinary gives null when the block is not binary XML, which is why callers check the
    // result.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

inline juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// A block in binary XML form holding any text, well-formed or not.
inline juce::MemoryBlock rawBinaryXml (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline void restore (juce::AudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

inline void restoreXml (juce::AudioProcessor& p, const juce::String& xmlText)
{
    restore (p, blockFromXml (xmlText));
}

// A block of the given channels (each a list of samples) in one precision.
template <typename Sample>
juce::AudioBuffer<Sample> makeBuffer (const std::vector<std::vector<double>>& channels)
{
    // The sample count comes from the first channel, so every channel needs at least that many
    // samples. An empty list gives a buffer with no channels and no samples.
    const int n = channels.empty() ? 0 : (int) channels.front().size();
    juce::AudioBuffer<Sample> buffer ((int) channels.size(), n);
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, (Sample) channels[(size_t) c][(size_t) i]);
    return buffer;
}

template <typename Sample>
void processBuffer (juce::AudioProcessor& p, juce::AudioBuffer<Sample>& buffer)
{
    // An empty MIDI buffer is passed and whatever MIDI the processor leaves in it is discarded.
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

template <typename Sample>
void expectChannels (const juce::AudioBuffer<Sample>& buffer, const std::vector<std::vector<double>>& expected,
                     double tolerance, const std::string& what)
{
    // ASSERT stops the test before expected is indexed with a channel it does not have.
    ASSERT_EQ (buffer.getNumChannels(), (int) expected.size()) << what;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            EXPECT_NEAR ((double) buffer.getSample (c, i), (double) (Sample) expected[(size_t) c][(size_t) i], tolerance)
                << what << ", channel " << c << ", sample " << i;
}
}
