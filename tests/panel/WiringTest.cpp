// Pins and wires: drags between pins, wire ends, pick-up, Ctrl wiring, colours and tooltips.
#include "tests/panel/PanelTestHelpers.h"

using namespace panel_tests;

namespace
{
// Fixture that empties the processor and places three stereo nodes with MIDI on the panel. The
// upper node `a` sits above `b`, so a wire from `a`'s output to `b`'s input runs downwards. The
// nodes' order in the graph also gives the names "A", "B" and "C" used by `links()`.
class Wiring : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // Starts from an empty processor so that every connection and wire seen by a test comes
        // from that test.
        processor->clear();
        a = addProcessor (stereoWithMidi ("Upper"), 0.3, 0.2);
        b = addProcessor (stereoWithMidi ("Lower"), 0.6, 0.7);
        c = addProcessor (stereoWithMidi ("Third"), 0.2, 0.8);
    }

    // Drags from one pin to a point of another component and releases there.
    void dragPin (Pin& from, juce::Component& to, juce::Point<int> pointInTarget, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        const auto start = from.getLocalBounds().getCentre().toFloat();
        // Mouse events all go to the pressed pin, as JUCE delivers a drag to the component that
        // took the mouse-down, so the target point is converted into that pin's coordinates.
        const auto end = from.getLocalPoint (&to, pointInTarget).toFloat();
        from.mouseDown (mouseEvent (from, start, mods, start));
        from.mouseDrag (mouseEvent (from, end, mods, start, 1, true));
        // The release carries the modifiers without mouse buttons, as a real button-up does.
        from.mouseUp (mouseEvent (from, end, mods.withoutMouseButtons(), start, 1, true));
    }

    void dragPinToPin (Pin& from, Pin& to, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        dragPin (from, to, to.getLocalBounds().getCentre(), mods);
    }

    // Lists the graph's connections as sorted strings, with MIDI shown as "m". A connection from
    // `a` channel 1 to `b` channel 1 gives "A1>B1", and one from MIDI to MIDI gives "Am>Bm".
    // Sorting lets tests compare whole lists regardless of the order the graph returns them in. A
    // node other than the three fixture nodes shows as "?".
    std::vector<std::string> links() const
    {
        std::vector<std::string> result;
        auto name = [this] (NodeID id) { return id == a->nodeID ? "A" : id == b->nodeID ? "B" : id == c->nodeID ? "C" : "?"; };
        auto end = [] (int channel) { return channel == midi ? std::string ("m") : std::to_string (channel); };
        for (auto& connection : processor->getConnections())
            result.push_back (name (connection.source.nodeID) + end (connection.source.channelIndex) + ">"
                              + name (connection.destination.nodeID) + end (connection.destination.channelIndex));
        std::sort (result.begin(), result.end());
        return result;
    }

    // Delivers pending change messages first, so the panel has rebuilt its wire components from
    // the graph before they are counted.
    Wire& onlyWire()
    {
        deliverChanges();
        EXPECT_EQ (panel->connectorComponents.size(), 1);
        return *panel->connectorComponents.getFirst();
    }

    // A point on the wire's centre line at t (0 at the source, 1 at the destination), in wire coordinates.
    static juce::Point<float> alongWire (const Wire& wire, float t)
    {
        const auto origin = wire.getPosition().toFloat();
        const auto p1 = wire.sourceEnd - origin, p2 = wire.destinationEnd - origin;
        const juce::Point<float> c1 (p1.x, p1.y + 0.6f * (p2.y - p1.y)), c2 (p2.x, p1.y + 0.8f * (p2.y - p1.y));
        const float u = 1.0f - t;
        return p1 * (u * u * u) + c1 * (3.0f * u * u * t) + c2 * (3.0f * u * t * t) + p2 * (t * t * t);
    }

    // The fixture's nodes, held so tests can reach their IDs and pins.
    AudioProcessorGraph::Node::Ptr a, b, c;
};
}

TEST_F (Wiring, DraggingFromAnOutputPinToAnInputPinMakesOneConnection)
{
    dragPinToPin (pinOf (a, 0, false), pinOf (b, 0, true));

    EXPECT_EQ (links(), std::vector<std::string> { "A0>B0" });
    // A new connection gets gain 1.
    EXPECT_EQ (processor->getConnectionGain ({ { a->nodeID, 0 }, { b->nodeID, 0 } }), 1.0f);
    // After the release no drag wire is left on the panel.
    EXPECT_EQ (panel->activeDrag, nullptr);

    // The rebuild draws it from pin centre to pin centre, leaving downwards, arrow head on the input pin.
    auto& wire = onlyWire();
    EXPECT_EQ (wire.sourceEnd, centreIn (pinOf (a, 0, false), *panel));
    EXPECT_EQ (wire.destinationEnd, centreIn (pinOf (b, 0, true), *panel));

    const auto origin = wire.getPosition().toFloat();
    const auto tip = wire.destinationEnd - origin;
    // These three probes bound the arrow head: it reaches 3 px past the end and is wider than the
    // wire at 3.5 px above the tip. At 8 px above the tip, 4 px to the side is already outside.
    EXPECT_TRUE (wire.wirePath.contains (tip + juce::Point<float> (0.0f, 3.0f)));       // arrow tip below the end
    EXPECT_TRUE (wire.wirePath.contains (tip + juce::Point<float> (-4.0f, -3.5f)));     // arrow base, wider than the wire
    EXPECT_FALSE (wire.wirePath.contains (tip + juce::Point<float> (-4.0f, -8.0f)));
    // The curve leaves the source downwards, so the point 4 px below the source end is inside the
    // path.
    EXPECT_TRUE (wire.wirePath.contains (wire.sourceEnd - origin + juce::Point<float> (0.0f, 4.0f)));
}

TEST_F (Wiring, DraggingFromAnInputPinConnectsInTheGraphsDirection)
{
    // Dragging from `b`'s input to `a`'s output is stored as `a` to `b`, the graph's direction,
    // and not in drag order.
    dragPinToPin (pinOf (b, 1, true), pinOf (a, 1, false));
    EXPECT_EQ (links(), std::vector<std::string> { "A1>B1" });
}

TEST_F (Wiring, DropsThatCannotConnectAddNothing)
{
    struct Case { const char* name; Pin& from; juce::Component& to; juce::Point<int> point; };
    const Case cases[] = {
        { "output onto output", pinOf (a, 0, false), pinOf (b, 0, false), { 8, 8 } },
        { "input onto input", pinOf (a, 0, true), pinOf (b, 1, true), { 8, 8 } },
        { "onto its own node", pinOf (a, 0, false), pinOf (a, 0, true), { 8, 8 } },
        { "audio onto MIDI", pinOf (a, 0, false), pinOf (b, midi, true), { 8, 8 } },
        { "onto the empty panel", pinOf (a, 0, false), *panel, { 790, 590 } },
    };

    // The cases share one fixture. None of them should leave a connection or drag behind, so each
    // check also covers the cases before it.
    for (auto& c : cases)
    {
        dragPin (c.from, c.to, c.point);
        EXPECT_TRUE (links().empty()) << c.name;
        EXPECT_EQ (panel->activeDrag, nullptr) << c.name;
    }
}

TEST_F (Wiring, TheDraggedEndSnapsOnlyToPinsItCanConnectAndShowsTheirTooltip)
{
    auto& from = pinOf (a, 0, false);
    const auto start = from.getLocalBounds().getCentre().toFloat();
    // One press, then the loop moves the same drag across each target, with a single release at
    // the end.
    from.mouseDown (mouseEvent (from, start, juce::ModifierKeys::leftButtonModifier, start));

    struct Case { const char* name; Pin& target; bool snaps; };
    const Case cases[] = {
        { "input pin", pinOf (b, 1, true), true },
        { "output pin", pinOf (b, 1, false), false },
    };

    for (auto& c : cases)
    {
        // Slightly off the pin's centre, still on it.
        const auto onTarget = from.getLocalPoint (&c.target, juce::Point<int> (5, 11)).toFloat();
        from.mouseDrag (mouseEvent (from, onTarget, juce::ModifierKeys::leftButtonModifier, start, 1, true));
        ASSERT_NE (panel->activeDrag, nullptr);

        // The dragged end is in panel coordinates, so it is compared with pin centres converted
        // into the panel.
        const auto end = panel->activeDrag->destinationEnd;
        if (c.snaps)
        {
            EXPECT_EQ (end, centreIn (c.target, *panel)) << c.name;
            // Channel 1 of the stereo input reports "In: R" while the end snaps to it.
            EXPECT_EQ (panel->activeDrag->getTooltip(), "In: R") << c.name;
        }
        else
        {
            // Over a pin it cannot connect to, the end simply follows the pointer and no tooltip
            // is shown.
            EXPECT_EQ (end, panel->getLocalPoint (&from, onTarget)) << c.name;
            EXPECT_EQ (panel->activeDrag->getTooltip(), "") << c.name;
        }
    }

    // The release is back on the starting pin, so no connection may result.
    from.mouseUp (mouseEvent (from, start, {}, start, 1, true));
    EXPECT_TRUE (links().empty());
}

TEST_F (Wiring, PressesNearAWireEndReachThePinBeneath)
{
    ASSERT_TRUE (connect (a->nodeID, 0, b->nodeID, 0));
    auto& wire = onlyWire();
    const auto origin = wire.getPosition().toFloat();

    const auto nearDestination = wire.destinationEnd - origin - juce::Point<float> (0.0f, 5.0f);
    const auto nearSource = wire.sourceEnd - origin + juce::Point<float> (0.0f, 5.0f);
    // Within 5 px of either end the wire refuses the hit, which leaves the press to the pin
    // underneath.
    EXPECT_FALSE (wire.hitTest ((int) nearDestination.x, (int) nearDestination.y));
    EXPECT_FALSE (wire.hitTest ((int) nearSource.x, (int) nearSource.y));

    const auto middle = alongWire (wire, 0.5f);
    EXPECT_TRUE (wire.hitTest (juce::roundToInt (middle.x), juce::roundToInt (middle.y)));
    // The wire's hit area is narrow: 10 px to the side of its midpoint already misses.
    EXPECT_FALSE (wire.hitTest (juce::roundToInt (middle.x) + 10, juce::roundToInt (middle.y)));

    // What the panel finds under those points.
    EXPECT_EQ (panel->getComponentAt ((wire.destinationEnd - juce::Point<float> (0.0f, 5.0f)).toInt()), &pinOf (b, 0, true));
    // `origin + middle` turns the wire-local midpoint into panel coordinates.
    EXPECT_EQ (panel->getComponentAt ((origin + middle).toInt()), &wire);
}

TEST_F (Wiring, PickingUpAWireEndMovesOrRemovesTheConnection)
{
    // `pressAt` picks the end that is picked up. At 0.1 the press is near the source and the
    // source end comes loose; at 0.9 the press is near the destination and the destination end
    // comes loose.
    struct Case { const char* name; float pressAt; bool dropOnThird; std::vector<std::string> after; };
    const Case cases[] = {
        { "source end dropped on the empty panel", 0.1f, false, {} },
        { "destination end dropped on the empty panel", 0.9f, false, {} },
        { "destination end dropped on another input", 0.9f, true, { "A0>C0" } },
    };

    for (auto& row : cases)
    {
        // Clears the connection left by the previous row; the third row leaves A0>C0 behind.
        processor->disconnectNode (a->nodeID);
        ASSERT_TRUE (connect (a->nodeID, 0, b->nodeID, 0));
        auto& wire = onlyWire();

        const auto press = alongWire (wire, row.pressAt);
        const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

        wire.mouseDown (mouseEvent (wire, press, mods, press));
        // A 3 px move is enough to pick the wire up. Once it has, the connection is gone and the
        // wire has become the panel's active drag.
        wire.mouseDrag (mouseEvent (wire, press + juce::Point<float> (3.0f, 3.0f), mods, press, 1, true));

        // The wire refits while its loose end follows the pointer: positions are taken anew for each event.
        const auto targetInPanel = row.dropOnThird ? panel->getLocalPoint (&pinOf (c, 0, true), juce::Point<int> (8, 8))
                                                   : juce::Point<int> (790, 10);
        auto target = wire.getLocalPoint (panel.get(), targetInPanel).toFloat();
        EXPECT_TRUE (links().empty()) << row.name;                    // picked up: the connection is gone
        ASSERT_EQ (panel->activeDrag.get(), &wire) << row.name;
        EXPECT_FALSE (panel->connectorComponents.contains (&wire)) << row.name;
        wire.mouseDrag (mouseEvent (wire, target, mods, press, 1, true));
        // The first drag moved the wire's bounds, so the same panel point now has new wire-local
        // coordinates. Reusing the old ones would release the wire away from the target.
        target = wire.getLocalPoint (panel.get(), targetInPanel).toFloat();
        wire.mouseUp (mouseEvent (wire, target, {}, press, 1, true));

        EXPECT_EQ (panel->activeDrag, nullptr) << row.name;
        EXPECT_EQ (links(), row.after) << row.name;
        deliverChanges();
        // Once changes are delivered, the panel holds one wire per surviving connection: 0 or 1.
        EXPECT_EQ (panel->connectorComponents.size(), (int) row.after.size()) << row.name;
    }
}

TEST_F (Wiring, CtrlWiresAudioChannelsInParallelAndMidiSingly)
{
    struct Case { const char* name; int from, to; bool ctrl; std::vector<std::string> after; };
    const Case cases[] = {
        { "plain", 0, 0, false, { "A0>B0" } },
        { "ctrl, channel 0 to 0", 0, 0, true, { "A0>B0", "A1>B1" } },
        { "ctrl, channel 1 to 1", 1, 1, true, { "A0>B0", "A1>B1" } },
        { "ctrl, channel 0 to 1", 0, 1, true, {} },
        { "ctrl, MIDI to MIDI", midi, midi, true, { "Am>Bm" } },
        { "plain, MIDI to MIDI", midi, midi, false, { "Am>Bm" } },
    };

    for (auto& c : cases)
    {
        // Resets `a`'s connections between rows, so each row's expected list stands on its own.
        processor->disconnectNode (a->nodeID);
        // Ctrl is read from the global modifier state, not from the drag events, which carry only
        // the left button. This state stays set after the loop.
        juce::ModifierKeys::currentModifiers = c.ctrl ? juce::ModifierKeys (juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys();
        dragPinToPin (pinOf (a, c.from, false), pinOf (b, c.to, true));
        EXPECT_EQ (links(), c.after) << c.name;
    }
}

TEST_F (Wiring, PinsAndWiresTakeTheUserColours)
{
    ASSERT_TRUE (connect (a->nodeID, 0, b->nodeID, 0));
    ASSERT_TRUE (connect (a->nodeID, midi, b->nodeID, midi));
    deliverChanges();

    auto* audioWire = panel->getComponentForConnection ({ { a->nodeID, 0 }, { b->nodeID, 0 } });
    auto* midiWire = panel->getComponentForConnection ({ { a->nodeID, midi }, { b->nodeID, midi } });
    ASSERT_NE (audioWire, nullptr);
    ASSERT_NE (midiWire, nullptr);

    // Reads the wire's own snapshot at the arrow tip, a pixel inside the filled arrow head.
    auto paintedColour = [] (Wire& wire)
    {
        const auto image = wire.createComponentSnapshot (wire.getLocalBounds());
        const auto tip = (wire.destinationEnd - wire.getPosition().toFloat()).toInt();
        return image.getPixelAt (tip.x, tip.y);
    };

    EXPECT_EQ (paintedColour (*audioWire), colours.audio);
    EXPECT_EQ (paintedColour (*midiWire), colours.midi);
    EXPECT_EQ (pinOf (a, 0, false).getPinColour(), colours.audio);
    EXPECT_EQ (pinOf (a, midi, false).getPinColour(), colours.midi);

    // The second bus of a plug-in turns the hue by a fifth of the circle.
    auto crossover = add ("Crossover", 0.5, 0.4);
    // With two channels to a bus, channels 0 and 1 keep the audio colour, channels 2 and 3 turn by
    // 0.2, and channel 4 turns by 0.4.
    EXPECT_EQ (pinOf (crossover, 1, false).getPinColour(), colours.audio);
    EXPECT_EQ (pinOf (crossover, 2, false).getPinColour(), colours.audio.withRotatedHue (0.2f));
    EXPECT_EQ (pinOf (crossover, 4, false).getPinColour(), colours.audio.withRotatedHue (0.4f));

    // Colours are read when painting: a new user colour shows at once.
    const juce::Colour changed (0xff2040e0);
    // `userColour2` is the colour used for audio here; the wire and the pin both pick up the
    // change without a rebuild.
    lookAndFeel.setColour (userColour2, changed);
    EXPECT_EQ (paintedColour (*audioWire), changed);
    EXPECT_EQ (pinOf (a, 0, false).getPinColour(), changed);
}

TEST_F (Wiring, AWireFollowsMovesThatKeepItsSize)
{
    ASSERT_TRUE (connect (a->nodeID, 0, b->nodeID, 0));
    auto& wire = onlyWire();
    const auto size = wire.getBounds().getWidth();

    // Swap the nodes' sides so that the ends mirror: the bounds keep their size
    // but the curve runs the other way.
    const auto before = wire.destinationEnd.x - wire.sourceEnd.x;
    // Each pin's offset from its box's centre stays as the boxes move.
    const auto offsetA = centreIn (pinOf (a, 0, false), *panel).x - (float) boxOf (a).getBounds().getCentreX();
    const auto offsetB = centreIn (pinOf (b, 0, true), *panel).x - (float) boxOf (b).getBounds().getCentreX();
    graph().setRelativePosition (a->nodeID, 0.6, 0.2);
    // Treats a relative x as the box centre across 800 px. `a`'s pin then sits at 480 + offsetA,
    // and `b`'s box is placed so that its pin lands `before` px to the left of it. For example,
    // with both offsets 0 and `before` = 100, `b` goes to 380 / 800 = 0.475. The ASSERT below
    // checks the result.
    graph().setRelativePosition (b->nodeID, (480.0 + offsetA - before - offsetB) / 800.0, 0.7);
    panel->rebuildNodeComponents();
    ASSERT_EQ (centreIn (pinOf (a, 0, false), *panel).x - centreIn (pinOf (b, 0, true), *panel).x, before);
    panel->rebuildNodeComponents();

    // `wire` is the same component as before the moves. It is only refitted and keeps its width,
    // though the ends have swapped sides.
    EXPECT_EQ (wire.getWidth(), size);
    EXPECT_EQ (wire.sourceEnd, centreIn (pinOf (a, 0, false), *panel));
    EXPECT_EQ (wire.destinationEnd, centreIn (pinOf (b, 0, true), *panel));
    const auto tip = wire.destinationEnd - wire.getPosition().toFloat();
    EXPECT_TRUE (wire.wirePath.contains (tip + juce::Point<float> (0.0f, 3.0f)));
}
