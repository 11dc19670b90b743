#pragma once

// "Crossover": splits a stereo input into four stereo bands ("Low", "LowMid",
// "HighMid", "High") with three critically damped second-order low-passes and
// subtraction, then scales each band by its gain. With all gains at 0 dB the bands
// add up to the input.
//
// Parameters (by index): 0 "crossfreq1" (middle split), 1 "crossfreq2" (lowest),
// 2 "crossfreq3" (highest), 3..6 "gain1".."gain4", 7 "bypass".
// Frequency position v: f = 16 * 1375^v Hz. Gain position v: g = 10^(2 (v - 0.5)).
//
// The filter coefficients belong to the audio thread: each block compares the three
// frequency positions (and the sample rate) with those the coefficients were made
// from and recomputes what changed, so a change with or without notification is heard
// at the next block and the audio thread never sees a half-written set.

#include "internal/InternalPlugin.h"

#include <array>

// One second-order section in direct form I, 64-bit throughout.
struct BiquadSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    void setIdentity() noexcept { *this = BiquadSection(); }

    // Low-pass with alpha = sin w0 (Q = 0.5), 6.02 dB down at the frequency; histories untouched.
    void setLowPass (double frequency, double sampleRate) noexcept;

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

class CrossoverFilter : public InternalPlugin,
                        public juce::ChangeBroadcaster
{
public:
    enum ParameterIndex
    {
        crossFreq1Index = 0,
        crossFreq2Index,
        crossFreq3Index,
        gain1Index,
        gain2Index,
        gain3Index,
        gain4Index,
        bypassIndex,
        numParameterIndices
    };

    static constexpr int numBands = 4;
    static constexpr int numOutputChannels = 2 * numBands;
    static constexpr float lowestFrequency = 16.0f;
    static constexpr float highestFrequency = 22000.0f;
    static constexpr double defaultSampleRate = 44100.0;
    // Crossover frequencies are kept at or below this fraction of the sample rate.
    static constexpr double maxFrequencyRatio = 0.49;

    CrossoverFilter();
    ~CrossoverFilter() override;

    static float frequencyForPosition (float position) noexcept;
    static float positionForFrequency (float frequency) noexcept;
    static float gainForPosition (float position) noexcept;

    const juce::String getName() const override { return "Crossover"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The sample rate the coefficients are made for (44100 before the first prepareToPlay).
    double getSampleRateForFilters() const noexcept { return filterSampleRate; }

protected:
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

private:
    template <typename Sample>
    static bool canProcess (juce::AudioBuffer<Sample>& buffer);
    template <typename Sample>
    void processBands (juce::AudioBuffer<Sample>& buffer);
    template <typename Sample>
    void processBypassed (juce::AudioBuffer<Sample>& buffer);

    // Recomputes the coefficients of every split whose frequency (or the rate) moved.
    void updateCoefficients() noexcept;

    std::array<juce::AudioParameterFloat*, 3> crossFreqs {};
    std::array<juce::AudioParameterFloat*, numBands> gains {};
    juce::AudioParameterBool* bypass = nullptr;

    double filterSampleRate = defaultSampleRate; // always a 32-bit float value
    std::array<std::array<BiquadSection, 3>, 2> sections;
    // Frequency positions (and rate) that the coefficients were computed from.
    std::array<float, 3> coefficientPositions {};
    double coefficientSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrossoverFilter)
};
