#pragma once

// The editor's large parts: the graph panel, the plug-in list tab and the
// preset browser. Until a part is built, a plain stand-in takes its place.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class FilterGraph;
class QuillarborFilter;

#if __has_include("editor/GraphEditorPanel.h")
 #include "editor/GraphEditorPanel.h"
 #define QUILLARBOR_HAS_GRAPH_PANEL 1
#else
 #define QUILLARBOR_HAS_GRAPH_PANEL 0

// Stand-in graph panel: paints its background and adds plug-ins through the document.
class GraphEditorPanel : public juce::Component
{
public:
    explicit GraphEditorPanel (FilterGraph& document);
    ~GraphEditorPanel() override;

    void paint (juce::Graphics& g) override;
    void rebuildNodeComponents() {}
    void addPluginAtPosition (const juce::PluginDescription& description, juce::Point<int> position);

    FilterGraph& graph;
};
#endif

#if __has_include("hosting/CustomPluginListComponent.h")
 #include "hosting/CustomPluginListComponent.h"
 #define QUILLARBOR_HAS_PLUGIN_LIST 1
#else
 #define QUILLARBOR_HAS_PLUGIN_LIST 0

// Stand-in plug-in list tab.
class CustomPluginListComponent : public juce::Component
{
public:
    CustomPluginListComponent (juce::AudioPluginFormatManager&, juce::KnownPluginList&, const juce::File&, juce::PropertiesFile*) {}

    bool scanInBackground = true;
};
#endif

#if __has_include("hosting/CustomPluginScanner.h")
 #include "hosting/CustomPluginScanner.h"
 #define QUILLARBOR_HAS_PLUGIN_SCANNER 1
#else
 #define QUILLARBOR_HAS_PLUGIN_SCANNER 0
#endif

// The preset browser of the "User presets" tab.
#include "editor/PresetManager.h"
#define QUILLARBOR_HAS_PRESET_MANAGER 1
