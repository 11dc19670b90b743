#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace testing_support
{
// Folder inside the build tree where tests write snapshots and other artefacts.
juce::File outputDirectory();

// Folder holding the built plug-ins (Quillarbor.so, QuillarborSynth.so).
juce::File pluginDirectory();

// The fresh HOME folder of this test process.
juce::File homeDirectory();

// True when an X server is reachable and its window-manager atoms are interned,
// so components can be put on the desktop.
bool windowsCanOpen();

// Delivers pending messages on this (the message) thread for about ms milliseconds.
void pumpMessages (int milliseconds);

// Pumps messages until the predicate holds or the time runs out; returns the predicate's last answer.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMilliseconds = 5000);

// Writes a component snapshot as PNG into outputDirectory(); returns the file written.
juce::File writeSnapshot (juce::Component& component, const juce::String& fileName);
}
