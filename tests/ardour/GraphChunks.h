/*
 * Test helpers that build a filter graph in a QuillarborFilter from mapping_tests::makeProcessor
 * and read its saved state back. GraphChunkBuilder owns the processor: add places nodes, node
 * finds them by processor name, connect wires channels and reports failures as gtest results, and
 * chunk serialises the state with getStateInformation. wireThroughPluginAndKnob uses the builder
 * to chain input, a plug-in, a VolumeKnob and output. graphOfChunk, nodeNamesOf and
 * connectionCountOf take a chunk apart again.
 */
#pragma once

// Builds a graph in a QuillarborFilter of the build linked into the test
// program and takes its state as the VST 2 wrapper hands it to a host (the
// bank chunk is the processor's state information).
#include "tests/parameters/MappingTestHelpers.h"
#include "internal/VolumeSlider.h"

namespace ardour_tests
{
using mapping_tests::internalDescription;
using mapping_tests::vstDescription;

class GraphChunkBuilder
{
public:
    GraphChunkBuilder() : processor (mapping_tests::makeProcessor()) {}

    AudioProcessorGraph::Node::Ptr add (const juce::PluginDescription& description, double x, double y)
    {
        return processor->getFilterGraph().addFilterSync (description, { x, y });
    }

    AudioProcessorGraph::Node* node (const juce::String& name) const
    {
        // Returns the first node whose processor has this name, so of two same-named nodes only
        // the earlier is ever found; nullptr when none matches.
        for (auto* node : processor->getNodes())
            if (node->getProcessor()->getName() == name)
                return node;
        return nullptr;
    }

    ::testing::AssertionResult connect (const AudioProcessorGraph::Node* source, int sourceChannel,
                                        const AudioProcessorGraph::Node* destination, int destinationChannel)
    {
        // Takes node() results as they come, so a failed lookup shows up as "missing node" rather
        // than a crash.
        if (source == nullptr || destination == nullptr)
            return ::testing::AssertionFailure() << "missing node";

        // The failure names both ends with their channels, e.g. "Audio Input:0 -> VolumeKnob:0".
        if (! processor->addConnection ({ { source->nodeID, sourceChannel }, { destination->nodeID, destinationChannel } }))
            return ::testing::AssertionFailure() << source->getProcessor()->getName() << ":" << sourceChannel << " -> "
                                                 << destination->getProcessor()->getName() << ":" << destinationChannel;
        return ::testing::AssertionSuccess();
    }

    juce::MemoryBlock chunk() const
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    std::unique_ptr<QuillarborFilter> processor;
};

// Wires input 1 -> the plug-in in a file (a VST 3 bundle or a VST 2) -> VolumeKnob at a gain -> output 1.
inline ::testing::AssertionResult wireThroughPluginAndKnob (GraphChunkBuilder& graph, const juce::String& pluginFile,
                                                            double knobDecibels)
{
    juce::OwnedArray<juce::PluginDescription> vst3;

    // Only .vst3 paths are scanned as VST 3; for any other path vst3 stays empty and the
    // description comes from vstDescription. When a bundle yields several types, the first one is
    // used.
    if (pluginFile.endsWith (".vst3"))
        juce::VST3PluginFormat().findAllTypesForFile (vst3, pluginFile);

    const auto description = vst3.isEmpty() ? vstDescription (pluginFile) : *vst3[0];
    // An empty name is how a plug-in that did not load shows here.
    if (description.name.isEmpty())
        return ::testing::AssertionFailure() << pluginFile << " does not load";

    auto pluginNode = graph.add (description, 0.4, 0.4);
    auto knobNode = graph.add (internalDescription ("VolumeKnob"), 0.6, 0.6);
    // Null when the node's processor is not a VolumeKnobProcessor, which the check below reports
    // as a failure.
    auto* knob = knobNode != nullptr ? dynamic_cast<VolumeKnobProcessor*> (knobNode->getProcessor()) : nullptr;

    if (pluginNode == nullptr || knob == nullptr)
        return ::testing::AssertionFailure() << "the graph did not take " << pluginFile << " and a VolumeKnob";

    // Synchronous notification runs the slider's listeners inside setValue, before this returns.
    knob->knob.setValue (knobDecibels, juce::sendNotificationSync);

    // All three connections are made while the list is built, before any result is checked; the
    // first failure is the one returned.
    for (auto result : { graph.connect (graph.node ("Audio Input"), 0, pluginNode.get(), 0),
                         graph.connect (pluginNode.get(), 0, knobNode.get(), 0),
                         graph.connect (knobNode.get(), 0, graph.node ("Audio Output"), 0) })
        if (! result)
            return result;

    return ::testing::AssertionSuccess();
}

// The graph inside a chunk, as the plug-in reads it.
inline std::unique_ptr<juce::XmlElement> graphOfChunk (const juce::MemoryBlock& chunk)
{
    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    // Null for bytes that are not a stored state, or a state with no FILTERGRAPH child.
    if (state == nullptr || state->getChildByName ("FILTERGRAPH") == nullptr)
        return nullptr;
    // A copy, since the parsed state is freed on return.
    return std::make_unique<juce::XmlElement> (*state->getChildByName ("FILTERGRAPH"));
}

inline juce::StringArray nodeNamesOf (const juce::XmlElement& graph)
{
    juce::StringArray names;
    // A FILTER without a PLUGIN child adds no name, so the list can be shorter than the number of
    // nodes.
    for (auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = filter->getChildByName ("PLUGIN"))
            names.add (plugin->getStringAttribute ("name"));
    return names;
}

inline int connectionCountOf (const juce::XmlElement& graph)
{
    int count = 0;
    for (auto* connection : graph.getChildWithTagNameIterator ("CONNECTION"))
        count += connection != nullptr ? 1 : 0;
    return count;
}
} // namespace ardour_tests
