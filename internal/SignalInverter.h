/*
 * Routes both sample precisions to one template, hands state saving and restoring to a
 * MirroredToggle, and takes its on/off state from a Shift-only button in the node box.
 */
#pragma once

#include "internal/InternalPlugin.h"
#include "internal/ShiftControls.h"

// Inverts the polarity of its one channel while its "Invert" toggle in the node box is on.
class SignalInverter : public InternalPluginWithCustomFilterComponent
{
public:
    SignalInverter();
    ~SignalInverter() override;

    const juce::String getName() const override { return "SignalInverter"; }
    // No state depends on the sample rate or block size, so preparing has nothing to do.
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    void getStateInformation (juce::MemoryBlock& destData) override { inverting.writeState (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override { inverting.readState (data, sizeInBytes); }

    void attachToFilterComponent (juce::Component& filterComponent) override;
    void paintFilterComponent (juce::Graphics& g) override;

    bool isInverting() const noexcept { return inverting.isOn(); }

    ShiftTextButton invertButton;

private:
    template <typename Sample>
    void process (juce::AudioBuffer<Sample>& buffer);

    // Must stay declared after invertButton: members are built in declaration order, and the
    // constructor reads the button's state and sets its onClick.
    MirroredToggle inverting { invertButton, "invert" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignalInverter)
};
