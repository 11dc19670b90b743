#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Fields 1 to 15 of a block's exchange over the audio pipe, in order, in
// native byte order: the block's channel and sample counts and the host's
// transport (tempo, time signature, positions, play and record state, loop).
namespace bridge_transport
{
constexpr size_t headerSize = 83;

struct Header
{
    unsigned char bytes[headerSize];
};

// The header for one block; a position without a field gives that field's
// fallback (120 bpm, 4/4, zero positions, no loop).
Header encode (int numChannels, int numSamples, const juce::AudioPlayHead::PositionInfo& position) noexcept;

// What a failed write logs when it stopped after `written` bytes: the line of
// the first field that did not leave whole, or null for the sample count.
const char* failureLineFor (size_t written) noexcept;
} // namespace bridge_transport
