#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "graph/AudioProcessorGraph.h"

#include <algorithm>
#include <array>
#include <atomic>

class QuillarborFilter;

// Keeps every host-parameter slot on the node it was mapped to: when nodes are
// removed, the slots of later nodes are renumbered and those of a removed node
// cleared, so host automation never moves on to another plug-in. It also carries
// mapping work that must run on the message thread (node property writes, learned
// mappings) over from host and plug-in threads, in the order it arrived.
class ParameterMappingTracker : private juce::AsyncUpdater,
                                private juce::ChangeListener
{
public:
    static constexpr int numSlots = 256;

    explicit ParameterMappingTracker (QuillarborFilter& owner);
    ~ParameterMappingTracker() override;

    // Holds the graph's node list still while a caller reads it, on any thread. It
    // waits only a bounded time for a graph edit in progress (the caller may hold the
    // callback lock that such an edit waits for); then canRead() is false.
    class NodeListReader
    {
    public:
        static constexpr int defaultWaitMs = 100;

        explicit NodeListReader (const AudioProcessorGraph& graph, int waitLimitMs = defaultWaitMs);
        ~NodeListReader();

        bool canRead() const noexcept { return locked; }

    private:
        const juce::CriticalSection& lock;
        bool locked = false;

        JUCE_DECLARE_NON_COPYABLE (NodeListReader)
    };

    // The node slot follows while it is one of the graph's nodes, else null; and
    // whether slot follows a node at all, in the graph or not (yet) cleared.
    // Call both under a NodeListReader.
    AudioProcessorGraph::Node* followedNode (int slot) const noexcept;
    bool isFollowingANode (int slot) const noexcept;

    // Makes slot follow node (null: nothing).
    void follow (int slot, AudioProcessorGraph::Node* node);

    // Renumbers the slots whose node has moved, clears those whose node has left
    // the graph; tells the host and the editor when anything changed. Message thread.
    void syncWithGraph();

    // Writes a node's "sendAmount" and asks for a rebuild: at once on the message
    // thread, else posted to it (later writes never overtake earlier ones).
    void setSendAmount (int slot, AudioProcessorGraph::Node& node, float value);

    // Learns a hosted parameter on the message thread (at once when called there).
    void learn (juce::AudioProcessor* hosted, int parameterNumber);

    // What a hosted plug-in reports about one of its parameters.
    enum class Report { valueChanged, gestureBegin, gestureEnd };

    // Passes a hosted report on to the first slot that maps the parameter. A plug-in
    // thread never waits for a graph edit: when one is in progress, the report (and
    // every later one until those are through) goes on from the message thread.
    void report (juce::AudioProcessor* hosted, int parameterIndex, Report kind, float value);

    // The first slot, from 0 up, that follows a node of hosted and maps parameterNumber;
    // -1 for none. Call under a NodeListReader.
    int findMappedSlot (juce::AudioProcessor* hosted, int parameterNumber) const;

    // Runs whatever has been posted and not yet run. Message thread.
    void flushPending();

private:
    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void writeSendAmount (AudioProcessorGraph::Node& node, double value);
    void applyReport (juce::AudioProcessor* hosted, int parameterIndex, Report kind, float value);

    struct PendingSendAmount
    {
        std::atomic<juce::uint64> order { 0 };   // 0: nothing pending
        std::atomic<AudioProcessorGraph::Node*> node { nullptr };
        std::atomic<juce::uint32> nodeUid { 0 };
        std::atomic<float> value { 0.0f };
    };

    struct PendingLearn
    {
        juce::AudioProcessor* hosted = nullptr;
        int parameterNumber = 0;
    };

    struct PendingReport
    {
        juce::AudioProcessor* hosted = nullptr;
        int parameterIndex = 0;
        Report kind = Report::valueChanged;
        float value = 0.0f;
    };

    // Items handed from any thread to the message thread, without allocation. An item
    // counts as pending from post() until the message thread has finished with it.
    template <typename Item, int capacity>
    struct PostBox
    {
        using Items = std::array<Item, capacity>;

        bool post (const Item& item)
        {
            const juce::SpinLock::ScopedLockType sl (lock);

            if (numItems >= capacity)
                return false;

            items[(size_t) numItems++] = item;
            ++numPending;
            return true;
        }

        int takeAll (Items& destination)
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            std::copy (items.begin(), items.begin() + numItems, destination.begin());
            const int taken = numItems;
            numItems = 0;
            return taken;
        }

        void finished (int count) noexcept   { numPending -= count; }
        bool hasPending() const noexcept     { return numPending.load() > 0; }

        juce::SpinLock lock;
        Items items;
        int numItems = 0;
        std::atomic<int> numPending { 0 };
    };

    QuillarborFilter& processor;
    std::array<AudioProcessorGraph::Node::Ptr, numSlots> followed;
    std::array<PendingSendAmount, numSlots> pendingSendAmounts;
    std::atomic<juce::uint64> sendAmountCounter { 0 };
    PostBox<PendingLearn, 64> pendingLearns;
    PostBox<PendingReport, 256> pendingReports;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterMappingTracker)
};
