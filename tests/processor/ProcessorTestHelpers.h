/*
 * Helpers shared by the processor tests. They point the shared settings store at its options
 * before a settings file or a QuillarborFilter is made, find graph nodes by processor name, and
 * supply a settable play head and a pass-through plug-in that logs MIDI. MidiRecorder keeps its
 * log in public fields, which a test reads after the graph has processed blocks.
 */
#pragma once

#include "support/TestSupport.h"
#include "support/StubProcessor.h"
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

namespace processor_tests
{
inline bool isSynthBuild() { return BuildVariant::current().isSynth; }

// The settings file as the plug-in's entry sets it up.
inline juce::PropertiesFile& settingsFile()
{
    settingsStore.setStorageParameters (settingsStoreOptions());
    return *settingsStore.getUserSettings();
}

inline std::unique_ptr<QuillarborFilter> makeProcessor()
{
    // Sets up the store the same way settingsFile does, so both helpers work on one configuration
    // in whichever order a test calls them.
    settingsStore.setStorageParameters (settingsStoreOptions());
    return std::make_unique<QuillarborFilter>();
}

inline AudioProcessorGraph::Node* findNodeNamed (const AudioProcessorGraph& graph, const juce::String& name)
{
    // Returns the first node in the graph's node order whose processor name matches, so with
    // duplicate names the earliest wins; it returns nullptr when none matches.
    for (auto* node : graph.getNodes())
        if (node->getProcessor()->getName() == name)
            return node;
    return nullptr;
}

using testing_support::internalDescription;

// A host play head that reports a fixed position (or none).
struct HostPlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

// A plug-in that records the MIDI it receives and passes it on, and copies
// audio through unchanged.
class MidiRecorder : public testing_support::StubProcessor<juce::AudioPluginInstance>
{
public:
    MidiRecorder() : StubProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                                  .withOutput ("Out", juce::AudioChannelSet::stereo())) {}

    const juce::String getName() const override { return "MidiRecorder"; }
    // Neither overload touches the samples or clears the MIDI buffer, so audio and events both
    // pass through.
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override { record (b.getNumSamples(), m); }
    void processBlock (juce::AudioBuffer<double>& b, juce::MidiBuffer& m) override { record (b.getNumSamples(), m); }
    bool supportsDoublePrecisionProcessing() const override { return true; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); d.pluginFormatName = "Test"; }

    std::vector<int> positions;
    int lastBlockSize = 0;
    juce::Optional<juce::AudioPlayHead::PositionInfo> lastPosition;

private:
    void record (int numSamples, const juce::MidiBuffer& midi)
    {
        lastBlockSize = numSamples;
        // Appends each event's offset within its block; positions is never cleared here, so it
        // grows across blocks.
        for (const auto metadata : midi)
            positions.push_back (metadata.samplePosition);
        // With no play head attached, lastPosition keeps whatever an earlier block stored.
        if (auto* head = getPlayHead())
            lastPosition = head->getPosition();
    }
};
}
