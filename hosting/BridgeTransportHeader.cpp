/*
 * Packs one audio block's channel count, sample count and host transport into a fixed 83-byte
 * header, and maps a partial write back to the log line of the field it cut off. encode fills a
 * Writer field by field in the order the headerFields table lists their end offsets, so the two
 * must change together. failureLineFor walks that table to find the first field that was not fully
 * sent.
 */
#include "hosting/BridgeTransportHeader.h"

#include <cstring>

namespace bridge_transport
{
namespace
{
// Appends each value at the running offset `at` with memcpy, in native byte order with no padding
// between fields; callers must not put more than headerSize bytes in total.
struct Writer
{
    Header header {};
    size_t at = 0;

    template <typename T>
    void put (T value) noexcept
    {
        std::memcpy (header.bytes + at, &value, sizeof (T));
        at += sizeof (T);
    }
};

struct FieldLine
{
    size_t end;          // offset just past the field
    const char* line;    // log line when its write fails, or null
};

// Where each field ends inside the header, and what a failed write of it logs.
const FieldLine headerFields[] = {
    { 4, "couldn't write audio to pipe" },
    { 8, nullptr },
    { 16, "couldn't write playhead bpm" },
    { 20, "couldn't write playhead timeSigNumerator" },
    { 24, "couldn't write playhead timeSigDenominator" },
    { 32, "couldn't write playhead timeInSamples" },
    { 40, "couldn't write playhead timeInSeconds" },
    { 48, "couldn't write playhead editOriginTime" },
    { 56, "couldn't write playhead ppqPosition" },
    { 64, "couldn't write playhead ppqPositionOfLastBarStart" },
    { 65, "couldn't write playhead isPlaying" },
    { 66, "couldn't write playhead isRecording" },
    { 74, "couldn't write playhead ppqLoopStart" },
    { 82, "couldn't write playhead ppqLoopEnd" },
    { 83, "couldn't write playhead isLooping" },
};
} // namespace

Header encode (int numChannels, int numSamples, const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // A missing time signature falls back to 4/4, and missing loop points to default-constructed
    // ones.
    const auto signature = position.getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature { 4, 4 });
    const auto loop = position.getLoopPoints().orFallback (juce::AudioPlayHead::LoopPoints {});

    Writer w;
    w.put ((juce::int32) numChannels);
    w.put ((juce::int32) numSamples);
    w.put ((double) position.getBpm().orFallback (120.0));
    w.put ((juce::int32) signature.numerator);
    w.put ((juce::int32) signature.denominator);
    w.put ((juce::int64) position.getTimeInSamples().orFallback (0));
    w.put ((double) position.getTimeInSeconds().orFallback (0.0));
    w.put ((double) position.getEditOriginTime().orFallback (0.0));
    w.put ((double) position.getPpqPosition().orFallback (0.0));
    w.put ((double) position.getPpqPositionOfLastBarStart().orFallback (0.0));
    w.put ((juce::uint8) (position.getIsPlaying() ? 1 : 0));
    w.put ((juce::uint8) (position.getIsRecording() ? 1 : 0));
    w.put ((double) loop.ppqStart);
    w.put ((double) loop.ppqEnd);
    w.put ((juce::uint8) (position.getIsLooping() ? 1 : 0));
    // The field sizes add up to 83: 4+4+8+4+4+8+8+8+8+8+1+1+8+8+1, the same end offsets the table
    // lists.
    jassert (w.at == headerSize);
    return w.header;
}

const char* failureLineFor (size_t written) noexcept
{
    // Returns the line of the first field that ends beyond `written`. For example, 10 bytes falls
    // short of end 16, so the bpm line; 5 bytes stops at the {8, nullptr} entry, so null; 0 bytes
    // gives the audio line; 83 or more passes every entry and also gives null.
    for (auto& field : headerFields)
        if (written < field.end)
            return field.line;

    return nullptr;
}
} // namespace bridge_transport
