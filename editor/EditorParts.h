#pragma once

// The editor's large parts: the graph panel, the plug-in list tab with its
// scanner, and the preset browser.
#include "editor/GraphEditorPanel.h"
#include "editor/PresetManager.h"
#include "hosting/CustomPluginListComponent.h"
#include "hosting/CustomPluginScanner.h"
