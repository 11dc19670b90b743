/*
 * Tests the audio path and plumbing of FourChanMixer. Processing mixes four stereo input pairs
 * from an eight-channel block into output channels 0 and 1, each scaled by its dB gain made
 * linear, in float and in double precision. Every input channel gets a distinct ramp, so the
 * expected sum can be recomputed sample by sample. Further tests cover the plug-in description and
 * parameters, disabled input buses, accepted bus layouts, and how saved state is written and read
 * by attribute position.
 */
#include "internal/FourChanMixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Each input channel c carries a distinct signal: (c + 1) * sample index.
template <typename Sample>
void fillInputs (juce::AudioBuffer<Sample>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (Sample) ((c + 1) * 0.01 * (i + 1)));
}

// Recomputes the value that fillInputs stores; for example, channel 3 at index 0 gives 4 * 0.01 *
// 1 = 0.04.
double inputSample (int channel, int i) { return (channel + 1) * 0.01 * (i + 1); }

// Sets a gain in dB through the normalised path that a host would use.
void setGainDb (FourChanMixer& mixer, int input, float db)
{
    auto& gain = mixer.getGain (input);
    gain.setValueNotifyingHost (gain.convertTo0to1 (db));
}

struct GainCase
{
    float db[4];
};

template <typename Sample>
void checkMix (const GainCase& gains, double tolerance)
{
    FourChanMixer mixer;
    mixer.prepareToPlay (44100.0, 64);
    for (int k = 0; k < 4; ++k)
        setGainDb (mixer, k, gains.db[k]);

    juce::AudioBuffer<Sample> buffer (8, 64);
    fillInputs (buffer);
    juce::MidiBuffer midi;
    // The note-on is there only to check that processing leaves the MIDI buffer with its one
    // event.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    mixer.processBlock (buffer, midi);

    EXPECT_EQ (midi.getNumEvents(), 1);
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < 64; ++i)
        {
            double expected = 0.0;
            // Input k sits in channels 2k and 2k+1, and dB becomes linear as 10^(dB/20), so -6 dB
            // scales by about 0.501.
            for (int k = 0; k < 4; ++k)
                expected += std::pow (10.0, gains.db[k] * 0.05) * inputSample (2 * k + side, i);
            // The tolerance is relative to the expected sum and tighter for double than for float.
            ASSERT_NEAR ((double) buffer.getSample (side, i), expected, tolerance * std::abs (expected)) << "side " << side << " i " << i;
        }
}

// The cases cover both range ends and a mix of values; -80 dB gives 10^-4 rather than zero.
const GainCase gainCases[] = {
    { { 0.0f, 0.0f, 0.0f, 0.0f } },     // plain sum
    { { -80.0f, 0.0f, 0.0f, 0.0f } },   // never fully silenced: 0.0001
    { { 12.0f, 0.0f, 0.0f, 0.0f } },    // about 3.981
    { { -6.0f, 3.5f, -80.0f, 12.0f } }, // all different
};
}

TEST (FourChanMixer, SumsInputsWithGainsInFloatAndDouble)
{
    for (const auto& c : gainCases)
    {
        checkMix<float> (c, 1.0e-5);
        checkMix<double> (c, 1.0e-12);
    }
}

TEST (FourChanMixer, DescribesItselfAsEightInTwoOutEffect)
{
    FourChanMixer mixer;
    const auto d = mixer.getPluginDescription();
    EXPECT_EQ (d.name, "FourChanMixer");
    EXPECT_EQ (d.category, "Effect");
    EXPECT_EQ (d.numInputChannels, 8);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (mixer.supportsDoublePrecisionProcessing());

    const auto& parameters = mixer.getParameters();
    ASSERT_EQ (parameters.size(), 4);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (parameters[k]->getName (50), "gain" + juce::String (k + 1));
        // 80 / 92 is where the 0 dB default lies, normalised over -80 to 12.
        EXPECT_FLOAT_EQ (parameters[k]->getValue(), 80.0f / 92.0f);
        EXPECT_EQ (mixer.getGain (k).getParameterID(), "gain" + juce::String (k + 1));
        EXPECT_EQ (mixer.getGain (k).range.start, -80.0f);
        EXPECT_EQ (mixer.getGain (k).range.end, 12.0f);
        EXPECT_EQ (mixer.getGain (k).range.interval, 0.0f);
        EXPECT_EQ (mixer.getGain (k).get(), 0.0f);
    }
}

// "gainK" scales "InK" whatever buses are off: a disabled input shifts the later
// inputs down in the block, and the mixer must follow them through their buses.
TEST (FourChanMixer, DisabledInputBusKeepsGainsOnTheirInputs)
{
    struct Case
    {
        int disabledInput;
    };
    for (const Case c : { Case { 0 }, Case { 2 }, Case { 3 } })
    {
        SCOPED_TRACE (c.disabledInput);
        FourChanMixer mixer;
        // With input d switched off, the block holds six channels and each input k above d arrives
        // in pair k - 1.
        ASSERT_TRUE (mixer.getBus (true, c.disabledInput)->enable (false));
        ASSERT_EQ (mixer.getTotalNumInputChannels(), 6);
        mixer.prepareToPlay (44100.0, 16);
        const float db[4] = { 0.0f, 6.0f, -6.0f, -20.0f };
        for (int k = 0; k < 4; ++k)
            setGainDb (mixer, k, db[k]);

        // Six channels in the block, plus two guard channels beyond it that must stay untouched.
        juce::AudioBuffer<float> storage (8, 16);
        fillInputs (storage);
        // The block wraps the first six channel pointers of storage, so any write past them would
        // show in channels 6 and 7.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 6, 16);
        juce::MidiBuffer midi;
        mixer.processBlock (block, midi);

        for (int i = 0; i < 16; ++i)
        {
            for (int side = 0; side < 2; ++side)
            {
                double expected = 0.0;
                int pair = 0;
                for (int k = 0; k < 4; ++k)
                    if (k != c.disabledInput)
                        expected += std::pow (10.0, db[k] * 0.05) * inputSample (2 * pair++ + side, i);
                ASSERT_NEAR (storage.getSample (side, i), expected, 1.0e-5 * expected);
            }
            EXPECT_FLOAT_EQ (storage.getSample (6, i), (float) inputSample (6, i));
            EXPECT_FLOAT_EQ (storage.getSample (7, i), (float) inputSample (7, i));
        }
    }
}

TEST (FourChanMixer, OnlyStereoOrDisabledBusesAreAccepted)
{
    FourChanMixer mixer;
    // Mono is refused, so a bus can only be stereo or off; turning it back on restores all eight
    // input channels.
    EXPECT_FALSE (mixer.getBus (true, 1)->setCurrentLayout (juce::AudioChannelSet::mono()));
    EXPECT_TRUE (mixer.getBus (true, 1)->enable (false));
    EXPECT_TRUE (mixer.getBus (true, 1)->enable (true));
    EXPECT_EQ (mixer.getTotalNumInputChannels(), 8);
}

TEST (FourChanMixer, StateIsReadByPosition)
{
    FourChanMixer source;
    setGainDb (source, 0, -34.0f);
    setGainDb (source, 3, 12.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    // The state is XML in the AudioProcessor binary wrapping, with one attribute per gain in
    // order.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGS");
    ASSERT_EQ (xml->getNumAttributes(), 4);
    EXPECT_EQ (xml->getAttributeName (0), "gain1");
    EXPECT_EQ (xml->getAttributeName (3), "gain4");

    FourChanMixer copy;
    copy.setStateInformation (block.getData(), (int) block.getSize());
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ (copy.getGain (k).get(), source.getGain (k).get());

    // Any tag and attribute names: applied by position; extra attributes are ignored.
    juce::XmlElement other ("SOMETHINGELSE");
    other.setAttribute ("a", 0.5);
    other.setAttribute ("b", 1.0);
    other.setAttribute ("c", "not a number");
    // 80 / 92 normalises to 0 dB, and the fifth attribute "e" lies past the four gains.
    other.setAttribute ("d", 80.0 / 92.0);
    other.setAttribute ("e", 0.0);
    juce::MemoryBlock otherBlock;
    juce::AudioProcessor::copyXmlToBinary (other, otherBlock);
    FourChanMixer target;
    // Gain 3 is set to 5 dB first, which shows that a value with no number overwrites it instead
    // of leaving it.
    setGainDb (target, 2, 5.0f);
    target.setStateInformation (otherBlock.getData(), (int) otherBlock.getSize());
    EXPECT_FLOAT_EQ (target.getGain (0).get(), -34.0f);
    EXPECT_FLOAT_EQ (target.getGain (1).get(), 12.0f);
    EXPECT_FLOAT_EQ (target.getGain (2).get(), -80.0f); // no number reads as 0
    EXPECT_NEAR (target.getGain (3).get(), 0.0f, 1.0e-4f);

    // Values that are no finite number leave their gain as it is.
    juce::XmlElement nonFinite ("PLUGINSETTINGS");
    nonFinite.setAttribute ("gain1", "nan");
    nonFinite.setAttribute ("gain2", "inf");
    nonFinite.setAttribute ("gain3", "-inf");
    juce::MemoryBlock nonFiniteBlock;
    juce::AudioProcessor::copyXmlToBinary (nonFinite, nonFiniteBlock);
    // Setting -10 dB first makes any change by the non-finite values visible.
    for (int k = 0; k < 3; ++k)
        setGainDb (target, k, -10.0f);
    target.setStateInformation (nonFiniteBlock.getData(), (int) nonFiniteBlock.getSize());
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ (target.getGain (k).get(), -10.0f) << k;

    // A block that does not parse changes nothing.
    const char garbage[] = "VC2!garbage";
    // Neither a block that is not XML nor a null, empty one changes the gains set before.
    target.setStateInformation (garbage, (int) sizeof (garbage));
    target.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (target.getGain (1).get(), -10.0f);
}
