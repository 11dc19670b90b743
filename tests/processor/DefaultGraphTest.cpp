// The graph a new processor starts with.
#include "tests/processor/ProcessorTestHelpers.h"
#include "editor/PluginWindow.h"

#include <memory>
#include <thread>

using namespace processor_tests;

namespace
{
struct ExpectedNode { juce::uint32 id; const char* name; double x, y; };

std::vector<ExpectedNode> expectedDefaultNodes()
{
    if (isSynthBuild())
        return { { 1, "Audio Output", 0.5, 0.9 }, { 2, "MIDI Input", 0.1, 0.1 }, { 3, "MIDI Output", 0.1, 0.8 } };

    return { { 1, "Audio Input", 0.5, 0.1 }, { 2, "Audio Output", 0.5, 0.9 },
             { 3, "MIDI Input", 0.1, 0.1 }, { 4, "MIDI Output", 0.1, 0.8 } };
}

void expectDefaultGraph (QuillarborFilter& processor)
{
    const auto expected = expectedDefaultNodes();
    ASSERT_EQ ((size_t) processor.getNumNodes(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        auto node = processor.getNode ((int) i);
        EXPECT_EQ (node->nodeID.uid, expected[i].id);
        EXPECT_EQ (node->getProcessor()->getName(), expected[i].name);
        EXPECT_EQ ((double) node->properties["x"], expected[i].x);
        EXPECT_EQ ((double) node->properties["y"], expected[i].y);
        EXPECT_EQ ((int) node->properties["row"], -1);
        EXPECT_EQ ((int) node->properties["column"], -1);
        EXPECT_TRUE ((bool) node->properties["Internal"]);
        EXPECT_FALSE (node->isBypassed());
    }

    EXPECT_TRUE (processor.getConnections().empty());
    auto& document = processor.getFilterGraph();
    EXPECT_TRUE (pluginWindows (document).isEmpty());
    EXPECT_EQ (document.getFile(), juce::File());
    EXPECT_FALSE (document.hasChangedSinceSaved());
}
}

TEST (DefaultGraph, NewProcessorHasTheBuildsIoNodes)
{
    auto processor = makeProcessor();
    expectDefaultGraph (*processor);

    // Pending change messages of the construction do not mark the document changed.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_FALSE (processor->getFilterGraph().hasChangedSinceSaved());
}

TEST (DefaultGraph, ResetReplacesEditsAndStartsIdsAgain)
{
    auto processor = makeProcessor();
    auto& document = processor->getFilterGraph();

    auto extra = document.addFilterSync (internalDescription ("MIDI Input"), { 0.3, 0.3 });
    ASSERT_NE (extra, nullptr);
    document.setFile (testing_support::homeDirectory().getChildFile ("Old.quillarbor"));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    ASSERT_TRUE (document.hasChangedSinceSaved());

    document.resetToDefaultGraph();
    expectDefaultGraph (*processor);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_FALSE (document.hasChangedSinceSaved());

    // The document listens to the graph again after the reset.
    processor->removeNode (AudioProcessorGraph::NodeID (1));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_TRUE (document.hasChangedSinceSaved());
}

TEST (DefaultGraph, ProcessorBuiltAndDeletedOnAHostThread)
{
    // On Linux the VST 2 wrapper stops the library's own message thread and
    // makes the calling host thread the message thread for each entry call
    // (creation, editor, idle), so a processor is built and deleted on
    // whichever host thread calls, while no other thread dispatches messages.
    settingsStore.setStorageParameters (settingsStoreOptions());
    size_t numNodes = 0;
    bool changedAfterConstruction = true;
    auto* messageManager = juce::MessageManager::getInstance();

    std::thread host ([&]
    {
        messageManager->setCurrentThreadAsMessageThread();
        auto processor = std::make_unique<QuillarborFilter>();
        numNodes = (size_t) processor->getNumNodes();
        changedAfterConstruction = processor->getFilterGraph().hasChangedSinceSaved();
        processor.reset();
    });

    host.join();
    messageManager->setCurrentThreadAsMessageThread();
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (numNodes, expectedDefaultNodes().size());
    EXPECT_FALSE (changedAfterConstruction);
    EXPECT_EQ (instanceCount, 0);
}
