#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace testing_support
{
// What a test or benchmark processor does not look at: nothing to prepare,
// no MIDI, no tail, no editor, one program, no state. Base is
// juce::AudioProcessor or juce::AudioPluginInstance; a processor overrides
// only what it is about (getName and processBlock at least).
template <class Base = juce::AudioProcessor>
struct StubProcessor : public Base
{
    using Base::Base;

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
}
