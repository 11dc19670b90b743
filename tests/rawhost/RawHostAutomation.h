#pragma once

#include "tests/rawhost/RawEffect.h"

#include <juce_core/juce_core.h>

#include <tuple>
#include <vector>

// The raw host's automation case (tests/rawhost/RawHostAutomation.cpp).
bool isAutomationCase (const juce::String& which);

// Runs it on the plug-in file with the editor open; the exit status of raw_host_threads.
int runAutomationCase (const char* pluginPath, double seconds);

// The raw host's soak of hosted plug-ins under mapped host parameters
// (tests/rawhost/RawHostSoak.cpp), with no editor.
bool isSoakCase (const juce::String& which);
int runSoakCase (const char* pluginPath, double seconds);

// Host parameter mappings in chunks, shared by those cases.

// The position in the node list of the node chunkHosting added (it comes last).
int hostedPosition (const std::vector<char>& chunk);

// The chunk with host parameter slot mapped onto parameter number of the node
// at position, for each entry (slot, position, number).
std::vector<char> withMappings (const std::vector<char>& chunk, const std::vector<std::tuple<int, int, int>>& mappings);

juce::String parameterName (RawEffect& e, int index);

// Whether host parameter slot's name comes to start with prefix (or, with
// isPrefix false, no longer to) within 30 s: a chunk set from this thread is
// applied on the library's message thread.
bool nameComesTo (RawEffect& e, int slot, const juce::String& prefix, bool isPrefix = true);

// The names of the last node's parameters 1 to 64 in hosting (a chunk
// chunkHosting made), read through host parameters mapped onto them all; the
// chunk is set on e from this thread. Empty when the mapping was not applied.
juce::StringArray hostedParameterNames (RawEffect& e, const std::vector<char>& hosting);

// The number of the first parameter in names whose name starts with prefix; 0 when none.
int hostedParameterNumber (const juce::StringArray& names, const juce::String& prefix);
