/*
 * Declares the MIDI channel filter, a MIDI effect without audio buses. Its one setting, the
 * channel, is an atomic written by the chooser and read on the audio thread.
 */
#pragma once

#include "internal/InternalPlugin.h"
#include "internal/ShiftControls.h"

#include <atomic>

// Passes on only the MIDI channel messages of the channel chosen in its node box.
class MidiFilter : public InternalPluginWithCustomFilterComponent
{
public:
    MidiFilter();
    ~MidiFilter() override;

    const juce::String getName() const override { return "MIDIChannelFilter"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    // Both precisions only filter the MIDI, so double precision is offered at no cost.
    bool supportsDoublePrecisionProcessing() const override { return true; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return true; }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void attachToFilterComponent (juce::Component& filterComponent) override;
    void paintFilterComponent (juce::Graphics& g) override;

    // The channel that passes, 1 to 16; 0 when none is selected.
    int getChannel() const noexcept { return channel.load (std::memory_order_relaxed); }

    // Item ids 1 to 16 are the channel numbers, and its onChange writes channel.
    ShiftComboBox channelChooser;

private:
    void filter (juce::MidiBuffer& midi);

    // Starts at 1, matching the chooser's initial selection.
    std::atomic<int> channel { 1 };
    // Scratch buffer swapped with the input each block, so both buffers keep their storage.
    juce::MidiBuffer filtered;
    MessageThreadCall updateChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiFilter)
};
