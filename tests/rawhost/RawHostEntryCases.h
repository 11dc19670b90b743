#pragma once

#include <juce_core/juce_core.h>

#include <set>

// Cases of raw_host_threads about the plug-in's library as a whole: its last
// instance closed with the editor open (tests/rawhost/RawHostLastClose.cpp),
// and both builds in one process losing the X server
// (tests/rawhost/RawHostTwoBuilds.cpp). Each returns the exit status of
// raw_host_threads.
bool isLastCloseCase (const juce::String& which);
int runLastCloseCase (const char* pluginPath, double seconds);

// pluginPaths names both builds' files, first:second, loaded in that order.
bool isTwoBuildsCase (const juce::String& which);
int runTwoBuildsCase (const juce::String& pluginPaths, const juce::String& which, double seconds);

// tests/rawhost/RawHostThreads.cpp
// The process's connections to an X server.
std::set<int> xConnections();

// Waits until the plug-ins' threads have wound down (their last instances
// gone), at most 10 s.
void waitForPluginThreadsToEnd();

// Unloads the plug-in (its last instance closed, its threads gone): no X I/O
// error handler may be left pointing into it.
bool unloadLeavesNoIOErrorHandler (void* library, const char* pluginPath);
