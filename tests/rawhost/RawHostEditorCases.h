#pragma once

#include <juce_core/juce_core.h>

// The raw host's cases with the editor open and host calls made as real hosts
// make them (tests/rawhost/RawHostEditorCases.cpp).
bool isEditorCase (const juce::String& which);

// Runs one of them on the plug-in file; the exit status of raw_host_threads.
int runEditorCase (const char* pluginPath, const juce::String& which, double seconds);

// Ends the process on a hang (exit 2). With QUILLARBOR_RAW_HOST_HOLD_HANG set
// (soak runs by hand) it stays as it is instead, for a debugger to attach.
[[noreturn]] void endHung();
