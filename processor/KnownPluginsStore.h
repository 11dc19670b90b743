#pragma once

#include "processor/StoreKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in list under "knownPlugins" of the settings store, shared with
// other processes: a list change is written as what it added, changed and
// removed since the list was last read or written, laid over the list the file
// holds now. Entries are told apart by identity (a plug-in's file, format and
// ids; a blacklisted file's name): an entry written replaces every entry of
// the file with its identity, a removal removes every one.
namespace known_plugins_store
{
inline constexpr const char* key = store_keys::knownPlugins;

// The list's XML text as it is compared with the file's.
juce::String textOf (const juce::KnownPluginList& list);

// Writes the entries of list added, changed or removed since synced (the
// list's text when last read or written) into the file's list, at once;
// entries that other processes added stay. On success synced becomes the list's text.
juce::Result save (const juce::KnownPluginList& list, juce::String& synced);
} // namespace known_plugins_store
