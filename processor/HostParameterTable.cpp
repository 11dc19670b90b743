// Host parameters and their mapping onto hosted parameters.
#include "processor/HostParameterTable.h"
#include "processor/QuillarborFilter.h"
#include "processor/MappedAudioParameterFloat.h"
#include "processor/ParameterMappingTracker.h"
#include "processor/HostedParameterAccess.h"
#include "processor/StateXml.h"

namespace
{
using Node = AudioProcessorGraph::Node;
using NodeListReader = ParameterMappingTracker::NodeListReader;

// Cap passed to hosted_parameters::name, so a long hosted parameter name is cut before the node id
// and plug-in name are appended.
constexpr int maxMappedNameLength = 50;

// Only the parameter-info flag is set; every host display update in this file sends this same
// change.
juce::AudioProcessorListener::ChangeDetails parameterInfoChanged()
{
    return juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true);
}

// "<hosted parameter name, or Dry/Wet> (<node id>: <plug-in name>)"
juce::String mappedName (Node& node, int parameterNumber)
{
    // parameterNumber counts from 1: numbers 1 to count name hosted parameter parameterNumber - 1,
    // and any higher number is the node's Dry/Wet. With 4 hosted parameters, number 4 reads index
    // 3 and number 5 gives "Dry/Wet".
    auto& hosted = *node.getProcessor();
    const auto base = parameterNumber <= hosted_parameters::count (hosted)
                        ? hosted_parameters::name (hosted, parameterNumber - 1, maxMappedNameLength)
                        : juce::String ("Dry/Wet");

    // For example, node 7 with parameter "Gain" in a plug-in named "Delay" gives "Gain (7:
    // Delay)".
    return base + " (" + juce::String (node.nodeID.uid) + ": " + hosted.getName() + ")";
}

// The value a slot mapped to node's parameterNumber stands for: the hosted
// parameter's, or the node's send amount for its "Dry/Wet".
// The hosted plug-in is asked without any lock of ours held; only the node's
// properties are read under connectionLock.
float mappedValue (AudioProcessorGraph& graph, Node& node, int parameterNumber)
{
    auto& hosted = *node.getProcessor();

    if (parameterNumber <= hosted_parameters::count (hosted))
        return hosted_parameters::value (hosted, parameterNumber - 1);

    // The lock covers only the properties read. A missing "sendAmount" counts as 1.0, and a stored
    // 1.5 is clamped to 1.
    const juce::ScopedLock sl (graph.connectionLock);
    return (float) juce::jlimit (0.0, 1.0, (double) node.properties.getWithDefault ("sendAmount", 1.0));
}

// Per-slot attribute names; slot 3 writes "mappednode3" and "mappedparam3".
juce::String mappedNodeKey (int slot)  { return "mappednode" + juce::String (slot); }
juce::String mappedParamKey (int slot) { return "mappedparam" + juce::String (slot); }
}

//==============================================================================
HostParameterTable::HostParameterTable (QuillarborFilter& owner)
    : processor (owner)
{
}

HostParameterTable::~HostParameterTable() = default;

void HostParameterTable::createParameters()
{
    // Before the tracker exists, the methods below skip all tracking, and most of them return
    // early.
    tracker.reset (new ParameterMappingTracker (processor, *this));

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto* parameter = new MappedAudioParameterFloat (*this, slot);
        parameters.add (parameter);
        processor.addParameter (parameter);
        // Each slot's value changes are heard by the processor as well as by this table.
        parameter->addListener (&processor);
    }
}

//==============================================================================
void HostParameterTable::setMapping (int slot, int nodeIndex, int parameterIndex, bool notifyListeners)
{
    // A slot outside 0..numSlots-1 is ignored, with nothing stored and no notification.
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    // The indices are stored even when no node resolves, so getMapping still returns them while no
    // node is followed.
    auto& mapping = slots[(size_t) slot];
    mapping.nodeIndex = nodeIndex;
    mapping.parameterIndex = parameterIndex;

    Node::Ptr node;

    {
        // The Ptr keeps the node alive after the reader is released, so the tracker and parameter
        // calls below run without the node list held.
        const NodeListReader reader (processor);

        // nodeIndex counts from 1, and 0 means unmapped. Index 0 gives -1, which fails the range
        // check and leaves node null.
        if (reader.canRead() && juce::isPositiveAndBelow (nodeIndex - 1, processor.getNumNodes()))
            node = processor.getNode (nodeIndex - 1);
    }

    if (tracker != nullptr)
    {
        // The slot follows the node object itself, so getMapping can later report the node's
        // current position rather than the stored one.
        tracker->follow (slot, node.get());
        tracker->publishTargets();
    }

    if (auto* parameter = parameters[slot])
    {
        if (node != nullptr)
        {
            parameter->setTarget (node.get(), parameterIndex);

            // With parameterIndex below 1 the target is set, but the display name and value stay
            // as they were.
            if (parameterIndex >= 1)
            {
                parameter->setDisplayName (mappedName (*node, parameterIndex));

                // The host reads back what the slot stands for (after a restore:
                // the restored value), without that going back to the plug-in.
                const float value = mappedValue (processor, *node, parameterIndex);
                static_cast<juce::AudioProcessorParameter&> (*parameter).setValue (value);
            }
        }
        else
        {
            // With no node, the slot loses its target and shows its default name.
            parameter->setTarget (nullptr, 0);
            parameter->setDisplayName (MappedAudioParameterFloat::defaultName (slot));
        }
    }

    // applyAttributes asks for this only on the last slot of a batch unless told otherwise, so one
    // host notification covers many slots.
    if (notifyListeners)
        processor.updateHostDisplay (parameterInfoChanged());
}

void HostParameterTable::flushPending()
{
    if (tracker != nullptr)
        tracker->flushPending();
}

ParameterMappingSlot HostParameterTable::getMapping (int slot) const
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return {};

    // The stored slot is the answer unless a node is followed.
    ParameterMappingSlot result (slots[(size_t) slot]);
    const NodeListReader reader (processor);

    if (tracker != nullptr && reader.canRead() && tracker->isFollowingANode (slot))
    {
        if (auto* node = tracker->followedNode (slot))
        {
            // The position is recounted from the live list. A node stored at index 3 reports 2
            // once a node ahead of it is removed.
            result.nodeIndex = processor.getNodes().indexOf (node) + 1;
        }
        else
        {
            // The followed node has gone, so the slot reads as unmapped.
            result.nodeIndex = 0;
            result.parameterIndex = 0;
        }
    }

    return result;
}

HostParameterTable::Mappings HostParameterTable::getMappings() const
{
    Mappings result;

    // The node list is held once for all slots, so each slot's lookup finds it at once.
    const NodeListReader reader (processor);

    for (int slot = 0; slot < numSlots; ++slot)
        result[(size_t) slot] = reader.canRead() ? getMapping (slot) : slots[(size_t) slot];

    return result;
}

void HostParameterTable::clearMappingsForNode (AudioProcessorGraph::NodeID nodeId)
{
    if (tracker == nullptr)
        return;

    bool anyCleared = false;

    {
        const NodeListReader reader (processor);

        if (! reader.canRead())
            return;

        auto* node = processor.getNodeForId (nodeId);
        // For an id not in the graph, position is one past the end. Slots that follow no node are
        // then matched only if their stored index is getNumNodes() + 1.
        const int position = node != nullptr ? processor.getNodes().indexOf (node) : processor.getNumNodes();

        for (int slot = 0; slot < numSlots; ++slot)
        {
            auto& mapping = slots[(size_t) slot];
            // Following slots match by node identity, and the rest by stored 1-based position.
            const bool isOfNode = tracker->isFollowingANode (slot)
                                    ? node != nullptr && tracker->followedNode (slot) == node
                                    : mapping.nodeIndex == position + 1;

            if (! isOfNode)
                continue;

            mapping.nodeIndex = 0;
            mapping.parameterIndex = 0;
            tracker->follow (slot, nullptr);

            if (auto* parameter = parameters[slot])
                parameter->forgetNode();

            anyCleared = true;
        }
    }

    // Publishing and notifying happen once for all cleared slots, after the reader is released,
    // and only if any slot changed.
    if (anyCleared)
    {
        tracker->publishTargets();
        processor.updateHostDisplay (parameterInfoChanged());
    }
}

//==============================================================================
void HostParameterTable::writeAttributes (juce::XmlElement& xml, int count) const
{
    writeAttributes (xml, count, getMappings());
}

void HostParameterTable::writeAttributes (juce::XmlElement& xml, int count, const Mappings& mappings)
{
    // Only the first count slots are written, never more than numSlots. Slots beyond count keep no
    // attributes in xml.
    for (int slot = 0; slot < juce::jmin (count, numSlots); ++slot)
    {
        xml.setAttribute (mappedNodeKey (slot), mappings[(size_t) slot].nodeIndex);
        xml.setAttribute (mappedParamKey (slot), mappings[(size_t) slot].parameterIndex);
    }
}

void HostParameterTable::applyAttributes (const juce::XmlElement& xml, int count, bool notifyEverySlot)
{
    // Slots at or beyond count are left as they are.
    count = juce::jmin (count, numSlots);
    const auto mappings = state_xml::readMappings (xml, count);

    // Unless notifyEverySlot is set, only the last slot sends the host notification.
    for (int slot = 0; slot < count; ++slot)
        setMapping (slot, mappings.nodeIndex[(size_t) slot], mappings.parameterIndex[(size_t) slot],
                    notifyEverySlot || slot == count - 1);
}

//==============================================================================
void HostParameterTable::hostParameterChanged (int slot, float newValue)
{
    if (! juce::isPositiveAndBelow (slot, numSlots) || tracker == nullptr)
        return;

    auto& mapping = slots[(size_t) slot];

    // Every host change of the slot ends the echo guard, whether or not it was consulted.
    const bool suppressed = mapping.suppressEcho.exchange (false);

    // A slot with either index 0 drops the change, but only after the guard has been reset.
    if (mapping.parameterIndex < 1 || mapping.nodeIndex < 1 || processor.getFilterGraphIfExists() == nullptr)
        return;

    // Usually the host's audio thread: passed on at once, never waiting.
    tracker->hostValue (slot, newValue, suppressed);
}

void HostParameterTable::hostedParameterChanged (juce::AudioProcessor* hosted, int parameterIndex, float newValue)
{
    if (processor.getFilterGraphIfExists() == nullptr || tracker == nullptr)
        return;

    if (learnMode)
    {
        // In learn mode a hosted change maps that parameter instead of being forwarded. The
        // 0-based hosted index becomes a 1-based number here.
        tracker->learn (hosted, parameterIndex + 1);
        return;
    }

    processor.updateHostDisplay (parameterInfoChanged());
    tracker->report (hosted, parameterIndex, ParameterMappingTracker::Report::valueChanged, newValue);
}

void HostParameterTable::hostedGestureChanged (juce::AudioProcessor* hosted, int parameterIndex, bool gestureIsStarting)
{
    // Gestures are dropped while learning, as are value changes.
    if (! learnMode && tracker != nullptr)
        tracker->report (hosted, parameterIndex,
                         gestureIsStarting ? ParameterMappingTracker::Report::gestureBegin
                                           : ParameterMappingTracker::Report::gestureEnd,
                         0.0f);
}

//==============================================================================
void HostParameterTable::learnParameter (juce::AudioProcessor* hosted, int parameterNumber)
{
    if (hosted == nullptr || parameterNumber < 1 || tracker == nullptr)
        return;

    int position = -1;

    {
        const NodeListReader reader (processor);

        // An unreadable list, or a parameter that already has a slot, returns here without the
        // change message at the end.
        if (! reader.canRead() || tracker->findMappedSlot (hosted, parameterNumber) >= 0)
            return;

        // The first node whose processor matches sets position.
        for (int i = 0; i < processor.getNumNodes() && position < 0; ++i)
            if (processor.getNode (i)->getProcessor() == hosted)
                position = i;
    }

    // A processor that is not (or no longer) in the graph is not mapped.
    if (position >= 0)
    {
        for (int slot = 0; slot < numSlots; ++slot)
        {
            // The first slot with nodeIndex 0 takes the mapping. If none is free, nothing is
            // mapped.
            if (slots[(size_t) slot].nodeIndex == 0)
            {
                setMapping (slot, position + 1, parameterNumber, true);
                break;
            }
        }
    }

    // This is sent whenever the node list was read and the parameter had no slot, even if the
    // processor was not found or no slot was free.
    processor.sendChangeMessage();
}
