/*
 * Declares the mid/side converter, a stereo plug-in that is also a change broadcaster for its
 * editor. Its direction is one atomic flag: the audio thread reads it, and setParameter or a state
 * load writes it.
 */
#pragma once

#include "internal/InternalPlugin.h"

#include <atomic>

// Converts a stereo signal in place between left/right and mid/side form. The
// direction switch is offered only through the index-based parameter calls.
class MidSideFilter : public InternalPlugin,
                      public juce::ChangeBroadcaster
{
public:
    MidSideFilter();
    ~MidSideFilter() override;

    const juce::String getName() const override { return "MidSide"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using InternalPlugin::processBlock;
    juce::AudioProcessorParameter* getBypassParameter() const override { return nullptr; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 0; }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // One switch at every index: 1.0 decodes mid/side to left/right, anything else encodes.
    int getNumParameters() override { return 1; }
    const juce::String getParameterName (int) override { return {}; }
    // Reports the flag as exactly 0 or 1, whatever the index.
    float getParameter (int) override;
    const juce::String getParameterText (int) override { return {}; }
    void setParameter (int, float newValue) override;

    // Channels are named by their 1-based position, so index 0 is "1".
    const juce::String getInputChannelName (int channelIndex) const override { return juce::String (channelIndex + 1); }
    const juce::String getOutputChannelName (int channelIndex) const override { return juce::String (channelIndex + 1); }
    bool isInputChannelStereoPair (int) const override { return true; }
    bool isOutputChannelStereoPair (int) const override { return true; }

    // A relaxed load is enough because only the flag itself is shared, with nothing ordered
    // against it.
    bool isDecoding() const noexcept { return MStoLR.load (std::memory_order_relaxed); }

private:
    // Starts false, so a new instance encodes left/right to mid/side.
    std::atomic<bool> MStoLR { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidSideFilter)
};
