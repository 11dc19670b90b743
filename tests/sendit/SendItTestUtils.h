#pragma once

// Helpers shared by the SendIt tests: change-message counters and stereo blocks.
#include "internal/SendItAudioProcessor.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

namespace sendit_testing
{
// Base of every SendIt test: when the case is over (its own members and locals
// gone) no instance, registration or FIFO may be left, so that cases run one
// after another in one process start from the state a fresh process has.
struct SendItTest : ::testing::Test
{
    ~SendItTest() override
    {
        EXPECT_EQ (sendit::numSendItInstances(), 0) << "SendIt instances left behind";
        EXPECT_FALSE (sendit::fifosExist()) << "channel FIFOs left behind";

        for (int c = 0; c < sendit::numTableEntries; ++c)
        {
            EXPECT_EQ (sendit::getCount (sendit::Table::sends, c), 0) << "senders left on channel " << c;
            EXPECT_EQ (sendit::getCount (sendit::Table::recvs, c), 0) << "receivers left on channel " << c;
        }
    }
};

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

// Writes a parameter as host automation through a parameter mapping does: without notification.
inline void setSilently (juce::AudioProcessorParameter& parameter, float normalisedValue) { parameter.setValue (normalisedValue); }
inline void setChannel (SendItAudioProcessor& p, int c) { p.getChannelParameter() = c; }
inline void setPassThru (SendItAudioProcessor& p, bool on) { p.getPassThruParameter() = on; }
}
