/*
 * Implements the crossover processor. The parameters hold normalised positions, and the audio
 * thread maps these to frequencies and gains on each block. processBands first lets
 * updateCoefficients refresh any split whose position or rate moved. It then runs each channel
 * through three low-pass sections and forms the four bands by subtraction. Saving writes the seven
 * float positions to a versioned XML element; restoring clamps them, notifies the host and
 * broadcasts a change for the editor.
 */
#include "internal/CrossoverFilter.h"
#include "internal/CrossoverEditor.h"

#include <cmath>

namespace
{
// Ids are listed in parameter-index order, so crossfreq1 (the middle split, 200 Hz default) comes
// first.
const char* const crossFreqIds[] = { "crossfreq1", "crossfreq2", "crossfreq3" };
const char* const gainIds[] = { "gain1", "gain2", "gain3", "gain4" };
const float defaultFrequencies[] = { 200.0f, 50.0f, 5000.0f };

juce::AudioParameterFloat* makePositionParameter (const char* id, float defaultPosition)
{
    // Every float parameter stores a 0..1 position; the functions below turn it into hertz or a
    // gain.
    return new juce::AudioParameterFloat (juce::ParameterID { id }, id, juce::NormalisableRange<float> (0.0f, 1.0f), defaultPosition);
}
}

void BiquadSection::setLowPass (double frequency, double sampleRate) noexcept
{
    // Example at 44100 Hz and 1000 Hz: w0 ≈ 0.1425, s ≈ 0.1420, c ≈ 0.9899, a0 ≈ 1.142, b0 ≈
    // 0.00443.
    const double w0 = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const double s = std::sin (w0);
    const double c = std::cos (w0);
    const double a0 = 1.0 + s;
    b0 = ((1.0 - c) * 0.5) / a0;
    b1 = (1.0 - c) / a0;
    b2 = b0;
    a1 = -2.0 * c / a0;
    a2 = (1.0 - s) / a0;
}

CrossoverFilter::CrossoverFilter()
    : InternalPlugin (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Low", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("LowMid", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("HighMid", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("High", juce::AudioChannelSet::stereo(), true))
{
    for (size_t i = 0; i < crossFreqs.size(); ++i)
        addParameter (crossFreqs[i] = makePositionParameter (crossFreqIds[i], positionForFrequency (defaultFrequencies[i])));
    for (size_t i = 0; i < gains.size(); ++i)
        addParameter (gains[i] = makePositionParameter (gainIds[i], 0.5f));
    addParameter (bypass = new juce::AudioParameterBool (juce::ParameterID { "bypass" }, "bypass", false));

    // -1 lies outside 0..1, and coefficientSampleRate starts at 0, so the first update computes
    // every split.
    coefficientPositions.fill (-1.0f);
}

CrossoverFilter::~CrossoverFilter() = default;

float CrossoverFilter::frequencyForPosition (float position) noexcept
{
    // Position 0 gives 16 Hz, 1 gives 22000 Hz, and 0.5 gives 16 * sqrt(1375) ≈ 593 Hz.
    return lowestFrequency * std::pow (highestFrequency / lowestFrequency, position);
}

float CrossoverFilter::positionForFrequency (float frequency) noexcept
{
    return (float) (std::log ((double) frequency / lowestFrequency) / std::log ((double) highestFrequency / lowestFrequency));
}

float CrossoverFilter::gainForPosition (float position) noexcept
{
    // Position 0.5 gives 1 (0 dB), 0 gives 0.1 and 1 gives 10, a span of ±20 dB.
    return std::pow (10.0f, 2.0f * (position - 0.5f));
}

bool CrossoverFilter::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // Processing writes all eight band channels: only the fixed layout is accepted.
    if (layout.inputBuses.size() != 1 || layout.outputBuses.size() != numBands)
        return false;
    if (layout.inputBuses[0] != juce::AudioChannelSet::stereo())
        return false;
    for (auto& set : layout.outputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;
    return true;
}

void CrossoverFilter::prepareToPlay (double sampleRate, int)
{
    // A zero, negative or non-finite rate keeps the previous one; the update then recomputes only
    // if the rate really moved.
    if (sampleRate > 0.0 && std::isfinite (sampleRate))
        filterSampleRate = (double) (float) sampleRate;
    updateCoefficients();
}

void CrossoverFilter::releaseResources()
{
    // Clears the coefficients and histories; the -1 positions and zero rate force a full recompute
    // on the next block.
    for (auto& side : sections)
        for (auto& section : side)
            section.setIdentity();
    coefficientPositions.fill (-1.0f);
    coefficientSampleRate = 0.0;
}

void CrossoverFilter::updateCoefficients() noexcept
{
    // A rate change recomputes all three splits, even those whose positions stayed.
    const bool rateChanged = coefficientSampleRate != filterSampleRate;
    for (size_t split = 0; split < crossFreqs.size(); ++split)
    {
        const float position = crossFreqs[split]->get();
        if (! rateChanged && position == coefficientPositions[split])
            continue;
        // A position that is no number (a host may send one) would poison the histories for good.
        if (std::isnan (position))
            continue;

        // Above about half the rate the normaliser 1 + sin w0 heads for zero: keep below Nyquist.
        const double frequency = juce::jmin ((double) frequencyForPosition (position), filterSampleRate * maxFrequencyRatio);
        // Histories are kept, so a moving frequency retunes without a reset. At 44100 Hz the cap
        // is 21609 Hz, below the 22000 Hz top of the range.
        for (auto& side : sections)
            side[split].setLowPass (frequency, filterSampleRate);
        // Stored only once applied, so a NaN position is checked again on each block while the
        // last good coefficients stay.
        coefficientPositions[split] = position;
    }
    coefficientSampleRate = filterSampleRate;
}

// The block must carry all eight band channels; a shorter one (a host that disabled a
// band's bus anyway) is silenced rather than written past its end.
template <typename Sample>
bool CrossoverFilter::canProcess (juce::AudioBuffer<Sample>& buffer)
{
    if (buffer.getNumChannels() < numOutputChannels)
    {
        buffer.clear();
        return false;
    }
    // An empty block is left as it is and skips the coefficient update too.
    return buffer.getNumSamples() > 0;
}

template <typename Sample>
void CrossoverFilter::processBands (juce::AudioBuffer<Sample>& buffer)
{
    if (! canProcess (buffer))
        return;
    const int numSamples = buffer.getNumSamples();

    updateCoefficients();

    Sample g[numBands];
    for (int band = 0; band < numBands; ++band)
    {
        // The float path uses gainForPosition; the double path computes the same formula in double
        // precision.
        if constexpr (std::is_same_v<Sample, float>)
            g[band] = gainForPosition (gains[(size_t) band]->get());
        else
            g[band] = std::pow (10.0, 2.0 * ((double) gains[(size_t) band]->get() - 0.5));
    }

    for (int side = 0; side < 2; ++side)
    {
        auto& s = sections[(size_t) side];
        const Sample* in = buffer.getReadPointer (side);
        Sample* low = buffer.getWritePointer (side);
        Sample* lowMid = buffer.getWritePointer (side + 2);
        Sample* highMid = buffer.getWritePointer (side + 4);
        Sample* high = buffer.getWritePointer (side + 6);

        for (int i = 0; i < numSamples; ++i)
        {
            // Channels 0-1 are both input and Low output, so in[i] is read into x before low[i]
            // overwrites it.
            const Sample x = in[i];
            // Section 0 is the middle split: a is below it and h = x - a above. Section 1 splits a
            // at the lowest frequency and section 2 splits h at the highest. The four bands sum to
            // a + h = x.
            const Sample a = (Sample) s[0].process ((double) x);
            const Sample h = x - a;
            const Sample b = (Sample) s[1].process ((double) a);
            const Sample u = (Sample) s[2].process ((double) h);
            low[i] = b * g[0];
            lowMid[i] = (a - b) * g[1];
            highMid[i] = u * g[2];
            high[i] = (h - u) * g[3];
        }
    }
}

template <typename Sample>
void CrossoverFilter::processBypassed (juce::AudioBuffer<Sample>& buffer)
{
    if (! canProcess (buffer))
        return;
    const int numSamples = buffer.getNumSamples();

    // Bypassed, each band gets a quarter of the input, so the four bands still add up to it.
    buffer.applyGain (0, 0, numSamples, (Sample) 0.25);
    buffer.applyGain (1, 0, numSamples, (Sample) 0.25);
    // Bands 1 to 3 copy the already scaled channels 0-1 into channels 2-7.
    for (int band = 1; band < numBands; ++band)
        for (int side = 0; side < 2; ++side)
            buffer.copyFrom (2 * band + side, 0, buffer, side, 0, numSamples);
}

void CrossoverFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processBands (buffer); }
void CrossoverFilter::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processBands (buffer); }
void CrossoverFilter::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processBypassed (buffer); }
void CrossoverFilter::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processBypassed (buffer); }

juce::AudioProcessorEditor* CrossoverFilter::createEditor()
{
    return new CrossoverEditor (*this);
}

void CrossoverFilter::getStateInformation (juce::MemoryBlock& destData)
{
    // Only the seven float positions are written, each under its parameter id.
    auto xml = makeVersionedStateElement();
    for (auto* parameter : crossFreqs)
        xml->setAttribute (parameter->paramID, (double) parameter->get());
    for (auto* parameter : gains)
        xml->setAttribute (parameter->paramID, (double) parameter->get());
    writeStateBlock (*xml, destData);
}

void CrossoverFilter::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readVersionedStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto restore = [&xml] (juce::AudioParameterFloat* parameter)
    {
        // A missing attribute falls back to the current value and so changes nothing.
        const double value = xml->getDoubleAttribute (parameter->paramID, (double) parameter->get());
        if (! std::isfinite (value))
            return;
        const float position = (float) value;
        // Out-of-range values are clamped to 0..1; an unchanged value skips the host notification.
        if (position != parameter->get())
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, position));
    };
    for (auto* parameter : crossFreqs)
        restore (parameter);
    for (auto* parameter : gains)
        restore (parameter);

    // Lets an open editor move its knobs to the restored positions.
    sendChangeMessage();
}
