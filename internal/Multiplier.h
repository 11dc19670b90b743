/*
 * Declares the multiplier node: two input channels and one output channel, processed in float or
 * double and drawn in its own node box.
 */
#pragma once

#include "internal/InternalPlugin.h"

// Multiplies its two input channels sample by sample into its one output channel.
class Multiplier : public InternalPluginWithCustomFilterComponent
{
public:
    Multiplier();
    ~Multiplier() override;

    const juce::String getName() const override { return "Multiplier"; }
    // There is no state to prepare.
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) override;
    // Both precisions run the same template.
    bool supportsDoublePrecisionProcessing() const override { return true; }

    void attachToFilterComponent (juce::Component& filterComponent) override;
    void paintFilterComponent (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Multiplier)
};
