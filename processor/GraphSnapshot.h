#pragma once

#include "graph/AudioProcessorGraph.h"

#include <vector>

// The graph at one moment: its nodes (held, so none goes while it is written out),
// their properties and the connections with their gains, all read under the
// graph's connection lock. Writing the snapshot out calls the plug-ins, outside
// that lock: a plug-in may wait for the message thread while it saves its state,
// and the message thread may be waiting for the lock.
struct GraphSnapshot
{
    struct NodeEntry
    {
        AudioProcessorGraph::Node::Ptr node;
        juce::NamedValueSet properties;
    };

    struct ConnectionEntry
    {
        AudioProcessorGraph::Connection connection;
        float gain = 1.0f;
    };

    GraphSnapshot() = default;
    GraphSnapshot (GraphSnapshot&&) = default;
    GraphSnapshot& operator= (GraphSnapshot&&) = default;
    // Nodes that have left the graph meanwhile end on the message thread.
    ~GraphSnapshot();

    // Reads graph; the caller holds its connection lock.
    void read (const AudioProcessorGraph& graph);

    std::vector<NodeEntry> nodes;
    std::vector<ConnectionEntry> connections;
};
