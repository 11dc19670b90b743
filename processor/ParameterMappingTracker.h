#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "graph/AudioProcessorGraph.h"
#include "processor/HostParameterTable.h"
#include "processor/LockFreeQueue.h"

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
    static constexpr int numSlots = HostParameterTable::numSlots;

    // Reads the graph through processor, and the slots and host parameters of mapping.
    ParameterMappingTracker (QuillarborFilter& processor, HostParameterTable& mapping);
    ~ParameterMappingTracker() override;

    // Holds the graph's node list still while a caller reads it. The message
    // thread (where every edit runs) waits for the lock; any other thread only
    // takes it when it is free at once and never waits: then canRead() is false.
    class NodeListReader
    {
    public:
        explicit NodeListReader (const AudioProcessorGraph& graph);
        // mayWait false: only at once, on any thread (for callers inside a
        // listener callback, whose lock must not come before the graph's).
        NodeListReader (const AudioProcessorGraph& graph, bool mayWait);
        ~NodeListReader();

        bool canRead() const noexcept { return locked; }

    private:
        const juce::CriticalSection& lock;
        bool locked = false;

        JUCE_DECLARE_NON_COPYABLE (NodeListReader)
    };

    // A counted hold on a node, taken while the node list is held and kept after it
    // is let go, so the node's plug-in can be called without our lock. When the
    // hold is the node's last reference, the node is deleted on the message thread.
    class HeldNode
    {
    public:
        HeldNode() = default;
        HeldNode (AudioProcessorGraph::Node* node, ParameterMappingTracker& tracker) noexcept;
        HeldNode (HeldNode&& other) noexcept;
        HeldNode& operator= (HeldNode&& other) noexcept;
        ~HeldNode();

        AudioProcessorGraph::Node* get() const noexcept { return node; }
        explicit operator bool() const noexcept { return node != nullptr; }

    private:
        void release() noexcept;

        AudioProcessorGraph::Node* node = nullptr;
        ParameterMappingTracker* tracker = nullptr;
    };

    // The node slot follows while it is one of the graph's nodes, else null; and
    // whether slot follows a node at all, in the graph or not (yet) cleared.
    // Call both under a NodeListReader.
    AudioProcessorGraph::Node* followedNode (int slot) const noexcept;
    bool isFollowingANode (int slot) const noexcept;

    // node held when it is one of the graph's nodes at the moment the node list
    // is read (on the message thread after waiting, elsewhere only when the list
    // is free at once); none otherwise.
    HeldNode holdGraphNode (const std::atomic<AudioProcessorGraph::Node*>& node);

    // The graph the nodes belong to.
    AudioProcessorGraph& getGraph() const noexcept;

    // Makes slot follow node (null: nothing).
    void follow (int slot, AudioProcessorGraph::Node* node);

    // Renumbers the slots whose node has moved, clears those whose node has left
    // the graph; tells the host and the editor when anything changed. Message thread.
    void syncWithGraph();

    // A host change of slot's host parameter, on whatever thread the host uses. It
    // never waits: when the node list cannot be read at once, or earlier changes are
    // still on their way, the change is queued (without a lock) and the message
    // thread passes it on, in order. suppressed: the slot's echo guard was set.
    void hostValue (int slot, float value, bool suppressed);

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
    void writePendingSendAmounts();
    void applyReport (int slot, Report kind, float value);
    void applyHostValue (int slot, AudioProcessorGraph::Node& node, float value, bool suppressed);
    // The node slot follows, held; false when the node list cannot be read now.
    bool holdFollowedNode (int slot, HeldNode& held, bool mayWait);
    void deleteNodeLater (AudioProcessorGraph::Node* node) noexcept;
    void runHostValues();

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

    struct PendingHostValue
    {
        int slot = 0;
        float value = 0.0f;
        bool suppressed = false;
    };

    // Items handed from any thread to the message thread, without allocation or
    // locks. An item counts as pending from post() until the message thread has
    // finished with it.
    template <typename Item, size_t capacity>
    struct PostBox
    {
        bool post (const Item& item) noexcept
        {
            ++numPending;

            if (queue.push (item))
                return true;

            --numPending;
            return false;
        }

        bool take (Item& item) noexcept              { return queue.pop (item); }
        void finished (int count = 1) noexcept       { numPending -= count; }
        bool hasPending() const noexcept             { return numPending.load() > 0; }

        LockFreeQueue<Item, capacity> queue;
        std::atomic<int> numPending { 0 };
    };

    // The newest host value of a slot whose changes did not fit into the queue:
    // later changes of that slot join it until it has been passed on.
    struct OverflowValue
    {
        std::atomic<bool> isSet { false };
        std::atomic<float> value { 0.0f };
        std::atomic<bool> suppressed { false };
    };

    QuillarborFilter& processor;
    HostParameterTable& mapping;
    std::array<AudioProcessorGraph::Node::Ptr, numSlots> followed;
    std::array<PendingSendAmount, numSlots> pendingSendAmounts;
    std::atomic<juce::uint64> sendAmountCounter { 0 };
    PostBox<PendingLearn, 64> pendingLearns;
    PostBox<PendingReport, 256> pendingReports;
    PostBox<PendingHostValue, 4096> pendingHostValues;
    std::array<OverflowValue, numSlots> overflowHostValues;
    LockFreeQueue<AudioProcessorGraph::Node*, 256> nodesToDelete;
    bool isRunningPending = false;   // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterMappingTracker)
};
