#pragma once

// Builds a graph in a QuillarborFilter of the build linked into the test
// program and takes its state as the VST 2 wrapper hands it to a host (the
// bank chunk is the processor's state information).
#include "tests/parameters/MappingTestHelpers.h"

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
        for (auto* node : processor->getNodes())
            if (node->getProcessor()->getName() == name)
                return node;
        return nullptr;
    }

    ::testing::AssertionResult connect (const AudioProcessorGraph::Node* source, int sourceChannel,
                                        const AudioProcessorGraph::Node* destination, int destinationChannel)
    {
        if (source == nullptr || destination == nullptr)
            return ::testing::AssertionFailure() << "missing node";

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

// The graph inside a chunk, as the plug-in reads it.
inline std::unique_ptr<juce::XmlElement> graphOfChunk (const juce::MemoryBlock& chunk)
{
    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    if (state == nullptr || state->getChildByName ("FILTERGRAPH") == nullptr)
        return nullptr;
    return std::make_unique<juce::XmlElement> (*state->getChildByName ("FILTERGRAPH"));
}

inline juce::StringArray nodeNamesOf (const juce::XmlElement& graph)
{
    juce::StringArray names;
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
