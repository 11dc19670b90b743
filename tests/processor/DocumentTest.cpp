// The graph document: adding plug-ins, positions, windows, title, failures.
#include "tests/processor/ProcessorTestHelpers.h"
#include "editor/PluginWindow.h"


using namespace processor_tests;

namespace
{
// A VST plug-in that must be installed on the system; the hosted-plugin check stops with a message
// when it is missing.
const char* const zamCompPath = "/usr/lib/vst/ZamComp-vst.so";

using testing_support::closeAlertWindows;
using testing_support::openAlertWindows;

// One "uid:name" entry per node in graph order, used to compare the graph before and after a
// failed insertion.
juce::StringArray nodeSummary (const QuillarborFilter& processor)
{
    juce::StringArray summary;
    for (auto* node : processor.getNodes())
        summary.add (juce::String (node->nodeID.uid) + ":" + node->getProcessor()->getName());
    return summary;
}

// Scans the file with the VST format and returns its first type, or an empty description when the
// scan finds none; the caller tests this through the empty name.
juce::PluginDescription zamCompDescription()
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, zamCompPath);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

class Document : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        // Setting the play head creates the processor's tempo play head, which inserted plug-ins
        // are expected to receive.
        processor->setPlayHead (&host);
        // Lets the messages posted during construction be handled before a test clears or reads
        // the changed flag.
        testing_support::pumpMessages (20);
    }

    void TearDown() override
    {
        // Alert windows are closed before the processor goes, so none stay open for the next test.
        closeAlertWindows();
        processor.reset();
    }

    FilterGraph& document() { return processor->getFilterGraph(); }
    // The first free node id after the default nodes: the instrument build has three default nodes
    // and the effect build has four.
    juce::uint32 nextId() const { return isSynthBuild() ? 4u : 5u; }

    // Declared before the processor, so it is destroyed after it and outlives the processor's use
    // of it.
    HostPlayHead host;
    std::unique_ptr<QuillarborFilter> processor;
};
}

TEST_F (Document, InsertedPluginsGetTheDocumentsNodeProperties)
{
    ASSERT_FALSE (document().hasChangedSinceSaved());

    auto internalNode = document().addFilterSync (internalDescription ("MIDI Input"), { 0.25, 0.75 });
    ASSERT_NE (internalNode, nullptr);
    EXPECT_EQ (internalNode->nodeID.uid, nextId());
    EXPECT_EQ ((double) internalNode->properties["x"], 0.25);
    EXPECT_EQ ((double) internalNode->properties["y"], 0.75);
    EXPECT_EQ ((int) internalNode->properties["row"], -1);
    EXPECT_EQ ((int) internalNode->properties["column"], -1);
    EXPECT_TRUE ((bool) internalNode->properties["Internal"]);
    EXPECT_FALSE (internalNode->isBypassed());
    EXPECT_EQ (internalNode->getProcessor()->getPlayHead(), processor->getTempoPlayHead());
    // Adding a node marks the document changed at once.
    EXPECT_TRUE (document().hasChangedSinceSaved());

    // The creation point is stored as given.
    auto outside = document().insertCreatedFilter (std::make_unique<MidiRecorder>(), {}, { -0.5, 2.0 });
    ASSERT_NE (outside, nullptr);
    // Node ids are handed out one after another.
    EXPECT_EQ (outside->nodeID.uid, nextId() + 1);
    EXPECT_EQ ((double) outside->properties["x"], -0.5);
    EXPECT_EQ ((double) outside->properties["y"], 2.0);
    EXPECT_FALSE ((bool) outside->properties["Internal"]);

    const auto description = zamCompDescription();
    ASSERT_FALSE (description.name.isEmpty()) << "zam-plugins is not installed";
    auto hosted = document().addFilterSync (description, { 0.5, 0.5 });
    ASSERT_NE (hosted, nullptr);
    EXPECT_FALSE ((bool) hosted->properties["Internal"]);
    EXPECT_EQ (hosted->getProcessor()->getPlayHead(), processor->getTempoPlayHead());
    // The hosted plug-in was created with at least one output channel.
    EXPECT_EQ (hosted->getProcessor()->getTotalNumOutputChannels() > 0, true);
}

TEST_F (Document, RelativePositionsAreClampedAndDoNotMarkTheDocument)
{
    document().setChangedFlag (false);
    const AudioProcessorGraph::NodeID first (1);

    // Clamped to 0..1: -0.2 becomes 0 and 1.7 becomes 1.
    document().setRelativePosition (first, -0.2, 1.7);
    EXPECT_EQ (document().getRelativePosition (first), juce::Point<double> (0.0, 1.0));
    document().setRelativePosition (first, 0.3, 0.6);
    EXPECT_EQ (document().getRelativePosition (first), juce::Point<double> (0.3, 0.6));

    const AudioProcessorGraph::NodeID missing (99);
    document().setRelativePosition (missing, 0.5, 0.5);
    // Setting an unknown node does nothing, and reading it gives the point (0, 0).
    EXPECT_EQ (document().getRelativePosition (missing), juce::Point<double>());

    EXPECT_TRUE (testing_support::deliverPendingMessages());
    // Even after pending messages are delivered, the position changes leave the flag clear.
    EXPECT_FALSE (document().hasChangedSinceSaved());
}

TEST_F (Document, FailedCreationShowsTheErrorAndLeavesTheGraphAsItWas)
{
    const auto before = nodeSummary (*processor);
    document().setChangedFlag (false);

    juce::PluginDescription unknownFormat;
    unknownFormat.name = "Mystery";
    unknownFormat.pluginFormatName = "NoSuchFormat";

    juce::PluginDescription missingFile;
    missingFile.name = "Missing";
    missingFile.pluginFormatName = "VST";
    missingFile.fileOrIdentifier = "/nonexistent/Missing-vst.so";

    // An empty expectedError means only that some message follows the prefix.
    struct Case { const char* what; std::function<AudioProcessorGraph::Node::Ptr()> add; juce::String expectedError; };
    const Case cases[] = {
        { "no instance",    [&] { return document().insertCreatedFilter (nullptr, "Something broke", { 0.5, 0.5 }); }, "Something broke" },
        { "unknown format", [&] { document().addFilter (unknownFormat, { 0.5, 0.5 }); return AudioProcessorGraph::Node::Ptr(); }, {} },
        { "missing file",   [&] { return document().addFilterSync (missingFile, { 0.5, 0.5 }); }, {} },
        { "bad internal",   [&] { return document().addFilterSync (internalDescription ("audio input"), { 0.5, 0.5 }); }, "Invalid internal plugin name" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.add(), nullptr);
        // Alerts can open asynchronously, so the loop is pumped until one is open.
        ASSERT_TRUE (testing_support::pumpUntil ([] { return ! openAlertWindows().empty(); }));

        auto* alert = openAlertWindows().front();
        EXPECT_EQ (alert->getName(), "Couldn't create plugin");
        // The alert isn't modal, so showing it doesn't block the calling thread.
        EXPECT_FALSE (alert->isCurrentlyModal());
        // The part of the alert text after the fixed prefix is the creation error.
        const auto message = alert->getDescription().fromFirstOccurrenceOf ("Couldn't create plugin. ", false, false);
        EXPECT_FALSE (message.isEmpty());
        if (c.expectedError.isNotEmpty())
        {
            EXPECT_EQ (message, c.expectedError);
        }

        closeAlertWindows();
        // The failed insertion added no node and changed no id or name.
        EXPECT_EQ (nodeSummary (*processor), before);
        EXPECT_FALSE (document().hasChangedSinceSaved());
    }
}

TEST_F (Document, WindowsOfRemovedNodesCloseOnTheChangeMessage)
{
    auto kept = document().addFilterSync (internalDescription ("MIDI Input"), { 0.2, 0.2 });
    auto removed = document().addFilterSync (internalDescription ("MIDI Output"), { 0.4, 0.4 });
    ASSERT_NE (kept, nullptr);
    ASSERT_NE (removed, nullptr);

    // One window for each node; both must exist before a node is removed.
    ASSERT_NE (pluginWindows (document()).findOrCreate (kept, 1), nullptr);
    ASSERT_NE (pluginWindows (document()).findOrCreate (removed, 1), nullptr);
    ASSERT_EQ (pluginWindows (document()).size(), 2);
    // Lets the window-creation messages be handled before the flag is cleared.
    testing_support::pumpMessages (50);
    document().setChangedFlag (false);

    processor->removeNode (removed->nodeID);
    // Drops the test's own reference so that only the graph decided the node's lifetime.
    removed = nullptr;

    // The window closes only when the change message is delivered, so the loop is pumped until one
    // window is left.
    EXPECT_TRUE (testing_support::pumpUntil ([this] { return pluginWindows (document()).size() == 1; }));
    EXPECT_EQ (pluginWindows (document()).size(), 1);
    // Removing a node marks the document changed.
    EXPECT_TRUE (document().hasChangedSinceSaved());
}

TEST_F (Document, TitleNamesTheExistingFile)
{
    EXPECT_EQ (document().getDocumentTitle(), "Unnamed");

    const auto file = testing_support::homeDirectory().getChildFile ("Drums.quillarbor");
    ASSERT_TRUE (file.replaceWithText ("<AllData/>"));
    document().setFile (file);
    // The title is the file name without its extension while the file exists.
    EXPECT_EQ (document().getDocumentTitle(), "Drums");

    ASSERT_TRUE (file.deleteFile());
    // The title checks that the file exists each time, so deleting it brings back "Unnamed".
    EXPECT_EQ (document().getDocumentTitle(), "Unnamed");
}

TEST_F (Document, ChangeReportsUnderTheProcessorsNameLeaveTheDocumentAlone)
{
    auto hosted = document().insertCreatedFilter (std::make_unique<MidiRecorder>(), {}, { 0.5, 0.5 });
    ASSERT_NE (hosted, nullptr);
    testing_support::pumpMessages (50);
    document().setChangedFlag (false);

    hosted->getProcessor()->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    processor->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    // Neither the hosted plug-in's program change nor the processor's parameter-info change marks
    // the document, even after the messages are delivered.
    EXPECT_FALSE (document().hasChangedSinceSaved());

    // A report that names another processor marks it.
    document().audioProcessorChanged (hosted->getProcessor(), juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    // This direct call marks the document at once, with no message pass.
    EXPECT_TRUE (document().hasChangedSinceSaved());
}

TEST (DocumentLifetime, LateCreationCallbackFindsNoDocument)
{
    auto processor = makeProcessor();
    testing_support::pumpMessages (20);

    juce::PluginDescription unknownFormat;
    unknownFormat.name = "Mystery";
    unknownFormat.pluginFormatName = "NoSuchFormat";
    // Asynchronous creation for an unknown format; its failure is reported later through the
    // message loop.
    processor->getFilterGraph().addFilter (unknownFormat, { 0.5, 0.5 });
    // The processor and its document are gone before that report arrives.
    processor.reset();

    testing_support::pumpMessages (200);
    EXPECT_TRUE (openAlertWindows().empty()) << "the failure of a creation for a closed document is dropped";
}
