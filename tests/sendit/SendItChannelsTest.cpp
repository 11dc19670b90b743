// The process-wide SendIt channels: counts, owners, FIFO room and wrap-around, reset.
// Every case leaves the channels as it found them (checked by SendItTest).
#include "support/TestSupport.h"
#include "internal/SendItChannels.h"
#include "sendit/SendItTestUtils.h"

#include <numeric>
#include <vector>

using sendit::Table;

namespace
{
// Distinct owner tokens for registrations.
int ownerA, ownerB, ownerC;

int writeRamp (int channel, const void* owner, float& next, int n)
{
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = next + (float) i;
        right[(size_t) i] = -(next + (float) i);
    }

    // The writer lives only for this call, so each call opens the sending side and releases it
    // again; a second writer on the same side would not open while this one is held.
    sendit::ChannelWriter writer (channel, owner);
    const int stored = writer.write (left.data(), right.data(), n, [] (int) { return true; });
    next += (float) stored;
    return stored;
}

// Collects the left values a ChannelReader hands out, up to n of them. It can also report whether
// every right value was the negative of its left value, which is how writeRamp wrote them. mirror
// starts true, so a read that delivers nothing reports a mirror.
std::vector<float> readLeft (int channel, const void* owner, int n, bool* rightMirrorsLeft = nullptr)
{
    std::vector<float> out;
    bool mirror = true;
    sendit::ChannelReader reader (channel, owner);
    reader.read (n, [&] (int k, float l, float r)
    {
        // The callback's index must equal the number of samples collected so far, so samples must
        // arrive in order with no index skipped.
        EXPECT_EQ (k, (int) out.size());
        out.push_back (l);
        mirror = mirror && r == -l;
    });
    if (rightMirrorsLeft != nullptr)
        *rightMirrorsLeft = mirror;
    return out;
}

// One live instance makes the FIFOs exist, with ownerA as the sender and ownerB as the receiver on
// channel 3. TearDown leaves both tables before the instance goes, so the counts are back at zero
// when the last instance deletes the FIFOs.
struct SendItChannelPair : sendit_testing::SendItTest
{
    void SetUp() override
    {
        sendit::instanceCreated();
        sendit::registerOn (Table::sends, 3, &ownerA);
        sendit::registerOn (Table::recvs, 3, &ownerB);
    }

    void TearDown() override
    {
        sendit::leave (Table::sends, 3, &ownerA);
        sendit::leave (Table::recvs, 3, &ownerB);
        sendit::instanceDestroyed();
    }
};
}

struct SendItChannels : sendit_testing::SendItTest {};

TEST_F (SendItChannels, FirstFreeChannelSkipsSendersAndSaturatesAt128)
{
    sendit::instanceCreated();
    EXPECT_EQ (sendit::firstFreeSendChannel(), 1);
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 0);

    // One int per channel gives 128 distinct addresses to use as owner tokens.
    std::vector<int> owners (sendit::numChannels);
    sendit::registerOn (Table::sends, 1, &owners[0]);
    EXPECT_EQ (sendit::firstFreeSendChannel(), 2);

    // A receiver does not take a channel away from senders.
    sendit::registerOn (Table::recvs, 2, &owners[1]);
    EXPECT_EQ (sendit::firstFreeSendChannel(), 2);

    for (int c = 2; c <= sendit::numChannels; ++c)
        sendit::registerOn (Table::sends, c, &owners[(size_t) c - 1]);

    // With a sender on every channel there is no free one, and the answer stays at 128.
    EXPECT_EQ (sendit::firstFreeSendChannel(), 128);

    int extra = 0;
    // A second sender on a channel that already has one is counted too.
    sendit::registerOn (Table::sends, 128, &extra);
    EXPECT_EQ (sendit::getCount (Table::sends, 128), 2);

    // Only the first sender registered on a channel is its active owner.
    EXPECT_TRUE (sendit::isActiveOwner (Table::sends, 128, &owners[127]));
    EXPECT_FALSE (sendit::isActiveOwner (Table::sends, 128, &extra));

    sendit::leave (Table::sends, 128, &owners[127]);
    EXPECT_TRUE (sendit::isActiveOwner (Table::sends, 128, &extra));
    EXPECT_EQ (sendit::getCount (Table::sends, 128), 1);

    // Freeing a channel in the middle makes it the lowest free one again.
    sendit::leave (Table::sends, 5, &owners[4]);
    EXPECT_EQ (sendit::firstFreeSendChannel(), 5);

    sendit::leave (Table::sends, 128, &extra);
    sendit::leave (Table::recvs, 2, &owners[1]);
    // The loop stops before 128 because that channel's first owner already left above.
    for (int c = 1; c < sendit::numChannels; ++c)
        sendit::leave (Table::sends, c, &owners[(size_t) c - 1]);
    sendit::instanceDestroyed();
}

TEST_F (SendItChannels, CountsIgnoreUnknownOwnersAndOutOfRangeChannels)
{
    sendit::registerOn (Table::sends, 4, &ownerA);

    struct Case { Table table; int channel; const void* owner; };
    const Case cases[] = {
        { Table::sends, 4, &ownerB },    // never registered there
        { Table::recvs, 4, &ownerA },    // registered on the other table
        { Table::sends, 5, &ownerA },    // another channel
        { Table::sends, 0, &ownerA },
        { Table::sends, 129, &ownerA },
        { Table::sends, -1, &ownerA },
    };

    // Each of these leaves has an owner, table or channel that was never registered, so every call
    // must change nothing.
    for (const auto& c : cases)
        sendit::leave (c.table, c.channel, c.owner);

    EXPECT_EQ (sendit::getCount (Table::sends, 4), 1);
    EXPECT_EQ (sendit::getCount (Table::recvs, 4), 0);
    EXPECT_EQ (sendit::getCount (Table::sends, 5), 0);

    // Registrations on channel 0 or 129 are ignored: channel 0 still reads a count of 0.
    sendit::registerOn (Table::sends, 0, &ownerB);
    sendit::registerOn (Table::recvs, 129, &ownerB);
    EXPECT_EQ (sendit::getCount (Table::sends, 0), 0);

    for (int outside : { -1, 129, 1000 })
    {
        EXPECT_EQ (sendit::getCount (Table::sends, outside), 0);
        EXPECT_EQ (sendit::getCount (Table::recvs, outside), 0);
        EXPECT_FALSE (sendit::isActiveOwner (Table::sends, outside, &ownerA));
    }

    sendit::leave (Table::sends, 4, &ownerA);
}

TEST_F (SendItChannels, LastInstanceDeletesFifosAndNextOneRecreatesThemEmpty)
{
    // The SendItTest base starts each case from a clean state, so no FIFOs exist before the first
    // instance.
    EXPECT_FALSE (sendit::fifosExist());

    sendit::instanceCreated();
    sendit::instanceCreated();
    EXPECT_EQ (sendit::numSendItInstances(), 2);
    EXPECT_TRUE (sendit::fifosExist());

    sendit::registerOn (Table::sends, 1, &ownerA);
    sendit::registerOn (Table::recvs, 1, &ownerB);
    float next = 0.0f;
    // These 100 samples are never read. After the FIFOs are recreated below, the reader must find
    // none of them.
    EXPECT_EQ (writeRamp (1, &ownerA, next, 100), 100);

    sendit::leave (Table::sends, 1, &ownerA);
    sendit::leave (Table::recvs, 1, &ownerB);
    // The FIFOs outlive every instance but the last one.
    sendit::instanceDestroyed();
    EXPECT_TRUE (sendit::fifosExist());
    sendit::instanceDestroyed();
    EXPECT_FALSE (sendit::fifosExist());
    EXPECT_EQ (sendit::numSendItInstances(), 0);

    // Without FIFOs nobody can write or read.
    sendit::registerOn (Table::sends, 1, &ownerA);
    // The owner is registered, but the writer still cannot open because there is no FIFO.
    EXPECT_FALSE (sendit::ChannelWriter (1, &ownerA).isOpen());
    sendit::leave (Table::sends, 1, &ownerA);

    // The tables keep their 129 entries, all back at zero.
    for (int c = 0; c <= sendit::numChannels; ++c)
        ASSERT_EQ (sendit::getCount (Table::sends, c) + sendit::getCount (Table::recvs, c), 0) << c;

    sendit::instanceCreated();
    EXPECT_TRUE (sendit::fifosExist());
    EXPECT_EQ (sendit::firstFreeSendChannel(), 1);
    sendit::registerOn (Table::recvs, 1, &ownerB);
    // A reader on the recreated FIFO gets nothing, so the earlier 100 samples did not survive.
    EXPECT_TRUE (readLeft (1, &ownerB, 100).empty());
    sendit::leave (Table::recvs, 1, &ownerB);
    sendit::instanceDestroyed();
}

TEST_F (SendItChannels, AnnounceReachesListenersAsOneCallback)
{
    struct Counter : juce::ChangeListener
    {
        int calls = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
    } counter;

    sendit::channelsChangedBroadcaster().addChangeListener (&counter);
    // Two announcements before any message is delivered must come out as a single callback.
    sendit::announce();
    sendit::announce();
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return counter.calls > 0; }));
    // Any message still pending is delivered, to show that no second callback follows.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (counter.calls, 1);
    sendit::channelsChangedBroadcaster().removeChangeListener (&counter);
}

TEST_F (SendItChannelPair, FifoHolds8192SamplesUntilTheReaderReleasesSome)
{
    float next = 0.0f;
    // 8000 plus the 192 stored next fill the maxWaitingSamples places (8192).
    EXPECT_EQ (writeRamp (3, &ownerA, next, 8000), 8000);
    EXPECT_EQ (writeRamp (3, &ownerA, next, 512), 192);   // partial: only the room left
    EXPECT_EQ (sendit::detail::fifo (3)->getNumReady(), sendit::maxWaitingSamples);
    EXPECT_EQ (writeRamp (3, &ownerA, next, 512), 0);

    // Reading 512 frees 512 places. The ramp starts at 0, so the oldest samples come out first.
    auto first = readLeft (3, &ownerB, 512);
    ASSERT_EQ (first.size(), 512u);
    EXPECT_EQ (first.front(), 0.0f);
    EXPECT_EQ (first.back(), 511.0f);

    // Only the 512 freed places can be filled, even though 600 are offered.
    EXPECT_EQ (writeRamp (3, &ownerA, next, 600), 512);
}

TEST_F (SendItChannelPair, ReadOfMoreThanIsWaitingTakesWhatIsThere)
{
    float next = 0.0f;
    writeRamp (3, &ownerA, next, 300);
    EXPECT_EQ (readLeft (3, &ownerB, 512).size(), 300u);
    EXPECT_TRUE (readLeft (3, &ownerB, 512).empty());
}

TEST_F (SendItChannelPair, RampThroughOddBlockSizesWrapsWithoutLossOrRepeat)
{
    // The two lists have 8 and 7 entries, so over 40 rounds each write size meets different read
    // sizes. Writes that find the FIFO full store only part, and writeRamp tracks that in next.
    const int writeSizes[] = { 1, 7, 511, 1023, 4097, 333, 8191, 2 };
    const int readSizes[] = { 5, 1021, 3, 4099, 777, 8192, 13 };
    float next = 0.0f, expected = 0.0f;
    int totalRead = 0;

    for (int round = 0; round < 40; ++round)
    {
        writeRamp (3, &ownerA, next, writeSizes[round % 8]);

        bool mirror = false;
        // mirror is reset to false each round, so the assertion below only passes if readLeft set
        // it.
        for (float v : readLeft (3, &ownerB, readSizes[round % 7], &mirror))
        {
            ASSERT_EQ (v, expected) << "round " << round;
            expected += 1.0f;
            ++totalRead;
        }
        ASSERT_TRUE (mirror);
    }

    // Drains whatever is still waiting after the rounds, continuing the same count.
    for (float v : readLeft (3, &ownerB, sendit::maxWaitingSamples))
        ASSERT_EQ (v, expected++);

    // expected equal to next means every stored sample was read exactly once and in order.
    EXPECT_EQ (expected, next);
    // totalRead leaves out the final drain. Reading more than four times the buffer's positions
    // means the positions wrapped around repeatedly.
    EXPECT_GT (totalRead, 4 * sendit::fifoPositions);   // wrapped several times
}

TEST_F (SendItChannelPair, WriterStoresOnlyChosenSamplesInOrder)
{
    const float left[] = { 1, 2, 3, 4, 5, 6 };
    const float right[] = { -1, -2, -3, -4, -5, -6 };
    {
        sendit::ChannelWriter writer (3, &ownerA);
        // The chooser takes indices 1, 3 and 5, so the values 2, 4 and 6 are stored and the writer
        // returns 3. The braces close the writer before the read.
        EXPECT_EQ (writer.write (left, right, 6, [] (int i) { return i % 2 == 1; }), 3);
    }
    EXPECT_EQ (readLeft (3, &ownerB, 10), (std::vector<float> { 2, 4, 6 }));
}

TEST_F (SendItChannelPair, OnlyTheActiveOwnerOpensASideAndOnlyOnceAtATime)
{
    // Each of these three is refused for a different reason, given in its trailing note.
    EXPECT_FALSE (sendit::ChannelWriter (3, &ownerB).isOpen());   // the receiver
    EXPECT_FALSE (sendit::ChannelReader (3, &ownerA).isOpen());   // the sender
    EXPECT_FALSE (sendit::ChannelWriter (4, &ownerA).isOpen());   // another channel

    // ownerC becomes a second sender on channel 3; ownerA stays the active owner.
    sendit::registerOn (Table::sends, 3, &ownerC);
    EXPECT_FALSE (sendit::ChannelWriter (3, &ownerC).isOpen());   // second sender

    {
        sendit::ChannelWriter writer (3, &ownerA);
        ASSERT_TRUE (writer.isOpen());
        // A side that is already held cannot be opened a second time, even by its active owner.
        EXPECT_FALSE (sendit::ChannelWriter (3, &ownerA).isOpen());   // side already held
        EXPECT_TRUE (sendit::ChannelReader (3, &ownerB).isOpen());    // the other side is free
    }

    // The fixture's TearDown only removes ownerA and ownerB, so ownerC has to leave here.
    sendit::leave (Table::sends, 3, &ownerC);
}

TEST_F (SendItChannelPair, ResetDropsWhatWasWaitingButNotWhatComesAfter)
{
    float next = 0.0f;
    writeRamp (3, &ownerA, next, 400);
    EXPECT_EQ (readLeft (3, &ownerB, 100).size(), 100u);

    // Of the 400 written, 100 were read. The reset drops the 300 still waiting; next stays at 400.
    sendit::resetChannel (3);
    writeRamp (3, &ownerA, next, 50);

    const auto after = readLeft (3, &ownerB, 512);
    ASSERT_EQ (after.size(), 50u);
    // The first sample after the reset is 400, the next value of the ramp, so nothing written
    // after the reset was lost.
    EXPECT_EQ (after.front(), 400.0f);

    // A reset with nothing waiting, and one on a channel that does not exist, change nothing.
    sendit::resetChannel (3);
    // Channel 0 and channel 500 have no FIFO, so these calls must leave channel 3 untouched.
    sendit::resetChannel (0);
    sendit::resetChannel (500);
    writeRamp (3, &ownerA, next, 10);
    EXPECT_EQ (readLeft (3, &ownerB, 512).size(), 10u);
}
