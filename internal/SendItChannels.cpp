/*
 * Keeps the process-wide SendIt channel state in one function-local static. For each channel and
 * side it holds an ordered owner list and a count, guarded by that side's lock, plus atomics that
 * the audio threads read without locks. Instance bookkeeping creates the FIFOs when they are first
 * needed and deletes them when the last instance goes. Registration order picks each side's active
 * owner, and only that owner can acquire the side for a block. Writers and readers add to running
 * totals of written and taken samples, and a reset only raises a drop mark that the reader honours
 * on its own thread.
 */
#include "internal/SendItChannels.h"

#include <algorithm>
#include <vector>

namespace sendit
{
namespace
{
constexpr int sideOf (Table table) noexcept { return table == Table::sends ? 0 : 1; }
constexpr bool isChannel (int channel) noexcept { return channel >= 1 && channel <= numChannels; }

// What the audio threads of one channel share besides the FIFO and its slots.
struct ChannelTraffic
{
    std::atomic<int> count[2] {};                  // registered senders / receivers
    std::atomic<const void*> activeOwner[2] {};   // first registered sender / receiver
    std::atomic<bool> busy[2] {};                  // write / read side held for a block
    std::atomic<int64_t> written { 0 }, taken { 0 }, dropUntil { 0 };
};

struct ChannelState
{
    juce::CriticalSection tableLocks[2];                   // a side's counts and owner lists change under its lock (innermost)
    std::vector<const void*> owners[2][numTableEntries];   // guarded by the table's lock
    juce::OwnedArray<juce::AbstractFifo> channelFifos;
    juce::CriticalSection lifecycleLock;                   // instance count, FIFO list (innermost)
    int numSendItInstances = 0;
    juce::ChangeBroadcaster channelsChangedBroadcaster;
    ChannelTraffic traffic[numTableEntries];
};

// Zero when the object is loaded; written only by senders, read only by receivers.
float channelBuffers[numTableEntries][2][fifoPositions];

ChannelState& state()
{
    // Constructed on its first call, so every function here reaches the same object without
    // depending on static initialisation order across translation units.
    static ChannelState s;
    return s;
}

// Creates the FIFOs when the list is empty; caller holds lifecycleLock.
void createFifos (ChannelState& s)
{
    if (! s.channelFifos.isEmpty())
        return;

    // Runs only when a fresh set of FIFOs is made, so written, taken and dropUntil restart at zero
    // along with the empty FIFOs, and an old drop mark cannot discard new samples; counts and
    // owner lists are left as they are.
    for (auto& t : s.traffic)
    {
        t.busy[0] = false;
        t.busy[1] = false;
        t.written = 0;
        t.taken = 0;
        t.dropUntil = 0;
    }

    s.channelFifos.ensureStorageAllocated (numTableEntries);

    for (int c = 0; c < numTableEntries; ++c)
        s.channelFifos.add (new juce::AbstractFifo (fifoPositions));
}

void ensureCreated()
{
    auto& s = state();
    const juce::ScopedLock sl (s.lifecycleLock);
    createFifos (s);
}
} // namespace

int getCount (Table table, int channel)
{
    return channel >= 0 && channel < numTableEntries ? state().traffic[channel].count[sideOf (table)].load() : 0;
}

int firstFreeSendChannel()
{
    ensureCreated();

    // Example: with senders on 1 and 2 only, this returns 3; when all 128 are taken, the loop ends
    // and 128 is returned even though it is occupied.
    for (int c = 1; c <= numChannels; ++c)
        if (getCount (Table::sends, c) <= 0)
            return c;

    return numChannels;
}

void announce()
{
    state().channelsChangedBroadcaster.sendChangeMessage();
}

juce::ChangeBroadcaster& channelsChangedBroadcaster()
{
    return state().channelsChangedBroadcaster;
}

void instanceCreated()
{
    auto& s = state();
    const juce::ScopedLock sl (s.lifecycleLock);
    ++s.numSendItInstances;
    createFifos (s);
}

void instanceDestroyed()
{
    auto& s = state();
    const juce::ScopedLock sl (s.lifecycleLock);

    // Clamping back to 0 keeps a surplus destroy call from leaving a negative count; after clear,
    // detail::fifo finds no entry and returns nullptr, so no hold can open.
    if (--s.numSendItInstances <= 0)
    {
        s.numSendItInstances = 0;
        s.channelFifos.clear();
    }
}

int numSendItInstances()
{
    auto& s = state();
    const juce::ScopedLock sl (s.lifecycleLock);
    return s.numSendItInstances;
}

bool fifosExist()
{
    auto& s = state();
    const juce::ScopedLock sl (s.lifecycleLock);
    return ! s.channelFifos.isEmpty();
}

void registerOn (Table table, int channel, const void* owner)
{
    if (! isChannel (channel) || owner == nullptr)
        return;

    auto& s = state();
    const juce::ScopedLock sl (s.tableLocks[sideOf (table)]);
    auto& list = s.owners[sideOf (table)][channel];

    // The count, the list and the active owner change under one hold of the side's lock, while the
    // audio threads read only the atomics. Example: if A registers and then B, A is active and B
    // waits.
    ++s.traffic[channel].count[sideOf (table)];
    list.push_back (owner);
    s.traffic[channel].activeOwner[sideOf (table)] = list.front();
}

void leave (Table table, int channel, const void* owner)
{
    if (! isChannel (channel) || owner == nullptr)
        return;

    auto& s = state();
    const juce::ScopedLock sl (s.tableLocks[sideOf (table)]);
    auto& list = s.owners[sideOf (table)][channel];
    auto it = std::find (list.begin(), list.end(), owner);

    // Only a registration that this owner placed can be taken away, so counts never drift.
    if (it == list.end())
        return;

    list.erase (it);
    --s.traffic[channel].count[sideOf (table)];
    // When A leaves, the next owner in order (B) becomes active; an emptied list publishes
    // nullptr, which no owner matches.
    s.traffic[channel].activeOwner[sideOf (table)] = list.empty() ? nullptr : list.front();
}

bool isActiveOwner (Table table, int channel, const void* owner)
{
    return isChannel (channel) && owner != nullptr
        && state().traffic[channel].activeOwner[sideOf (table)].load() == owner;
}

void resetChannel (int channel)
{
    if (! isChannel (channel) || detail::fifo (channel) == nullptr)
        return;

    auto& t = state().traffic[channel];
    // Raises dropUntil to the total written so far and never lowers it: the loop ends once the
    // stored mark is already at or above the target, for example a mark of 900 against a target of
    // 800.
    const auto target = t.written.load();
    auto current = t.dropUntil.load();

    while (current < target && ! t.dropUntil.compare_exchange_weak (current, target))
    {
    }
}

namespace detail
{
Regions requestRegions (juce::AbstractFifo& fifo, int n, bool forWriting) noexcept
{
    Regions r;

    // Stops as soon as the regions cover n; otherwise the last, possibly smaller, answer is
    // returned and the caller uses only that room.
    for (int attempt = 0; attempt < maxFifoRequests; ++attempt)
    {
        if (forWriting)
            fifo.prepareToWrite (n, r.start1, r.size1, r.start2, r.size2);
        else
            fifo.prepareToRead (n, r.start1, r.size1, r.start2, r.size2);

        if (r.size() >= n)
            break;
    }

    return r;
}

juce::AbstractFifo* fifo (int channel) noexcept
{
    return state().channelFifos[channel];
}

float* slots (int channel, int side) noexcept
{
    return channelBuffers[channel][side];
}

bool acquire (Table table, int channel, const void* owner) noexcept
{
    if (! isActiveOwner (table, channel, owner) || fifo (channel) == nullptr)
        return false;

    // exchange returns the previous flag, so only the thread that finds the side free gets true;
    // its acquire ordering pairs with the release store in release().
    return ! state().traffic[channel].busy[sideOf (table)].exchange (true, std::memory_order_acquire);
}

void release (Table table, int channel) noexcept
{
    state().traffic[channel].busy[sideOf (table)].store (false, std::memory_order_release);
}

void wrote (int channel, int count) noexcept
{
    state().traffic[channel].written += count;
}

void read (int channel, int count) noexcept
{
    state().traffic[channel].taken += count;
}

void dropResetSamples (int channel) noexcept
{
    auto& t = state().traffic[channel];
    // Example: a reset at written = 1000 with taken = 400 leaves 600 pending; if only 500 are
    // ready, 500 are dropped now and the remaining 100 on a later block.
    const auto pending = t.dropUntil.load() - t.taken.load();

    if (pending <= 0)
        return;

    auto& f = *fifo (channel);
    const int count = (int) std::min<int64_t> (pending, f.getNumReady());
    f.finishedRead (count);
    t.taken += count;
}
} // namespace detail
} // namespace sendit
