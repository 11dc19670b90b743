// The host state chunk: its layout, a full restore, and refusals of bad input.
#include "tests/state/StateTestSupport.h"

#include <regex>

using namespace state_tests;

namespace
{
// Declared ahead of its definition because configureEverything calls it before that point.
void configureSettings (QuillarborFilter& p);

// Builds two test plug-in nodes with distinct state (one by payload, one by program 2), joins
// them, and applies every setting. It returns void so that ASSERT_TRUE can stop the helper early
// when a node fails to load.
void configureEverything (QuillarborFilter& p)
{
    auto& document = p.getFilterGraph();
    auto gain = document.addFilterSync (testDescription ("gain", 11), { 0.2, 0.3 });
    auto other = document.addFilterSync (testDescription ("plain", 12), { 0.7, 0.6 });
    ASSERT_TRUE (gain != nullptr && other != nullptr);
    testPluginOf (gain.get())->payload = "gain settings";
    testPluginOf (other.get())->setCurrentProgram (2);
    // Connects channel 0 of the gain node to channel 0 of the other node. A refused connection is
    // only reported as a failure and does not stop setup.
    EXPECT_TRUE (p.addConnection ({ { gain->nodeID, 0 }, { other->nodeID, 0 }, 0.5f }));
    configureSettings (p);
}

// Also called after a swap in RestoresEverythingIntoAFreshProcessor, so the live state holds these
// values when it is saved and its restore can be checked against them.
void configureSettings (QuillarborFilter& p)
{
    p.setRealtimeOversampling (2);
    p.setOfflineOversampling (8);
    p.applyTempoRatio (1.5f);
    p.setNextRealtimeFirFilter (true);
    p.setOfflineFirFilter (true);
    p.applyFixedLatency (true, 128);
    p.setEditorSize (900, 700);
    // Slots 0 and 255 are the first and last of the 256 mapping slots that the layout test lists.
    p.setParameterMapping (0, 5, 1, false);
    p.setParameterMapping (255, 6, 2, true);
}

// Returns the sentinel texts "undecodable" or "unparsable" instead of null, so a failed decode
// shows up as a mismatched string rather than a crash.
juce::String decodedStoredState (const juce::XmlElement& state)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (state.getStringAttribute ("storedState")))
        return "undecodable";
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? textOf (*xml) : juce::String ("unparsable");
}
} // namespace

// Checks the chunk layout. There are 4 magic bytes, then a 4-byte little-endian text length, then
// the text, then a terminating zero byte. The total size is therefore 8 + length + 1, which is why
// length must equal size − 9.
TEST (StateChunk, IsBinaryXmlWithTheAttributesInOrder)
{
    auto p = makeProcessor();
    juce::MemoryBlock chunk;
    p->getStateInformation (chunk);

    // More than 9 bytes ensures the header and terminator exist and at least one byte of text lies
    // between them.
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (juce::String (static_cast<const char*> (chunk.getData()), 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (chunk.getData()) + 4);
    EXPECT_EQ ((size_t) length, chunk.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (chunk.getData())[chunk.getSize() - 1], 0);

    // The text begins right after the magic and length fields, at offset 8, and runs for exactly
    // length bytes.
    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (chunk.getData()) + 8), (size_t) length);
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "AllData");
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "FILTERGRAPH");

    // attributeNames compares order as well as names. Twelve fixed attributes come first, followed
    // by 512 mapping attributes that alternate node and parameter for k = 0 to 255 (mappednode0,
    // mappedparam0, mappednode1, and so on).
    juce::StringArray expected { "fixedlatency", "fixedlatencysamples", "realtimeOversampling", "offlineOversampling",
                                 "bpmratio", "useRealtimeFIROversampling", "useOfflineFIROversampling", "currentState",
                                 "storedState", "pluginTime", "lastUIWidth", "lastUIHeight" };
    for (int k = 0; k < 256; ++k)
    {
        expected.add ("mappednode" + juce::String (k));
        expected.add ("mappedparam" + juce::String (k));
    }
    EXPECT_EQ (attributeNames (*xml), expected);

    // These are the values a freshly constructed processor writes. bpmratio is compared as text,
    // so it must be written as "1.0" and not "1".
    const std::pair<const char*, const char*> values[] = {
        { "fixedlatency", "0" }, { "fixedlatencysamples", "0" }, { "realtimeOversampling", "1" },
        { "offlineOversampling", "1" }, { "bpmratio", "1.0" }, { "useRealtimeFIROversampling", "0" },
        { "useOfflineFIROversampling", "0" }, { "currentState", "0" }, { "lastUIWidth", "1100" },
        { "lastUIHeight", "600" }, { "mappednode0", "0" }, { "mappedparam255", "0" },
    };
    for (auto& [name, value] : values)
        EXPECT_EQ (xml->getStringAttribute (name), value) << name;

    // Local capture time without divider characters.
    const auto time = xml->getStringAttribute ("pluginTime").toStdString();
    // Basic ISO 8601 with no dashes or colons. That is eight date digits, T, six time digits, a
    // dot and three millisecond digits, then Z or a signed four-digit offset.
    EXPECT_TRUE (std::regex_match (time, std::regex (R"(\d{8}T\d{6}\.\d{3}(Z|[+-]\d{4}))"))) << time;
    // The capture time must lie within one minute of the moment the test runs.
    EXPECT_NEAR ((double) p->getPluginTime(), (double) juce::Time::currentTimeMillis(), 60000.0);
    // The stored attribute must equal the processor's own time formatted by JUCE without
    // separators, character for character.
    EXPECT_EQ (juce::Time (p->getPluginTime()).toISO8601 (false), xml->getStringAttribute ("pluginTime"));
}

// The processor's constructor captures a stored A/B copy of itself. That copy must parse and must
// be the default state.
TEST (StateChunk, FirstStoredStateIsTheFreshProcessorAndNestsOneLevel)
{
    auto p = makeProcessor();

    // The state captured by the constructor: no A/B state of its own yet.
    auto first = juce::AudioProcessor::getXmlFromBinary (p->getStoredState().getData(), (int) p->getStoredState().getSize());
    ASSERT_NE (first, nullptr);
    EXPECT_FALSE (first->hasAttribute ("storedState"));
    EXPECT_EQ (first->getIntAttribute ("currentState"), 0);
    EXPECT_EQ (first->getStringAttribute ("bpmratio"), "1.0");

    // A default of −1 makes a missing attribute fail, because the stored value for every slot must
    // be 0.
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ (first->getIntAttribute ("mappednode" + juce::String (k), -1), 0);

    // A live state carries the stored one, without a further level.
    p->swapStoredState();
    auto live = stateXmlOf (*p);
    ASSERT_TRUE (live->hasAttribute ("storedState"));
    // Decoding the base64 stored copy must yield XML with no storedState of its own. Otherwise
    // every save would nest one level deeper.
    auto nested = parse (decodedStoredState (*live));
    ASSERT_NE (nested, nullptr);
    EXPECT_FALSE (nested->hasAttribute ("storedState"));
}

// Builds graph A, swaps so that B is live, and saves. A fresh processor must match B and then,
// after one swap, return to A's node ids and plug-in payload.
TEST (StateChunk, RestoresEverythingIntoAFreshProcessor)
{
    auto source = makeProcessor();
    configureEverything (*source);
    const auto idsOfA = nodeIds (*source);
    source->swapStoredState();   // B becomes live: the fresh graph, here with one node added
    source->getFilterGraph().addFilterSync (testDescription ("extra", 13), { 0.9, 0.9 });
    configureSettings (*source);

    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);

    auto target = makeProcessor();
    target->setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (comparableState (*target), comparableState (*source));
    EXPECT_EQ (nodeIds (*target), nodeIds (*source));
    EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
    EXPECT_EQ (target->getRealtimeOversampling(), 2);
    EXPECT_EQ (target->getOfflineOversampling(), 8);
    EXPECT_FLOAT_EQ (target->getPlayHeadTempoRatio(), 1.5f);
    EXPECT_FLOAT_EQ (target->getTempoRatio(), 1.5f);
    EXPECT_TRUE (target->getRealtimeFirFilter());
    EXPECT_TRUE (target->getOfflineFirFilter());
    EXPECT_TRUE (target->getFixedLatency().on);
    EXPECT_EQ (target->getFixedLatency().samples, 128);
    // Shown state 1 is expected because B was the live state when the chunk was written.
    EXPECT_EQ (target->getShownState(), 1);
    EXPECT_EQ (target->getEditorSize().width, 900);
    EXPECT_EQ (target->getEditorSize().height, 700);
    EXPECT_EQ (target->getStoredMapping (0).nodeIndex, 5);
    EXPECT_EQ (target->getStoredMapping (0).parameterIndex, 1);
    EXPECT_EQ (target->getStoredMapping (255).nodeIndex, 6);

    // The restored A/B state swaps back to the first graph.
    target->swapStoredState();
    EXPECT_EQ (target->getShownState(), 0);
    EXPECT_EQ (nodeIds (*target), idsOfA);
    auto* gain = nodeNamed (*target, "gain");
    ASSERT_NE (testPluginOf (gain), nullptr);
    EXPECT_EQ (testPluginOf (gain)->payload, "gain settings");
}

// Each malformed input is applied to a fully configured processor. The processor's state must be
// unchanged afterwards, and comparing node pointers catches any node that was torn down and
// rebuilt even with an identical description.
TEST (StateChunk, BadInputChangesNothing)
{
    auto valid = stateXmlOf (*makeProcessor());

    auto withoutGraph = std::make_unique<juce::XmlElement> (*valid);
    withoutGraph->deleteAllChildElements();

    auto wrongRoot = std::make_unique<juce::XmlElement> (*valid);
    wrongRoot->setTagName ("SomethingElse");

    const auto validBlock = binaryOf (*valid);
    // Keeps only the first half of a valid chunk, so the length field promises more text than
    // follows it.
    juce::MemoryBlock truncated (validBlock.getData(), validBlock.getSize() / 2);
    juce::MemoryBlock badMagic (validBlock);
    // Overwriting the first byte breaks the magic while leaving the rest of the chunk valid.
    static_cast<char*> (badMagic.getData())[0] = 'X';

    // The magic-only input consists of just the magic and a length field, with no text or
    // terminator after them.
    const std::pair<const char*, juce::MemoryBlock> inputs[] = {
        { "garbage", juce::MemoryBlock ("not a chunk at all", 18) },
        { "plain xml text", juce::MemoryBlock ("<AllData><FILTERGRAPH/></AllData>", 33) },
        { "bad magic", badMagic },
        { "truncated", truncated },
        { "wrong root", binaryOf (*wrongRoot) },
        { "no graph element", binaryOf (*withoutGraph) },
        { "magic only", juce::MemoryBlock ("VC2!\xff\xff\xff\xff", 8) },
    };

    for (auto& [name, block] : inputs)
    {
        SCOPED_TRACE (name);
        auto p = makeProcessor();
        configureEverything (*p);
        const auto before = comparableState (*p);
        const auto nodesBefore = p->getNodes();

        p->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (comparableState (*p), before);
        ASSERT_EQ (p->getNumNodes(), nodesBefore.size());
        // Compares raw pointers by position, so a node that was replaced in place is reported even
        // if its settings match.
        for (int i = 0; i < nodesBefore.size(); ++i)
            EXPECT_EQ (p->getNode (i).get(), nodesBefore[i]) << "a node was replaced";
    }

    auto p = makeProcessor();
    const auto before = comparableState (*p);
    // Covers both a null pointer and a valid pointer with zero size; neither may change anything.
    p->setStateInformation (nullptr, 0);
    p->setStateInformation (validBlock.getData(), 0);
    EXPECT_EQ (comparableState (*p), before);
}

// Each attribute is set out of range, and the expected result shows how it is read. A negative
// sample count becomes 0. Oversampling of 3 and INT_MIN both fall back to 1. "nan" tempo becomes
// 1.0 and currentState 7 becomes 0. A width of 10 is raised to 250 and an overflowing height is
// capped at 16384. Invalid base64 leaves the stored copy untouched, and mappednode −4 becomes 0.
TEST (StateChunk, ValuesOutOfRangeAreReadSafely)
{
    auto state = stateXmlOf (*makeProcessor());
    state->setAttribute ("fixedlatency", 1);
    state->setAttribute ("fixedlatencysamples", -50);
    state->setAttribute ("realtimeOversampling", 3);
    state->setAttribute ("offlineOversampling", "-2147483648");
    state->setAttribute ("bpmratio", "nan");
    state->setAttribute ("currentState", 7);
    state->setAttribute ("lastUIWidth", 10);
    state->setAttribute ("lastUIHeight", "99999999999999999999");
    state->setAttribute ("storedState", "12.notbase64");
    state->setAttribute ("mappednode3", "-4");

    auto p = makeProcessor();
    const auto storedBefore = p->getStoredState();
    const auto block = binaryOf (*state);
    p->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_TRUE (p->getFixedLatency().on);
    EXPECT_EQ (p->getFixedLatency().samples, 0);
    EXPECT_EQ (p->getRealtimeOversampling(), 1);
    EXPECT_EQ (p->getOfflineOversampling(), 1);
    EXPECT_FLOAT_EQ (p->getTempoRatio(), 1.0f);
    EXPECT_EQ (p->getShownState(), 0);
    EXPECT_EQ (p->getEditorSize().width, 250);
    EXPECT_EQ (p->getEditorSize().height, 16384);
    EXPECT_EQ (p->getStoredState(), storedBefore);
    EXPECT_EQ (p->getStoredMapping (3).nodeIndex, 0);
}

// A processor with everything set, and its chunk.
std::pair<std::unique_ptr<QuillarborFilter>, juce::MemoryBlock> configuredSource()
{
    auto source = makeProcessor();
    configureEverything (*source);
    juce::MemoryBlock chunk;
    // Uses the program chunk rather than the host chunk, so the next test can restore from it.
    source->getCurrentProgramStateInformation (chunk);
    return { std::move (source), chunk };
}

// Restoring the program chunk must bring back the same graph and tempo ratio that a full chunk
// would.
TEST (StateChunk, ProgramChunkIsTheSameElement)
{
    auto [source, chunk] = configuredSource();
    auto target = makeProcessor();
    target->setCurrentProgramStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (nodeIds (*target), nodeIds (*source));
    EXPECT_FLOAT_EQ (target->getTempoRatio(), 1.5f);
}

TEST (StateChunk, MappingsFollowTheirNodesWhenSavedRightAfterARemoval)
{
    auto p = makeProcessor();
    auto& document = p->getFilterGraph();
    auto first = document.addFilterSync (testDescription ("first", 21), { 0.2, 0.2 });
    auto second = document.addFilterSync (testDescription ("second", 22), { 0.4, 0.4 });
    ASSERT_TRUE (first != nullptr && second != nullptr);

    // Mapping node indexes are one-based positions in the node list, and 0 means no node.
    const int secondPosition = p->getNodes().indexOf (second.get()) + 1;
    p->setParameterMapping (0, secondPosition, 1, false);
    p->setParameterMapping (1, p->getNodes().indexOf (first.get()) + 1, 2, false);
    // Delivers any pending messages from building the graph and setting mappings, so that only the
    // removal is left undelivered at save time.
    testing_support::pumpMessages (50);

    // Saved before the removal's change message has been delivered.
    p->removeNode (first->nodeID);

    auto state = stateXmlOf (*p);
    ASSERT_NE (state, nullptr);
    // For example, if first sits at index 0 and second at index 1, secondPosition is 2. After the
    // removal the saved mapping must read 1.
    EXPECT_EQ (state->getIntAttribute ("mappednode0"), secondPosition - 1) << "the node moved up one place";
    EXPECT_EQ (state->getIntAttribute ("mappedparam0"), 1);
    EXPECT_EQ (state->getIntAttribute ("mappednode1"), 0) << "the removed node maps nothing";
    EXPECT_EQ (state->getIntAttribute ("mappedparam1"), 0);

    // The document file written to disk must carry the same corrected mappings on its root element
    // as the host chunk.
    const auto file = testing_support::homeDirectory().getChildFile ("Removed.quillarbor");
    ASSERT_TRUE (document.saveDocument (file).wasOk());
    auto saved = juce::XmlDocument::parse (file);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getIntAttribute ("mappednode0"), secondPosition - 1);
    EXPECT_EQ (saved->getIntAttribute ("mappednode1"), 0);
    EXPECT_EQ (saved->getIntAttribute ("mappedparam1"), 0);

    // Restored, the slot drives the same plug-in.
    auto target = makeProcessor();
    const auto chunk = binaryOf (*state);
    target->setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto mapping = target->getParameterMapping (0);
    // A value above 0 confirms that the slot still maps a node. Subtracting 1 converts the
    // one-based position back to a list index.
    ASSERT_GT (mapping.nodeIndex, 0);
    EXPECT_EQ (target->getNode (mapping.nodeIndex - 1)->getProcessor()->getName(), "second");
}
