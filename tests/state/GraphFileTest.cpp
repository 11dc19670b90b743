// Graph files: bytes on disk, loading, errors and the recent-file list.
#include "tests/state/StateTestSupport.h"
#include "processor/MappedAudioParameterFloat.h"
#include "support/FileSizeLimit.h"

using namespace state_tests;

namespace
{
// Every call with the same name gives the same path under the test home directory, so cases that
// reuse a name such as Latency.quillarbor overwrite one file rather than adding new ones.
juce::File fileNamed (const juce::String& name)
{
    return testing_support::homeDirectory().getChildFile (name);
}

// Cuts from "<AllData" up to and including the first '>' after it; for a header followed by
// <AllData a="1" b="2"><FILTERGRAPH/> it returns <AllData a="1" b="2">.
juce::String allDataStartTag (const juce::String& text)
{
    const int start = text.indexOf ("<AllData");
    return text.substring (start, text.indexOfChar (start, '>') + 1);
}

juce::StringArray attributeNamesInText (const juce::String& startTag)
{
    // Attribute names in the order they appear in the text.
    juce::StringArray names;
    // CR LF pairs become spaces first so attributes wrapped onto their own lines still split
    // apart, and the quote character keeps a quoted value that holds spaces in one token. For
    // <AllData CR LF a="1" b="x y"> the tokens with '=' give a and b; the bare "<AllData" token
    // and empty tokens from runs of spaces carry no '=' and are dropped.
    auto tokens = juce::StringArray::fromTokens (startTag.replace ("\r\n", " "), " ", "\"");
    for (auto& token : tokens)
        if (token.contains ("="))
            names.add (token.upToFirstOccurrenceOf ("=", false, false));
    return names;
}

juce::File writeText (const juce::String& name, const juce::String& text)
{
    auto file = fileNamed (name);
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value; a failed write is still recorded against the test.
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

juce::String graphFileText (const juce::String& attributes, const juce::String& graph = "<FILTERGRAPH/>")
{
    // Builds a minimal graph file with LF line ends and no wrapping, unlike what saveDocument
    // writes, so loading is tested on hand-written text. With empty attributes the tag reads
    // "<AllData >", and an empty graph leaves AllData with no child element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AllData " + attributes + ">" + graph + "</AllData>\n";
}
} // namespace

TEST (GraphFile, SavedBytesFollowTheFileFormat)
{
    auto p = makeProcessor();
    p->getFilterGraph().addFilterSync (testDescription ("gain", 7), { 0.5, 0.5 });
    // Slot 0 and slot 99 are the first and last slots the file carries; slot 100 lies past them
    // and must not add an attribute to the expected list below.
    p->setParameterMapping (0, 2, 1, false);
    p->setParameterMapping (99, 3, 4, false);
    p->setParameterMapping (100, 1, 1, false);

    const auto file = fileNamed ("Saved.quillarbor");
    ASSERT_TRUE (p->getFilterGraph().saveDocument (file).wasOk());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();

    // The XML header is followed by an empty line, both ended with CR LF, before the root tag.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<AllData")) << text.substring (0, 80);
    EXPECT_TRUE (text.contains ("\r\n"));
    // Removing every CR LF pair must leave no lone LF, and on the next check no lone CR, so no
    // line uses a different ending.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends with CR LF";
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\r'));

    // Five settings come first in this order, then one pair per slot for slots 0 to 99,
    // interleaved as mappednode0, mappedparam0, mappednode1 and so on: 205 names in all.
    juce::StringArray expected { "fixedlatency", "fixedlatencysamples", "realtimeOversampling", "offlineOversampling", "bpmratio" };
    for (int n = 0; n < 100; ++n)
    {
        expected.add ("mappednode" + juce::String (n));
        expected.add ("mappedparam" + juce::String (n));
    }
    EXPECT_EQ (attributeNamesInText (allDataStartTag (text)), expected);

    // The parse reads through the wrapped lines and CR LF endings; the root must hold exactly one
    // child, the graph.
    auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "FILTERGRAPH");
    EXPECT_EQ (xml->getStringAttribute ("mappednode99"), "3");
    EXPECT_EQ (xml->getStringAttribute ("mappedparam99"), "4");
    // A ratio left at its default is written with a decimal point, as "1.0".
    EXPECT_EQ (xml->getStringAttribute ("bpmratio"), "1.0");

    // Lines are wrapped: attributes of the long start tag go onto their own lines.
    EXPECT_GT (allDataStartTag (text).length(), 1000);
    // In the split text index 0 is the header and index 1 the empty line, so index 2 is the first
    // line of the AllData tag; a tag over 1000 characters whose first line stays under 200 is
    // spread over several lines.
    EXPECT_LT (juce::StringArray::fromLines (text)[2].length(), 200);
}

TEST (GraphFile, FixedLatencyIsWrittenAsTheTableSays)
{
    struct Case { bool on; int samples; const char* flag; const char* samplesText; };
    // On with zero samples writes flag 0 and samples 0, while off writes samples -1 whatever count
    // was given, 300 included; only on with a positive count writes flag 1. The flag alone
    // therefore can't tell on-at-zero from off, the samples value can.
    const Case cases[] = { { true, 0, "0", "0" }, { false, 0, "0", "-1" }, { false, 300, "0", "-1" }, { true, 256, "1", "256" } };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        p->applyFixedLatency (c.on, c.samples);
        // Every case overwrites the same file, so each parse reads only the current case's save.
        const auto file = fileNamed ("Latency.quillarbor");
        ASSERT_TRUE (p->getFilterGraph().saveDocument (file).wasOk());
        auto xml = juce::XmlDocument::parse (file);
        EXPECT_EQ (xml->getStringAttribute ("fixedlatency"), c.flag);
        EXPECT_EQ (xml->getStringAttribute ("fixedlatencysamples"), c.samplesText);
    }
}

TEST (GraphFile, SaveAndLoadRestoreGraphAndSettings)
{
    auto source = makeProcessor();
    auto gain = source->getFilterGraph().addFilterSync (testDescription ("gain", 7), { 0.3, 0.6 });
    // A payload, program 1, bypass and a connection gain of 0.25 are details the graph comparison
    // after loading must find again.
    testPluginOf (gain.get())->payload = "saved";
    testPluginOf (gain.get())->setCurrentProgram (1);
    gain->setBypassed (true);
    const auto output = nodeNamed (*source, "Audio Output")->nodeID;
    source->addConnection ({ { gain->nodeID, 0 }, { output, 0 }, 0.25f });
    source->setRealtimeOversampling (4);
    source->setOfflineOversampling (16);
    source->applyTempoRatio (0.5f);
    // Slot n maps to node n % 5 and parameter n % 3, e.g. slot 7 to node 2 and parameter 1, so
    // neighbouring slots differ and a shifted reading shows up.
    for (int n = 0; n < 100; ++n)
        source->setParameterMapping (n, n % 5, n % 3, false);
    // Slot 150 is past the hundred slots the file carries, so this mapping is not saved.
    source->setParameterMapping (150, 2, 2, false);

    const auto file = fileNamed ("RoundTrip.quillarbor");
    ASSERT_TRUE (source->getFilterGraph().saveDocument (file).wasOk());

    auto target = makeProcessor();
    // A different mapping for slot 150 before the load shows whether loading leaves slots outside
    // the file untouched.
    target->setParameterMapping (150, 4, 4, false);
    ASSERT_TRUE (target->getFilterGraph().loadDocument (file).wasOk());

    EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
    EXPECT_EQ (target->getRealtimeOversampling(), 4);
    EXPECT_EQ (target->getOfflineOversampling(), 16);
    // One ratio in the file reaches the play head, the current ratio and program 0's stored ratio.
    EXPECT_FLOAT_EQ (target->getPlayHeadTempoRatio(), 0.5f);
    EXPECT_FLOAT_EQ (target->getTempoRatio(), 0.5f);
    EXPECT_FLOAT_EQ (target->getProgramTempoRatio (0), 0.5f);

    for (int n = 0; n < 100; ++n)
    {
        EXPECT_EQ (target->getStoredMapping (n).nodeIndex, n % 5);
        EXPECT_EQ (target->getStoredMapping (n).parameterIndex, n % 3);
    }

    // Slots beyond the file's hundred keep their mapping, also once the graph's
    // change message has gone round, and name the node now at their position.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (target->getStoredMapping (150).nodeIndex, 4);
    EXPECT_EQ (target->getStoredMapping (150).parameterIndex, 4);
    // The expected name uses the node at list index 3 for stored node index 4, with its uid and
    // processor name; getName(100) allows up to 100 characters so the whole name is compared.
    auto* atFour = target->getNode (3).get();
    const auto dryWet = "Dry/Wet (" + juce::String (atFour->nodeID.uid) + ": " + atFour->getProcessor()->getName() + ")";
    EXPECT_EQ (target->getHostParameter (150)->getName (100), dryWet);
    // The processor's own state carries slot 150, unlike the graph file, which stops at slot 99.
    EXPECT_EQ (stateXmlOf (*target)->getIntAttribute ("mappednode150"), 4);
}

// Every fixed-latency setting a file can carry comes back as it was saved.
TEST (GraphFile, FixedLatencyRoundTrips)
{
    struct Case { bool on; int samples; };
    const Case cases[] = { { true, 0 }, { true, 256 }, { false, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.on ? "on at " : "off at ") + juce::String (c.samples));
        auto source = makeProcessor();
        source->applyFixedLatency (c.on, c.samples);
        const auto file = fileNamed ("Latency.quillarbor");
        ASSERT_TRUE (source->getFilterGraph().saveDocument (file).wasOk());

        auto target = makeProcessor();
        // The target starts with the opposite switch and 64 samples, so a load that ignored the
        // attributes would fail the check.
        target->applyFixedLatency (! c.on, 64);
        ASSERT_TRUE (target->getFilterGraph().loadDocument (file).wasOk());
        EXPECT_EQ (target->getFixedLatency().on, c.on);

        // Samples are checked only when on, since an off setting is written with samples -1 and
        // carries no count to restore.
        if (c.on)
        {
            EXPECT_EQ (target->getFixedLatency().samples, c.samples);
            EXPECT_EQ (target->getLatencySamples(), c.samples);
        }
    }
}

TEST (GraphFile, MissingAndLegacyAttributesTakeTheirDefaults)
{
    struct Case { const char* attributes; int realtime; float ratio; };
    // A legacy oversampling attribute alone becomes the realtime factor; beside
    // realtimeOversampling it loses, 4 against 2 giving 2; nothing present gives factor 1 and
    // ratio 1.0; bpmratio alone sets the ratio.
    const Case cases[] = {
        { "oversampling=\"4\"", 4, 1.0f },
        { "oversampling=\"4\" realtimeOversampling=\"2\"", 2, 1.0f },
        { "", 1, 1.0f },
        { "bpmratio=\"2.5\"", 1, 2.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        auto p = makeProcessor();
        // Factor 8 and ratio 3.0 beforehand show that missing attributes reset to defaults rather
        // than keep the current values.
        p->setRealtimeOversampling (8);
        p->applyTempoRatio (3.0f);
        const auto file = writeText ("Legacy.quillarbor", graphFileText (c.attributes));
        ASSERT_TRUE (p->getFilterGraph().loadDocument (file).wasOk());
        EXPECT_EQ (p->getRealtimeOversampling(), c.realtime);
        // No case writes an offline factor, so each load resets it to 1.
        EXPECT_EQ (p->getOfflineOversampling(), 1);
        EXPECT_FLOAT_EQ (p->getTempoRatio(), c.ratio);
    }
}

TEST (GraphFile, InvalidFilesAreRefusedAndChangeNothing)
{
    // Unparseable text, an empty file, a FILTERGRAPH root with no AllData around it, an AllData
    // root without a graph element and an unclosed root all must give the same message.
    const std::pair<const char*, juce::String> files[] = {
        { "not xml", "this is not xml at all" },
        { "empty", "" },
        { "wrong root", "<?xml version=\"1.0\"?>\n<FILTERGRAPH><FILTER uid=\"1\"/></FILTERGRAPH>" },
        { "no graph element", graphFileText ("realtimeOversampling=\"4\"", "") },
        { "unterminated", "<AllData realtimeOversampling=\"4\"><FILTERGRAPH>" },
    };

    for (auto& [name, text] : files)
    {
        SCOPED_TRACE (name);
        auto p = makeProcessor();
        p->getFilterGraph().addFilterSync (testDescription ("keep", 1), { 0.5, 0.5 });
        p->setRealtimeOversampling (2);
        // The snapshot is taken after a node is added and the factor changed, so a failed load
        // that reset either would differ from it.
        const auto before = comparableState (*p);

        const auto result = p->getFilterGraph().loadDocument (writeText ("Bad.quillarbor", text));
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), "not a valid xml document");
        EXPECT_EQ (comparableState (*p), before);
    }

    auto p = makeProcessor();
    // A file that does not exist gives the same message as one that does not parse.
    EXPECT_EQ (p->getFilterGraph().loadDocument (fileNamed ("DoesNotExist.quillarbor")).getErrorMessage(), "not a valid xml document");

    // The root tag is compared without regard to case.
    EXPECT_TRUE (p->getFilterGraph().loadDocument (writeText ("Lower.quillarbor", "<alldata><FILTERGRAPH/></alldata>")).wasOk());
    // An empty graph in the file leaves no nodes at all, so the load replaces the whole graph, the
    // nodes the new processor started with included.
    EXPECT_EQ (p->getNumNodes(), 0);
}

TEST (GraphFile, UnwritableFileFails)
{
    auto p = makeProcessor();
    // A path under /proc whose folders do not exist can't be created, so the write fails with the
    // fixed message.
    const auto result = p->getFilterGraph().saveDocument (juce::File ("/proc/no/such/folder/File.quillarbor"));
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Couldn't write to the file");
}

// A save that cannot write the whole file (a full disk) fails and leaves the
// old file as it was, with no temporary file beside it.
TEST (GraphFile, ASaveCutShortKeepsTheOldFile)
{
    auto p = makeProcessor();
    const auto folder = fileNamed ("CutShort");
    // A folder of its own lets the file count below show whether anything besides the graph file
    // was left.
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Graph.quillarbor");
    ASSERT_TRUE (p->getFilterGraph().saveDocument (file).wasOk());

    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));

    // Four more filters make the next save larger than the first one, which the final size check
    // confirms.
    for (int i = 0; i < 4; ++i)
        ASSERT_NE (p->getFilterGraph().addFilterSync (testDescription ("gain", 7), { 0.1 * i, 0.5 }), nullptr);

    juce::Result result = juce::Result::ok();

    {
        // With a first save of N bytes the limit allows N + 16, which the bigger save runs past;
        // the braces lift the limit before the checks and the final unlimited save.
        testing_support::FileSizeLimit limit ((rlim_t) before.getSize() + 16);
        result = p->getFilterGraph().saveDocument (file);
    }

    EXPECT_TRUE (result.failed());
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    // The old bytes are unchanged and the folder holds only the one file.
    EXPECT_TRUE (after == before);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // Without the limit the same save goes through.
    ASSERT_TRUE (p->getFilterGraph().saveDocument (file).wasOk());
    EXPECT_GT (file.getSize(), (juce::int64) before.getSize());
}

TEST (GraphFile, FixedLatencyIsAppliedAndSurvivesTheRebuild)
{
    struct Case { const char* attributes; bool on; int samples; };
    // -20 samples with the flag set gives on at 0; flag 0 with samples -1 is off; flag 0 with
    // samples 0 is on at 0, matching how on-at-zero is written.
    const Case cases[] = {
        { "fixedlatency=\"1\" fixedlatencysamples=\"300\"", true, 300 },
        { "fixedlatency=\"1\" fixedlatencysamples=\"300\" realtimeOversampling=\"4\"", true, 300 },
        { "fixedlatency=\"1\" fixedlatencysamples=\"-20\"", true, 0 },
        { "fixedlatency=\"0\" fixedlatencysamples=\"-1\"", false, 0 },
        { "fixedlatency=\"0\" fixedlatencysamples=\"0\"", true, 0 },   // switched on at 0 samples
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        auto p = makeProcessor();
        // Preparing first means the load posts a rebuild, which the message delivery below runs.
        p->prepareToPlay (44100.0, 512);
        // A fresh processor's default graph goes into the file, so the load keeps the usual I/O
        // nodes.
        const auto graph = textOf (*p->getFilterGraph().exportGraphXml());
        ASSERT_TRUE (p->getFilterGraph().loadDocument (writeText ("Fixed.quillarbor", graphFileText (c.attributes, graph))).wasOk());

        EXPECT_EQ (p->getFixedLatency().on, c.on);
        EXPECT_EQ (p->getFixedLatency().samples, c.samples);

        // Let the rebuild that the load posted run.
        EXPECT_TRUE (testing_support::deliverPendingMessages());

        // When off, the reported latency comes from oversampling alone.
        if (c.on)
            EXPECT_EQ (p->getLatencySamples(), c.samples);
        else
            EXPECT_EQ (p->getLatencySamples(), p->getOversamplingLatency());

        // Another factor prepares again: the fixed value still stands.
        p->setRealtimeOversampling (2);
        // Changing the factor prepares again; the fixed value must still override oversampling
        // latency afterwards.
        EXPECT_TRUE (testing_support::deliverPendingMessages());

        if (c.on)
        {
            EXPECT_EQ (p->getLatencySamples(), c.samples);
        }

        // Each case releases what its prepareToPlay set up before the next processor is made.
        p->releaseResources();
    }
}

TEST (GraphFile, MissingFixedLatencyKeepsTheCurrentSetting)
{
    auto p = makeProcessor();
    p->applyFixedLatency (true, 64);
    // A file without fixed-latency attributes keeps on at 64, unlike the factor and ratio, which
    // reset when missing.
    ASSERT_TRUE (p->getFilterGraph().loadDocument (writeText ("NoLatency.quillarbor", graphFileText (""))).wasOk());
    EXPECT_TRUE (p->getFixedLatency().on);
    EXPECT_EQ (p->getFixedLatency().samples, 64);
}

TEST (GraphFile, RecentFileListKeepsTenNewestWithoutRepeats)
{
    auto p = makeProcessor();
    auto& document = p->getFilterGraph();
    EXPECT_EQ (document.getLastDocumentOpened(), juce::File());

    // Twelve files are opened in turn, Graph0 first and Graph11 last.
    for (int i = 0; i < 12; ++i)
        document.setLastDocumentOpened (fileNamed ("Graph" + juce::String (i) + ".quillarbor"));

    // The list is stored as one setting with one path per line, newest first.
    auto stored = juce::StringArray::fromLines (settingsStore.getUserSettings()->getValue ("recentFilterGraphFiles"));
    EXPECT_EQ (stored.size(), 10);
    EXPECT_EQ (stored[0], fileNamed ("Graph11.quillarbor").getFullPathName());
    // Ten entries run from Graph11 down to Graph2; Graph0 and Graph1 have dropped off the end.
    EXPECT_EQ (stored[9], fileNamed ("Graph2.quillarbor").getFullPathName());
    EXPECT_EQ (document.getLastDocumentOpened(), fileNamed ("Graph11.quillarbor"));

    // Graph5 is already listed; opening it again moves it to the front instead of adding a second
    // entry, so the size stays 10.
    document.setLastDocumentOpened (fileNamed ("Graph5.quillarbor"));
    stored = juce::StringArray::fromLines (settingsStore.getUserSettings()->getValue ("recentFilterGraphFiles"));
    EXPECT_EQ (stored.size(), 10);
    EXPECT_EQ (stored[0], fileNamed ("Graph5.quillarbor").getFullPathName());
    // Searching from index 1 finds no second copy of Graph5.
    EXPECT_EQ (stored.indexOf (fileNamed ("Graph5.quillarbor").getFullPathName(), false, 1), -1);
    EXPECT_EQ (document.getLastDocumentOpened(), fileNamed ("Graph5.quillarbor"));
}

TEST (GraphFile, LoadFromRecordsTheFileAndClearsTheChangedFlag)
{
    auto source = makeProcessor();
    source->getFilterGraph().addFilterSync (testDescription ("gain", 7), { 0.5, 0.5 });
    const auto file = fileNamed ("Drums.quillarbor");
    ASSERT_TRUE (source->getFilterGraph().saveDocument (file).wasOk());

    auto p = makeProcessor();
    auto& document = p->getFilterGraph();
    // loadFrom records the file as the document's file and as last opened, and clears the changed
    // flag.
    ASSERT_TRUE (document.loadFrom (file, false).wasOk());
    EXPECT_FALSE (document.hasChangedSinceSaved());
    EXPECT_EQ (document.getFile(), file);
    EXPECT_EQ (document.getLastDocumentOpened(), file);
    // The title is the file name without its extension.
    EXPECT_EQ (document.getDocumentTitle(), "Drums");
}
