// libFuzzer target: a payload as the bridge sends it, through everything the
// instance does with a reply or a notification: decoding, the notification
// and handshake readers, the attribute readers and the state text.
#include "hosting/BridgeMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto message = bridge_message::decode (data, size);

    if (message == nullptr)
        return 0;

    auto notice = bridge_message::readNotification (*message);
    (void) notice;

    auto handshake = bridge_message::readHandshakeReply (*message);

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
