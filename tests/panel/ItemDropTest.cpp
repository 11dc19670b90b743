// Plug-in list rows dropped on the panel.
#include "hosting/PluginDragDescription.h"
#include "tests/panel/PanelTestHelpers.h"

using namespace panel_tests;

namespace
{
// The drag payload of a plug-in list row, made by the list tab's own writer.
juce::var rowPayload (const juce::PluginDescription& description)
{
    // The memory block inside the returned var is what the form test below inspects: a
    // four-character header at the start and a zero as its last byte.
    return PluginDragDescription::create (description);
}

class ItemDrop : public PanelTest
{
protected:
    void drop (const juce::var& payload, juce::Point<int> where)
    {
        // The source component exists only for the length of the itemDropped call.
        juce::Component source;
        panel->itemDropped (juce::DragAndDropTarget::SourceDetails (payload, &source, where));
    }
};
}

TEST_F (ItemDrop, TheRowPayloadHasTheListsForm)
{
    const auto payload = rowPayload (internalDescription ("MidSide"));
    auto* block = payload.getBinaryData();
    ASSERT_NE (block, nullptr);
    // Only the first four bytes are decoded, so the rest of the header and the text after it do
    // not affect this check.
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block->getData()), 4), "VC2!");
    EXPECT_EQ (static_cast<const char*> (block->getData())[block->getSize() - 1], 0);
    // With a null source and an empty point, the panel's interest can rest on the payload alone.
    EXPECT_TRUE (panel->isInterestedInDragSource ({ payload, nullptr, {} }));
}

TEST_F (ItemDrop, ADroppedRowIsAddedAtTheDropPoint)
{
    const auto mverb = vstType (mverbPath);
    ASSERT_TRUE (mverb.name.startsWith ("MVerb"));

    struct Case { juce::PluginDescription row; juce::Point<int> where; juce::Point<double> position; };
    // The panel is 800 by 600, so a drop at (200, 450) gives 200 / 800 = 0.25 and 450 / 600 =
    // 0.75, and (-50, 900) clamps to (0, 1).
    const Case cases[] = {
        { internalDescription ("MidSide"), { 200, 450 }, { 0.25, 0.75 } },
        { internalDescription ("MidSide"), { -50, 900 }, { 0.0, 1.0 } },      // positions stay inside the panel
        { mverb, { 600, 150 }, { 0.75, 0.25 } },                        // a hosted plug-in's row as the list has it
    };

    for (auto& c : cases)
    {
        const int before = processor->getNumNodes();
        drop (rowPayload (c.row), c.where);

        // Without Ctrl the creation is asynchronous.
        EXPECT_EQ (processor->getNumNodes(), before);
        // Counting boxes, not nodes, also waits for the panel to show the new node; the new node
        // is then the last in the node list.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel->nodeComponents.size() == before + 1; }, 10000)) << c.row.name;
        auto node = processor->getNode (before);
        auto* created = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());
        ASSERT_NE (created, nullptr);
        EXPECT_EQ (created->getPluginDescription().name, c.row.name);
        EXPECT_EQ (created->getPluginDescription().pluginFormatName, c.row.pluginFormatName);
        EXPECT_EQ (graph().getRelativePosition (node->nodeID), c.position) << c.row.name;
    }
}

TEST_F (ItemDrop, WithCtrlTheRowIsWiredInLikeACtrlAdd)
{
    processor->clear();
    auto upper = add ("MidSide", 0.5, 0.2);    // box 90..150
    // A 60-pixel box centred at 0.2 * 600 = 120 spans 90..150, and one at 0.8 * 600 = 480 spans
    // 450..510, so the drop at y = 300 lands between the two boxes.
    auto lower = add ("MidSide", 0.5, 0.8);    // box 450..510
    ASSERT_TRUE (connect (upper->nodeID, 0, lower->nodeID, 0));

    // Sets JUCE's static modifier state, which reports Ctrl as held during the drop.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    drop (rowPayload (internalDescription ("SignalInverter")), { 400, 300 });

    // Unlike a plain drop, the node is counted here with no message pumping, so the Ctrl path
    // creates it during itemDropped.
    ASSERT_EQ (processor->getNumNodes(), 3);
    auto added = processor->getNode (2);
    EXPECT_TRUE (processor->isConnected ({ { upper->nodeID, 0 }, { added->nodeID, 0 } }));
    EXPECT_TRUE (processor->isConnected ({ { added->nodeID, 0 }, { lower->nodeID, 0 } }));
    EXPECT_FALSE (processor->isConnected ({ { upper->nodeID, 0 }, { lower->nodeID, 0 } }));
}

TEST_F (ItemDrop, DropsWithoutAUsableRowAddNothing)
{
    auto cutShort = rowPayload (internalDescription ("MidSide"));
    // This keeps the eight header bytes and only the first twelve characters of the text.
    cutShort.getBinaryData()->setSize (8 + 12);   // "<PLUGIN name"

    auto invalidText = rowPayload (internalDescription ("MidSide"));
    // Byte 12 lies in the text after the eight-byte header, and 0xff never occurs in valid UTF-8.
    static_cast<unsigned char*> (invalidText.getBinaryData()->getData())[12] = 0xff;

    struct Case { const char* name; juce::var payload; bool reportsFailure; };
    const Case cases[] = {
        { "no memory block", juce::var ("MidSide"), false },
        { "empty memory block", juce::var (juce::MemoryBlock()), true },
        { "cut short", cutShort, true },
        { "invalid UTF-8", invalidText, true },
    };

    for (auto& c : cases)
    {
        const int before = processor->getNumNodes();
        drop (c.payload, { 100, 100 });
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (processor->getNumNodes(), before) << c.name;

        // An unreadable row reaches the creation as an empty description, which reports its failure.
        if (testing_support::windowsCanOpen())
        {
            EXPECT_EQ (openAlertWindows().size(), c.reportsFailure ? 1u : 0u) << c.name;
            for (auto* alert : openAlertWindows())
                EXPECT_EQ (alert->getName(), "Couldn't create plugin") << c.name;
            // Closing the alerts lets the next case count from zero.
            closeAlertWindows();
        }
    }
}
