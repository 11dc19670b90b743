// Adding with Ctrl held: made at once and wired in between the nearest nodes above and below.
#include "tests/panel/PanelTestHelpers.h"
#include "hosting/NonModalAlertWindow.h"

using namespace panel_tests;

namespace
{
// A connection among the test's nodes, e.g. "A1>N1" or "Am>Bm" (m: MIDI).
using Links = std::vector<std::string>;

// One row of the parameterised table: the letters in its fields and links name the nodes the test
// places, and name also becomes the test's name suffix.
struct CtrlCase
{
    const char* name;
    const char* above;        // node above the point ('A'); "StereoMidi" is a stereo plug-in with MIDI in and out
    const char* below;        // node below it ('B')
    const char* added;        // internal type added with Ctrl ('N')
    int gapAbove;             // pixels from A's bottom edge down to the point
    int gapBelow;             // pixels from the point down to B's top edge (negative: B lies above the point)
    Links before, after;
    const char* nearer = nullptr;   // a node without audio placed between A and the point ('X')
};

// Lets gtest print a failing parameter by its case name.
std::ostream& operator<< (std::ostream& os, const CtrlCase& c) { return os << c.name; }

class CtrlAdd : public PanelTest, public ::testing::WithParamInterface<CtrlCase>
{
protected:
    // Clearing the processor leaves the graph empty, so only the nodes a case places exist;
    // AFailedCreationIsReportedAndWiresNothing counts on exactly two nodes after placing A and B.
    void SetUp() override
    {
        PanelTest::SetUp();
        processor->clear();
        panel->rebuildNodeComponents();
    }

    // Adds the node, measures its box, then moves it so its centre lies at centreY(height) pixels
    // of a 600-pixel-high panel. For example, with gapAbove 40 the centre is 300 - 40 - h/2, so
    // the box's bottom edge sits 40 pixels above point.
    AudioProcessorGraph::Node::Ptr place (const juce::String& type, std::function<int (int height)> centreY)
    {
        auto node = type == "StereoMidi" ? addProcessor (stereoWithMidi(), 0.5, 0.5) : add (type, 0.5, 0.5);
        const int height = boxOf (node).getHeight();
        graph().setRelativePosition (node->nodeID, 0.5, centreY (height) / 600.0);
        // Rebuilt so the panel's boxes follow the new position before the next node is measured or
        // the add runs.
        panel->rebuildNodeComponents();
        return node;
    }

    // Letter to node; the letters are the ones used in the Links strings.
    std::map<char, AudioProcessorGraph::Node::Ptr> nodes;

    // A node missing from the map shows up as '?' in links(), so an unexpected wire fails the
    // comparison visibly.
    char letterOf (NodeID id) const
    {
        for (auto& [letter, node] : nodes)
            if (node != nullptr && node->nodeID == id)
                return letter;
        return '?';
    }

    // Renders every connection as source letter, channel, '>', destination letter, channel, with
    // the MIDI channel as 'm'; sorted, so the comparison ignores the graph's order.
    Links links() const
    {
        Links result;
        for (auto& c : processor->getConnections())
        {
            auto end = [] (int channel) { return channel == midi ? std::string ("m") : std::to_string (channel); };
            result.push_back (std::string (1, letterOf (c.source.nodeID)) + end (c.source.channelIndex) + ">"
                              + std::string (1, letterOf (c.destination.nodeID)) + end (c.destination.channelIndex));
        }
        std::sort (result.begin(), result.end());
        return result;
    }

    // Reads fixed positions, so the text must be exactly five characters, for example "Am>Bm".
    void link (const std::string& text)
    {
        auto channel = [] (char c) { return c == 'm' ? midi : c - '0'; };
        ASSERT_TRUE (connect (nodes[text[0]]->nodeID, channel (text[1]), nodes[text[3]]->nodeID, channel (text[4]))) << text;
    }
};

// Every add happens here; the test expects this spot to map to the relative position (0.5, 0.5).
const juce::Point<int> point (400, 300);
}

TEST_P (CtrlAdd, WiresTheNewNodeInBetween)
{
    const auto& c = GetParam();

    // A's bottom edge lies gapAbove pixels above point and B's top edge gapBelow pixels below it;
    // with gapBelow -200, B's top is at 100, so nothing lies below.
    nodes['A'] = place (c.above, [&] (int h) { return point.y - c.gapAbove - h / 2; });
    nodes['B'] = place (c.below, [&] (int h) { return point.y + c.gapBelow + h / 2; });

    // X's bottom edge is 11 pixels above point, nearer than A when gapAbove is larger (100 in its
    // case).
    if (c.nearer != nullptr)
        nodes['X'] = place (c.nearer, [&] (int h) { return point.y - 11 - h / 2; });

    for (auto& text : c.before)
        link (text);

    const int nodesBefore = processor->getNumNodes();
    // The panel reads the held modifiers at the time of the add, so Ctrl is set just before the
    // call.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    panel->addPluginAtPosition (internalDescription (c.added), point);

    // Made at once, at the point.
    ASSERT_EQ (processor->getNumNodes(), nodesBefore + 1);
    // The new node is expected at the end of the node list.
    nodes['N'] = processor->getNode (nodesBefore);
    EXPECT_EQ (nodes['N']->getProcessor()->getName(), c.added);
    EXPECT_EQ (graph().getRelativePosition (nodes['N']->nodeID), juce::Point<double> (0.5, 0.5));

    // The table's after lists are in any order; sorting matches links().
    auto expected = c.after;
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (links(), expected);
}

// In StereoAboveMonoBelow, both of A's channels fed mono B; after the add, they feed N, and only
// N0 reaches B.
INSTANTIATE_TEST_SUITE_P (Table, CtrlAdd, ::testing::Values (
    CtrlCase { "StereoAboveMonoBelow", "MidSide", "SignalInverter", "MidSide", 40, 40,
               { "A0>B0", "A1>B0" }, { "A0>N0", "A1>N1", "N0>B0" } },
    CtrlCase { "TenPixelsIsNotAbove", "MidSide", "MidSide", "MidSide", 10, 40,
               { "A0>B0" }, { "A0>B0" } },
    CtrlCase { "ElevenPixelsIsAbove", "MidSide", "MidSide", "MidSide", 11, 40,
               { "A0>B0", "A1>B1" }, { "A0>N0", "A1>N1", "N0>B0", "N1>B1" } },
    CtrlCase { "TenPixelsIsNotBelow", "MidSide", "MidSide", "MidSide", 40, 10,
               { "A0>B0" }, { "A0>B0" } },
    CtrlCase { "OnlyANodeAbove", "MidSide", "MidSide", "MidSide", 40, -200,
               { "A0>B0" }, { "A0>B0" } },
    CtrlCase { "NewNodeWithoutAudioReplacesNothing", "MidSide", "MidSide", "MIDIChannelFilter", 40, 40,
               { "A0>B0", "A1>B1" }, { "A0>B0", "A1>B1" } },
    CtrlCase { "NodeWithoutAudioIsNoNeighbour", "MidSide", "MidSide", "MidSide", 100, 40,
               { "A0>B0" }, { "A0>N0", "A1>N1", "N0>B0", "N1>B1" }, "MIDIChannelFilter" },
    CtrlCase { "MidiConnectionsStay", "StereoMidi", "StereoMidi", "MidSide", 40, 40,
               { "A0>B0", "A1>B1", "Am>Bm" }, { "A0>N0", "A1>N1", "N0>B0", "N1>B1", "Am>Bm" } },
    CtrlCase { "OnlyReplacedChannelsGo", "MidSide", "MidSide", "Multiplier", 40, 40,
               { "A0>B0", "A1>B1" }, { "A0>N0", "A1>N1", "N0>B0", "A1>B1" } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Without Ctrl, the node appears only after the message loop runs, so the count is unchanged right
// after the call and the test pumps until the panel shows one more box.
TEST_F (CtrlAdd, WithoutCtrlTheAddIsAsynchronousAndUnwired)
{
    nodes['A'] = place ("MidSide", [] (int h) { return point.y - 40 - h / 2; });
    nodes['B'] = place ("MidSide", [] (int h) { return point.y + 40 + h / 2; });
    link ("A0>B0");

    const int nodesBefore = processor->getNumNodes();
    panel->addPluginAtPosition (internalDescription ("MidSide"), point);
    EXPECT_EQ (processor->getNumNodes(), nodesBefore);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel->nodeComponents.size() == nodesBefore + 1; }));
    nodes['N'] = processor->getNode (nodesBefore);
    EXPECT_EQ (links(), Links { "A0>B0" });
}

TEST_F (CtrlAdd, AFailedCreationIsReportedAndWiresNothing)
{
    nodes['A'] = place ("MidSide", [] (int h) { return point.y - 40 - h / 2; });
    nodes['B'] = place ("MidSide", [] (int h) { return point.y + 40 + h / 2; });
    link ("A0>B0");

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    panel->addPluginAtPosition (internalDescription ("NoSuchType"), point);

    EXPECT_EQ (processor->getNumNodes(), 2);
    EXPECT_EQ (links(), Links { "A0>B0" });

    // The failure boxes are checked only where windows can open; two are expected, compared in
    // sorted order.
    if (testing_support::windowsCanOpen())
    {
        ASSERT_TRUE (testing_support::pumpUntil ([] { return openAlertWindows().size() == 2; }, 20000));
        juce::StringArray titles;
        for (auto* alert : openAlertWindows())
            titles.add (alert->getName());
        titles.sort (false);
        EXPECT_EQ (titles, juce::StringArray ({ "Couldn't create plugin", "Failure." }));
    }
}

// The panel's message boxes are not modal (inside a host a modal component
// holds up the editor's deletion) and go at once with the panel.
TEST_F (CtrlAdd, MessageBoxesAreNotModalAndGoWithThePanel)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    // An instrument added without Ctrl brings up the "Warning" box.
    auto instrument = internalDescription ("VolumeKnob");
    instrument.isInstrument = true;

    struct Case
    {
        const char* title;
        int modifiers;
        juce::PluginDescription description;
    };

    const Case cases[] { { "Warning", 0, instrument },
                         { "Failure.", juce::ModifierKeys::ctrlModifier, internalDescription ("NoSuchType") } };

    auto boxNamed = [] (const juce::String& title) -> juce::AlertWindow*
    {
        for (auto* alert : openAlertWindows())
            if (alert->getName() == title)
                return alert;
        return nullptr;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        // Each case owns its own panel, so destroying it while its box is open is what is tested.
        auto owner = std::make_unique<GraphEditorPanel> (graph());
        owner->setBounds (0, 0, 800, 600);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (c.modifiers);
        owner->addPluginAtPosition (c.description, point);
        // Reset so the next case and later tests do not see Ctrl held.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

        ASSERT_TRUE (testing_support::pumpUntil ([&] { return boxNamed (c.title) != nullptr; }, 20000));
        auto* box = dynamic_cast<NonModalAlertWindow*> (boxNamed (c.title));
        ASSERT_NE (box, nullptr);
        EXPECT_FALSE (box->isCurrentlyModal());

        owner.reset();
        // Checked with no pumping: the box must go in the same step as the panel.
        EXPECT_EQ (boxNamed (c.title), nullptr);
        closeAlertWindows();
    }
}
