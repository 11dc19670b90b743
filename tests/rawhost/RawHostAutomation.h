#pragma once

#include <juce_core/juce_core.h>

// The raw host's automation case (tests/rawhost/RawHostAutomation.cpp).
bool isAutomationCase (const juce::String& which);

// Runs it on the plug-in file with the editor open; the exit status of raw_host_threads.
int runAutomationCase (const char* pluginPath, double seconds);
