#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// The messages between the scan client and the scanner application, each one
// message of JUCE's child-process connection.
//
// Request: the format name and the file (or identifier), each as UTF-8 bytes
// followed by one zero byte, nothing else.
// Reply: UTF-8 XML text whose root holds one "PLUGIN" element per description.
namespace plugin_scan
{
// Identifier of the scanner application on JUCE's child-process command line.
inline constexpr const char* workerIdentifier = "Ploxer";

// File name of the scanner application on Linux.
inline constexpr const char* scannerFileName = "Ploxer64";

// How long either side of the connection waits without hearing from the other
// (no ping, no message) before it takes the other for gone; also how long the
// client waits for a new scanner application to open its end. A scanner that
// crashes closes the connection, which is seen at once; this only catches a
// process that makes no progress at all, so it is long: a loaded machine can
// keep a scanner that is merely slow (starting, or examining a big plug-in)
// from pinging for many seconds. A scan that hangs inside a plug-in is left to
// the client's question after its patience runs out.
inline constexpr int connectionTimeoutMilliseconds = 60000;

// JUCE's own ping message on the child-process connection. Either side may
// send it at any time to find out whether the other end is still open: the
// receiver ignores it, and writing fails once the other process has gone.
juce::MemoryBlock connectionProbe();

struct Request
{
    juce::String formatName;
    juce::String fileOrIdentifier;
};

juce::MemoryBlock makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier);

// Null unless the bytes are exactly two zero-terminated valid UTF-8 texts.
std::optional<Request> parseRequest (const juce::MemoryBlock& message);

// The reply for a list of descriptions: root "PLUGINS", one "PLUGIN" child each.
juce::MemoryBlock makeReply (const juce::OwnedArray<juce::PluginDescription>& descriptions);

// The reply's root element; null for a reply that is empty, not valid UTF-8
// or not XML.
std::unique_ptr<juce::XmlElement> parseReply (const juce::MemoryBlock& message);

// Appends every child of the reply's root that reads as a plug-in description,
// in document order; other children are skipped. Returns how many were added.
int readDescriptions (const juce::XmlElement& replyRoot, juce::OwnedArray<juce::PluginDescription>& results);
} // namespace plugin_scan
