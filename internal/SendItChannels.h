#pragma once

// Process-wide channels of the SendIt plug-in: 128 stereo channels, each with a
// sender/receiver registration count, a single-producer single-consumer FIFO of
// 8192 waiting samples and a fixed sample block.
//
// Every loaded plug-in object has its own copy of this state (it lives in one
// translation unit with internal linkage; the plug-ins export only their entry).
//
// Registrations are owner-aware: a channel may get a second sender or receiver
// (saturation at 128, state restores, parameter changes without notification),
// but only the first one registered on a side of a channel - its active owner -
// uses the FIFO; later ones behave as unpaired until they are first in line.
// A writer or reader also holds the channel's side for the duration of a block,
// so no two threads ever write, or read, one FIFO at a time.

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

namespace sendit
{
constexpr int numChannels = 128;         // channels 1..128; index 0 exists and is unused
constexpr int numTableEntries = numChannels + 1;
constexpr int fifoPositions = 8193;      // one more than the samples that can wait
constexpr int maxWaitingSamples = fifoPositions - 1;
constexpr int maxFifoRequests = 5;

enum class Table { sends, recvs };

// Registration count, read without a lock (the audio threads ask); 0 outside the table.
int getCount (Table table, int channel);

// Lowest channel 1..128 without a sender; 128 when every channel has one.
// Creates the FIFOs when they are missing.
int firstFreeSendChannel();

// One asynchronous change message to the open SendIt editors.
void announce();
juce::ChangeBroadcaster& channelsChangedBroadcaster();

// Live-instance bookkeeping. The last instance to leave deletes the FIFOs.
void instanceCreated();
void instanceDestroyed();
int numSendItInstances();
bool fifosExist();

// A registration is one count in one table, placed by the given owner.
// The table's count and its ordered owner list change under one hold of its lock.
void registerOn (Table table, int channel, const void* owner);
void leave (Table table, int channel, const void* owner);

// True when the owner is first in line on that side of the channel.
bool isActiveOwner (Table table, int channel, const void* owner);

// Empties the channel without touching the FIFO from this thread: everything
// written so far is dropped by the channel's reader on its own thread before
// its next read.
void resetChannel (int channel);

namespace detail
{
    struct Regions
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        int size() const noexcept { return size1 + size2; }
        int position (int k) const noexcept { return k < size1 ? start1 + k : start2 + (k - size1); }
    };

    // Asks the FIFO for n positions to write (or read) up to five times, back to back;
    // the regions of the last request.
    Regions requestRegions (juce::AbstractFifo& fifo, int n, bool forWriting) noexcept;

    juce::AbstractFifo* fifo (int channel) noexcept;
    float* slots (int channel, int side) noexcept;            // fifoPositions floats
    bool acquire (Table table, int channel, const void* owner) noexcept;
    void release (Table table, int channel) noexcept;
    void wrote (int channel, int count) noexcept;
    void dropResetSamples (int channel) noexcept;
    void read (int channel, int count) noexcept;
}

// Holds one side of a channel for one block. isOpen() is false when the owner
// is not the channel's active sender (or receiver), the FIFOs are gone, or
// another thread holds that side right now.
class ChannelHold
{
public:
    ChannelHold (Table side, int channel, const void* owner) noexcept
        : table (side), ch (channel), open (detail::acquire (side, channel, owner)) {}

    ~ChannelHold() { if (open) detail::release (table, ch); }

    bool isOpen() const noexcept { return open; }

protected:
    const Table table;
    const int ch;
    const bool open;

    JUCE_DECLARE_NON_COPYABLE (ChannelHold)
};

// The write side (the sender's audio thread).
class ChannelWriter : public ChannelHold
{
public:
    ChannelWriter (int channel, const void* owner) noexcept : ChannelHold (Table::sends, channel, owner) {}

    // Stores the pairs (left[i], right[i]) for which shouldStore(i) is true, in
    // order, into the free room of the channel (asked for up to five times).
    // Samples beyond the room are dropped. Returns the number of pairs stored.
    template <typename Predicate>
    int write (const float* left, const float* right, int n, Predicate&& shouldStore) noexcept
    {
        if (! open || n <= 0)
            return 0;

        auto& fifo = *detail::fifo (ch);
        const auto regions = detail::requestRegions (fifo, n, true);
        auto* outL = detail::slots (ch, 0);
        auto* outR = detail::slots (ch, 1);
        int stored = 0;

        for (int i = 0; i < n && stored < regions.size(); ++i)
        {
            if (! shouldStore (i))
                continue;

            const int pos = regions.position (stored++);
            outL[pos] = left[i];
            outR[pos] = right[i];
        }

        fifo.finishedWrite (stored);
        detail::wrote (ch, stored);
        return stored;
    }
};

// The read side (the receiver's audio thread); drops what a reset left behind first.
class ChannelReader : public ChannelHold
{
public:
    ChannelReader (int channel, const void* owner) noexcept : ChannelHold (Table::recvs, channel, owner)
    {
        if (open)
            detail::dropResetSamples (ch);
    }

    // Hands out up to n waiting pairs in order as take(k, left, right), asking
    // for data up to five times, then releases them. Returns the number handed out.
    template <typename Consumer>
    int read (int n, Consumer&& take) noexcept
    {
        if (! open || n <= 0)
            return 0;

        auto& fifo = *detail::fifo (ch);
        const auto regions = detail::requestRegions (fifo, n, false);
        const auto* inL = detail::slots (ch, 0);
        const auto* inR = detail::slots (ch, 1);
        int k = 0;

        for (; k < regions.size(); ++k)
        {
            const int pos = regions.position (k);
            take (k, inL[pos], inR[pos]);
        }

        fifo.finishedRead (k);
        detail::read (ch, k);
        return k;
    }
};
} // namespace sendit
