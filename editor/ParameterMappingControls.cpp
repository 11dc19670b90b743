/*
 * Drives the three choosers and the Learn button that map a host parameter slot to a parameter of
 * a hosted node. Slot ids are slot numbers plus one. Node-box ids are graph positions plus one,
 * with 1 meaning none, and nodeBoxNodes keeps the node id behind each, so a choice still finds its
 * node after the graph changes. Parameter-box ids are stored parameter indices plus one.
 * slotChosen and showMapping set the choosers from the processor's mapping, the showingMapping
 * flag stops nodeChosen from writing a mapping back meanwhile, and applyParameterChoice writes a
 * mapping only when it differs from the stored one.
 */
#include "editor/ParameterMappingControls.h"

#include "processor/QuillarborFilter.h"
#include "processor/HostedParameterAccess.h"

namespace
{
bool isIONodeName (const juce::String& name)
{
    return name == "Audio Input" || name == "Audio Output" || name == "MIDI Input" || name == "MIDI Output";
}
} // namespace

ParameterMappingControls::ParameterMappingControls (QuillarborFilter& p)
    : processor (p), toldLatency (p.getLatencySamples())
{
    for (int i = 1; i <= processor.getParameters().size(); ++i)
        hostParameterBox.addItem ("param. " + juce::String (i), i);
    hostParameterBox.setSelectedId (1, juce::dontSendNotification);
    hostParameterBox.onChange = [this] { slotChosen(); };

    mappedNodeBox.onChange = [this] { nodeChosen(); };
    fillNodeBox();

    mappedParameterBox.onChange = [this] { applyParameterChoice (selectedSlot(), false); };
    // Slot 0 is the slot of the item selected above.
    showMapping (0);

    learnButton.setClickingTogglesState (true);
    learnButton.setButtonText ("Learn");
    learnButton.setToggleState (false, juce::dontSendNotification);
    learnButton.onClick = [this] { processor.setLearnMode (learnButton.getToggleState()); };
}

ParameterMappingControls::~ParameterMappingControls()
{
    // The next editor's Learn button starts off: learning ends with this one.
    processor.setLearnMode (false);
}

void ParameterMappingControls::tellHostDisplayChanged()
{
    const int latency = processor.getLatencySamples();
    // std::exchange stores the new latency and returns the old one: told 0, now 64, gives true and
    // keeps 64 for the next call.
    const bool latencyChanged = std::exchange (toldLatency, latency) != latency;

    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (latencyChanged)
                                                                              .withParameterInfoChanged (true)
                                                                              .withProgramChanged (true));
}

int ParameterMappingControls::selectedSlot() const { return hostParameterBox.getSelectedId() - 1; }

void ParameterMappingControls::refresh()
{
    fillNodeBox();

    // Mappings of removed nodes are dropped by the processor; the choosers
    // show each slot's mapping as the processor reports it now.
    if (const int slot = selectedSlot(); slot >= 0)
        showMapping (slot);
}

void ParameterMappingControls::showMapping (int slot)
{
    const auto mapping = processor.getParameterMapping (slot);
    const juce::ScopedValueSetter<bool> showing (showingMapping, true);
    // A change of node id reaches nodeChosen at once, while the ScopedValueSetter still holds
    // showingMapping true, so the parameter box is refilled without mapping anything.
    mappedNodeBox.setSelectedId (mapping.nodeIndex + 1, juce::sendNotificationSync);
    // A stored parameter index of -1 gives id 0, which selects no item.
    mappedParameterBox.setSelectedId (mapping.parameterIndex + 1, juce::dontSendNotification);
}

void ParameterMappingControls::fillNodeBox()
{
    mappedNodeBox.clear (juce::dontSendNotification);
    mappedNodeBox.addItem ("---", 1);
    nodeBoxNodes.clear();

    const auto& nodes = processor.getNodes();

    for (int k = 1; k <= nodes.size(); ++k)
    {
        auto* node = nodes.getObjectPointerUnchecked (k - 1);
        // A node without a processor gets an empty name and is still listed.
        const auto name = node->getProcessor() != nullptr ? node->getProcessor()->getName() : juce::String();

        // I/O nodes are skipped, but the other nodes keep their graph position in both label and
        // id, so ids can have gaps: position 3 is listed as "3: name" with id 4.
        if (isIONodeName (name))
            continue;

        mappedNodeBox.addItem (juce::String (k) + ": " + name, k + 1);
        nodeBoxNodes.emplace_back (k + 1, node->nodeID);
    }
}

AudioProcessorGraph::Node::Ptr ParameterMappingControls::nodeForNodeBoxId (int nodeBoxId) const
{
    for (auto& entry : nodeBoxNodes)
        if (entry.first == nodeBoxId)
            return processor.getNodeForId (entry.second);

    return nullptr;
}

void ParameterMappingControls::fillParameterBox (int nodeBoxId)
{
    if (auto node = nodeForNodeBoxId (nodeBoxId))
    {
        if (auto* hosted = node->getProcessor())
        {
            const int count = hosted_parameters::count (*hosted);

            // Ids start at 2 after "---". With three parameters they take ids 2, 3 and 4 and
            // Dry/Wet takes id 5, which applyParameterChoice stores as indices 1 to 4.
            for (int i = 0; i < count; ++i)
                mappedParameterBox.addItem (hosted_parameters::name (*hosted, i, 1024), i + 2);

            mappedParameterBox.addItem ("Dry/Wet", count + 2);
        }
    }
}

//==============================================================================
void ParameterMappingControls::slotChosen()
{
    // Id 0 means no slot is selected.
    if (hostParameterBox.getSelectedId() <= 0)
        return;

    const auto mapping = processor.getParameterMapping (selectedSlot());
    const int n = mapping.nodeIndex;
    mappedNodeBox.setSelectedId (n + 1, juce::dontSendNotification);
    // The asynchronous notice reaches applyParameterChoice later, which writes only when the
    // choosers differ from the stored mapping.
    mappedParameterBox.clear (juce::sendNotificationAsync);

    // Node index 0 means the slot maps no node, so the parameter box stays empty.
    if (n > 0)
    {
        mappedParameterBox.addItem ("---", 1);
        fillParameterBox (n + 1);

        // More than one item means the node was found and its parameters were listed.
        if (mappedParameterBox.getNumItems() > 1)
            mappedParameterBox.setSelectedId (mapping.parameterIndex + 1, juce::dontSendNotification);
    }

    // A different slot changes the parameter names and program the host should show.
    tellHostDisplayChanged();
}

void ParameterMappingControls::nodeChosen()
{
    // Id 0 is no selection and id 1 is "---": neither names a node to list or map.
    if (mappedNodeBox.getSelectedId() < 2)
        return;

    const int slot = selectedSlot();

    mappedParameterBox.clear (juce::sendNotificationAsync);
    mappedParameterBox.addItem ("---", 1);

    if (nodeForNodeBoxId (mappedNodeBox.getSelectedId()) != nullptr)
    {
        fillParameterBox (mappedNodeBox.getSelectedId());

        // Puts the slot's stored parameter choice against the new node's list.
        if (slot >= 0)
            mappedParameterBox.setSelectedId (processor.getParameterMapping (slot).parameterIndex + 1, juce::dontSendNotification);
    }

    // The user's choice of node maps the slot to it with its parameter
    // number now (the box's own notice is not sent when it had nothing
    // selected); showing a mapping maps nothing.
    if (! showingMapping)
        applyParameterChoice (slot, true);
}

void ParameterMappingControls::applyParameterChoice (int slot, bool nodeJustChosen)
{
    if (slot < 0 || mappedNodeBox.getSelectedId() < 2)
        return;

    // The node the box names, wherever it is now; a node that has left the
    // graph maps nothing.
    auto node = nodeForNodeBoxId (mappedNodeBox.getSelectedId());

    if (node == nullptr)
        return;

    // No item selected: only a newly chosen node is mapped without a
    // parameter (-1); a late notice leaves the slot as it is.
    if (mappedParameterBox.getSelectedId() == 0 && ! nodeJustChosen)
        return;

    // indexOf gives -1 for a node it cannot find, making position 0; a node it finds is counted
    // from 1, as in the node box labels.
    const int position = processor.getNodes().indexOf (node.get()) + 1;
    const int parameterIndex = mappedParameterBox.getSelectedId() - 1;
    const auto current = processor.getParameterMapping (slot);

    // Writing only when something differs keeps repeated notices for the same choice from setting
    // the mapping again.
    if (current.nodeIndex != position || current.parameterIndex != parameterIndex)
        processor.setParameterMapping (slot, position, parameterIndex, true);
}
