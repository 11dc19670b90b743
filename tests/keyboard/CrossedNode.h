#pragma once

// A node's box moved under a wire, and spots on its label on and beside the
// wire, in an editor laid out in this program as the plug-in lays it out.
#include "editor/ConnectorComponent.h"
#include "editor/FilterComponent.h"
#include "editor/GraphEditorPanel.h"
#include "processor/FilterGraph.h"

#include <gtest/gtest.h>

#include <vector>

namespace embedded_editor
{
struct CrossedLabel
{
    juce::Point<int> onTheWire, besideTheWire;   // in the panel's coordinates
};

// Moves the node's box sideways until the panel's only wire runs across its
// label left of its middle, and finds the spots (nothing when that fails).
inline std::optional<CrossedLabel> placeUnderTheWire (GraphEditorPanel& panel, FilterGraph& graph, AudioProcessorGraph::NodeID node)
{
    panel.rebuildNodeComponents();
    auto* box = panel.getComponentForNode (node);
    if (box == nullptr || panel.connectorComponents.size() != 1)
    {
        ADD_FAILURE() << "no box, or " << panel.connectorComponents.size() << " wires";
        return {};
    }

    const auto wireX = panel.connectorComponents[0]->getBounds().getCentreX();
    const auto y = graph.getRelativePosition (node).y;
    graph.setRelativePosition (node, graph.getRelativePosition (node).x + (wireX + 25 - box->getBounds().getCentreX()) / (double) panel.getWidth(), y);
    panel.rebuildNodeComponents();

    // Along the label's middle row: the spots the wire's stroke covers, and one
    // well away from them.
    auto* wire = panel.connectorComponents[0];
    const auto label = box->getBounds().reduced (10, box->getHeight() / 3);
    std::vector<int> covered;
    for (int x = label.getX(); x < label.getRight(); ++x)
        if (wire->hitArea.contains (juce::Point<int> (x, label.getCentreY()).toFloat() - wire->getPosition().toFloat()))
            covered.push_back (x);

    if (covered.empty())
    {
        ADD_FAILURE() << "the wire misses the label " << label.toString() << " of " << box->getBounds().toString();
        return {};
    }

    const auto middle = covered[covered.size() / 2];
    const auto besideX = middle - label.getX() > label.getRight() - middle ? label.getX() + 2 : label.getRight() - 2;
    if (std::abs (besideX - middle) < 15)
    {
        ADD_FAILURE() << "no spot of the label beside the wire";
        return {};
    }

    return CrossedLabel { { middle, label.getCentreY() }, { besideX, label.getCentreY() } };
}
} // namespace embedded_editor
