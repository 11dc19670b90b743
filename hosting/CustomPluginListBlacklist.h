#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A file whose last examination failed (crashed or hung a scan) is on the
// list's blacklist, and a plug-in of it is offered nowhere for insertion: the
// list keeps no plug-in of a blacklisted file (a scan that blacklists a listed
// file takes its plug-ins off the list), and every place that offers plug-ins
// asks again before it inserts one. A later examination that passes takes the
// file off the blacklist first and lists its plug-ins again.
namespace plugin_blacklist
{
// Whether the file of this plug-in is on the list's blacklist.
bool isBlacklisted (const juce::KnownPluginList& list, const juce::PluginDescription& description);

// Takes the plug-ins of blacklisted files off the list; true when there were any.
bool removeBlacklistedTypes (juce::KnownPluginList& list);

// The list's plug-ins that may be offered, in the list's order.
juce::Array<juce::PluginDescription> offerableTypes (const juce::KnownPluginList& list);
} // namespace plugin_blacklist
