#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// The bridge's message protocol: one XML element per frame, in the library's
// binary XML form. Everything here is free of state and safe on any thread;
// everything that reads peer bytes checks them before the XML parser sees them.
namespace bridge_message
{
// Frame header magic and the largest payload accepted from a peer.
constexpr juce::uint32 frameMagic = 0xf2b49e2c;
constexpr size_t maxFrameBytes = 64u * 1024u * 1024u;

// Largest bus or channel count a peer may report in its handshake.
constexpr int maxChannelsPerBus = 64;

// Largest latency a peer may report, in samples (over 5 s at 192 kHz).
constexpr int maxLatencySamples = 1 << 20;

// Largest parameter and program counts taken from a peer.
constexpr int maxParameters = 16384;
constexpr int maxPrograms = 16384;

// Largest decoded state block accepted from a peer.
constexpr size_t maxStateBytes = 48u * 1024u * 1024u;

// Encodes an element as binary XML ("VC2!", text length, UTF-8 text, NUL).
juce::MemoryBlock encode (const juce::XmlElement& message);

// The value message of host automation, <setParameter index value messageID/>,
// encoded into dest without touching the heap: the same bytes as encode() of
// that element. Returns the payload size, or 0 when the value is not finite
// or dest is too small (the caller then encodes the element).
constexpr size_t maxParameterValueBytes = 192;
size_t encodeParameterValue (int index, float value, int messageId, char* dest, size_t capacity) noexcept;

// Decodes a payload; null when it is not binary XML, not valid UTF-8, not
// well-formed, or nested too deeply.
std::unique_ptr<juce::XmlElement> decode (const void* data, size_t numBytes);
std::unique_ptr<juce::XmlElement> decode (const juce::MemoryBlock& payload);

// Values as the protocol reads them: the leading decimal number (0 when
// missing or not a number), a double, a flag, a text.
int readInt (const juce::XmlElement& message, const juce::String& name);
double readDouble (const juce::XmlElement& message, const juce::String& name);
bool readFlag (const juce::XmlElement& message, const juce::String& name);
juce::String readText (const juce::XmlElement& message, const juce::String& name);

// Checked values from the peer: nothing when the attribute is missing, not a
// plain decimal integer (or not a finite number), or outside lowest..highest.
std::optional<int> readIntIn (const juce::XmlElement& message, const juce::String& name, int lowest, int highest);
std::optional<double> readNumberIn (const juce::XmlElement& message, const juce::String& name, double lowest, double highest);

// The state block's memory-block text ("<size>.<six-bit characters>"): decoded
// only when the size is within maxStateBytes and matches the text's length.
bool decodeMemoryBlockText (const juce::String& text, juce::MemoryBlock& result);

// Messages the bridge sends unasked; everything else is a reply.
struct Notification
{
    // refused: a notification whose values are not taken (a parameter
    // value that is not a finite number in 0..1, an index that is no index).
    enum class Kind { none, parameterChanged, gestureBegin, gestureEnd, bridgeInFocus, refused };

    Kind kind = Kind::none;
    int parameterIndex = 0;
    float newValue = 0.0f;
    bool inFocus = false;
};

Notification readNotification (const juce::XmlElement& message);

// What a successful handshake reply carries. valid is false for a reply with
// "creationFailed", with bus or channel counts outside 0..maxChannelsPerBus
// (input buses 0..2) or a latency outside 0..maxLatencySamples.
struct HandshakeReply
{
    bool valid = false;
    bool creationFailed = false;
    juce::String failure;   // short reason when not valid
    int pluginIndex = 0;
    int latency = 0;
    int numInputBuses = 0;
    int numMainInputChannels = 0;
    int numMainOutputChannels = 0;
    int numSideInputChannels = 0;
    juce::String name, manufacturer;
    bool acceptsMidi = false, producesMidi = false;
    bool hasDescription = false;
    juce::PluginDescription description;  // format name already mapped to its bridged name
};

HandshakeReply readHandshakeReply (const juce::XmlElement& reply);

// "VST" -> "BridgedVST", "VST3" -> "BridgedVST3", "AU"/"AudioUnit" -> "BridgedAU".
juce::String bridgedFormatName (const juce::String& formatName);
} // namespace bridge_message
