#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Process-wide objects shared by every plug-in instance of one loaded build.

// Plug-in settings: bus layouts, known plug-ins, scan mode, recent graph files, colours.
extern juce::ApplicationProperties settingsStore;

// User presets (key "storedPresets").
extern juce::ApplicationProperties presetStore;

// Number of live QuillarborFilter objects; touched on the message thread only.
extern int instanceCount;

// Points to settingsStore once the first processor has been constructed; the
// plug-in scanner reads the scan mode through it.
extern juce::ApplicationProperties* scannerSettingsStore;

// Storage options of settingsStore: "quillarbor64.settings", the same file for both builds.
juce::PropertiesFile::Options settingsStoreOptions();

// Storage options of presetStore: "<build's preset name>.userprst".
juce::PropertiesFile::Options presetStoreOptions();

// The folder of both stores relative to the home folder on Linux (~/.config/VOLQ).
inline constexpr const char* storesFolderName = ".config/VOLQ";
