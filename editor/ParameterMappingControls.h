#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "graph/AudioProcessorGraph.h"

#include <utility>
#include <vector>

class QuillarborFilter;

// The parameter map: the host parameter slot ("param. 1".."param. 256"), the
// node and the hosted parameter that slot is mapped to, and the Learn button.
// Choosing a slot shows its mapping; choosing a node or a parameter maps the
// shown slot. Learning ends when these controls go (with the editor).
// The owner adds the controls to itself and lays them out.
class ParameterMappingControls
{
public:
    explicit ParameterMappingControls (QuillarborFilter& processor);
    ~ParameterMappingControls();

    // Lists the nodes anew and shows the chosen slot's mapping as the
    // processor reports it now.
    void refresh();

    // Tells the host to read parameter names and the program again when the
    // shown slot or the graph changes, and the latency when it differs from
    // the one these controls told last. A latency change the processor did not
    // have would make the library's wrapper write the effect's initial delay
    // here, on the message thread, while a host thread may be resuming us.
    void tellHostDisplayChanged();

    juce::ComboBox hostParameterBox;
    juce::ComboBox mappedNodeBox;
    juce::ComboBox mappedParameterBox;
    juce::TextButton learnButton;

private:
    int selectedSlot() const;
    // Fills mappedNodeBox: "---" and one item per node that is not an I/O node.
    void fillNodeBox();
    // Fills mappedParameterBox for the node behind a node-box id (after "---").
    void fillParameterBox (int nodeBoxId);
    // The node a node-box id stood for when the box was filled, if still in the graph.
    AudioProcessorGraph::Node::Ptr nodeForNodeBoxId (int nodeBoxId) const;
    // Sets the node and parameter choosers to slot's mapping without mapping anything.
    void showMapping (int slot);

    void slotChosen();
    void nodeChosen();
    // Maps slot to the node and parameter the choosers show, when that differs from its mapping.
    void applyParameterChoice (int slot, bool nodeJustChosen);

    QuillarborFilter& processor;
    // Node ids behind mappedNodeBox's items (id k + 1 for position k).
    std::vector<std::pair<int, AudioProcessorGraph::NodeID>> nodeBoxNodes;
    // True while the choosers are set to show a slot's mapping.
    bool showingMapping = false;
    // The latency last passed on to the host by tellHostDisplayChanged.
    int toldLatency = 0;

    JUCE_DECLARE_NON_COPYABLE (ParameterMappingControls)
};
