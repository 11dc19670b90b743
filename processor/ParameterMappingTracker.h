#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "graph/AudioProcessorGraph.h"
#include "processor/HostParameterTable.h"
#include "processor/LockFreeQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

class QuillarborFilter;

// Keeps every host-parameter slot on the node it was mapped to: when nodes are
// removed, the slots of later nodes are renumbered and those of a removed node
// cleared, so host automation never moves on to another plug-in. Host
// automation finds each slot's target in a table that whoever changes a mapping
// or the node list publishes (holding connectionLock): the automating thread
// reads it without a lock and sets the hosted parameter at once. The tracker
// also carries mapping work that must run on the message thread (node property
// writes, learned mappings, reports met during a graph edit) over from host and
// plug-in threads, in the order it arrived.
class ParameterMappingTracker : private juce::AsyncUpdater,
                                private juce::ChangeListener,
                                private AudioProcessorGraph::NodeListObserver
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

    // Makes slot follow node (null: nothing). The host's moves reach it once
    // the targets are published.
    void follow (int slot, AudioProcessorGraph::Node* node);

    // Publishes every slot's target as the slots and the node list stand now:
    // a slot that follows a node of the graph and maps a parameter number.
    // Called wherever those change, on the message thread (or a thread standing
    // in for it); never waits for a reader.
    void publishTargets();

    // Renumbers the slots whose node has moved, clears those whose node has left
    // the graph; tells the host and the editor when anything changed. Message thread.
    void syncWithGraph();

    // A host change of slot's host parameter, on whatever thread the host uses:
    // set on the hosted parameter at once, on this thread, through the published
    // targets (no lock, no wait); a "Dry/Wet" goes to setSendAmount.
    // suppressed: the slot's echo guard was set.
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
    void nodesLeft() override;
    void writeSendAmount (AudioProcessorGraph::Node& node, double value);
    void writePendingSendAmounts();
    void applyReport (int slot, Report kind, float value);
    void applyHostValue (int slot, AudioProcessorGraph::Node& node, int parameterNumber, float value, bool suppressed);
    void deleteNodeLater (AudioProcessorGraph::Node* node) noexcept;

    // What host automation of one slot reaches: a node of the graph (held by
    // the table) and the hosted parameter number (above the node's count: its
    // "Dry/Wet").
    struct Target
    {
        AudioProcessorGraph::Node::Ptr node;
        int parameterNumber = 0;
    };

    // Every slot's target at one moment. A table is written only while no
    // reader can see it, then published; the readers of a table count
    // themselves in it, so a table replaced since is reused (its nodes let go
    // of) only once its count is back at 0. Tables live as long as the tracker.
    struct TargetTable
    {
        std::array<Target, numSlots> targets;
        std::atomic<int> readers { 0 };
        bool inUse = false;   // published, now or before and not yet cleared; under connectionLock
    };

    // The published table, held while it lives: for a few calls, never waited for.
    class TargetReader
    {
    public:
        explicit TargetReader (const ParameterMappingTracker& tracker) noexcept;
        ~TargetReader();

        // Slot's target, or null when the slot reaches no node.
        const Target* find (int slot) const noexcept;

    private:
        TargetTable* table = nullptr;

        JUCE_DECLARE_NON_COPYABLE (TargetReader)
    };

    // Under connectionLock: clears the tables replaced and left by their
    // readers (their nodes go to nodesToRelease), and gives one no reader can see.
    void clearReplacedTables();
    TargetTable& takeUnusedTable();
    // Under connectionLock: whether a replaced table still waits for its readers.
    bool anyReplacedTableInUse() const;
    // Lets go of the nodes of cleared tables. Message thread, no lock of ours held.
    void releaseClearedTargets();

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

    QuillarborFilter& processor;
    HostParameterTable& mapping;
    std::array<AudioProcessorGraph::Node::Ptr, numSlots> followed;
    std::array<PendingSendAmount, numSlots> pendingSendAmounts;
    std::atomic<juce::uint64> sendAmountCounter { 0 };
    PostBox<PendingLearn, 64> pendingLearns;
    PostBox<PendingReport, 256> pendingReports;
    LockFreeQueue<AudioProcessorGraph::Node*, 256> nodesToDelete;
    // Every table made (under connectionLock), and the published one.
    std::vector<std::unique_ptr<TargetTable>> tables;
    std::atomic<TargetTable*> publishedTargets { nullptr };
    // Nodes of cleared tables, let go of on the message thread; under connectionLock.
    std::vector<AudioProcessorGraph::Node::Ptr> nodesToRelease;
    bool isRunningPending = false;   // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterMappingTracker)
};
