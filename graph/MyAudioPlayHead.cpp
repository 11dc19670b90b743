/*
 * Turns old-style position records into the newer position type and reports the position last
 * stored in the play head, so a default or converted position can be assigned to currentPosition
 * and read back by processors.
 */
#include "graph/MyAudioPlayHead.h"

juce::AudioPlayHead::PositionInfo MyAudioPlayHead::defaultPosition()
{
    // The default-constructed record supplies the defaults, so the default position goes through
    // the same conversion and sets every field.
    return fromCurrentPositionInfo ({});
}

juce::AudioPlayHead::PositionInfo MyAudioPlayHead::fromCurrentPositionInfo (const juce::AudioPlayHead::CurrentPositionInfo& info)
{
    juce::AudioPlayHead::PositionInfo p;
    p.setBpm (info.bpm);
    p.setTimeSignature (juce::AudioPlayHead::TimeSignature { info.timeSigNumerator, info.timeSigDenominator });
    p.setTimeInSamples (info.timeInSamples);
    p.setTimeInSeconds (info.timeInSeconds);
    p.setEditOriginTime (info.editOriginTime);
    p.setPpqPosition (info.ppqPosition);
    p.setPpqPositionOfLastBarStart (info.ppqPositionOfLastBarStart);
    p.setFrameRate (info.frameRate);
    p.setIsPlaying (info.isPlaying);
    p.setIsRecording (info.isRecording);
    // Loop points are copied even when isLooping is false, so readers see them either way.
    p.setLoopPoints (juce::AudioPlayHead::LoopPoints { info.ppqLoopStart, info.ppqLoopEnd });
    p.setIsLooping (info.isLooping);
    return p;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> MyAudioPlayHead::getPosition() const
{
    // The returned Optional always holds a copy of the stored position, never an empty value.
    return currentPosition;
}
