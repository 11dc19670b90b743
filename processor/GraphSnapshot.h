#pragma once

#include "graph/AudioProcessorGraph.h"

#include <vector>

// The graph at one moment: its nodes (held, so none goes while it is written out),
// their properties, buses, descriptions and reported latency, and the
// connections with their gains, all read under the graph's connection lock
// (rebuilds change the I/O nodes' buses under it). Writing the snapshot out
// asks the plug-ins for program, bypass and state, outside that lock: a plug-in
// may wait for the message thread while it saves its state, and the message
// thread may be waiting for the lock.
struct GraphSnapshot
{
    struct NodeEntry
    {
        AudioProcessorGraph::Node::Ptr node;
        juce::NamedValueSet properties;
        juce::AudioProcessor::BusesLayout layout;
        juce::PluginDescription description;
        int latencySamples = 0;

        // Reads node; the caller holds the graph's connection lock.
        static NodeEntry of (AudioProcessorGraph::Node& node);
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

private:
    std::shared_ptr<AudioProcessorGraph::ReleaseQueue> releaseQueue;   // the graph's
};
