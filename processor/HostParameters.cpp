// Host parameters and their mapping onto hosted parameters.
#include "processor/QuillarborFilter.h"
#include "processor/MappedAudioParameterFloat.h"
#include "processor/ParameterMappingTracker.h"
#include "processor/HostedParameterAccess.h"
#include "processor/FilterGraph.h"

namespace
{
using Node = AudioProcessorGraph::Node;
using NodeListReader = ParameterMappingTracker::NodeListReader;

// Longest hosted parameter name kept in a mapped display name; the node id and plug-in name are
// appended after the cut, so the full name can be longer.
constexpr int maxMappedNameLength = 50;

// Tells the host that parameter names changed; sent after a mapping is set or cleared and on each
// hosted value change.
juce::AudioProcessorListener::ChangeDetails parameterInfoChanged()
{
    return juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true);
}

// "<hosted parameter name, or Dry/Wet> (<node id>: <plug-in name>)"
juce::String mappedName (Node& node, int parameterNumber)
{
    auto& hosted = *node.getProcessor();
    // parameterNumber is 1-based, so number 3 reads hosted index 2; any number above the hosted
    // count names the node's Dry/Wet.
    const auto base = parameterNumber <= hosted_parameters::count (hosted)
                        ? hosted_parameters::name (hosted, parameterNumber - 1, maxMappedNameLength)
                        : juce::String ("Dry/Wet");

    // For example, parameter "Time" on node uid 7 of a plug-in named "Delay" gives "Time (7:
    // Delay)".
    return base + " (" + juce::String (node.nodeID.uid) + ": " + hosted.getName() + ")";
}
}

//==============================================================================
void QuillarborFilter::createHostParameters()
{
    // The tracker comes first: parameterValueChanged returns early while it is null.
    mappingTracker.reset (new ParameterMappingTracker (*this));

    for (int slot = 0; slot < numHostParameters; ++slot)
    {
        auto* parameter = new MappedAudioParameterFloat (*this, slot);
        hostParameters.add (parameter);
        addParameter (parameter);
        parameter->addListener (this);
    }
}

//==============================================================================
void QuillarborFilter::setParameterMapping (int slot, int nodeIndex, int parameterIndex, bool notifyListeners)
{
    // Slots outside 0..numHostParameters-1 are ignored.
    if (! juce::isPositiveAndBelow (slot, numHostParameters))
        return;

    // The stored slot takes the numbers as given, even when no node is found for them.
    auto& mapping = parameterMappings[(size_t) slot];
    mapping.nodeIndex = nodeIndex;
    mapping.parameterIndex = parameterIndex;

    Node::Ptr node;

    {
        const NodeListReader reader (*this);

        // nodeIndex is 1-based, so 0 or a value above the node count finds no node, and nothing is
        // found while the node list cannot be read.
        if (reader.canRead() && juce::isPositiveAndBelow (nodeIndex - 1, getNumNodes()))
            node = getNode (nodeIndex - 1);
    }

    // Following the node itself keeps the slot on it when positions shift.
    if (mappingTracker != nullptr)
        mappingTracker->follow (slot, node.get());

    if (auto* parameter = hostParameters[slot])
    {
        if (node != nullptr)
        {
            parameter->node = node.get();
            parameter->parameterIndex = parameterIndex;

            // A node with parameterIndex below 1 keeps the parameter's previous display name.
            if (parameterIndex >= 1)
                parameter->setDisplayName (mappedName (*node, parameterIndex));
        }
        else
        {
            parameter->node = nullptr;
            parameter->parameterIndex = 0;
            parameter->setDisplayName (MappedAudioParameterFloat::defaultName (slot));
        }
    }

    if (notifyListeners)
        updateHostDisplay (parameterInfoChanged());
}

void QuillarborFilter::flushPendingMappings()
{
    if (mappingTracker != nullptr)
        mappingTracker->flushPending();
}

ParameterMappingSlot QuillarborFilter::getParameterMapping (int slot) const
{
    if (! juce::isPositiveAndBelow (slot, numHostParameters))
        return {};

    // Starts from the stored numbers; they are returned unchanged when the list cannot be read or
    // the slot follows no node.
    ParameterMappingSlot result (parameterMappings[(size_t) slot]);
    const NodeListReader reader (*this);

    if (mappingTracker != nullptr && reader.canRead() && mappingTracker->isFollowingANode (slot))
    {
        if (auto* node = mappingTracker->followedNode (slot))
        {
            // The node's current position made 1-based: a node now at index 2 gives 3.
            result.nodeIndex = getNodes().indexOf (node) + 1;
        }
        else
        {
            // The followed node has left the graph, so the slot reads as unmapped.
            result.nodeIndex = 0;
            result.parameterIndex = 0;
        }
    }

    return result;
}

void QuillarborFilter::clearMappingsForNode (AudioProcessorGraph::NodeID nodeId)
{
    if (mappingTracker == nullptr)
        return;

    bool anyCleared = false;

    {
        const NodeListReader reader (*this);

        if (! reader.canRead())
            return;

        auto* node = getNodeForId (nodeId);
        // A node id not in the graph takes the position just past the list (4 nodes give 4), so
        // unfollowed slots storing 5 are cleared.
        const int position = node != nullptr ? getNodes().indexOf (node) : getNumNodes();

        for (int slot = 0; slot < numHostParameters; ++slot)
        {
            auto& mapping = parameterMappings[(size_t) slot];
            const bool isOfNode = mappingTracker->isFollowingANode (slot)
                                    ? node != nullptr && mappingTracker->followedNode (slot) == node
                                    : mapping.nodeIndex == position + 1;

            if (! isOfNode)
                continue;

            mapping.nodeIndex = 0;
            mapping.parameterIndex = 0;
            // The slot stops following the node, so getParameterMapping reads the zeroed numbers.
            mappingTracker->follow (slot, nullptr);

            // The name stays until the slot is mapped again; the text no longer asks the node.
            if (auto* parameter = hostParameters[slot])
                parameter->node = nullptr;

            anyCleared = true;
        }
    }

    // Sent after the reader's scope ends, and only if some slot was cleared.
    if (anyCleared)
        updateHostDisplay (parameterInfoChanged());
}

//==============================================================================
void QuillarborFilter::parameterValueChanged (int slot, float newValue)
{
    if (! juce::isPositiveAndBelow (slot, numHostParameters) || mappingTracker == nullptr)
        return;

    auto& mapping = parameterMappings[(size_t) slot];

    // Every host change of the slot ends the echo guard, whether or not it was consulted.
    const bool suppressed = mapping.suppressEcho.exchange (false);

    // Unmapped slots, or no graph, pass nothing on.
    if (mapping.parameterIndex < 1 || mapping.nodeIndex < 1 || filterGraph == nullptr)
        return;

    // Usually the host's audio thread: passed on at once, or queued, never waited for.
    mappingTracker->hostValue (slot, newValue, suppressed);
}

// Host gestures on a slot are not passed on.
void QuillarborFilter::parameterGestureChanged (int, bool) {}

//==============================================================================
void QuillarborFilter::audioProcessorParameterChanged (juce::AudioProcessor* hosted, int parameterIndex, float newValue)
{
    if (filterGraph == nullptr || mappingTracker == nullptr)
        return;

    if (learnMode)
    {
        // In learn mode a hosted change maps its parameter instead of being reported; +1 turns the
        // 0-based index into the parameter number.
        mappingTracker->learn (hosted, parameterIndex + 1);
        return;
    }

    updateHostDisplay (parameterInfoChanged());
    mappingTracker->report (hosted, parameterIndex, ParameterMappingTracker::Report::valueChanged, newValue);
}

void QuillarborFilter::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* hosted, int parameterIndex)
{
    if (! learnMode && mappingTracker != nullptr)
        mappingTracker->report (hosted, parameterIndex, ParameterMappingTracker::Report::gestureBegin, 0.0f);
}

void QuillarborFilter::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* hosted, int parameterIndex)
{
    if (! learnMode && mappingTracker != nullptr)
        mappingTracker->report (hosted, parameterIndex, ParameterMappingTracker::Report::gestureEnd, 0.0f);
}

//==============================================================================
void QuillarborFilter::learnParameter (juce::AudioProcessor* hosted, int parameterNumber)
{
    if (hosted == nullptr || parameterNumber < 1 || mappingTracker == nullptr)
        return;

    int position = -1;

    {
        const NodeListReader reader (*this);

        // A parameter already mapped to some slot is not mapped twice, and no change message is
        // sent.
        if (! reader.canRead() || mappingTracker->findMappedSlot (hosted, parameterNumber) >= 0)
            return;

        // The first node whose processor is the hosted one gives the position.
        for (int i = 0; i < getNumNodes() && position < 0; ++i)
            if (getNode (i)->getProcessor() == hosted)
                position = i;
    }

    // A processor that is not (or no longer) in the graph is not mapped.
    if (position >= 0)
    {
        for (int slot = 0; slot < numHostParameters; ++slot)
        {
            // The first slot whose stored nodeIndex is 0 takes the mapping; with every slot in use
            // nothing is mapped.
            if (parameterMappings[(size_t) slot].nodeIndex == 0)
            {
                setParameterMapping (slot, position + 1, parameterNumber, true);
                break;
            }
        }
    }

    // Sent whenever the lookup ran, whether or not a slot took the mapping.
    sendChangeMessage();
}
