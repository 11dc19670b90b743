#pragma once

#include "internal/InternalPlugin.h"
#include "internal/ShiftControls.h"

#include <atomic>

// A gain knob in dB (-100 to +30) inside the node box; VolumeSlider is mono,
// VolumeSliderStereo stereo.
class VolumeKnobProcessor : public InternalPluginWithCustomFilterComponent
{
public:
    ~VolumeKnobProcessor() override;

    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void attachToFilterComponent (juce::Component& filterComponent) override;
    void paintFilterComponent (juce::Graphics& g) override;

    // The knob's value in dB as the audio thread sees it.
    double getGainDecibels() const noexcept { return gainDecibels.load (std::memory_order_relaxed); }

    static constexpr double minimumDecibels = -100.0, maximumDecibels = 30.0;

    // Colour id of the user colour that the knob is drawn in.
    static constexpr int knobColourId = 0x2000002;

    ShiftSlider knob;
    juce::Component::SafePointer<juce::Component> filterComponent;

protected:
    explicit VolumeKnobProcessor (const juce::AudioChannelSet& channels);

private:
    std::atomic<double> gainDecibels { 0.0 };
    bool movingKnobToRestoredValue = false;  // message thread only
    MessageThreadCall updateKnob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeKnobProcessor)
};

class VolumeSlider : public VolumeKnobProcessor
{
public:
    VolumeSlider() : VolumeKnobProcessor (juce::AudioChannelSet::mono()) {}
    const juce::String getName() const override { return "VolumeKnob"; }
};

class VolumeSliderStereo : public VolumeKnobProcessor
{
public:
    VolumeSliderStereo() : VolumeKnobProcessor (juce::AudioChannelSet::stereo()) {}
    const juce::String getName() const override { return "VolumeKnob2Ch"; }
};
