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

bool ParameterMappingTracker::holdFollowedNode (int slot, HeldNode& held, bool mayWait)
{
    const NodeListReader reader (processor, mayWait);

    if (! reader.canRead())
        return false;

    held = HeldNode (followedNode (slot), *this);
    return true;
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
}

ParameterMappingTracker::~ParameterMappingTracker()
{
    processor.removeChangeListener (this);
    cancelPendingUpdate();

    AudioProcessorGraph::Node* node = nullptr;

    while (nodesToDelete.pop (node))
        delete node;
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
    // A node that only this slot still held goes here, outside the lock.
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
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    auto& overflow = overflowHostValues[(size_t) slot];

    if (! pendingHostValues.hasPending() && ! overflow.isSet.load())
    {
        HeldNode held;

        // Called inside the host parameter's listener callback: its lock must
        // never be held while waiting for the node list.
        if (holdFollowedNode (slot, held, false))
        {
            if (held)
                applyHostValue (slot, *held.get(), value, suppressed);

            return;
        }
    }

    // Later changes of a slot whose changes overflowed stay behind the newest of them.
    if (overflow.isSet.load() || ! pendingHostValues.post ({ slot, value, suppressed }))
    {
        overflow.value = value;
        overflow.suppressed = suppressed;

        if (! overflow.isSet.exchange (true))
            ++pendingHostValues.numPending;
    }

    triggerAsyncUpdate();
}

void ParameterMappingTracker::applyHostValue (int slot, AudioProcessorGraph::Node& node, float value, bool suppressed)
{
    auto* hosted = node.getProcessor();
    const int parameterNumber = mapping.getStoredSlot (slot).parameterIndex;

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

void ParameterMappingTracker::runHostValues()
{
    PendingHostValue item;

    while (pendingHostValues.take (item))
    {
        HeldNode held;

        if (holdFollowedNode (item.slot, held, true) && held)
            applyHostValue (item.slot, *held.get(), item.value, item.suppressed);

        pendingHostValues.finished();
    }

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& overflow = overflowHostValues[(size_t) slot];

        if (! overflow.isSet.exchange (false))
            continue;

        HeldNode held;

        if (holdFollowedNode (slot, held, true) && held)
            applyHostValue (slot, *held.get(), overflow.value.load(), overflow.suppressed.load());

        pendingHostValues.finished();
    }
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
    runHostValues();

    // Send amounts written while the host values were passed on.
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
}
