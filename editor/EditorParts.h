#pragma once

// The editor's large parts: the graph panel, the plug-in list tab and the
// preset browser. Until the preset browser is built, a plain stand-in takes
// its place (a build that gains editor/PresetManager.h must recompile the
// editor: touch this header).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class FilterGraph;
class QuillarborFilter;

#include "editor/GraphEditorPanel.h"
#include "hosting/CustomPluginListComponent.h"
#include "hosting/CustomPluginScanner.h"

// The preset browser of the "User presets" tab.
#include "editor/PresetManager.h"
#define QUILLARBOR_HAS_PRESET_MANAGER 1
