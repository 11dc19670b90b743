#pragma once

// "FourChanMixer": sums four stereo inputs ("In1".."In4") into one stereo output
// ("Out"), each scaled by its gain parameter "gain1".."gain4" (-80 to 12 dB, default 0).
// Each input is found through its bus, so "gainK" always scales "InK", whichever buses
// are disabled.

#include "internal/InternalPlugin.h"

#include <array>

class FourChanMixer : public InternalPlugin
{
public:
    static constexpr int numInputs = 4;

    FourChanMixer();
    ~FourChanMixer() override;

    const juce::String getName() const override { return "FourChanMixer"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Gain parameter of input k (0-based), in dB.
    juce::AudioParameterFloat& getGain (int input) const { return *gains[(size_t) input]; }

    class FourChanMixerEditor;

protected:
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

private:
    template <typename Sample>
    void mix (juce::AudioBuffer<Sample>& buffer);

    std::array<juce::AudioParameterFloat*, numInputs> gains {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FourChanMixer)
};

// Four rotary gain knobs; they write their parameters and follow them.
class FourChanMixer::FourChanMixerEditor : public juce::AudioProcessorEditor,
                                           public juce::Slider::Listener,
                                           public juce::AudioProcessorParameter::Listener,
                                           private juce::AsyncUpdater
{
public:
    explicit FourChanMixerEditor (FourChanMixer& mixer);
    ~FourChanMixerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

private:
    void handleAsyncUpdate() override;
    void updateKnob (int input);

    std::array<juce::Slider, numInputs> gainSliders;
    FourChanMixer& mixer;
    juce::LookAndFeel_V3 editorLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FourChanMixerEditor)
};
