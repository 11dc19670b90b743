// libFuzzer target: a payload as the bridge sends it, through everything the
// instance does with a reply or a notification: decoding, the notification
// and handshake readers, the attribute readers (the checked ones keep their
// limits) and the state text.
#include "hosting/BridgeMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto message = bridge_message::decode (data, size);

    if (message == nullptr)
        return 0;

    // What a reader takes is within its limits, whatever the peer sent.
    auto notice = bridge_message::readNotification (*message);

    if (notice.kind == bridge_message::Notification::Kind::parameterChanged
        && ! (notice.newValue >= 0.0f && notice.newValue <= 1.0f && notice.parameterIndex >= 0))
        __builtin_trap();

    auto handshake = bridge_message::readHandshakeReply (*message);

    if (handshake.valid && (handshake.latency < 0 || handshake.latency > bridge_message::maxLatencySamples))
        __builtin_trap();

    for (auto* name : { "numParameters", "numPrograms", "latencySamples" })
        if (auto count = bridge_message::readIntIn (*message, name, 0, bridge_message::maxParameters); count && (*count < 0 || *count > bridge_message::maxParameters))
            __builtin_trap();

    for (auto* name : { "parameter", "parameterDefaultValue", "tailLengthSeconds" })
        if (auto value = bridge_message::readNumberIn (*message, name, 0.0, 1.0); value && ! (*value >= 0.0 && *value <= 1.0))
            __builtin_trap();

    if (handshake.valid)
    {
        juce::ignoreUnused (juce::AudioChannelSet::canonicalChannelSet (handshake.numMainInputChannels),
                            juce::AudioChannelSet::canonicalChannelSet (handshake.numSideInputChannels));
    }

    for (auto* name : { "messageID", "numPrograms", "currentProgram", "latencySamples", "width", "height" })
        juce::ignoreUnused (bridge_message::readInt (*message, name), bridge_message::readDouble (*message, name));

    juce::ignoreUnused (bridge_message::readFlag (*message, "parameterAutomatable"),
                        bridge_message::readText (*message, "programName"));

    if (auto* child = message->getFirstChildElement())
    {
        juce::MemoryBlock state;
        bridge_message::decodeMemoryBlockText (child->isTextElement() ? child->getText() : child->getAllSubText(), state);
    }

    return 0;
}
