#pragma once

// Helpers shared by the SendIt tests: change-message counters and stereo blocks.
#include "internal/SendItAudioProcessor.h"

#include <juce_events/juce_events.h>

namespace sendit_testing
{
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }

    juce::ChangeBroadcaster& broadcaster;
    int calls = 0;
};

// Left = start, start + 1, ...; right = the negated left.
inline juce::AudioBuffer<float> rampBlock (int n, float start)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, start + (float) i);
        b.setSample (1, i, -(start + (float) i));
    }
    return b;
}

inline juce::AudioBuffer<float> constantBlock (int n, float left, float right)
{
    juce::AudioBuffer<float> b (2, n);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), left, n);
    juce::FloatVectorOperations::fill (b.getWritePointer (1), right, n);
    return b;
}

inline void process (SendItAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

inline void setReceiver (SendItAudioProcessor& p) { p.getSendModeParameter() = false; }
inline void setChannel (SendItAudioProcessor& p, int c) { p.getChannelParameter() = c; }
inline void setPassThru (SendItAudioProcessor& p, bool on) { p.getPassThruParameter() = on; }
}
