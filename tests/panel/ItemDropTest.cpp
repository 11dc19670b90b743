// Plug-in list rows dropped on the panel.
#include "tests/panel/PanelTestHelpers.h"

using namespace panel_tests;

namespace
{
// The drag payload of a plug-in list row: the description's "PLUGIN" element in
// the library's binary XML form ("VC2!", length, one-line XML, NUL), in a memory block.
juce::var rowPayload (const juce::PluginDescription& description)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*description.createXml(), block);
    return juce::var (block);
}

class ItemDrop : public PanelTest
{
protected:
    void drop (const juce::var& payload, juce::Point<int> where)
    {
        juce::Component source;
        panel->itemDropped (juce::DragAndDropTarget::SourceDetails (payload, &source, where));
    }
};
}

TEST_F (ItemDrop, TheRowPayloadHasTheListsForm)
{
    const auto payload = rowPayload (internalType ("MidSide"));
    auto* block = payload.getBinaryData();
    ASSERT_NE (block, nullptr);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block->getData()), 4), "VC2!");
    EXPECT_EQ (static_cast<const char*> (block->getData())[block->getSize() - 1], 0);
    EXPECT_TRUE (panel->isInterestedInDragSource ({ payload, nullptr, {} }));
}

TEST_F (ItemDrop, ADroppedRowIsAddedAtTheDropPoint)
{
    struct Case { juce::Point<int> where; juce::Point<double> position; };
    const Case cases[] = {
        { { 200, 450 }, { 0.25, 0.75 } },
        { { -50, 900 }, { 0.0, 1.0 } },      // positions stay inside the panel
    };

    for (auto& c : cases)
    {
        const int before = processor->getNumNodes();
        drop (rowPayload (internalType ("MidSide")), c.where);

        // Without Ctrl the creation is asynchronous.
        EXPECT_EQ (processor->getNumNodes(), before);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel->nodeComponents.size() == before + 1; }));
        auto node = processor->getNode (before);
        EXPECT_EQ (node->getProcessor()->getName(), "MidSide");
        EXPECT_EQ (graph().getRelativePosition (node->nodeID), c.position);
    }
}

TEST_F (ItemDrop, WithCtrlTheRowIsWiredInLikeACtrlAdd)
{
    processor->clear();
    auto upper = add ("MidSide", 0.5, 0.2);    // box 90..150
    auto lower = add ("MidSide", 0.5, 0.8);    // box 450..510
    ASSERT_TRUE (connect (upper->nodeID, 0, lower->nodeID, 0));

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    drop (rowPayload (internalType ("SignalInverter")), { 400, 300 });

    ASSERT_EQ (processor->getNumNodes(), 3);
    auto added = processor->getNode (2);
    EXPECT_TRUE (processor->isConnected ({ { upper->nodeID, 0 }, { added->nodeID, 0 } }));
    EXPECT_TRUE (processor->isConnected ({ { added->nodeID, 0 }, { lower->nodeID, 0 } }));
    EXPECT_FALSE (processor->isConnected ({ { upper->nodeID, 0 }, { lower->nodeID, 0 } }));
}

TEST_F (ItemDrop, DropsWithoutAUsableRowAddNothing)
{
    auto cutShort = rowPayload (internalType ("MidSide"));
    cutShort.getBinaryData()->setSize (8 + 12);   // "<PLUGIN name"

    auto invalidText = rowPayload (internalType ("MidSide"));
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
        testing_support::pumpMessages (50);
        EXPECT_EQ (processor->getNumNodes(), before) << c.name;

        // An unreadable row reaches the creation as an empty description, which reports its failure.
        if (testing_support::windowsCanOpen())
        {
            EXPECT_EQ (openAlertWindows().size(), c.reportsFailure ? 1u : 0u) << c.name;
            for (auto* alert : openAlertWindows())
                EXPECT_EQ (alert->getName(), "Couldn't create plugin") << c.name;
            closeAlertWindows();
        }
    }
}
