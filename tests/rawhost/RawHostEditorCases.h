#pragma once

#include <juce_core/juce_core.h>

// The raw host's cases with the editor open and host calls made as real hosts
// make them (tests/rawhost/RawHostEditorCases.cpp).
bool isEditorCase (const juce::String& which);

// Runs one of them on the plug-in file; the exit status of raw_host_threads.
int runEditorCase (const char* pluginPath, const juce::String& which, double seconds);
