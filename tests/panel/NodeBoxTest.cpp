// Node boxes: sizes, labels, pins, custom bodies, send amount, moves, bypass and the node menu.
#include "tests/panel/PanelTestHelpers.h"

using namespace panel_tests;

namespace
{
class NodeBox : public PanelTest {};

// Mirrors the box's width rule: the wider of the pin row (at least 100, or 18 per pin on the
// busier side plus 18) and the bold name width capped at 300, plus 16. For example, Audio Input
// with 10 outputs gives 10 * 18 + 18 = 198, and MidSide gives max(100, 54) = 100 unless its name
// is wider.
int expectedPlainWidth (int inputPins, int outputPins, const juce::String& name)
{
    const juce::Font font ("Arial", 13.0f, juce::Font::bold);
    const int pinsWidth = juce::jmax (100, juce::jmax (inputPins, outputPins) * 18 + 18);
    return juce::jmax (pinsWidth, juce::jmin (300, (int) std::ceil (font.getStringWidthFloat (name))) + 16);
}

int countPins (const Box& box, bool isInput)
{
    int count = 0;
    for (auto* pin : box.pinComponents)
        count += pin->isInputPin == isInput ? 1 : 0;
    return count;
}

// Records the change gestures that reach the host on one host parameter.
struct HostGestures : public juce::AudioProcessorListener
{
    explicit HostGestures (int index) : parameterIndex (index) {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins += index == parameterIndex ? 1 : 0; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends += index == parameterIndex ? 1 : 0; }

    int parameterIndex, begins = 0, ends = 0;
};

// Separators are recorded as -1, so an expected list also pins down where the separators fall.
std::vector<int> menuIds (const juce::PopupMenu& menu)
{
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        ids.push_back (it.getItem().isSeparator ? -1 : it.getItem().itemID);
    return ids;
}

// Gives the 1-based place of the node in the graph's node list. A node that is not found gets
// indexOf's -1 + 1 = 0, the nodeIndex that the mapping tests read as no mapping.
int positionOf (const QuillarborFilter& graph, const AudioProcessorGraph::Node::Ptr& node)
{
    return graph.getNodes().indexOf (node.get()) + 1;
}

// Reads one pixel at x = 10, eight pixels below the box's vertical middle; the bypass test
// compares its alpha before and after dimming.
juce::Colour barPixel (Box& box)
{
    auto image = box.createComponentSnapshot (box.getLocalBounds());
    return image.getPixelAt (10, box.getHeight() / 2 + 8);
}
}

//==============================================================================
struct ShapeCase
{
    const char* type;
    bool isDefaultNode;
    int inputPins, outputPins;
    int position;   // 1-based place in the node list (the effect build starts with four I/O nodes)
};

class BoxShapes : public NodeBox, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P (BoxShapes, SizeLabelAndPinsFollowTheProcessor)
{
    const auto& c = GetParam();
    // The I/O nodes already exist in the default graph, so they are looked up; the other types are
    // added, and each one lands at place 5.
    auto node = c.isDefaultNode ? nodeNamed (c.type) : add (c.type);
    auto& box = boxOf (node);

    EXPECT_FALSE (box.hasCustomBody);
    EXPECT_EQ (box.inputPinCount, c.inputPins);
    EXPECT_EQ (box.outputPinCount, c.outputPins);
    EXPECT_EQ (countPins (box, true), c.inputPins);
    EXPECT_EQ (countPins (box, false), c.outputPins);
    EXPECT_EQ (box.getWidth(), expectedPlainWidth (c.inputPins, c.outputPins, c.type));
    EXPECT_EQ (box.getHeight(), 60);
    // The name is the node's 1-based place, a colon and the type, for example "5: MidSide".
    EXPECT_EQ (box.getName(), juce::String (c.position) + ": " + c.type);
    EXPECT_EQ (box.getTooltip(), "Double-click to open editor...");

    for (auto* pin : box.pinComponents)
    {
        // Input pins sit on the top edge, and output pins sit 16 pixels above the bottom, which is
        // the pin width.
        EXPECT_EQ (pin->getY(), pin->isInputPin ? 0 : box.getHeight() - 16);
        EXPECT_EQ (pin->getWidth(), 16);
        EXPECT_TRUE (box.getLocalBounds().contains (pin->getBounds()));
    }
}

INSTANTIATE_TEST_SUITE_P (Types, BoxShapes, ::testing::Values (
    ShapeCase { "Audio Input", true, 0, 10, 1 },        // "Input" (8) and "Sidechain" (2) of the effect build
    ShapeCase { "Audio Output", true, 8, 0, 2 },
    ShapeCase { "MIDI Input", true, 0, 1, 3 },
    ShapeCase { "MidSide", false, 2, 2, 5 },
    ShapeCase { "Crossover", false, 2, 8, 5 },
    ShapeCase { "FourChanMixer", false, 8, 2, 5 }));

TEST_F (NodeBox, LongNamesAreCutAt300PixelsAndWrap)
{
    const juce::String longName ("A plug-in whose name is far too long to fit into any node box of the panel at all");
    auto node = addProcessor (stereoWithMidi (longName), 0.5, 0.5);
    auto& box = boxOf (node);

    // The name is far wider than the cap, so the box is 300 + 16 = 316. The full text is still
    // kept in the name, as the next check shows.
    EXPECT_EQ (box.getWidth(), 316);
    EXPECT_TRUE (box.getName().endsWith (longName));
}

//==============================================================================
struct CustomBodyCase { const char* type; int width, height, controls; };

class CustomBodies : public NodeBox, public ::testing::WithParamInterface<CustomBodyCase> {};

TEST_P (CustomBodies, ThePluginSizesTheBoxAndAddsItsControl)
{
    const auto& c = GetParam();
    auto node = add (c.type, 0.5, 0.5);
    auto& box = boxOf (node);

    EXPECT_TRUE (box.hasCustomBody);
    EXPECT_EQ (box.getWidth(), c.width);
    EXPECT_EQ (box.getHeight(), c.height);
    EXPECT_EQ (box.getTooltip(), "Use SHIFT to interact...");

    int controls = 0;
    for (auto* child : box.getChildren())
        controls += dynamic_cast<Pin*> (child) == nullptr ? 1 : 0;
    EXPECT_EQ (controls, c.controls);

    // Refreshing keeps the plug-in's size.
    box.refreshFromNode();
    // 0.5 of 800 by 600 is (400, 300); refreshing must keep both the plug-in's width and the
    // centre.
    EXPECT_EQ (box.getBounds().getCentre(), juce::Point<int> (400, 300));
    EXPECT_EQ (box.getWidth(), c.width);

    // Double-click opens no window for a custom body.
    box.mouseDown (mouseEvent (box, { 5.0f, 30.0f }, juce::ModifierKeys::leftButtonModifier, { 5.0f, 30.0f }, 2));
    box.mouseUp (mouseEvent (box, { 5.0f, 30.0f }, {}, { 5.0f, 30.0f }, 2));
    EXPECT_TRUE (pluginWindows (graph()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Types, CustomBodies, ::testing::Values (
    CustomBodyCase { "SignalInverter", 70, 60, 1 },
    CustomBodyCase { "Multiplier", 40, 60, 0 },
    CustomBodyCase { "ABSwitch", 70, 70, 1 },
    CustomBodyCase { "MIDIChannelFilter", 70, 50, 1 },
    CustomBodyCase { "VolumeKnob", 75, 85, 1 },
    CustomBodyCase { "VolumeKnob2Ch", 75, 85, 1 }));

//==============================================================================
TEST_F (NodeBox, SendItBoxesShowModeAndChannel)
{
    struct Case { float mode; int channel; const char* label; };
    const Case cases[] = {
        { 1.0f, 1, "Send channel 1" },
        { 1.0f, 2, "Send channel 2" },
        { 1.0f, 64, "Send channel 64" },
        { 1.0f, 128, "Send channel 128" },
        { 0.0f, 5, "Receive channel 5" },
        { 0.0f, 128, "Receive channel 128" },
    };

    auto node = add ("SendIt");
    auto& box = boxOf (node);
    auto& parameters = node->getProcessor()->getParameters();

    for (auto& c : cases)
    {
        parameters[0]->setValueNotifyingHost (c.mode);
        // The channel parameter is normalised over 128 channels: channel 1 maps to 0, channel 128
        // maps to 127 / 127 = 1, and channel 64 maps to 63 / 127. A mode of 1 means send and 0
        // means receive.
        parameters[1]->setValueNotifyingHost ((float) (c.channel - 1) / 127.0f);

        // The box's timer follows changes made elsewhere.
        box.timerCallback();
        EXPECT_EQ (box.getName(), c.label) << "mode " << c.mode << ", channel " << c.channel;
    }
}

//==============================================================================
TEST_F (NodeBox, PinsSpreadOverTheWidthWithAGapBetweenBuses)
{
    // A MIDI pin alone on its side is centred.
    auto midiInput = nodeNamed ("MIDI Input");
    auto& midiPin = pinOf (midiInput, midi, false);
    // A 16-pixel pin centred on the box starts at half the width minus 8; for the 70-pixel
    // MIDIChannelFilter body that is 27.
    EXPECT_EQ (midiPin.getX(), boxOf (midiInput).getWidth() / 2 - 8);

    auto filter = add ("MIDIChannelFilter", 0.2, 0.2);
    EXPECT_EQ (pinOf (filter, midi, true).getX(), 70 / 2 - 8);
    EXPECT_EQ (pinOf (filter, midi, false).getX(), 70 / 2 - 8);

    // Crossover: four stereo output buses; a new bus starts half a spacing further on.
    auto crossover = add ("Crossover", 0.5, 0.5);
    const auto x = [&] (int channel) { return pinOf (crossover, channel, false).getX(); };
    // Channels 0 and 1 form one bus, so their gap is the plain spacing. Crossing into the next bus
    // (1 to 2, and 3 to 4) adds half a spacing, with one pixel of tolerance for rounding.
    const int spacing = x (1) - x (0);
    EXPECT_GT (spacing, 0);
    EXPECT_NEAR (x (2) - x (1), spacing * 1.5, 1.0);
    EXPECT_NEAR (x (3) - x (2), spacing, 1.0);
    EXPECT_NEAR (x (4) - x (3), spacing * 1.5, 1.0);
}

TEST_F (NodeBox, PinTooltipsNameBusAndChannel)
{
    struct Case { const char* type; int channel; bool isInput; const char* tooltip; };
    const Case cases[] = {
        { "MidSide", 0, true, "Input: L" },
        { "MidSide", 1, true, "Input: R" },
        { "Crossover", 2, false, "LowMid: L" },
        { "Crossover", 7, false, "High: R" },
        { "FourChanMixer", 7, true, "In4: R" },
        { "MIDI Input", midi, false, "MIDI Output" },
        { "MIDI Output", midi, true, "MIDI Input" },
    };

    for (auto& c : cases)
    {
        // The MIDI I/O nodes are part of the default graph and are looked up rather than added.
        auto node = juce::String (c.type).startsWith ("MIDI") ? nodeNamed (c.type) : add (c.type);
        EXPECT_EQ (pinOf (node, c.channel, c.isInput).getTooltip(), c.tooltip) << c.type << " channel " << c.channel;
    }
}

TEST_F (NodeBox, PinRowsBetweenPinsFallThrough)
{
    auto node = add ("MidSide");
    auto& box = boxOf (node);
    auto& pin = pinOf (node, 0, true);

    // At y = 4 only the pins themselves take the mouse. The gap between them, and the strips
    // outside the drawn outline at either side, fall through to whatever lies below.
    EXPECT_TRUE (box.hitTest (pin.getBounds().getCentreX(), 4));        // on a pin
    EXPECT_FALSE (box.hitTest (box.getWidth() / 2, 4));                 // between the input pins
    EXPECT_TRUE (box.hitTest (box.getWidth() / 2, 30));                 // body
    EXPECT_FALSE (box.hitTest (2, 30));                                 // left of the outline
    EXPECT_FALSE (box.hitTest (box.getWidth() - 6, 30));                // right of it
}

//==============================================================================
TEST_F (NodeBox, ShiftDragSetsTheSendAmountAndDrivesTheMappedHostParameter)
{
    auto node = add ("MidSide");
    auto& box = boxOf (node);
    // This is one past the processor's own parameter count; the learn-mode test below shows that
    // the host parameter mapped to it is named Dry/Wet.
    const int dryWet = node->getProcessor()->getParameters().size() + 1;
    // Maps host parameter slot 0 to this node's dry/wet, so the send amount should reach host
    // parameter 0, which HostGestures watches.
    processor->setParameterMapping (0, positionOf (*processor, node), dryWet, false);

    HostGestures gestures (0);
    processor->addListener (&gestures);

    struct Case { float pointerX; float amount; };
    const float width = (float) box.getWidth();
    // The amount is the pointer's x over the box width, clamped to 0..1, and not the distance
    // dragged from the press at 0.75. Examples: a quarter width gives 0.25, -50 gives 0, and width
    // + 50 gives 1.
    const Case cases[] = { { width * 0.25f, 0.25f }, { -50.0f, 0.0f }, { width + 50.0f, 1.0f }, { width * 0.5f, 0.5f } };

    const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const juce::Point<float> press (width * 0.75f, 30.0f);
    int round = 0;

    for (auto& c : cases)
    {
        ++round;
        box.mouseDown (mouseEvent (box, press, shift, press));
        box.mouseDrag (mouseEvent (box, { c.pointerX, 30.0f }, shift, press, 1, true));
        // The second drag moves only vertically, so the amount must stay where the horizontal
        // position set it.
        box.mouseDrag (mouseEvent (box, { c.pointerX, 35.0f }, shift, press, 1, true));

        EXPECT_FLOAT_EQ (box.shownSendAmount, c.amount);
        EXPECT_NEAR ((double) node->properties["sendAmount"], c.amount, 1.0e-6);
        // The host parameter follows asynchronously, so messages are pumped until it matches.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return std::abs (processor->getParameters()[0]->getValue() - c.amount) < 1.0e-6f; }, 20000))
            << "host parameter " << processor->getParameters()[0]->getValue() << " for " << c.amount;
        EXPECT_EQ (gestures.begins, round);
        // While the button is held, each round has begun its gesture but not yet ended it.
        EXPECT_EQ (gestures.ends, round - 1);

        // Shift is still held but the button is not.
        box.mouseUp (mouseEvent (box, { c.pointerX, 35.0f }, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), press, 1, true));
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (gestures.ends, round);
        EXPECT_FALSE (box.sendGestureOpen);
    }

    // The node keeps its position: a Shift drag is no move.
    EXPECT_EQ (graph().getRelativePosition (node->nodeID), juce::Point<double> (0.5, 0.5));
    processor->removeListener (&gestures);
}

TEST_F (NodeBox, LearnModePicksUpAShiftDragAsTheNodesDryWet)
{
    auto node = add ("SendIt");
    auto& box = boxOf (node);
    processor->setLearnMode (true);

    const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const juce::Point<float> press (50.0f, 30.0f);
    box.mouseDown (mouseEvent (box, press, shift, press));
    box.mouseDrag (mouseEvent (box, { 30.0f, 30.0f }, shift, press, 1, true));
    box.mouseUp (mouseEvent (box, { 30.0f, 30.0f }, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), press, 1, true));

    // A nodeIndex of 0 means slot 0 is still unmapped, so this waits for learn mode to record the
    // drag.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return processor->getParameterMapping (0).nodeIndex.load() != 0; }, 20000));
    EXPECT_EQ (processor->getParameterMapping (0).nodeIndex.load(), positionOf (*processor, node));
    EXPECT_EQ (processor->getParameterMapping (0).parameterIndex.load(), node->getProcessor()->getParameters().size() + 1);
    EXPECT_TRUE (processor->getParameters()[0]->getName (100).startsWith ("Dry/Wet"));
}

TEST_F (NodeBox, ASendGestureEndsEvenWhenShiftIsLetGoFirst)
{
    auto node = add ("MidSide");
    auto& box = boxOf (node);
    processor->setParameterMapping (0, positionOf (*processor, node), node->getProcessor()->getParameters().size() + 1, false);

    HostGestures gestures (0);
    processor->addListener (&gestures);

    const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const juce::Point<float> press (50.0f, 30.0f);

    box.mouseDown (mouseEvent (box, press, shift, press));
    box.mouseDrag (mouseEvent (box, { 20.0f, 30.0f }, shift, press, 1, true));
    // The release carries no modifiers at all, yet the gesture must still end.
    box.mouseUp (mouseEvent (box, { 20.0f, 30.0f }, {}, press, 1, true));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // A Shift click without a drag begins nothing and so ends nothing.
    box.mouseDown (mouseEvent (box, press, shift, press));
    box.mouseUp (mouseEvent (box, press, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), press));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    processor->removeListener (&gestures);
}

// A box that dies mid-drag gets no mouse-up: the host still sees one end per begin,
// whether the node stays (the editor closes) or a replaced graph took it away.
TEST_F (NodeBox, ASendGestureEndsWhenItsBoxDiesMidDrag)
{
    for (const bool graphReplaced : { false, true })
    {
        SCOPED_TRACE (graphReplaced ? "graph replaced" : "editor closed");
        graph().resetToDefaultGraph();
        auto node = add ("MidSide");
        const int position = positionOf (*processor, node);
        processor->setParameterMapping (0, position, node->getProcessor()->getParameters().size() + 1, false);

        HostGestures gestures (0);
        processor->addListener (&gestures);

        auto& box = boxOf (node);
        const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
        const juce::Point<float> press (50.0f, 30.0f);
        box.mouseDown (mouseEvent (box, press, shift, press));
        box.mouseDrag (mouseEvent (box, { 20.0f, 30.0f }, shift, press, 1, true));
        ASSERT_TRUE (box.sendGestureOpen);

        if (graphReplaced)
        {
            // The same graph again: the same ids, other nodes.
            auto xml = graph().exportGraphXml();
            node = nullptr;
            graph().importGraphXml (*xml);
            panel->rebuildNodeComponents();
        }
        else
        {
            // Destroying the panel destroys the box while its gesture is open.
            panel = nullptr;
        }

        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        processor->removeListener (&gestures);

        // A new 800 by 600 panel is built for the next round, since every position check assumes
        // that size.
        if (panel == nullptr)
        {
            panel = std::make_unique<GraphEditorPanel> (graph());
            panel->setLookAndFeel (&lookAndFeel);
            panel->setBounds (0, 0, 800, 600);
            panel->setVisible (true);
        }
    }
}

//==============================================================================
TEST_F (NodeBox, DraggingMovesTheNodeWithinThePanel)
{
    struct Case { juce::Point<float> offset; juce::Point<double> position; };
    const Case cases[] = {
        { { 100.0f, -150.0f }, { 0.625, 0.25 } },
        { { 1000.0f, 0.0f }, { 1.0, 0.5 } },
        { { 0.0f, 1000.0f }, { 0.5, 1.0 } },
        { { -1000.0f, -1000.0f }, { 0.0, 0.0 } },
    };

    for (auto& c : cases)
    {
        auto node = add ("MidSide", 0.5, 0.5);
        auto& box = boxOf (node);
        // Clearing the changed flag first shows that the drag itself marks the graph as changed.
        graph().setChangedFlag (false);

        const juce::Point<float> press (40.0f, 30.0f);
        pressDragRelease (box, press, press + c.offset);

        const auto position = graph().getRelativePosition (node->nodeID);
        // The tolerance is one pixel, given in relative units.
        EXPECT_NEAR (position.x, c.position.x, 1.0 / 800.0) << c.offset.x << ", " << c.offset.y;
        EXPECT_NEAR (position.y, c.position.y, 1.0 / 600.0) << c.offset.x << ", " << c.offset.y;
        EXPECT_EQ (box.getBounds().getCentre(), juce::Point<int> (juce::roundToInt (position.x * 800), juce::roundToInt (position.y * 600)));
        EXPECT_TRUE (graph().hasChangedSinceSaved());

        // Removing the node and rebuilding means each case starts from a single added box.
        processor->removeNode (node->nodeID);
        panel->rebuildNodeComponents();
    }
}

TEST_F (NodeBox, ShiftDraggingACustomBodyMovesIt)
{
    auto node = add ("VolumeKnob", 0.5, 0.5);
    auto& box = boxOf (node);
    const juce::Point<float> press (3.0f, 40.0f);   // on the body, beside the knob

    pressDragRelease (box, press, press + juce::Point<float> (80.0f, 0.0f),
                      juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));

    // Moving 80 pixels right from 0.5 gives 0.5 + 80 / 800 = 0.6. The send amount is left at its
    // default of 1.0, so Shift on a custom body moves the node instead of setting the amount.
    EXPECT_NEAR (graph().getRelativePosition (node->nodeID).x, 0.6, 1.0 / 800.0);
    EXPECT_EQ ((double) node->properties.getWithDefault ("sendAmount", 1.0), 1.0);
}

TEST_F (NodeBox, APaintedBoxDrawsItsNewStateAfterAChange)
{
    // A box keeps what it drew between paints; after each change it must draw
    // exactly what a box made fresh in the new state draws.
    auto owned = stereoWithMidi ("Shaped");
    auto* shaped = owned.get();
    auto node = addProcessor (std::move (owned), 0.5, 0.5);
    auto& box = boxOf (node);

    struct Case { const char* what; std::function<void()> change; };
    const Case cases[] = {
        { "send amount", [&] { graph().setSendAmount (node->nodeID, 0.4); } },
        { "label of the same size", [&] { shaped->rename ("Shapes") ; } },
        { "label that widens the box", [&] { shaped->rename ("A much longer name than the box had before"); } },
        { "narrower again with another amount", [&] { shaped->rename ("S"); graph().setSendAmount (node->nodeID, 0.9); } },
    };

    for (auto& c : cases)
    {
        const auto sizeBefore = box.getBounds().getWidth();
        // This snapshot only makes the box paint once in the old state before the change.
        box.createComponentSnapshot (box.getLocalBounds());   // painted in the old state
        c.change();
        panel->rebuildNodeComponents();
        const auto shown = box.createComponentSnapshot (box.getLocalBounds());

        // A box built from scratch for the same node, inside the same panel, gives the reference
        // image. It is removed again so later cases see only the real box.
        Box fresh (*panel, graph(), node->nodeID);
        panel->addAndMakeVisible (fresh);
        fresh.refreshFromNode();
        const auto expected = fresh.createComponentSnapshot (fresh.getLocalBounds());
        panel->removeChildComponent (&fresh);

        EXPECT_EQ (box.getName(), fresh.getName()) << c.what;
        EXPECT_TRUE (sameImage (shown, expected)) << c.what << " (width " << sizeBefore << " -> " << box.getWidth() << ")";
    }
}

TEST_F (NodeBox, ToggleBypassDimsTheBoxAndRestoresIt)
{
    // With a bypass parameter and without one (an internal plug-in: the node's flag).
    for (auto node : { addProcessor (stereoWithMidi ("Bypassable", true), 0.3, 0.5), add ("MidSide", 0.7, 0.5) })
    {
        auto& box = boxOf (node);
        auto* parameter = node->getProcessor()->getBypassParameter();
        const auto plain = barPixel (box);
        EXPECT_EQ (plain.getAlpha(), 255);

        box.handleNodeMenuResult (Box::bypassItem);
        EXPECT_TRUE (node->isBypassed());
        if (parameter != nullptr)
        {
            EXPECT_EQ (parameter->getValue(), 1.0f);
        }
        // A bypassed box draws at 30 % opacity, that is about 76 of 255, with two steps of
        // tolerance.
        EXPECT_NEAR (barPixel (box).getAlpha(), 0.3 * 255, 2.0);

        box.handleNodeMenuResult (Box::bypassItem);
        EXPECT_FALSE (node->isBypassed());
        if (parameter != nullptr)
        {
            EXPECT_EQ (parameter->getValue(), 0.0f);
        }
        // Un-bypassing restores the exact pixel, not just its alpha.
        EXPECT_EQ (barPixel (box), plain);
    }
}

TEST_F (NodeBox, ABoxWhoseNodeLeftTheGraphStaysHarmless)
{
    auto node = addProcessor (stereoWithMidi ("Bypassable", true), 0.3, 0.5);
    auto& box = boxOf (node);
    const auto bounds = box.getBounds();
    const auto name = box.getName();

    // The returned pointer keeps the processor alive after the graph has let go of it.
    auto removed = processor->removeNode (node->nodeID);
    ASSERT_NE (removed, nullptr);

    // Before the rebuild: refresh, menu and gesture change nothing.
    box.refreshFromNode();
    EXPECT_EQ (box.getBounds(), bounds);
    EXPECT_EQ (box.getName(), name);
    const int nodesBefore = processor->getNumNodes();
    // Duplicating a node that is no longer in the graph adds nothing.
    box.handleNodeMenuResult (Box::duplicateItem);
    EXPECT_EQ (processor->getNumNodes(), nodesBefore);

    // The rebuild deletes the box; the processor (kept alive here, as a render
    // sequence would) can still change its bypass from another thread.
    panel->rebuildNodeComponents();
    EXPECT_EQ (panel->getComponentForNode (node->nodeID), nullptr);

    auto* parameter = removed->getProcessor()->getBypassParameter();
    ASSERT_NE (parameter, nullptr);
    // The bypass change comes from another thread after the box is gone. Pumping messages
    // afterwards delivers anything that change posted; this part has no expectation beyond running
    // through.
    std::thread ([parameter] { parameter->setValueNotifyingHost (1.0f); }).join();
    testing_support::pumpMessages (20);
}

//==============================================================================
TEST_F (NodeBox, DuplicateCopiesTheNodeAtAnOffset)
{
    struct Case { double x, y; double copyX, copyY; };
    // Each copy lands at 1.05 times the original coordinates: 0.5 becomes 0.525, 0.98 becomes
    // 1.029 and 0.2 becomes 0.21.
    const Case cases[] = { { 0.5, 0.5, 0.525, 0.525 }, { 0.98, 0.2, 1.029, 0.21 } };

    for (auto& c : cases)
    {
        auto node = add ("SendIt", c.x, c.y);
        // Setting channel 10 (9 / 127) lets the check below show that the copy takes over the
        // parameter state.
        node->getProcessor()->getParameters()[1]->setValueNotifyingHost (9.0f / 127.0f);
        graph().setChangedFlag (false);

        boxOf (node).handleNodeMenuResult (Box::duplicateItem);

        // The copy is appended as the last node.
        auto copy = processor->getNode (processor->getNumNodes() - 1);
        ASSERT_NE (copy, node);
        EXPECT_EQ (copy->getProcessor()->getName(), "SendIt");
        EXPECT_NE (copy->nodeID, node->nodeID);
        EXPECT_NEAR ((double) copy->properties["x"], c.copyX, 1.0e-9);
        EXPECT_NEAR ((double) copy->properties["y"], c.copyY, 1.0e-9);
        EXPECT_FLOAT_EQ (copy->getProcessor()->getParameters()[1]->getValue(), 9.0f / 127.0f);
        EXPECT_TRUE (graph().hasChangedSinceSaved());

        // The copy's box appears only once pending changes are delivered.
        deliverChanges();
        EXPECT_NE (panel->getComponentForNode (copy->nodeID), nullptr);
    }
}

TEST_F (NodeBox, DeleteClearsOnlyTheMappingsOfItsNode)
{
    auto first = add ("MidSide", 0.2, 0.5);
    auto doomed = add ("SendIt", 0.5, 0.5);
    auto last = add ("Crossover", 0.8, 0.5);

    auto dryWetOf = [] (const AudioProcessorGraph::Node::Ptr& node) { return node->getProcessor()->getParameters().size() + 1; };
    processor->setParameterMapping (0, positionOf (*processor, first), dryWetOf (first), false);
    processor->setParameterMapping (1, positionOf (*processor, doomed), 2, false);
    // Slots 1 and 2 both point at the node being deleted, while slots 0 and 3 point at its
    // neighbours.
    processor->setParameterMapping (2, positionOf (*processor, doomed), dryWetOf (doomed), false);
    processor->setParameterMapping (3, positionOf (*processor, last), 1, false);

    boxOf (doomed).handleNodeMenuResult (Box::deleteItem);
    EXPECT_EQ (processor->getNodeForId (doomed->nodeID), nullptr);
    deliverChanges();
    EXPECT_EQ (panel->getComponentForNode (doomed->nodeID), nullptr);

    EXPECT_EQ (processor->getParameterMapping (1).nodeIndex.load(), 0);
    EXPECT_EQ (processor->getParameterMapping (2).nodeIndex.load(), 0);

    EXPECT_EQ (processor->getParameterMapping (0).nodeIndex.load(), positionOf (*processor, first));
    EXPECT_EQ (processor->getParameterMapping (0).parameterIndex.load(), dryWetOf (first));
    // positionOf is evaluated after the delete, so last's mapping must have followed last down one
    // place in the node list.
    EXPECT_EQ (processor->getParameterMapping (3).nodeIndex.load(), positionOf (*processor, last));
    EXPECT_EQ (processor->getParameterMapping (3).parameterIndex.load(), 1);
}

TEST_F (NodeBox, NodeMenuOffersBusConfigurationOnlyForHostedPlugins)
{
    const auto mverb = vstType (mverbPath);
    ASSERT_TRUE (mverb.name.isNotEmpty());

    const std::vector<int> common { 1, 7, 2, 3, -1, 10, 11, 12, -1 };
    auto withIo = common;
    // Only a hosted plug-in's menu gets item 20 after the common items and separators.
    withIo.push_back (20);

    struct Case { AudioProcessorGraph::Node::Ptr node; bool offersIo; };
    const Case cases[] = {
        { nodeNamed ("Audio Input"), false },
        { nodeNamed ("MIDI Output"), false },
        { add ("MidSide"), false },
        { add ("VolumeKnob"), false },
        { add (mverb), true },
    };

    for (auto& c : cases)
    {
        auto& box = boxOf (c.node);
        box.buildNodeMenu();
        EXPECT_EQ (menuIds (*box.nodeMenu), c.offersIo ? withIo : common) << c.node->getProcessor()->getName();
    }
}

TEST_F (NodeBox, DisconnectRemovesEveryConnectionOfTheNode)
{
    auto node = add ("MidSide");
    ASSERT_TRUE (connect (nodeNamed ("Audio Input")->nodeID, 0, node->nodeID, 0));
    ASSERT_TRUE (connect (node->nodeID, 1, nodeNamed ("Audio Output")->nodeID, 1));
    ASSERT_TRUE (connect (nodeNamed ("Audio Input")->nodeID, 0, nodeNamed ("Audio Output")->nodeID, 0));

    boxOf (node).handleNodeMenuResult (Box::disconnectItem);
    // The direct Input-to-Output connection does not involve the node, so it is the only one left.
    EXPECT_EQ (processor->getConnections().size(), 1u);
}

TEST_F (NodeBox, DoubleClickOpensTheNodesWindowOnce)
{
    auto node = add ("MidSide");
    auto& box = boxOf (node);
    const juce::Point<float> press (40.0f, 30.0f);

    for (int i = 0; i < 2; ++i)
    {
        box.mouseDown (mouseEvent (box, press, juce::ModifierKeys::leftButtonModifier, press, 2));
        box.mouseUp (mouseEvent (box, press, {}, press, 2));
    }

    // Two double-clicks still leave exactly one window for the node.
    ASSERT_EQ (pluginWindows (graph()).size(), 1);
    EXPECT_EQ (pluginWindows (graph())[0]->node.get(), node.get());

    // A single click opens nothing more.
    box.mouseDown (mouseEvent (box, press, juce::ModifierKeys::leftButtonModifier, press, 1));
    box.mouseUp (mouseEvent (box, press, {}, press, 1));
    EXPECT_EQ (pluginWindows (graph()).size(), 1);
}
