// The "Internal" plug-in format: its fixed table of types and its answers.
#include "tests/processor/ProcessorTestHelpers.h"
#include "internal/InternalPluginFormat.h"

using namespace processor_tests;

namespace
{
// The expected type names in table order; the first four are the graph's I/O types.
const juce::StringArray fixedOrder { "Audio Input", "MIDI Input", "Audio Output", "MIDI Output", "Crossover",
                                     "FourChanMixer", "VolumeKnob", "VolumeKnob2Ch", "MIDIChannelFilter", "ABSwitch",
                                     "MidSide", "SendIt", "Multiplier", "SignalInverter" };

struct Created
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

// Creates at 96 kHz with 64-sample blocks; the format writes any failure text into the result's
// error.
Created create (const juce::PluginDescription& description)
{
    InternalPluginFormat format;
    Created result;
    result.instance = format.createInstanceFromDescription (description, 96000.0, 64, result.error);
    return result;
}
}

TEST (InternalPluginFormat, TypesFollowTheFixedOrder)
{
    InternalPluginFormat format;
    const auto& types = format.getInternalTypes();

    juce::StringArray names;
    for (const auto& type : types)
    {
        names.add (type.name);
        EXPECT_EQ (type.pluginFormatName, "Internal");
        // MIDIChannelFilter is the only type flagged as an instrument.
        EXPECT_EQ (type.isInstrument, type.name == "MIDIChannelFilter");
    }

    EXPECT_EQ (names, fixedOrder);

    // jmin keeps the index in range if the table has fewer than four types.
    for (int i = 0; i < juce::jmin (4, (int) types.size()); ++i)
    {
        EXPECT_EQ (types[(size_t) i].category, "I/O devices");
        EXPECT_EQ (types[(size_t) i].manufacturerName, "JUCE");
        EXPECT_EQ (types[(size_t) i].version, "1.0");
        EXPECT_EQ (types[(size_t) i].numInputChannels, 0);
        EXPECT_EQ (types[(size_t) i].numOutputChannels, 0);
    }

    for (int i = 0; i < fixedOrder.size(); ++i)
        EXPECT_EQ (format.indexOfType (fixedOrder[i]), i);
    // Lookup is case-sensitive: "sendit" is not found.
    EXPECT_EQ (format.indexOfType ("sendit"), -1);

    InternalPluginFormat second;
    ASSERT_EQ (second.getInternalTypes().size(), types.size());
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_TRUE (second.getInternalTypes()[i].isDuplicateOf (types[i]));
}

TEST (InternalPluginFormat, CreatesByExactNameOnly)
{
    auto audioInput = create (internalDescription ("Audio Input"));
    ASSERT_NE (audioInput.instance, nullptr) << audioInput.error;
    EXPECT_TRUE (audioInput.error.isEmpty());
    auto* io = dynamic_cast<AudioProcessorGraph::AudioGraphIOProcessor*> (audioInput.instance.get());
    ASSERT_NE (io, nullptr);
    EXPECT_EQ (io->getType(), AudioProcessorGraph::AudioGraphIOProcessor::audioInputNode);
    // The rate given to createInstanceFromDescription isn't applied; the instance reports 0 until
    // it is prepared.
    EXPECT_EQ (audioInput.instance->getSampleRate(), 0.0) << "not prepared at creation";

    // Only the name counts.
    juce::PluginDescription other = internalDescription ("SendIt");
    // Format name, identifier and unique id are changed, yet the name alone selects SendIt.
    other.pluginFormatName = "VST";
    other.fileOrIdentifier = "something else";
    other.uniqueId = 12345;
    auto sendIt = create (other);
    ASSERT_NE (sendIt.instance, nullptr) << sendIt.error;
    EXPECT_EQ (sendIt.instance->getName(), "SendIt");

    // A name in the wrong case, an empty name and an unknown name all fail with the same error.
    for (const auto* badName : { "audio input", "", "Nothing" })
    {
        auto bad = create (internalDescription (badName));
        EXPECT_EQ (bad.instance, nullptr) << badName;
        EXPECT_EQ (bad.error, "Invalid internal plugin name") << badName;
    }
}

TEST (InternalPluginFormat, FormatAnswers)
{
    InternalPluginFormat format;
    EXPECT_EQ (format.getName(), "Internal");
    // Any path is accepted, even an empty one, yet a scan of a real file finds no types.
    EXPECT_TRUE (format.fileMightContainThisPluginType (""));
    EXPECT_TRUE (format.fileMightContainThisPluginType ("/usr/lib/vst/ZamComp-vst.so"));

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/usr/lib/vst/ZamComp-vst.so");
    EXPECT_TRUE (found.isEmpty());

    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("Some id"), "Some id");
    EXPECT_FALSE (format.pluginNeedsRescanning ({}));
    EXPECT_TRUE (format.doesPluginStillExist ({}));
    EXPECT_FALSE (format.canScanForPlugins());
    EXPECT_TRUE (format.isTrivialToScan());
    EXPECT_FALSE (format.requiresUnblockedMessageThreadDuringCreation ({}));
    EXPECT_TRUE (format.searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/vst"), true, true).isEmpty());
    EXPECT_EQ (format.getDefaultLocationsToSearch().getNumPaths(), 0);
}
