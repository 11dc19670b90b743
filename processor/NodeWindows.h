#pragma once

#include "graph/AudioProcessorGraph.h"

#include <memory>

class FilterGraph;

// The open plug-in windows of one graph document. The document holds and
// closes them only through this; the editor implements it (PluginWindows in
// editor/PluginWindow.h) and makes one for every document with
// createNodeWindows. Message thread only.
class NodeWindows
{
public:
    // The window types; a node keeps each type's open state and position in
    // its properties (openFlagKey, lastXKey, lastYKey), which graph XML carries.
    enum Type { normal = 0, generic = 1, programs = 2, io = 3, bare = 4, numTypes = 5 };

    static juce::String typeName (int type);
    static juce::String openFlagKey (int type) { return "uiopen_" + typeName (type); }
    static juce::String lastXKey (int type)    { return "uiLastX_" + typeName (type); }
    static juce::String lastYKey (int type)    { return "uiLastY_" + typeName (type); }

    virtual ~NodeWindows() = default;

    // A load marked the window of a node and type open: it opens (or the open
    // one comes to the front) when the document's editor is on the screen,
    // else once the editor comes on the screen.
    virtual void reopen (AudioProcessorGraph::Node::Ptr node, int type) = 0;

    // Deletes every window, the last first, because the graph is being
    // replaced or destroyed: no window re-prepares the graph on its way out.
    // Windows waiting for the editor are forgotten.
    virtual void deleteAll() = 0;

    // Deletes the windows whose node is no longer in the graph, the last first.
    virtual void deleteWindowsOfRemovedNodes() = 0;
};

inline juce::String NodeWindows::typeName (int type)
{
    switch (type)
    {
        case normal:   return "Normal";
        case generic:  return "Generic";
        case programs: return "Programs";
        case io:       return "IO";
        default:       return {};
    }
}

// Defined by the editor: the windows of a new document.
std::unique_ptr<NodeWindows> createNodeWindows (FilterGraph& document);
