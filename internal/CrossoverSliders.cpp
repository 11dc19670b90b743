/*
 * Converts knob positions between 0 and 1 to the text under a frequency or gain knob and back.
 * Frequency is logarithmic between the two limits and gain is linear around a centre of 0 dB. Both
 * readers share readLeadingNumber and keep the knob's current value when the text is NaN.
 */
#include "internal/CrossoverSliders.h"

#include <cmath>

namespace
{
// Reads the number at the start of text (0 when there is none) and reports whether a
// "k" (as in "kHz") follows it.
double readLeadingNumber (const juce::String& text, bool& followedByKilo)
{
    auto p = text.getCharPointer();
    // readDoubleValue moves p past the digits it read, so the check below looks at what follows
    // the number, with spaces skipped ("5 k" counts as kilo).
    const double value = juce::CharacterFunctions::readDoubleValue (p);
    p = p.findEndOfWhitespace();
    followedByKilo = (*p == 'k' || *p == 'K');
    return value;
}
}

FreqSlider::FreqSlider (const juce::String& componentName, double lowestFrequency, double highestFrequency)
    : juce::Slider (componentName), lowest (lowestFrequency), highest (highestFrequency)
{
}

double FreqSlider::getValueFromText (const juce::String& text)
{
    bool kilo = false;
    double hz = readLeadingNumber (text, kilo);
    if (kilo)
        hz *= 1000.0;
    // Text that reads as NaN leaves the knob where it is instead of moving it.
    if (std::isnan (hz))
        return getValue();
    // Zero or a negative frequency has no logarithm, so it maps to position 0.
    if (hz <= 0.0)
        return 0.0;
    // With lowest 20 and highest 20000, 632 Hz gives log(31.6) / log(1000) ≈ 1.5 / 3 = 0.5.
    return std::log (hz / lowest) / std::log (highest / lowest);
}

juce::String FreqSlider::getTextFromValue (double position)
{
    const float f = (float) (lowest * std::pow (highest / lowest, position));
    // Below 10 kHz the value is rounded to the nearest whole hertz, so 49.6 shows as "50 Hz".
    if (f < 10000.0f)
        return juce::String ((int) std::trunc (f + 0.5f)) + " Hz";
    return juce::String (f / 1000.0f, 1) + " kHz";
}

GainSlider::GainSlider (const juce::String& componentName, double rangeInDecibels)
    : juce::Slider (componentName), range (rangeInDecibels)
{
}

double GainSlider::getValueFromText (const juce::String& text)
{
    // A trailing "k" means nothing for gain, so it is read and ignored.
    bool kilo = false;
    const double db = readLeadingNumber (text, kilo);
    if (std::isnan (db))
        return getValue();
    // With range 24, "-6" gives -6 / 24 + 0.5 = 0.25.
    return db / range + 0.5;
}

juce::String GainSlider::getTextFromValue (double position)
{
    return juce::String ((float) ((position - 0.5) * range), 2) + " dB";
}
