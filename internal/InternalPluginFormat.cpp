/*
 * Serves the built-in plug-in types from a fixed table instead of scanning files. The constructor
 * registers one factory per type and builds one instance of each to capture its description.
 * Descriptions and factories are kept in two vectors that share an index. createPluginInstance
 * finds a type by its name and calls the matching factory. The scanning and file methods return
 * fixed answers, because no file ever holds these types.
 */
#include "internal/InternalPluginFormat.h"
#include "internal/InternalPlugin.h"
#include "graph/AudioProcessorGraph.h"

// Internal types: add the header of each type here as it is built.
#include "internal/ABSwitch.h"
#include "internal/CrossoverFilter.h"
#include "internal/FourChanMixer.h"
#include "internal/MidSideFilter.h"
#include "internal/MidiFilter.h"
#include "internal/Multiplier.h"
#include "internal/SendItAudioProcessor.h"
#include "internal/SignalInverter.h"
#include "internal/VolumeSlider.h"

namespace
{
// The arguments are captured by value, so every call builds a new instance from the same
// arguments.
template <typename PluginClass, typename... Args>
InternalPluginFormat::Factory factoryOf (Args... args)
{
    return [=]() -> std::unique_ptr<juce::AudioPluginInstance> { return std::make_unique<PluginClass> (args...); };
}
}

// A type's position is its index in both descriptions and factories.
InternalPluginFormat::InternalPluginFormat()
{
    using IO = AudioProcessorGraph::AudioGraphIOProcessor;

    // One line per type, in table order; a new type is appended, never inserted.
    // A type whose class is not built yet stays commented out and is simply
    // missing from the table.
    /*  0 */ addType (factoryOf<IO> (IO::audioInputNode));   // "Audio Input"
    /*  1 */ addType (factoryOf<IO> (IO::midiInputNode));    // "MIDI Input"
    /*  2 */ addType (factoryOf<IO> (IO::audioOutputNode));  // "Audio Output"
    /*  3 */ addType (factoryOf<IO> (IO::midiOutputNode));   // "MIDI Output"
    /*  4 */ addType (factoryOf<CrossoverFilter>());         // "Crossover"
    /*  5 */ addType (factoryOf<FourChanMixer>());           // "FourChanMixer"
    /*  6 */ addType (factoryOf<VolumeSlider>());            // "VolumeKnob"
    /*  7 */ addType (factoryOf<VolumeSliderStereo>());      // "VolumeKnob2Ch"
    /*  8 */ addType (factoryOf<MidiFilter>());              // "MIDIChannelFilter"
    /*  9 */ addType (factoryOf<ABSwitch>());                // "ABSwitch"
    /* 10 */ addType (factoryOf<MidSideFilter>());           // "MidSide"
    /* 11 */ addType (factoryOf<SendItAudioProcessor>());    // "SendIt"
    /* 12 */ addType (factoryOf<Multiplier>());              // "Multiplier"
    /* 13 */ addType (factoryOf<SignalInverter>());          // "SignalInverter"
}

InternalPluginFormat::~InternalPluginFormat() = default;

void InternalPluginFormat::addType (Factory factory)
{
    // Create one instance to read its description, then let it go.
    if (auto instance = factory())
    {
        descriptions.push_back (instance->getPluginDescription());
        factories.push_back (std::move (factory));
    }
}

int InternalPluginFormat::indexOfType (const juce::String& name) const
{
    // Names are compared exactly, and the first match wins, so a later type with the same name can
    // never be created.
    for (size_t i = 0; i < descriptions.size(); ++i)
        if (descriptions[i].name == name)
            return (int) i;

    return -1;
}

juce::String InternalPluginFormat::getName() const { return formatName; }

// Internal types live in no file, so nothing is ever found for a file.
void InternalPluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) {}

bool InternalPluginFormat::fileMightContainThisPluginType (const juce::String&) { return true; }

juce::String InternalPluginFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    // The identifier of an internal type is its name, which matches the fileOrIdentifier set in
    // its description.
    return fileOrIdentifier;
}

bool InternalPluginFormat::pluginNeedsRescanning (const juce::PluginDescription&) { return false; }
bool InternalPluginFormat::doesPluginStillExist (const juce::PluginDescription&) { return true; }
// The list comes from the table, so there is nothing to scan.
bool InternalPluginFormat::canScanForPlugins() const { return false; }
bool InternalPluginFormat::isTrivialToScan() const { return true; }
bool InternalPluginFormat::requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const { return false; }

juce::StringArray InternalPluginFormat::searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) { return {}; }
juce::FileSearchPath InternalPluginFormat::getDefaultLocationsToSearch() { return {}; }

void InternalPluginFormat::createPluginInstance (const juce::PluginDescription& description, double, int,
                                                 PluginCreationCallback callback)
{
    const int index = indexOfType (description.name);

    // Each call builds a new instance. Sample rate and block size are not used.
    if (index >= 0)
        if (auto instance = factories[(size_t) index]())
        {
            // The callback runs synchronously, before this function returns.
            callback (std::move (instance), {});
            return;
        }

    // Reached both for an unknown name and for a factory that returns null.
    callback (nullptr, internal_plugins::invalidNameError);
}
