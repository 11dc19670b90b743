// One audio block through the bridge's audio pipe: the block, the transport
// and the MIDI go out; the processed block and MIDI come back. Runs on the
// audio thread; allocates nothing once prepared.
#include "hosting/BridgeLog.h"
#include "hosting/BridgePluginInstance.h"
#include "hosting/BridgeTransportHeader.h"

namespace
{
// True when data holds only whole events (int32 position inside the block,
// uint16 size of at least one byte, the bytes) in order of position.
bool isWellFormedMidi (const juce::uint8* data, size_t size, int numSamples) noexcept
{
    size_t at = 0;
    juce::int32 lastPosition = 0;

    while (at < size)
    {
        if (size - at < 6)
            return false;

        juce::int32 position;
        juce::uint16 length;
        std::memcpy (&position, data + at, 4);
        std::memcpy (&length, data + at + 4, 2);
        at += 6;

        if (position < lastPosition || position < 0 || (numSamples > 0 ? position >= numSamples : position != 0))
            return false;

        if (length == 0 || size - at < length)
            return false;

        at += length;
        lastPosition = position;
    }

    return true;
}
} // namespace

void BridgePluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (audioPipeLost.load())
        return;

    const int numSamples = buffer.getNumSamples();
    const int totalIn = getTotalNumInputChannels();

    for (int ch = totalIn; ch < juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    exchangeBlock (buffer, midi);
}

void BridgePluginInstance::exchangeBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    // The processed block lands in scratch storage first; the host's buffer
    // changes only once the whole exchange has been read and checked.
    if (numChannels > returnedAudio.getNumChannels() || numSamples > returnedAudio.getNumSamples())
        return; // larger than prepared for: passes through without an exchange

    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (120.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });

    if (auto* head = getPlayHead())
        if (auto info = head->getPosition())
            position = *info;

    const auto header = bridge_transport::encode (numChannels, numSamples, position);

    // One deadline for every transfer of the block: a peer that trickles
    // bytes cannot stretch it.
    const auto deadline = BridgeAudioPipe::deadlineIn (endpoint.pipeTimeoutMs);

    // A failed transfer marks the pipe lost and logs its line (with the
    // channel, when given); nothing more is moved in this block.
    auto lose = [this] (const juce::String& line)
    {
        audioPipeLost = true;
        writeBridgeLog (line);
        return false;
    };

    auto lineOf = [] (const char* line, int channel)
    {
        return channel >= 0 ? line + juce::String (channel) : juce::String (line);
    };

    auto send = [&] (const void* data, size_t numBytes, const char* failureLine, int channel = -1)
    {
        return audioPipe.write (data, numBytes, deadline) == numBytes || lose (lineOf (failureLine, channel));
    };

    auto receive = [&] (void* dest, size_t numBytes, const char* failureLine, int channel = -1)
    {
        return audioPipe.read (dest, numBytes, deadline) || lose (lineOf (failureLine, channel));
    };

    const auto written = audioPipe.write (header.bytes, bridge_transport::headerSize, deadline);

    if (written != bridge_transport::headerSize)
    {
        audioPipeLost = true;

        if (auto* line = bridge_transport::failureLineFor (written))
            writeBridgeLog (line);

        return;
    }

    const auto channelBytes = (size_t) numSamples * sizeof (float);
    juce::uint8 ack = 0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (! send (buffer.getReadPointer (ch), channelBytes, "couldn't write audio data for chan ", ch)
            || ! receive (&ack, 1, "failure to read acknowledgement for chan ", ch))
            return;
    }

    const auto midiSize = (juce::int32) midi.data.size();

    if (! send (&midiSize, sizeof (midiSize), "couldn't write MIDI size"))
        return;

    if (midiSize > 0 && ! send (midi.data.begin(), (size_t) midiSize, "couldn't write MIDI data"))
        return;

    const juce::uint8 one = 1;

    for (int ch = 0; ch < numChannels; ++ch)
        if (! receive (returnedAudio.getWritePointer (ch), channelBytes, "failure to read channel ", ch)
            || ! send (&one, 1, "couldn't write acknowledgement"))
            return;

    juce::int32 returnedSize = 0;

    if (! receive (&returnedSize, sizeof (returnedSize), "failure to read midi size"))
        return;

    if (returnedSize < 0 || (size_t) returnedSize > bridgePipeMaxMidiBytes)
        return (void) lose ("returned midi size " + juce::String (returnedSize) + " refused");

    if (returnedSize > 0 && ! receive (returnedMidi.data(), (size_t) returnedSize, "failure to read midi data"))
        return;

    if (! isWellFormedMidi (returnedMidi.data(), (size_t) returnedSize, numSamples))
        return (void) lose ("returned midi data refused");

    // Everything arrived and checked: the block takes the processed audio and MIDI.
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, returnedAudio, ch, 0, numSamples);

    midi.clear();

    if (returnedSize > 0)
        midi.data.addArray (returnedMidi.data(), returnedSize);
}
