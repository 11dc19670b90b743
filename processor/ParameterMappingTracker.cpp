#include "processor/ParameterMappingTracker.h"
#include "processor/QuillarborFilter.h"
#include "processor/MappedAudioParameterFloat.h"
#include "processor/FilterGraph.h"
#include "processor/HostedParameterAccess.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
bool onMessageThread()
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}
}

//==============================================================================
ParameterMappingTracker::NodeListReader::NodeListReader (const AudioProcessorGraph& graph)
    : NodeListReader (graph, onMessageThread())
{
}

ParameterMappingTracker::NodeListReader::NodeListReader (const AudioProcessorGraph& graph, bool mayWait)
    : lock (graph.connectionLock)
{
    if (mayWait)
    {
        lock.enter();
        locked = true;
    }
    else
    {
        locked = lock.tryEnter();
    }
}

ParameterMappingTracker::NodeListReader::~NodeListReader()
{
    if (locked)
        lock.exit();
}

//==============================================================================
ParameterMappingTracker::HeldNode::HeldNode (AudioProcessorGraph::Node* n, ParameterMappingTracker& t) noexcept
    : node (n), tracker (&t)
{
    if (node != nullptr)
        node->incReferenceCount();
}

ParameterMappingTracker::HeldNode::HeldNode (HeldNode&& other) noexcept
    : node (std::exchange (other.node, nullptr)), tracker (other.tracker)
{
}

ParameterMappingTracker::HeldNode& ParameterMappingTracker::HeldNode::operator= (HeldNode&& other) noexcept
{
    if (this != &other)
    {
        release();
        node = std::exchange (other.node, nullptr);
        tracker = other.tracker;
    }

    return *this;
}

ParameterMappingTracker::HeldNode::~HeldNode()
{
    release();
}

AudioProcessorGraph& ParameterMappingTracker::getGraph() const noexcept
{
    return processor;
}

void ParameterMappingTracker::HeldNode::release() noexcept
{
    if (auto* n = std::exchange (node, nullptr))
        if (n->decReferenceCountWithoutDeleting())
            tracker->deleteNodeLater (n);
}

void ParameterMappingTracker::deleteNodeLater (AudioProcessorGraph::Node* node) noexcept
{
    // A node (and its plug-in) that left the graph while a host thread held it is
    // deleted where plug-ins are made and deleted.
    if (onMessageThread())
    {
        delete node;
        return;
    }

    if (nodesToDelete.push (node))
    {
        triggerAsyncUpdate();
        return;
    }

    // The queue is full (the message thread has not run for a long while): the
    // graph's release queue takes it instead of this thread deleting a plug-in.
    std::vector<AudioProcessorGraph::Node::Ptr> held { AudioProcessorGraph::Node::Ptr (node) };
    AudioProcessorGraph::releaseOnMessageThread (processor.getReleaseQueue(), std::move (held));
}

ParameterMappingTracker::HeldNode ParameterMappingTracker::holdGraphNode (const std::atomic<AudioProcessorGraph::Node*>& node)
{
    const NodeListReader reader (processor);
    auto* candidate = node.load();

    if (reader.canRead() && candidate != nullptr && processor.getNodes().contains (candidate))
        return HeldNode (candidate, *this);

    return {};
}

//==============================================================================
ParameterMappingTracker::ParameterMappingTracker (QuillarborFilter& owner, HostParameterTable& slots)
    : processor (owner), mapping (slots)
{
    processor.addChangeListener (this);
    processor.setNodeListObserver (this);
    publishTargets();
}

ParameterMappingTracker::~ParameterMappingTracker()
{
    processor.setNodeListObserver (nullptr);
    processor.removeChangeListener (this);
    cancelPendingUpdate();

    // No host call reads the targets any more: the processor is being closed.
    publishedTargets = nullptr;
    tables.clear();
    nodesToRelease.clear();

    AudioProcessorGraph::Node* node = nullptr;

    while (nodesToDelete.pop (node))
        delete node;
}

//==============================================================================
ParameterMappingTracker::TargetReader::TargetReader (const ParameterMappingTracker& tracker) noexcept
{
    // Counted in the table before it is used: a table replaced meanwhile may
    // be reused at any moment, so the count is kept only in one still published.
    for (;;)
    {
        auto* candidate = tracker.publishedTargets.load();

        if (candidate == nullptr)
            return;

        candidate->readers.fetch_add (1);

        if (tracker.publishedTargets.load() == candidate)
        {
            table = candidate;
            return;
        }

        candidate->readers.fetch_sub (1);
    }
}

ParameterMappingTracker::TargetReader::~TargetReader()
{
    if (table != nullptr)
        table->readers.fetch_sub (1);
}

const ParameterMappingTracker::Target* ParameterMappingTracker::TargetReader::find (int slot) const noexcept
{
    if (table == nullptr || ! juce::isPositiveAndBelow (slot, numSlots))
        return nullptr;

    auto& target = table->targets[(size_t) slot];
    return target.node != nullptr ? &target : nullptr;
}

void ParameterMappingTracker::clearReplacedTables()
{
    auto* published = publishedTargets.load();

    for (auto& table : tables)
    {
        // Replaced and left by every reader: none can see it again until it is published.
        if (table.get() == published || ! table->inUse || table->readers.load() != 0)
            continue;

        for (auto& target : table->targets)
        {
            if (target.node != nullptr)
                nodesToRelease.push_back (std::move (target.node));

            target = {};
        }

        table->inUse = false;
    }
}

ParameterMappingTracker::TargetTable& ParameterMappingTracker::takeUnusedTable()
{
    clearReplacedTables();

    for (auto& table : tables)
        if (! table->inUse && table.get() != publishedTargets.load())
            return *table;

    tables.push_back (std::make_unique<TargetTable>());
    return *tables.back();
}

void ParameterMappingTracker::publishTargets()
{
    bool anyLeft = false;

    {
        const juce::ScopedLock sl (processor.connectionLock);
        auto& table = takeUnusedTable();
        const auto& nodes = processor.getNodes();

        for (int slot = 0; slot < numSlots; ++slot)
        {
            auto* node = followed[(size_t) slot].get();
            const int parameterNumber = mapping.getStoredSlot (slot).parameterIndex;
            auto& target = table.targets[(size_t) slot];

            if (node != nullptr && parameterNumber >= 1 && nodes.contains (node))
                target = { node, parameterNumber };
            else
                target = {};
        }

        table.inUse = true;
        publishedTargets = &table;
        anyLeft = ! nodesToRelease.empty() || anyReplacedTableInUse();
    }

    // The replaced tables' nodes go on the message thread, with no lock of ours held.
    if (anyLeft)
        triggerAsyncUpdate();
}

bool ParameterMappingTracker::anyReplacedTableInUse() const
{
    auto* published = publishedTargets.load();

    for (auto& table : tables)
        if (table.get() != published && table->inUse)
            return true;

    return false;
}

void ParameterMappingTracker::releaseClearedTargets()
{
    std::vector<AudioProcessorGraph::Node::Ptr> released;
    bool anyLeft = false;

    {
        const juce::ScopedLock sl (processor.connectionLock);
        clearReplacedTables();
        released.swap (nodesToRelease);
        anyLeft = anyReplacedTableInUse();
    }

    released.clear();

    // A reader still in a replaced table: tried again with the next messages.
    if (anyLeft)
        triggerAsyncUpdate();
}

void ParameterMappingTracker::nodesLeft()
{
    // Inside the edit, before it returns: no host move reaches a node that has left.
    publishTargets();
}

AudioProcessorGraph::Node* ParameterMappingTracker::followedNode (int slot) const noexcept
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return nullptr;

    auto* node = followed[(size_t) slot].get();
    return node != nullptr && processor.getNodes().contains (node) ? node : nullptr;
}

bool ParameterMappingTracker::isFollowingANode (int slot) const noexcept
{
    return juce::isPositiveAndBelow (slot, numSlots) && followed[(size_t) slot] != nullptr;
}

void ParameterMappingTracker::follow (int slot, AudioProcessorGraph::Node* node)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    AudioProcessorGraph::Node::Ptr previous;

    {
        const juce::ScopedLock sl (processor.connectionLock);
        previous = std::move (followed[(size_t) slot]);
        followed[(size_t) slot] = node;
    }
    // A node that only this slot still held goes here, outside the lock (the
    // published targets hold their own nodes).
}

void ParameterMappingTracker::syncWithGraph()
{
    std::vector<AudioProcessorGraph::Node::Ptr> leftGraph;
    bool anyChanged = false;

    {
        const juce::ScopedLock sl (processor.connectionLock);
        const auto& nodes = processor.getNodes();

        for (int slot = 0; slot < numSlots; ++slot)
        {
            auto& node = followed[(size_t) slot];

            if (node == nullptr)
                continue;

            auto& stored = mapping.getStoredSlot (slot);
            const int position = nodes.indexOf (node.get());

            if (position >= 0)
            {
                if (stored.nodeIndex != position + 1)
                {
                    stored.nodeIndex = position + 1;
                    anyChanged = true;
                }

                continue;
            }

            stored.nodeIndex = 0;
            stored.parameterIndex = 0;

            if (auto* parameter = mapping.getParameter (slot))
                parameter->forgetNode();

            leftGraph.push_back (std::move (node));
            node = nullptr;
            anyChanged = true;
        }
    }

    if (anyChanged)
        publishTargets();

    leftGraph.clear();

    if (anyChanged)
    {
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
        processor.sendChangeMessage();
    }
}

void ParameterMappingTracker::changeListenerCallback (juce::ChangeBroadcaster*)
{
    syncWithGraph();
}

//==============================================================================
void ParameterMappingTracker::setSendAmount (int slot, AudioProcessorGraph::Node& node, float value)
{
    if (onMessageThread())
    {
        writePendingSendAmounts();
        writeSendAmount (node, value);
        return;
    }

    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    auto& pending = pendingSendAmounts[(size_t) slot];
    pending.value = value;
    pending.node = &node;
    pending.nodeUid = node.nodeID.uid;
    pending.order = ++sendAmountCounter;
    triggerAsyncUpdate();
}

void ParameterMappingTracker::writeSendAmount (AudioProcessorGraph::Node& node, double value)
{
    {
        const juce::ScopedLock sl (processor.connectionLock);
        node.properties.set ("sendAmount", value);
    }

    // An unprepared graph builds its sequence when it is prepared.
    if (processor.isGraphPrepared())
        processor.triggerAsyncUpdate();

    if (auto* document = processor.getFilterGraphIfExists())
        document->changed();
}

void ParameterMappingTracker::learn (juce::AudioProcessor* hosted, int parameterNumber)
{
    if (onMessageThread())
    {
        flushPending();
        mapping.learnParameter (hosted, parameterNumber);
        return;
    }

    if (pendingLearns.post ({ hosted, parameterNumber }))
        triggerAsyncUpdate();
}

int ParameterMappingTracker::findMappedSlot (juce::AudioProcessor* hosted, int parameterNumber) const
{
    if (hosted == nullptr)
        return -1;

    for (int slot = 0; slot < numSlots; ++slot)
        if (mapping.getStoredSlot (slot).parameterIndex == parameterNumber)
            if (auto* node = followedNode (slot); node != nullptr && node->getProcessor() == hosted)
                return slot;

    return -1;
}

void ParameterMappingTracker::report (juce::AudioProcessor* hosted, int parameterIndex, Report kind, float value)
{
    if (! pendingReports.hasPending())
    {
        int slot = -1;
        bool found = false;

        {
            // Inside the hosted plug-in's listener callback: at once or not at all.
            const NodeListReader reader (processor, false);

            if (reader.canRead())
            {
                slot = findMappedSlot (hosted, parameterIndex + 1);
                found = true;
            }
        }

        // The host hears of it without our lock held.
        if (found)
        {
            applyReport (slot, kind, value);
            return;
        }
    }

    if (pendingReports.post ({ hosted, parameterIndex, kind, value }))
        triggerAsyncUpdate();
}

void ParameterMappingTracker::applyReport (int slot, Report kind, float value)
{
    if (slot < 0)
        return;

    auto& parameter = *mapping.getParameter (slot);
    auto& stored = mapping.getStoredSlot (slot);

    switch (kind)
    {
        case Report::valueChanged:
        {
            // A plug-in may report any float: NaN is not passed on, infinities end at the range.
            if (std::isnan (value))
                return;

            const float target = juce::jlimit (0.0f, 1.0f, value);

            // An equal value reaches nobody, so no echo can come back: the guard stays off.
            if (parameter.get() == target)
                return;

            stored.suppressEcho = true;
            parameter = target;   // tells the host, and at once parameterValueChanged, which ends the guard
            return;
        }

        case Report::gestureBegin:
            parameter.beginChangeGesture();
            stored.suppressEcho = true;
            return;

        case Report::gestureEnd:
            parameter.endChangeGesture();
            stored.suppressEcho = false;
            return;
    }
}

//==============================================================================
void ParameterMappingTracker::hostValue (int slot, float value, bool suppressed)
{
    // Whatever the message thread or a save does meanwhile: the published
    // targets are read without a lock, and the plug-in is set on this thread.
    const TargetReader targets (*this);

    if (auto* target = targets.find (slot))
        applyHostValue (slot, *target->node, target->parameterNumber, value, suppressed);
}

void ParameterMappingTracker::applyHostValue (int slot, AudioProcessorGraph::Node& node, int parameterNumber,
                                              float value, bool suppressed)
{
    auto* hosted = node.getProcessor();

    // A host may send any float too; a plug-in or a send amount gets finite values only.
    if (hosted == nullptr || parameterNumber < 1 || ! std::isfinite (value))
        return;

    if (parameterNumber > hosted_parameters::count (*hosted))
    {
        setSendAmount (slot, node, value);
        return;
    }

    if (! suppressed && hosted_parameters::value (*hosted, parameterNumber - 1) != value)
        hosted_parameters::setValue (*hosted, parameterNumber - 1, value);
}

//==============================================================================
void ParameterMappingTracker::flushPending()
{
    cancelPendingUpdate();
    handleAsyncUpdate();
}

void ParameterMappingTracker::writePendingSendAmounts()
{
    struct Write
    {
        juce::uint64 order;
        AudioProcessorGraph::Node* node;
        juce::uint32 nodeUid;
        float value;
    };

    std::vector<Write> writes;

    for (auto& pending : pendingSendAmounts)
        if (const auto order = pending.order.exchange (0))
            writes.push_back ({ order, pending.node.load(), pending.nodeUid.load(), pending.value.load() });

    std::sort (writes.begin(), writes.end(), [] (const Write& a, const Write& b) { return a.order < b.order; });

    for (auto& write : writes)
    {
        AudioProcessorGraph::Node::Ptr node;

        {
            const juce::ScopedLock sl (processor.connectionLock);

            // The node may have left the graph since the write was posted.
            if (processor.getNodes().contains (write.node) && write.node->nodeID.uid == write.nodeUid)
                node = write.node;
        }

        if (node != nullptr)
            writeSendAmount (*node, write.value);
    }
}

void ParameterMappingTracker::handleAsyncUpdate()
{
    // Re-entered through a plug-in or the host while passing values on: the outer
    // call goes on with what is left, in order.
    if (isRunningPending)
        return;

    const juce::ScopedValueSetter<bool> running (isRunningPending, true);

    writePendingSendAmounts();

    PendingReport report;

    while (pendingReports.take (report))
    {
        int slot = -1;

        {
            const NodeListReader reader (processor);
            slot = findMappedSlot (report.hosted, report.parameterIndex + 1);
        }

        applyReport (slot, report.kind, report.value);
        pendingReports.finished();
    }

    PendingLearn learn;

    while (pendingLearns.take (learn))
    {
        mapping.learnParameter (learn.hosted, learn.parameterNumber);
        pendingLearns.finished();
    }

    AudioProcessorGraph::Node* node = nullptr;

    while (nodesToDelete.pop (node))
        delete node;

    releaseClearedTargets();
}
