#pragma once

// The plug-in windows that the graph document owns. Until the editor's
// windows are built, a window that shows nothing stands in for them.
#if __has_include("editor/PluginWindow.h")
 #include "editor/PluginWindow.h"
 #define QUILLARBOR_HAS_PLUGIN_WINDOWS 1
#else
 #define QUILLARBOR_HAS_PLUGIN_WINDOWS 0

 #include <juce_gui_basics/juce_gui_basics.h>
 #include "graph/AudioProcessorGraph.h"

class PluginWindow : public juce::DocumentWindow
{
public:
    PluginWindow (AudioProcessorGraph::Node::Ptr nodeToShow, int typeToShow)
        : juce::DocumentWindow ("Plug-in", juce::Colours::black, juce::DocumentWindow::closeButton, false),
          node (std::move (nodeToShow)), type (typeToShow)
    {
    }

    AudioProcessorGraph::Node::Ptr node;
    int type;
};
#endif
