/*
 * Sums four stereo inputs into one stereo output, in place in the block buffer, after scaling each
 * input by its own dB gain parameter. The constructor creates those parameters. Both processBlock
 * precisions go through the same mix template. State is saved and restored as normalised parameter
 * values by position, using the shared InternalPlugin helpers.
 */
#include "internal/FourChanMixer.h"

#include <cmath>

FourChanMixer::FourChanMixer()
    : InternalPlugin (BusesProperties()
                          .withInput ("In1", juce::AudioChannelSet::stereo(), true)
                          .withInput ("In2", juce::AudioChannelSet::stereo(), true)
                          .withInput ("In3", juce::AudioChannelSet::stereo(), true)
                          .withInput ("In4", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    // Parameters are added in input order because the state block restores them by position, so
    // gain1 must stay first.
    for (int k = 0; k < numInputs; ++k)
    {
        const auto id = "gain" + juce::String (k + 1);
        gains[(size_t) k] = new juce::AudioParameterFloat (juce::ParameterID { id }, id, juce::NormalisableRange<float> (-80.0f, 12.0f), 0.0f);
        addParameter (gains[(size_t) k]);
    }
}

FourChanMixer::~FourChanMixer() = default;

bool FourChanMixer::isBusesLayoutSupported (const BusesLayout& layout) const
{
    auto stereoOrOff = [] (const juce::AudioChannelSet& set) { return set.isDisabled() || set == juce::AudioChannelSet::stereo(); };
    // Only the exact shape of four inputs and one output is accepted, with every bus either stereo
    // or disabled.
    if (layout.inputBuses.size() != numInputs || layout.outputBuses.size() != 1)
        return false;
    return std::all_of (layout.inputBuses.begin(), layout.inputBuses.end(), stereoOrOff) && stereoOrOff (layout.outputBuses[0]);
}

template <typename Sample>
void FourChanMixer::mix (juce::AudioBuffer<Sample>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0)
        return;

    // Block channel of the first channel of a bus, or -1 when the bus is off or not in the block.
    auto firstChannel = [this, numChannels] (bool isInput, int bus) -> int
    {
        const int n = getChannelCountOfBus (isInput, bus);
        const int first = n > 0 ? getChannelIndexInProcessBlockBuffer (isInput, bus, 0) : -1;
        // A bus counts only when it has two channels and both of them lie inside this block's
        // buffer.
        return (n == 2 && first >= 0 && first + 2 <= numChannels) ? first : -1;
    };

    // The host may place an input in the same buffer channels as the output. That input's signal
    // is then already the output's starting content, so it must be neither cleared nor added a
    // second time.
    int inputAtOutput = -1; // the input already sitting in the output's channels
    const int out = firstChannel (false, 0);

    for (int k = 0; k < numInputs; ++k)
    {
        const int in = firstChannel (true, k);
        if (in < 0)
            continue;
        // dB to linear gain is 10^(dB / 20). For example, -6 dB gives 10^-0.3 ≈ 0.501 and 0 dB
        // gives 1.
        const Sample g = (Sample) std::pow ((Sample) 10, (Sample) gains[(size_t) k]->get() * (Sample) 0.05);
        // The gain is applied in place, before any summing, so every input is already scaled when
        // the second loop adds it.
        buffer.applyGain (in, 0, numSamples, g);
        buffer.applyGain (in + 1, 0, numSamples, g);
        if (in == out)
            inputAtOutput = k;
    }

    // Without a usable output bus the inputs are scaled, but nothing is summed.
    if (out < 0)
        return;
    // Clearing is needed only when no input already sits in the output channels. Otherwise that
    // scaled input would be wiped out.
    if (inputAtOutput < 0)
    {
        buffer.clear (out, 0, numSamples);
        buffer.clear (out + 1, 0, numSamples);
    }
    // The sum runs as a separate pass so that it sees every input after its gain has been applied.
    for (int k = 0; k < numInputs; ++k)
    {
        const int in = firstChannel (true, k);
        if (in < 0 || k == inputAtOutput)
            continue;
        buffer.addFrom (out, 0, buffer, in, 0, numSamples);
        buffer.addFrom (out + 1, 0, buffer, in + 1, 0, numSamples);
    }
}

void FourChanMixer::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { mix (buffer); }
void FourChanMixer::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { mix (buffer); }

juce::AudioProcessorEditor* FourChanMixer::createEditor()
{
    return new FourChanMixerEditor (*this);
}

void FourChanMixer::getStateInformation (juce::MemoryBlock& destData)
{
    // Writes each parameter's normalised value in parameter order, which matches the
    // position-based reading in setStateInformation.
    writeParameterStateBlock (*this, destData);
}

void FourChanMixer::setStateInformation (const void* data, int sizeInBytes)
{
    // A value that is no finite number leaves its gain as it is.
    readParameterStateBlock (*this, data, sizeInBytes, std::nullopt);
}
