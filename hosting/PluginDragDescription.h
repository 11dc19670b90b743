#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// The payload of a plug-in list row dragged onto the graph panel: the
// description's "PLUGIN" element in JUCE's binary XML form ("VC2!", 32-bit
// little-endian length, one line of UTF-8 XML, a zero byte) in a MemoryBlock
// held by a var.
namespace PluginDragDescription
{
juce::var create (const juce::PluginDescription& description);

// The description carried by a drag; nothing for anything else (checked
// before JUCE's parser sees it).
std::optional<juce::PluginDescription> read (const juce::var& dragDescription);
} // namespace PluginDragDescription
