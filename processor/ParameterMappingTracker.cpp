#include "processor/ParameterMappingTracker.h"
#include "processor/QuillarborFilter.h"
#include "processor/MappedAudioParameterFloat.h"
#include "processor/FilterGraph.h"

#include <algorithm>
#include <vector>

void ParameterMappingTrackerDeleter::operator() (ParameterMappingTracker* tracker) const noexcept
{
    delete tracker;
}

namespace
{
bool onMessageThread()
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}
}

//==============================================================================
ParameterMappingTracker::NodeListReader::NodeListReader (const AudioProcessorGraph& graph, int waitLimitMs)
    : lock (graph.connectionLock)
{
    for (int waited = 0; ! (locked = lock.tryEnter()) && waited < waitLimitMs; ++waited)
        juce::Thread::sleep (1);
}

ParameterMappingTracker::NodeListReader::~NodeListReader()
{
    if (locked)
        lock.exit();
}

//==============================================================================
ParameterMappingTracker::ParameterMappingTracker (QuillarborFilter& owner)
    : processor (owner)
{
    processor.addChangeListener (this);
}

ParameterMappingTracker::~ParameterMappingTracker()
{
    processor.removeChangeListener (this);
    cancelPendingUpdate();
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

            auto& mapping = processor.parameterMappings[(size_t) slot];
            const int position = nodes.indexOf (node.get());

            if (position >= 0)
            {
                if (mapping.nodeIndex != position + 1)
                {
                    mapping.nodeIndex = position + 1;
                    anyChanged = true;
                }

                continue;
            }

            mapping.nodeIndex = 0;
            mapping.parameterIndex = 0;

            if (auto* parameter = processor.hostParameters[slot])
                parameter->node = nullptr;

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
        flushPending();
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
        processor.learnParameter (hosted, parameterNumber);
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
        if (processor.parameterMappings[(size_t) slot].parameterIndex == parameterNumber)
            if (auto* node = followedNode (slot); node != nullptr && node->getProcessor() == hosted)
                return slot;

    return -1;
}

void ParameterMappingTracker::report (juce::AudioProcessor* hosted, int parameterIndex, Report kind, float value)
{
    if (! pendingReports.hasPending())
    {
        const NodeListReader reader (processor, onMessageThread() ? NodeListReader::defaultWaitMs : 0);

        if (reader.canRead())
        {
            applyReport (hosted, parameterIndex, kind, value);
            return;
        }
    }

    if (pendingReports.post ({ hosted, parameterIndex, kind, value }))
        triggerAsyncUpdate();
}

void ParameterMappingTracker::applyReport (juce::AudioProcessor* hosted, int parameterIndex, Report kind, float value)
{
    const int slot = findMappedSlot (hosted, parameterIndex + 1);

    if (slot < 0)
        return;

    auto& parameter = *processor.hostParameters[slot];
    auto& mapping = processor.parameterMappings[(size_t) slot];

    switch (kind)
    {
        case Report::valueChanged:
        {
            const float target = juce::jlimit (0.0f, 1.0f, value);

            // An equal value reaches nobody, so no echo can come back: the guard stays off.
            if (parameter.get() == target)
                return;

            mapping.suppressEcho = true;
            parameter = target;   // tells the host, and at once parameterValueChanged, which ends the guard
            return;
        }

        case Report::gestureBegin:
            parameter.beginChangeGesture();
            mapping.suppressEcho = true;
            return;

        case Report::gestureEnd:
            parameter.endChangeGesture();
            mapping.suppressEcho = false;
            return;
    }
}

void ParameterMappingTracker::flushPending()
{
    cancelPendingUpdate();
    handleAsyncUpdate();
}

void ParameterMappingTracker::handleAsyncUpdate()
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

    {
        decltype (pendingReports)::Items reports;
        const int numReports = pendingReports.takeAll (reports);

        if (numReports > 0)
        {
            const NodeListReader reader (processor);

            for (int i = 0; i < numReports && reader.canRead(); ++i)
                applyReport (reports[(size_t) i].hosted, reports[(size_t) i].parameterIndex,
                             reports[(size_t) i].kind, reports[(size_t) i].value);
        }

        pendingReports.finished (numReports);
    }

    decltype (pendingLearns)::Items learns;
    const int numLearns = pendingLearns.takeAll (learns);

    for (int i = 0; i < numLearns; ++i)
        processor.learnParameter (learns[(size_t) i].hosted, learns[(size_t) i].parameterNumber);

    pendingLearns.finished (numLearns);
}
