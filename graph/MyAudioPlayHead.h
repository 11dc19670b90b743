#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A play head that reports whatever position was last stored in it.
// Owners write currentPosition directly (as a whole or field by field);
// getPosition hands back a copy of it, every field included.
class MyAudioPlayHead : public juce::AudioPlayHead
{
public:
    MyAudioPlayHead() = default;

    // 120 bpm, 4/4, positions 0, bar start 0, edit origin 0, 23.976 fps,
    // stopped, not recording, not looping, loop points 0 and 0.
    static juce::AudioPlayHead::PositionInfo defaultPosition();

    // Copies an old-style record into the position (every field is set).
    static juce::AudioPlayHead::PositionInfo fromCurrentPositionInfo (const juce::AudioPlayHead::CurrentPositionInfo& info);

    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override;

    juce::AudioPlayHead::PositionInfo currentPosition = defaultPosition();
};

// Also reachable as juce::MyAudioPlayHead (the same class).
namespace juce
{
using ::MyAudioPlayHead;
}
