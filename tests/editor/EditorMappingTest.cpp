// The host-parameter mapping choosers and the refresh after graph and
// processor changes, driving the processor's real mappings.
#include "tests/editor/EditorTestSupport.h"

using namespace editor_tests;

namespace
{
struct Mapping { int node; int parameter; };

Mapping mappingOf (QuillarborFilter& p, int slot)
{
    const auto m = p.getParameterMapping (slot);
    return { m.nodeIndex.load(), m.parameterIndex.load() };
}

bool operator== (Mapping a, Mapping b) { return a.node == b.node && a.parameter == b.parameter; }

std::ostream& operator<< (std::ostream& os, Mapping m) { return os << "(node " << m.node << ", parameter " << m.parameter << ")"; }

// Chooses an item as the user does: the box tells its listener asynchronously.
void choose (juce::ComboBox& box, int id)
{
    box.setSelectedId (id, juce::sendNotificationAsync);
    settle();
}

juce::String hostParameterName (QuillarborFilter& p, int slot)
{
    return p.getParameters()[slot]->getName (200);
}

class MappingChoosers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tone = rig.add (pluginWithParameters ("Tone", { "Gain", "Pan" }));
        echo = rig.add (pluginWithParameters ("Echo", { "Time", "Feedback", "Mix" }));
        ASSERT_TRUE (tone != nullptr && echo != nullptr);
        editor = &rig.openEditor();
        settle();
    }

    int nodeBoxIdOf (const AudioProcessorGraph::Node::Ptr& node) { return rig.positionOf (node) + 1; }

    Rig rig;
    AudioProcessorGraph::Node::Ptr tone, echo;
    QuillarborEditorComponent* editor = nullptr;
};
} // namespace

TEST_F (MappingChoosers, SlotNodeParameterAndClearingDriveRealMappings)
{
    auto& p = *rig.processor;

    // An unmapped slot: no node, and not even "---" in the parameter box.
    choose (editor->mapping.hostParameterBox, 3);
    EXPECT_EQ (editor->mapping.mappedNodeBox.getSelectedId(), 1);
    EXPECT_EQ (editor->mapping.mappedParameterBox.getNumItems(), 0);
    EXPECT_EQ (mappingOf (p, 2), (Mapping { 0, 0 }));

    // A node: its parameters and "Dry/Wet"; the slot takes the node with its previous parameter (none).
    choose (editor->mapping.mappedNodeBox, nodeBoxIdOf (tone));
    EXPECT_EQ (itemTexts (editor->mapping.mappedParameterBox), (juce::StringArray { "---", "Gain", "Pan", "Dry/Wet" }));
    EXPECT_EQ (itemIds (editor->mapping.mappedParameterBox), (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (tone), 0 }));

    // A parameter.
    choose (editor->mapping.mappedParameterBox, 3);
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (tone), 2 }));
    EXPECT_TRUE (hostParameterName (p, 2).startsWith ("Pan")) << hostParameterName (p, 2);

    // Another node keeps the parameter number.
    choose (editor->mapping.mappedNodeBox, nodeBoxIdOf (echo));
    EXPECT_EQ (editor->mapping.mappedParameterBox.getSelectedId(), 3);
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (echo), 2 }));
    EXPECT_TRUE (hostParameterName (p, 2).startsWith ("Feedback")) << hostParameterName (p, 2);

    // "Dry/Wet" is the parameter after the last.
    choose (editor->mapping.mappedParameterBox, 5);
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (echo), 4 }));
    EXPECT_TRUE (hostParameterName (p, 2).startsWith ("Dry/Wet")) << hostParameterName (p, 2);

    // "---" in the node box changes nothing; "---" in the parameter box keeps the node without a parameter.
    choose (editor->mapping.mappedNodeBox, 1);
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (echo), 4 }));
    choose (editor->mapping.mappedNodeBox, nodeBoxIdOf (echo));
    choose (editor->mapping.mappedParameterBox, 1);
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (echo), 0 }));

    // Back on slot 1 (unmapped) and again on slot 3: the choosers show each slot's mapping.
    choose (editor->mapping.hostParameterBox, 1);
    EXPECT_EQ (editor->mapping.mappedNodeBox.getSelectedId(), 1);
    EXPECT_EQ (editor->mapping.mappedParameterBox.getNumItems(), 0);
    EXPECT_EQ (mappingOf (p, 0), (Mapping { 0, 0 }));

    p.setParameterMapping (2, rig.positionOf (tone), 1, false);
    choose (editor->mapping.hostParameterBox, 3);
    EXPECT_EQ (editor->mapping.mappedNodeBox.getSelectedId(), nodeBoxIdOf (tone));
    EXPECT_EQ (editor->mapping.mappedParameterBox.getSelectedId(), 2);
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (tone), 1 }));
}

TEST_F (MappingChoosers, NodeBoxListsOnlyPluginNodesUnderTheirPositions)
{
    juce::StringArray expected { "---" };
    std::vector<int> ids { 1 };

    for (int k = 1; k <= rig.processor->getNumNodes(); ++k)
    {
        const auto name = rig.processor->getNode (k - 1)->getProcessor()->getName();
        if (name == "Tone" || name == "Echo")
        {
            expected.add (juce::String (k) + ": " + name);
            ids.push_back (k + 1);
        }
    }

    EXPECT_EQ (itemTexts (editor->mapping.mappedNodeBox), expected);
    EXPECT_EQ (itemIds (editor->mapping.mappedNodeBox), ids);
}

TEST_F (MappingChoosers, RemovingANodeKeepsEveryOtherMappingOnItsNode)
{
    auto& p = *rig.processor;
    auto third = rig.add (pluginWithParameters ("Third", { "A", "B" }));
    settle();

    p.setParameterMapping (0, rig.positionOf (tone), 1, false);
    p.setParameterMapping (1, rig.positionOf (echo), 3, false);
    p.setParameterMapping (2, rig.positionOf (third), 2, false);
    choose (editor->mapping.hostParameterBox, 3);
    ASSERT_EQ (editor->mapping.mappedNodeBox.getSelectedId(), nodeBoxIdOf (third));

    // As the node box's "Delete" does: the processor drops the node's mappings, then the node goes.
    p.clearMappingsForNode (tone->nodeID);
    p.removeNode (tone->nodeID);
    settle();
    settle();

    EXPECT_EQ (mappingOf (p, 0), (Mapping { 0, 0 }));
    EXPECT_EQ (mappingOf (p, 1), (Mapping { rig.positionOf (echo), 3 }));
    EXPECT_EQ (mappingOf (p, 2), (Mapping { rig.positionOf (third), 2 }));
    EXPECT_TRUE (hostParameterName (p, 1).startsWith ("Mix")) << hostParameterName (p, 1);
    EXPECT_TRUE (hostParameterName (p, 2).startsWith ("B")) << hostParameterName (p, 2);

    // The choosers follow: the node box lists the new positions and shows slot 3's node.
    EXPECT_EQ (editor->mapping.mappedNodeBox.getSelectedId(), nodeBoxIdOf (third));
    EXPECT_EQ (editor->mapping.mappedNodeBox.getText(), juce::String (rig.positionOf (third)) + ": Third");
    EXPECT_EQ (editor->mapping.mappedParameterBox.getSelectedId(), 3);
    EXPECT_FALSE (itemTexts (editor->mapping.mappedNodeBox).joinIntoString ("|").contains ("Tone"));
    EXPECT_EQ (editor->mapping.mappedNodeBox.getItemText (editor->mapping.mappedNodeBox.indexOfItemId (rig.positionOf (echo) + 1)),
               juce::String (rig.positionOf (echo)) + ": Echo");
}

TEST_F (MappingChoosers, AChoiceForANodeThatLeftMapsNothing)
{
    auto& p = *rig.processor;
    choose (editor->mapping.hostParameterBox, 2);
    const int echoId = nodeBoxIdOf (echo);

    // The user picks a node; before the parameter box's notice arrives, the
    // node leaves the graph and another node takes its place.
    editor->mapping.mappedNodeBox.setSelectedId (echoId, juce::sendNotificationSync);
    p.removeNode (echo->nodeID);
    auto late = rig.add (pluginWithParameters ("Late", { "X" }));
    ASSERT_EQ (rig.positionOf (late) + 1, echoId);
    settle();

    EXPECT_NE (mappingOf (p, 1).node, rig.positionOf (late));
}

//==============================================================================
TEST (EditorRefresh, FollowsGraphAndProcessorChanges)
{
    Rig rig;
    auto& editor = rig.openEditor();
    settle();

    // A node added to the graph shows up in the node box.
    auto tone = rig.add (pluginWithParameters ("Tone", { "Gain" }));
    settle();
    EXPECT_EQ (editor.mapping.mappedNodeBox.getItemText (editor.mapping.mappedNodeBox.getNumItems() - 1),
               juce::String (rig.positionOf (tone)) + ": Tone");

    // Processor settings changed elsewhere (a preset, the A/B swap) show after its change message.
    auto& p = *rig.processor;
    p.setRealtimeOversampling (8);
    p.setOfflineOversampling (32);
    p.setNextRealtimeFirFilter (true);
    p.applyFixedLatency (true, 300);
    p.sendChangeMessage();
    settle();

    EXPECT_EQ (editor.oversampling.realtimeOversamplingBox.getSelectedId(), 8);
    EXPECT_EQ (editor.oversampling.offlineOversamplingBox.getSelectedId(), 32);
    EXPECT_EQ (editor.oversampling.realtimeFilterButton.getButtonText(), "FIR");
    EXPECT_EQ (editor.oversampling.offlineFilterButton.getButtonText(), "IIR");
    EXPECT_EQ (editor.latencyAndTempo.latencyLabel.getText(), "300");
    EXPECT_TRUE (editor.latencyAndTempo.pdcButton.getToggleState());
    EXPECT_EQ (editor.latencyAndTempo.pdcButton.getButtonText(), "Set custom PDC");   // the refresh never changes the text

    p.applyFixedLatency (false, 0);
    p.sendChangeMessage();
    settle();
    EXPECT_EQ (editor.latencyAndTempo.latencyLabel.getText(), juce::String (p.getLatencySamples()));
    EXPECT_FALSE (editor.latencyAndTempo.pdcButton.getToggleState());

    // A mapping made elsewhere (learn, a loaded state) shows for the selected slot.
    p.setParameterMapping (0, rig.positionOf (tone), 1, false);
    p.sendChangeMessage();
    settle();
    EXPECT_EQ (editor.mapping.mappedNodeBox.getSelectedId(), rig.positionOf (tone) + 1);
    EXPECT_EQ (editor.mapping.mappedParameterBox.getSelectedId(), 2);

    // The document's own change messages leave the controls alone.
    editor.oversampling.realtimeOversamplingBox.setSelectedId (1, juce::dontSendNotification);
    p.getFilterGraph().sendChangeMessage();
    settle();
    EXPECT_EQ (editor.oversampling.realtimeOversamplingBox.getSelectedId(), 1);
}

TEST (EditorRefresh, LatencyLabelFollowsTheGraphsLatency)
{
    Rig rig;
    auto& p = *rig.processor;
    p.prepareToPlay (44100.0, 256);
    auto& editor = rig.openEditor();
    settle();

    auto spec = FakePluginSpec::named ("Laggy");
    spec.latencySamples = 123;
    auto laggy = rig.add (spec);

    {
        const juce::ScopedLock sl (p.connectionLock);
        for (auto* node : p.getNodes())
            if (node->getProcessor()->getName() == "Audio Output" || node->getProcessor()->getName() == "Audio Input")
                for (int ch = 0; ch < 2; ++ch)
                {
                    if (node->getProcessor()->getName() == "Audio Input")
                        p.addConnection ({ { node->nodeID, ch }, { laggy->nodeID, ch } });
                    else
                        p.addConnection ({ { laggy->nodeID, ch }, { node->nodeID, ch } });
                }
    }

    // The rebuild reports the new latency after the change message; the label catches up.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return p.getLatencySamples() == 123 && editor.latencyAndTempo.latencyLabel.getText() == "123"; }, 20000))
        << p.getLatencySamples() << " " << editor.latencyAndTempo.latencyLabel.getText();

    p.releaseResources();
}

// The host hears of a latency change from the editor only when there was one:
// the library's wrapper writes the effect's initial delay on the telling
// thread, so an unchanged latency told from the message thread raced a host
// thread's resume.
TEST (EditorRefresh, TellsTheHostOfTheLatencyOnlyWhenItChanged)
{
    struct Told : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                latencies.push_back (processor->getLatencySamples());
            if (details.parameterInfoChanged && details.programChanged)
                ++displays;
        }

        std::vector<int> latencies;
        int displays = 0;
    };

    Rig rig;
    auto& p = *rig.processor;
    auto& editor = rig.openEditor();
    settle();

    Told told;
    p.addListener (&told);

    // A restore's change message and a slot chosen: names and program again, the same latency not.
    p.sendChangeMessage();
    settle();
    choose (editor.mapping.hostParameterBox, 2);
    EXPECT_EQ (told.displays, 2);
    EXPECT_EQ (told.latencies, std::vector<int>()) << "the latency did not change";

    // A changed latency is told by the processor, and once more by the next refresh.
    p.applyFixedLatency (true, 300);
    p.sendChangeMessage();
    settle();
    p.sendChangeMessage();
    settle();
    EXPECT_EQ (told.displays, 4);
    EXPECT_EQ (told.latencies, std::vector<int> ({ 300, 300 }));

    p.removeListener (&told);
}

//==============================================================================
TEST (LearnMode, MapsATouchedParameterAndTheChoosersShowIt)
{
    Rig rig;
    auto tone = rig.add (pluginWithParameters ("Tone", { "Gain", "Pan" }));
    auto& editor = rig.openEditor();
    settle();

    editor.mapping.learnButton.triggerClick();
    settle();
    ASSERT_TRUE (rig.processor->isLearnMode());

    // The user moves "Pan" in the plug-in's own window.
    tone->getProcessor()->getParameters()[1]->setValueNotifyingHost (0.75f);
    settle();

    const auto learned = rig.processor->getParameterMapping (0);
    EXPECT_EQ (learned.nodeIndex.load(), rig.positionOf (tone));
    EXPECT_EQ (learned.parameterIndex.load(), 2);
    EXPECT_EQ (editor.mapping.mappedNodeBox.getSelectedId(), rig.positionOf (tone) + 1);
    EXPECT_EQ (editor.mapping.mappedParameterBox.getSelectedId(), 3);

    // Learning off: touching another parameter maps nothing more.
    editor.mapping.learnButton.triggerClick();
    settle();
    EXPECT_FALSE (rig.processor->isLearnMode());
    tone->getProcessor()->getParameters()[0]->setValueNotifyingHost (0.25f);
    settle();
    EXPECT_EQ (rig.processor->getParameterMapping (1).nodeIndex.load(), 0);
}

TEST_F (MappingChoosers, ShowingASlotNeverChangesItsMapping)
{
    auto& p = *rig.processor;

    // Parameter numbers the node's list has no item for (a plug-in that lost parameters).
    p.setParameterMapping (4, rig.positionOf (tone), 9, false);
    p.setParameterMapping (5, rig.positionOf (echo), 0, false);

    for (int id : { 5, 6, 1, 5, 6 })
        choose (editor->mapping.hostParameterBox, id);

    EXPECT_EQ (mappingOf (p, 4), (Mapping { rig.positionOf (tone), 9 }));
    EXPECT_EQ (mappingOf (p, 5), (Mapping { rig.positionOf (echo), 0 }));

    // A newly chosen node without that parameter: mapped without one (-1).
    choose (editor->mapping.hostParameterBox, 5);
    choose (editor->mapping.mappedNodeBox, nodeBoxIdOf (echo));
    EXPECT_EQ (mappingOf (p, 4), (Mapping { rig.positionOf (echo), -1 }));
}
