#pragma once

// Knobs of the crossover editor. Their value is the parameter's position (0 to 1);
// they only convert that position to the text under the knob and back.

#include <juce_gui_basics/juce_gui_basics.h>

// Frequency knob: position p stands for lowest * (highest / lowest)^p Hz.
// Shows "50 Hz" below 10 kHz and "12.0 kHz" from there on; reads a number in Hz,
// or in kHz when a "k" follows it ("12.0 kHz", "5k").
class FreqSlider : public juce::Slider
{
public:
    FreqSlider (const juce::String& componentName, double lowestFrequency, double highestFrequency);

    double getValueFromText (const juce::String& text) override;
    juce::String getTextFromValue (double position) override;

private:
    double lowest, highest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreqSlider)
};

// Gain knob: position p stands for (p - 0.5) * range dB; shows "-6.00 dB".
class GainSlider : public juce::Slider
{
public:
    GainSlider (const juce::String& componentName, double rangeInDecibels);

    double getValueFromText (const juce::String& text) override;
    juce::String getTextFromValue (double position) override;

private:
    double range;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainSlider)
};
