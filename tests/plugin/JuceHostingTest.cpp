// Loading each built plug-in through JUCE's VST 2 hosting, as a DAW would.
#include "tests/plugin/PluginBuilds.h"

namespace
{
// Each case is one entry of pluginBuilds, and the instantiation at the end names it Effect or
// Instrument.
class JuceHosting : public ::testing::TestWithParam<PluginBuild> {};

template <typename Sample>
void processSilentFiniteBlocks (juce::AudioPluginInstance& instance, int blockSize)
{
    // One buffer serves as both input and output of processBlock, so it needs the larger channel
    // count: the effect's 10 in and 8 out give 10 channels, and the synth's 0 in and 32 out give
    // 32.
    const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<Sample> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        // processBlock works in place, so every block first refills each channel with 0.5.
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), (Sample) 0.5, blockSize);

        midi.clear();
        // A note-on at sample 10 of each block, so that neither audio input nor MIDI may reach the
        // output.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
        instance.processBlock (buffer, midi);

        // Only output channels are checked; channels past the output count are input-only and may
        // keep what was written into them.
        for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite ((double) sample));
                ASSERT_EQ (sample, (Sample) 0) << "channel " << ch << " sample " << i;
            }
    }
}
}

TEST_P (JuceHosting, LoadsPreparesAndProcessesFloatAndDoubleBlocks)
{
    const auto& build = GetParam();
    const auto file = builtPluginFile (build);
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, file.getFullPathName());
    // Exactly one type must be found for the file, so it holds a single plug-in.
    ASSERT_EQ (types.size(), 1);

    const auto& description = *types[0];
    EXPECT_EQ (description.name, build.name);
    EXPECT_EQ (description.manufacturerName, "VOLQ");
    EXPECT_EQ (description.isInstrument, build.isSynth);
    EXPECT_EQ (description.numInputChannels, build.numInputs);
    EXPECT_EQ (description.numOutputChannels, build.numOutputs);

    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    EXPECT_EQ (instance->getName(), build.name);
    EXPECT_EQ (instance->getParameters().size(), 256);
    EXPECT_EQ (instance->getNumPrograms(), 10);
    EXPECT_TRUE (instance->supportsDoublePrecisionProcessing());

    // Each precision is chosen before its own prepareToPlay and ended with releaseResources, so
    // float and double run as two separate prepared sessions of the same instance.
    instance->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    instance->prepareToPlay (48000.0, 512);
    processSilentFiniteBlocks<float> (*instance, 512);
    instance->releaseResources();

    instance->setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    instance->prepareToPlay (48000.0, 512);
    processSilentFiniteBlocks<double> (*instance, 512);
    instance->releaseResources();

    juce::MemoryBlock chunk;
    // The state is only read here, not checked; the test needs the call to return before the
    // instance is destroyed.
    instance->getStateInformation (chunk);
    instance.reset();
}

INSTANTIATE_TEST_SUITE_P (Builds, JuceHosting, ::testing::ValuesIn (pluginBuilds), pluginBuildName);
