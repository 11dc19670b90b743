// A sender and a receiver on two audio threads while the message thread resets
// the channel and moves a second sender or a second receiver on and off it.
// Built into the normal test program and into the ThreadSanitizer build.
#include "support/TestSupport.h"
#include "internal/SendItAudioProcessor.h"
#include "sendit/SendItTestUtils.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSizes[] = { 64, 127, 509, 1, 256, 33, 1023 };

void run (SendItAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

struct Stream
{
    SendItAudioProcessor sender, receiver, intruder, eavesdropper;
    int channel = 0;
    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };           // ramp values 1..sent have been offered
    std::atomic<int> overheard { 0 };      // samples the second receiver got
    std::vector<float> heard;              // receiver thread only until joined
    std::vector<float> rightMismatches;

    Stream()
    {
        channel = sender.getChannelParameter().get();
        receiver.getSendModeParameter() = false;
        receiver.getChannelParameter() = channel;
        receiver.getPassThruParameter() = false;
        intruder.getPassThruParameter() = false;
        eavesdropper.getSendModeParameter() = false;
        eavesdropper.getPassThruParameter() = false;
        sender.prepareToPlay (44100.0, 1024);
        receiver.prepareToPlay (44100.0, 1024);
    }

    // Sends the ramp 1, 2, 3 ... in odd block sizes, only when the FIFO has room,
    // so nothing is dropped for lack of room.
    void sendUpTo (int total)
    {
        juce::AudioBuffer<float> buffer (2, 1024);
        int next = 1;

        for (int k = 0; next <= total && ! stop; ++k)
        {
            const int n = juce::jmin (blockSizes[k % 7], total - next + 1);
            if (sendit::detail::fifo (channel)->getFreeSpace() < n)
            {
                std::this_thread::yield();
                continue;
            }

            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, (float) (next + i));
                buffer.setSample (1, i, -(float) (next + i));
            }
            run (sender, buffer);
            next += n;
            sent = next - 1;
        }
    }

    void receiveUntilStopped()
    {
        juce::AudioBuffer<float> buffer (2, 1024);

        for (int k = 0; ! stop; ++k)
        {
            const int n = blockSizes[(k + 3) % 7];
            buffer.setSize (2, n, false, false, true);
            buffer.clear();
            run (receiver, buffer);

            for (int i = 0; i < n && buffer.getSample (0, i) != 0.0f; ++i)
            {
                heard.push_back (buffer.getSample (0, i));
                if (buffer.getSample (1, i) != -buffer.getSample (0, i))
                    rightMismatches.push_back (buffer.getSample (1, i));
            }

            if (buffer.getSample (0, 0) == 0.0f)
                std::this_thread::yield();
        }
    }

    // A second receiver that comes and goes on the channel must never take samples.
    void eavesdrop()
    {
        juce::AudioBuffer<float> buffer (2, 200);
        while (! stop)
        {
            buffer.clear();
            run (eavesdropper, buffer);
            if (buffer.getMagnitude (0, 200) != 0.0f)
                ++overheard;
            std::this_thread::yield();
        }
    }

    // The intruder writes huge values whenever it is on the channel.
    void intrude()
    {
        juce::AudioBuffer<float> buffer (2, 100);
        while (! stop)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0e9f, 100);
            run (intruder, buffer);
            std::this_thread::yield();
        }
    }
};
}

struct SendItStress : sendit_testing::SendItTest {};

TEST_F (SendItStress, TwoThreadsCarryTheRampIntact)
{
    Stream s;
    constexpr int total = 100000;

    std::thread receiverThread ([&] { s.receiveUntilStopped(); });
    std::thread senderThread ([&] { s.sendUpTo (total); });
    std::thread eavesdropperThread ([&] { s.eavesdrop(); });

    // The message thread moves the second receiver on and off the channel.
    for (int round = 0; s.sent < total; ++round)
    {
        s.eavesdropper.getChannelParameter() = (round % 2 == 0) ? s.channel : 100;
        std::this_thread::yield();
    }

    senderThread.join();
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline && sendit::detail::fifo (s.channel)->getNumReady() > 0)
        std::this_thread::yield();

    s.stop = true;
    receiverThread.join();
    eavesdropperThread.join();

    EXPECT_EQ (s.overheard, 0);
    ASSERT_EQ ((int) s.heard.size(), total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ (s.heard[(size_t) i], (float) (i + 1)) << "sample " << i;
    EXPECT_TRUE (s.rightMismatches.empty());
}

TEST_F (SendItStress, ResetsAndMovesWhileStreamingNeverMixOrRepeat)
{
    Stream s;
    constexpr int total = 150000;

    std::thread receiverThread ([&] { s.receiveUntilStopped(); });
    std::thread senderThread ([&] { s.sendUpTo (total); });
    std::thread intruderThread ([&] { s.intrude(); });

    // The message thread: resets from either side and a second sender
    // that comes and goes on the channel. The last part of the stream goes
    // without resets, so some of it arrives however the threads are timed.
    constexpr int unresetTail = 10000;

    for (int round = 0; s.sent < total - unresetTail; ++round)
    {
        if (round % 3 == 0)
            s.receiver.prepareToPlay (44100.0, 1024);
        if (round % 5 == 0)
            s.sender.prepareToPlay (44100.0, 1024);

        s.intruder.getChannelParameter() = (round % 2 == 0) ? s.channel : 100;
        std::this_thread::yield();
    }

    senderThread.join();
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline && sendit::detail::fifo (s.channel)->getNumReady() > 0)
        std::this_thread::yield();

    s.stop = true;
    receiverThread.join();
    intruderThread.join();

    EXPECT_EQ (sendit::getCount (sendit::Table::sends, s.channel)
                 + sendit::getCount (sendit::Table::sends, 100), 2);

    // Resets drop samples; nothing else may happen to the stream.
    ASSERT_FALSE (s.heard.empty());
    EXPECT_EQ (s.heard.back(), (float) total);
    for (size_t i = 0; i < s.heard.size(); ++i)
    {
        ASSERT_LE (s.heard[i], (float) total) << "sample " << i;
        if (i > 0)
        {
            ASSERT_GT (s.heard[i], s.heard[i - 1]) << "sample " << i;
        }
    }
    EXPECT_TRUE (s.rightMismatches.empty());
}

// The sender does not wait for room: the FIFO fills, writes are cut short and
// samples are dropped while the receiver reads on its own thread. Meanwhile
// host automation moves a second receiver on and off the channel without
// notification and the message thread follows it. Whatever is dropped, the
// receiver hears the ramp in order, never a sample twice, never the second
// receiver's share, and the second receiver hears nothing.
TEST_F (SendItStress, DropsUnderConcurrencyKeepTheStreamInOrder)
{
    SendItAudioProcessor sender, receiver, eavesdropper;
    const int channel = sender.getChannelParameter().get();
    receiver.getSendModeParameter() = false;
    receiver.getChannelParameter() = channel;
    receiver.getPassThruParameter() = false;
    eavesdropper.getSendModeParameter() = false;
    eavesdropper.getPassThruParameter() = false;
    eavesdropper.getChannelParameter() = 100;
    sender.prepareToPlay (44100.0, 1024);
    receiver.prepareToPlay (44100.0, 1024);

    std::atomic<bool> senderDone { false }, stop { false };
    std::atomic<int> offered { 0 }, squeezedBlocks { 0 }, overheard { 0 }, eavesdropperMoves { 0 }, received { 0 };

    std::vector<float> heard, rightMismatches;

    std::thread senderThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 1023);
        float next = 1.0f;

        // Until some blocks found too little room, the second receiver has been
        // moved a number of times, the receiver has heard a share, and at least
        // 200000 samples went out. A ramp
        // that reaches the end of exact floats waits for the others.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;

        for (int k = 0; next <= 200000.0f || squeezedBlocks < 20 || eavesdropperMoves < 20 || received < 5000; ++k)
        {
            const int n = blockSizes[k % 7];

            if (juce::Time::getMillisecondCounter() > deadline)
                break;

            if (next + (float) n > 1.6e7f)
            {
                std::this_thread::yield();
                continue;
            }

            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, next + (float) i);
                buffer.setSample (1, i, -(next + (float) i));
            }

            if (sendit::detail::fifo (channel)->getFreeSpace() < n)
                ++squeezedBlocks;

            run (sender, buffer);
            next += (float) n;
            offered = (int) next - 1;
        }

        senderDone = true;
    });

    std::thread receiverThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 16);
        while (! stop)
        {
            buffer.clear();
            run (receiver, buffer);

            for (int i = 0; i < 16 && buffer.getSample (0, i) != 0.0f; ++i)
            {
                heard.push_back (buffer.getSample (0, i));
                ++received;
                if (buffer.getSample (1, i) != -buffer.getSample (0, i))
                    rightMismatches.push_back (buffer.getSample (1, i));
            }

            std::this_thread::yield();
        }
    });

    std::thread eavesdropperThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        while (! stop)
        {
            buffer.clear();
            run (eavesdropper, buffer);
            if (buffer.getMagnitude (0, 64) != 0.0f)
                ++overheard;
            std::this_thread::yield();
        }
    });

    std::thread automationThread ([&]
    {
        auto& parameter = static_cast<juce::AudioProcessorParameter&> (eavesdropper.getChannelParameter());
        for (int round = 0; ! senderDone; ++round)
        {
            parameter.setValue (eavesdropper.getChannelParameter().convertTo0to1 ((float) (round % 2 == 0 ? channel : 100)));
            std::this_thread::yield();
        }
    });

    // The message thread follows the silent writes meanwhile, as its timer does.
    while (! senderDone)
    {
        if (eavesdropper.followParameters())
            ++eavesdropperMoves;
        std::this_thread::yield();
    }

    automationThread.join();
    senderThread.join();
    stop = true;
    receiverThread.join();
    eavesdropperThread.join();

    EXPECT_GT (squeezedBlocks.load(), 0);
    EXPECT_GT (eavesdropperMoves.load(), 0);
    EXPECT_EQ (overheard.load(), 0);
    EXPECT_TRUE (rightMismatches.empty());
    ASSERT_FALSE (heard.empty());
    EXPECT_LT ((int) heard.size(), offered.load());   // something was dropped

    for (size_t i = 0; i < heard.size(); ++i)
    {
        ASSERT_LE (heard[i], (float) offered.load()) << "sample " << i;
        if (i > 0)
        {
            ASSERT_GT (heard[i], heard[i - 1]) << "sample " << i;
        }
    }

    // The registration ends where the last silent write put it.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! eavesdropper.followParameters(); }));
    EXPECT_EQ (eavesdropper.getRegisteredChannel(), eavesdropper.getChannelParameter().get());
}
