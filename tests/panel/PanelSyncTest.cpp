// The panel keeps one box per node and one wire per connection.
#include "tests/panel/PanelTestHelpers.h"
#include "internal/InternalPlugin.h"

using namespace panel_tests;

namespace
{
class PanelSync : public PanelTest {};

::testing::AssertionResult matchesGraph (const GraphEditorPanel& panel, const QuillarborFilter& graph)
{
    // Counts are checked first, then a lookup for each node and each connection, then whether each
    // box is shown and each wire is drawn above the boxes. The first mismatch is returned with a
    // message naming it.
    if (panel.nodeComponents.size() != graph.getNumNodes())
        return ::testing::AssertionFailure() << panel.nodeComponents.size() << " boxes for " << graph.getNumNodes() << " nodes";

    const auto connections = graph.getConnections();

    // The connections come back as a standard container, so its size is cast for the comparison
    // with the panel's int count.
    if (panel.connectorComponents.size() != (int) connections.size())
        return ::testing::AssertionFailure() << panel.connectorComponents.size() << " wires for " << connections.size() << " connections";

    for (auto* node : graph.getNodes())
        if (panel.getComponentForNode (node->nodeID) == nullptr)
            return ::testing::AssertionFailure() << "no box for node " << (int) node->nodeID.uid;

    for (auto& connection : connections)
        if (panel.getComponentForConnection (connection) == nullptr)
            return ::testing::AssertionFailure() << "no wire for a connection of node " << (int) connection.source.nodeID.uid;

    for (auto* box : panel.nodeComponents)
        if (box->getParentComponent() != &panel || ! box->isVisible())
            return ::testing::AssertionFailure() << "box not shown on the panel";

    for (auto* wire : panel.connectorComponents)
        if (wire->getParentComponent() != &panel || ! wire->isAlwaysOnTop())
            return ::testing::AssertionFailure() << "wire not shown above the boxes";

    return ::testing::AssertionSuccess();
}
}

TEST_F (PanelSync, RegistersWithTheDocumentForItsLifetime)
{
    EXPECT_EQ (graph().getEditorPanel(), panel.get());
    EXPECT_EQ (panel->getTooltip(), "Drag'n drop plugins or right-click to see menu");
    EXPECT_TRUE (panel->isOpaque());

    // Destroying the panel must unregister it from the document.
    panel = nullptr;
    EXPECT_EQ (graph().getEditorPanel(), nullptr);

    // Later changes reach no panel.
    graph().changed();
    // Passes if delivering the change reaches no destroyed panel.
    deliverChanges();
}

TEST_F (PanelSync, BoxesAndWiresFollowAddsAndRemovals)
{
    EXPECT_TRUE (matchesGraph (*panel, *processor));

    auto a = add ("MidSide", 0.3, 0.3);
    auto b = add ("SendIt", 0.6, 0.6);
    auto filter = add ("MIDIChannelFilter", 0.1, 0.5);
    ASSERT_TRUE (connect (a->nodeID, 0, b->nodeID, 0));
    ASSERT_TRUE (connect (a->nodeID, 1, b->nodeID, 1));
    ASSERT_TRUE (connect (nodeNamed ("MIDI Input")->nodeID, midi, filter->nodeID, midi));
    // connect does not rebuild the panel, so the wires appear only after this call.
    panel->rebuildNodeComponents();
    EXPECT_TRUE (matchesGraph (*panel, *processor));

    processor->removeConnection ({ { a->nodeID, 1 }, { b->nodeID, 1 } });
    panel->rebuildNodeComponents();
    EXPECT_TRUE (matchesGraph (*panel, *processor));

    // Removing a node takes its box and its wires.
    processor->removeNode (a->nodeID);
    panel->rebuildNodeComponents();
    EXPECT_TRUE (matchesGraph (*panel, *processor));
    EXPECT_EQ (panel->getComponentForNode (a->nodeID), nullptr);
    for (auto* wire : panel->connectorComponents)
        EXPECT_TRUE (wire->connection.source.nodeID != a->nodeID && wire->connection.destination.nodeID != a->nodeID);

    // A rebuild with nothing changed keeps every component.
    auto* boxBefore = panel->getComponentForNode (b->nodeID);
    panel->rebuildNodeComponents();
    EXPECT_EQ (panel->getComponentForNode (b->nodeID), boxBefore);
}

TEST_F (PanelSync, ChangeMessagesRebuildThePanel)
{
    const int before = panel->nodeComponents.size();

    // An asynchronous add: the box comes with the document's change message.
    graph().addFilter (internalDescription ("MidSide"), { 0.5, 0.5 });
    // No manual rebuild here: the box must arrive through the change message alone.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel->nodeComponents.size() == before + 1; }));

    auto* node = processor->getNode (processor->getNumNodes() - 1).get();
    auto output = nodeNamed ("Audio Output");
    ASSERT_TRUE (connect (node->nodeID, 0, output->nodeID, 0));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel->connectorComponents.size() == 1; }));
    EXPECT_TRUE (matchesGraph (*panel, *processor));

    processor->clear();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel->nodeComponents.isEmpty(); }));
    EXPECT_TRUE (panel->connectorComponents.isEmpty());
}

TEST_F (PanelSync, ResizingPlacesBoxesAtTheirRelativePositions)
{
    auto node = add ("MidSide", 0.25, 0.75);
    // On the base 800 x 600 panel, 0.25 x 800 = 200 and 0.75 x 600 = 450.
    EXPECT_EQ (boxOf (node).getBounds().getCentre(), juce::Point<int> (200, 450));

    panel->setSize (400, 200);
    // At 400 x 200 the same fractions give (100, 150).
    EXPECT_EQ (boxOf (node).getBounds().getCentre(), juce::Point<int> (100, 150));
}

//==============================================================================
// Presets, A/B, graph files and host restores bring back the same ids for
// other plug-ins: a box is made anew whenever its id stands for another node.
TEST_F (PanelSync, AGraphReplacementThatReusesAnIdGetsANewBox)
{
    struct Case { const char* before; const char* after; };
    const Case cases[] = { { "VolumeKnob", "MidSide" }, { "MidSide", "VolumeKnob" },
                           { "MidSide", "Crossover" }, { "SignalInverter", "VolumeKnob" } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.before) + " -> " + c.after);
        // Each case starts from the default graph, so its ids do not depend on the earlier cases.
        graph().resetToDefaultGraph();
        auto replaced = add (c.before, 0.3, 0.5);
        const auto uid = replaced->nodeID;
        auto reference = add (c.after, 0.7, 0.5);   // a box made for the new type from the start

        // The graph as it is, with the first node's plug-in swapped for the new type.
        auto xml = graph().exportGraphXml();
        ASSERT_NE (xml, nullptr);
        juce::XmlElement* filter = nullptr;
        for (auto* child : xml->getChildWithTagNameIterator ("FILTER"))
            if (child->getIntAttribute ("uid") == (int) uid.uid)
                filter = child;
        ASSERT_NE (filter, nullptr);
        filter->deleteAllChildElementsWithTagName ("PLUGIN");
        filter->deleteAllChildElementsWithTagName ("STATE");
        filter->deleteAllChildElementsWithTagName ("LAYOUT");
        filter->prependChildElement (internalDescription (c.after).createXml().release());

        // Drops the test's reference to the old node before the import replaces it.
        replaced = nullptr;
        graph().importGraphXml (*xml);
        deliverChanges();
        panel->rebuildNodeComponents();

        AudioProcessorGraph::Node::Ptr node = processor->getNodeForId (uid);
        ASSERT_NE (node, nullptr);
        ASSERT_EQ (node->getProcessor()->getName(), c.after);
        auto& referenceBox = boxOf (processor->getNodeForId (reference->nodeID));
        auto& box = boxOf (node);

        // The box must be bound to the new node, not kept from the old one with the same uid.
        EXPECT_TRUE (box.shows (node.get()));
        EXPECT_TRUE (matchesGraph (*panel, *processor));
        EXPECT_EQ (box.hasCustomBody, referenceBox.hasCustomBody);
        // The cast gives null for types without a custom component, and the box must then hold
        // null too.
        EXPECT_EQ (box.customPlugin, dynamic_cast<InternalPluginWithCustomFilterComponent*> (node->getProcessor()));
        EXPECT_EQ (box.getNumChildComponents(), referenceBox.getNumChildComponents());
        EXPECT_EQ (box.getWidth(), referenceBox.getWidth());
        EXPECT_EQ (box.getHeight(), referenceBox.getHeight());

        // The box reads and toggles the new node's bypass; a plain box is dimmed by it.
        for (const bool bypassed : { true, false })
        {
            // Each call toggles bypass, so the first pass turns it on and the second turns it off
            // again.
            box.handleNodeMenuResult (Box::bypassItem);
            EXPECT_EQ (node->isBypassed(), bypassed);
            EXPECT_EQ (box.isNodeBypassed(), bypassed);

            if (! box.hasCustomBody)
            {
                const auto pixel = box.createComponentSnapshot (box.getLocalBounds()).getPixelAt (10, box.getHeight() / 2 + 8);
                // A bypassed plain box is drawn at about 30 % alpha, roughly 77 of 255. The
                // tolerance is 2.
                EXPECT_NEAR (pixel.getAlpha(), bypassed ? 0.3 * 255 : 255, 2.0);
            }
        }
    }
}
