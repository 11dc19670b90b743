// Rendered panels, written as PNG files into the test output folder.
#include "tests/panel/PanelTestHelpers.h"

using namespace panel_tests;

namespace
{
// Swaps the base fixture's test colours for the editor's own look with the user colours loaded.
// The snapshots are compared against those colours.
class PanelSnapshot : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        UserColours::load (editorLook, nullptr);
        panel->setLookAndFeel (&editorLook);
    }

    void TearDown() override
    {
        // Detaches the look before the base TearDown destroys the panel, so the panel never refers
        // to editorLook after this point.
        panel->setLookAndFeel (nullptr);
        PanelTest::TearDown();
    }

    // Looks up a colour id in the loaded editor look.
    juce::Colour userColour (int id) const { return editorLook.findColour (id); }

    MyLookAndFeel editorLook;
};

// Checks each pixel of the area for an exact colour match. An empty area gives false.
bool imageContains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) == colour)
                return true;
    return false;
}
}

TEST_F (PanelSnapshot, AGraphWithEveryKindOfBox)
{
    const auto mverb = vstType (mverbPath);
    const auto kars = vstType (karsPath);
    // vstType returns an empty description when the file has no plug-in, so these checks stop the
    // test when the VST files are not installed.
    ASSERT_TRUE (mverb.name.isNotEmpty());
    ASSERT_TRUE (kars.name.isNotEmpty());

    panel->setSize (1000, 640);
    auto effect = add (mverb, 0.5, 0.35);
    auto instrument = add (kars, 0.25, 0.4);
    auto knob = add ("VolumeKnob", 0.5, 0.6);
    auto send = add ("SendIt", 0.75, 0.6);
    auto bypassed = add ("MidSide", 0.8, 0.35);
    bypassed->setBypassed (true);

    const auto in = nodeNamed ("Audio Input")->nodeID, out = nodeNamed ("Audio Output")->nodeID;
    ASSERT_TRUE (connect (in, 0, effect->nodeID, 0));
    ASSERT_TRUE (connect (in, 1, effect->nodeID, 1));
    ASSERT_TRUE (connect (effect->nodeID, 0, knob->nodeID, 0));
    ASSERT_TRUE (connect (effect->nodeID, 1, send->nodeID, 1));
    ASSERT_TRUE (connect (knob->nodeID, 0, out, 0));
    ASSERT_TRUE (connect (instrument->nodeID, 0, out, 1));
    ASSERT_TRUE (connect (nodeNamed ("MIDI Input")->nodeID, midi, instrument->nodeID, midi));
    // At 0.4 the send bar should fill 40 % of its length, which the bar checks below rely on.
    graph().setSendAmount (send->nodeID, 0.4);
    deliverChanges();

    const auto file = testing_support::writeSnapshot (*panel, "panel-graph.png");
    EXPECT_TRUE (file.existsAsFile());

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    // A corner pixel shows the panel background, drawn in user colour 3.
    EXPECT_EQ (image.getPixelAt (2, 2), userColour (userColour3));

    // The send bar of the SendIt box shows 40 %; a plain box's bar is full; the bypassed one is dimmed.
    auto barColourAt = [&] (const AudioProcessorGraph::Node::Ptr& node, float share)
    {
        const auto bounds = boxOf (node).getBounds();
        // Samples the bar 6 px in from each side and 10 px below the box centre. For example, a
        // 112 px wide box at share 0.3 gives x = left + 6 + 30. With a 40 % send, share 0.3 is
        // inside the fill and 0.6 is past it.
        return image.getPixelAt (bounds.getX() + 6 + juce::roundToInt ((float) (bounds.getWidth() - 12) * share), bounds.getCentreY() + 10);
    };
    EXPECT_EQ (barColourAt (send, 0.3f), userColour (userColour2));
    EXPECT_NE (barColourAt (send, 0.6f), userColour (userColour2));
    EXPECT_EQ (barColourAt (effect, 0.9f), userColour (userColour2));
    EXPECT_NE (barColourAt (bypassed, 0.5f), userColour (userColour2));

    // The instrument's MIDI wire and an audio wire, each with its arrow head.
    for (auto* wire : panel->connectorComponents)
    {
        // Searches a 3 x 4 area ending just above each wire's end point for the arrow head, in the
        // MIDI or audio colour.
        const auto tip = wire->destinationEnd.toInt();
        EXPECT_TRUE (imageContains (image, { tip.x - 1, tip.y - 3, 3, 4 }, wire->isMidi() ? userColour (userColour5) : userColour (userColour2)))
            << "wire into node " << (int) wire->connection.destination.nodeID.uid;
    }

    // The VolumeKnob draws its own body.
    EXPECT_TRUE (boxOf (knob).hasCustomBody);
}

TEST_F (PanelSnapshot, WiresWithArrowHeads)
{
    // Clears the default nodes, so exactly the two new boxes and their three wires are drawn.
    processor->clear();
    panel->setSize (420, 300);
    auto upper = addProcessor (stereoWithMidi ("Upper"), 0.3, 0.15);
    auto lower = addProcessor (stereoWithMidi ("Lower"), 0.65, 0.8);
    ASSERT_TRUE (connect (upper->nodeID, 0, lower->nodeID, 0));
    ASSERT_TRUE (connect (upper->nodeID, 1, lower->nodeID, 1));
    ASSERT_TRUE (connect (upper->nodeID, midi, lower->nodeID, midi));
    deliverChanges();
    ASSERT_EQ (panel->connectorComponents.size(), 3);

    testing_support::writeSnapshot (*panel, "panel-wires.png");

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    for (auto* wire : panel->connectorComponents)
    {
        const auto colour = wire->isMidi() ? userColour (userColour5) : userColour (userColour2);
        const auto end = wire->destinationEnd.toInt();
        // The arrow's base is wider than the wire: colour 4 pixels left of the end, just above it.
        EXPECT_TRUE (imageContains (image, { end.x - 4, end.y - 3, 2, 2 }, colour));
        // 12 px above the end is past the arrow's base, so only the background may appear there.
        EXPECT_FALSE (imageContains (image, { end.x - 4, end.y - 12, 2, 2 }, colour));
    }
}

TEST_F (PanelSnapshot, AResizedPanelDrawsLikeAPanelMadeAtThatSize)
{
    // The panel keeps its product font between paints; after each resize it must
    // draw what a panel made at the new size draws.
    processor->clear();
    // Paints once at the starting size, so the panel is already holding a font when the first
    // resize happens.
    panel->createComponentSnapshot (panel->getLocalBounds());

    const juce::Rectangle<int> sizes[] = { { 0, 0, 1000, 640 }, { 0, 0, 420, 300 }, { 0, 0, 800, 600 } };

    for (auto& size : sizes)
    {
        panel->setBounds (size);
        const auto shown = panel->createComponentSnapshot (panel->getLocalBounds());

        juce::Image expected;
        {
            GraphEditorPanel fresh (graph());
            fresh.setLookAndFeel (&editorLook);
            fresh.setBounds (size);
            expected = fresh.createComponentSnapshot (fresh.getLocalBounds());
            fresh.setLookAndFeel (nullptr);
        }
        // A destroyed panel leaves the document with no panel registered, so the tested panel is
        // registered again after the fresh one is gone.
        graph().registerEditorPanel (*panel);

        EXPECT_TRUE (sameImage (shown, expected)) << size.getWidth() << " x " << size.getHeight();
    }
}
