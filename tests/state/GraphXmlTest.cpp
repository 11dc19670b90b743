// The graph's XML form: what is written, and what reading it back restores.
#include "tests/state/StateTestSupport.h"
#include "editor/PluginWindow.h"

using namespace state_tests;

namespace
{
// Gives a default NodeID when no node has that name.
AudioProcessorGraph::NodeID idOf (QuillarborFilter& p, const juce::String& name)
{
    auto* node = nodeNamed (p, name);
    return node != nullptr ? node->nodeID : AudioProcessorGraph::NodeID();
}

// A FILTER element for a test plug-in, as a saved graph holds it.
juce::String filterText (int uid, const juce::String& name, int uniqueId, const juce::String& attributes = {},
                         const juce::String& children = {})
{
    // The description's own XML becomes the first child; attributes follow the uid inside the
    // start tag and children follow the plug-in element. With no attributes the tag reads <FILTER
    // uid="7" >, which still parses.
    auto plugin = testDescription (name, uniqueId).createXml();
    return "<FILTER uid=\"" + juce::String (uid) + "\" " + attributes + ">" + textOf (*plugin) + children + "</FILTER>";
}

std::unique_ptr<juce::XmlElement> graphXml (const juce::String& content)
{
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value; text that does not parse comes back as null.
    auto xml = parse ("<FILTERGRAPH>" + content + "</FILTERGRAPH>");
    EXPECT_NE (xml, nullptr);
    return xml;
}

// Test plug-ins with every restorable detail set away from its default.
void buildSampleGraph (QuillarborFilter& p)
{
    auto& document = p.getFilterGraph();

    // Each filter gets its own relative position; gain's 0.25, 0.75 comes back later as its x and
    // y properties.
    auto gain = document.addFilterSync (testDescription ("gain", 101), { 0.25, 0.75 });
    // This node is removed below, leaving gain and plain with uids that are not consecutive, so
    // reading must keep stored uids rather than renumber.
    auto dropped = document.addFilterSync (testDescription ("dropped", 102), { 0.5, 0.5 });
    auto plain = document.addFilterSync (testDescription ("plain", 103), { 0.125, 0.375 });
    ASSERT_TRUE (gain != nullptr && dropped != nullptr && plain != nullptr);

    // A gap in the ids.
    p.removeNode (dropped->nodeID);

    auto* gainPlugin = testPluginOf (gain.get());
    gainPlugin->setCurrentProgram (2);
    gainPlugin->payload = "alpha state";
    // Gain is bypassed through the plug-in's own bypass parameter, plain through setBypassed on
    // its node; both must read back as bypassed.
    gainPlugin->bypass->setValueNotifyingHost (1.0f);
    // One extra input and one extra output bus; the layout below sets the new input bus to mono
    // and disables the new output bus.
    gainPlugin->addBus (true);
    gainPlugin->addBus (false);

    auto layout = gainPlugin->getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (gainPlugin->setBusesLayout (layout));

    auto* plainPlugin = testPluginOf (plain.get());
    plainPlugin->setCurrentProgram (1);
    // The payload holds a non-ASCII character, <, &, > and quotes, so the state must survive XML
    // escaping.
    plainPlugin->payload = juce::String::fromUTF8 ("b\xc3\xa9ta <&> \"quoted\"");
    plain->setBypassed (true);

    {
        // Node properties are set while connectionLock is held.
        const juce::ScopedLock sl (p.connectionLock);
        // sendAmount, uiLastX and uiLastY get values away from their defaults, and row and column
        // on plain replace the -1 a fresh node writes.
        gain->properties.set ("sendAmount", 0.25);
        gain->properties.set ("uiLastX", 17);
        gain->properties.set ("uiLastY", 23);
        plain->properties.set ("row", 3);
        plain->properties.set ("column", 4);
    }

    const auto output = idOf (p, "Audio Output");
    const auto midiIn = idOf (p, "MIDI Input");
    const auto midiOut = idOf (p, "MIDI Output");

    EXPECT_TRUE (p.addConnection ({ { gain->nodeID, 0 }, { output, 0 }, 0.5f }));
    EXPECT_TRUE (p.addConnection ({ { gain->nodeID, 1 }, { plain->nodeID, 1 }, 0.75f }));
    EXPECT_TRUE (p.addConnection ({ { plain->nodeID, 0 }, { output, 1 }, 2.0f }));
    // The MIDI connection uses the MIDI channel index on both ends.
    EXPECT_TRUE (p.addConnection ({ { midiIn, AudioProcessorGraph::midiChannelIndex },
                                    { midiOut, AudioProcessorGraph::midiChannelIndex } }));
}
} // namespace

//==============================================================================
TEST (GraphXml, DefaultGraphIsWrittenExactly)
{
    // A fresh processor holds only the I/O nodes; the synth build has no Audio Input, so it writes
    // three FILTERs instead of four.
    auto p = makeProcessor();
    auto xml = p->getFilterGraph().exportGraphXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FILTERGRAPH");
    // The graph element carries no attributes; saved settings sit on the enclosing AllData element
    // instead.
    EXPECT_EQ (xml->getNumAttributes(), 0);

    struct Expected { const char* name; const char* x; const char* y; };
    const bool synth = BuildVariant::current().isSynth;
    const std::vector<Expected> expected = synth
        ? std::vector<Expected> { { "Audio Output", "0.5", "0.9" }, { "MIDI Input", "0.1", "0.1" }, { "MIDI Output", "0.1", "0.8" } }
        : std::vector<Expected> { { "Audio Input", "0.5", "0.1" }, { "Audio Output", "0.5", "0.9" },
                                  { "MIDI Input", "0.1", "0.1" }, { "MIDI Output", "0.1", "0.8" } };

    ASSERT_EQ (xml->getNumChildElements(), (int) expected.size()) << textOf (*xml);

    for (int i = 0; i < (int) expected.size(); ++i)
    {
        const auto& filter = *xml->getChildElement (i);
        SCOPED_TRACE (textOf (filter));
        const bool isOutput = juce::String (expected[(size_t) i].name) == "Audio Output";

        // Exact attribute order for an untouched node: row and column -1, uiLastX and uiLastY
        // empty, sendAmount 1, bypass 0, program 0; uids run 1, 2, 3 in list order.
        juce::StringArray names { "uid", "x", "y", "row", "column", "uiLastX", "uiLastY", "sendAmount", "bypass", "program" };
        juce::StringArray values { juce::String (i + 1), expected[(size_t) i].x, expected[(size_t) i].y,
                                   "-1", "-1", "", "", "1", "0", "0" };

        // Only the Audio Output node also carries a latency attribute, 0 here.
        if (isOutput)
        {
            names.add ("latency");
            values.add ("0");
        }

        EXPECT_EQ (attributeNames (filter), names);

        for (int a = 0; a < filter.getNumAttributes(); ++a)
            EXPECT_EQ (filter.getAttributeValue (a), values[a]) << filter.getAttributeName (a);

        ASSERT_EQ (filter.getNumChildElements(), 3);
        const auto& plugin = *filter.getChildElement (0);
        EXPECT_EQ (plugin.getTagName(), "PLUGIN");
        EXPECT_EQ (plugin.getStringAttribute ("name"), expected[(size_t) i].name);
        EXPECT_EQ (plugin.getStringAttribute ("format"), "Internal");
        EXPECT_EQ (plugin.getStringAttribute ("category"), "I/O devices");
        EXPECT_EQ (plugin.getStringAttribute ("manufacturer"), "JUCE");
        EXPECT_EQ (plugin.getStringAttribute ("version"), "1.0");

        const auto& state = *filter.getChildElement (1);
        EXPECT_EQ (state.getTagName(), "STATE");
        // "0." is MemoryBlock's base64 form of an empty block: a size of 0, a dot and no data.
        EXPECT_EQ (state.getAllSubText(), "0.");

        const auto& layout = *filter.getChildElement (2);
        EXPECT_EQ (layout.getTagName(), "LAYOUT");
        ASSERT_EQ (layout.getNumChildElements(), 2);
        EXPECT_EQ (layout.getChildElement (0)->getTagName(), "INPUTS");
        EXPECT_EQ (layout.getChildElement (1)->getTagName(), "OUTPUTS");
    }

    // The I/O nodes mirror the processor's buses.
    auto busLayouts = [&] (const char* name, const char* side)
    {
        for (auto* filter : xml->getChildIterator())
            if (filter->getChildElement (0)->getStringAttribute ("name") == name)
            {
                juce::StringArray layouts;
                for (auto* bus : filter->getChildByName ("LAYOUT")->getChildByName (side)->getChildIterator())
                    layouts.add (bus->getStringAttribute ("index") + ":" + bus->getStringAttribute ("layout"));
                return layouts.joinIntoString ("|");
            }
        return juce::String ("missing");
    };

    if (synth)
    {
        juce::StringArray sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen.add (juce::String (i) + ":L R");
        // The synth's output node takes sixteen stereo buses, written 0:L R up to 15:L R.
        EXPECT_EQ (busLayouts ("Audio Output", "INPUTS"), sixteen.joinIntoString ("|"));
    }
    else
    {
        // The effect build's input node offers an eight-channel main bus and a second stereo bus;
        // the output node takes only the eight-channel bus.
        EXPECT_EQ (busLayouts ("Audio Input", "OUTPUTS"), "0:L R C Lfe Lss Rss Lrs Rrs|1:L R");
        EXPECT_EQ (busLayouts ("Audio Output", "INPUTS"), "0:L R C Lfe Lss Rss Lrs Rrs");
    }

    // MIDI Input writes one disabled audio bus.
    EXPECT_EQ (busLayouts ("MIDI Input", "OUTPUTS"), "0:disabled");
}

TEST (GraphXml, WriteReadWriteKeepsEveryDetail)
{
    auto first = makeProcessor();
    buildSampleGraph (*first);
    // first is built by hand, second reads first's output, and third reads second's output.
    auto written = first->getFilterGraph().exportGraphXml();

    auto second = makeProcessor();
    second->getFilterGraph().importGraphXml (*written);
    auto rewritten = second->getFilterGraph().exportGraphXml();

    // A written graph that was read once is written again exactly.
    auto third = makeProcessor();
    third->getFilterGraph().importGraphXml (*rewritten);
    // A further reading changes nothing: third writes exactly what second wrote.
    EXPECT_EQ (textOf (*third->getFilterGraph().exportGraphXml()), textOf (*rewritten));

    // The first reading only turns empty positions and a missing send amount into numbers.
    EXPECT_EQ (normalisedGraph (*rewritten), normalisedGraph (*written));
    // Child 0 is an I/O node whose uiLastX was never set: written empty the first time, it reads
    // back as 0 and is written as "0" from then on.
    EXPECT_EQ (rewritten->getChildElement (0)->getStringAttribute ("uiLastX"), "0");
    EXPECT_EQ (written->getChildElement (0)->getStringAttribute ("uiLastX"), "");
    // The restored uids include the gap left by the removed node.
    EXPECT_EQ (nodeIds (*second), nodeIds (*first));

    auto* gain = nodeNamed (*second, "gain");
    auto* plain = nodeNamed (*second, "plain");
    ASSERT_TRUE (gain != nullptr && plain != nullptr);

    auto* gainPlugin = testPluginOf (gain);
    EXPECT_EQ (gainPlugin->getCurrentProgram(), 2);
    EXPECT_EQ (gainPlugin->payload, "alpha state");
    EXPECT_TRUE (gain->isBypassed());
    EXPECT_EQ (gainPlugin->getChannelLayoutOfBus (true, 1), juce::AudioChannelSet::mono());
    EXPECT_EQ (gainPlugin->getChannelLayoutOfBus (false, 1), juce::AudioChannelSet::disabled());
    EXPECT_DOUBLE_EQ ((double) gain->properties["sendAmount"], 0.25);
    // x and y come from the position gain was added at, 0.25 and 0.75.
    EXPECT_DOUBLE_EQ ((double) gain->properties["x"], 0.25);
    EXPECT_DOUBLE_EQ ((double) gain->properties["y"], 0.75);
    EXPECT_EQ ((int) gain->properties["uiLastX"], 17);

    auto* plainPlugin = testPluginOf (plain);
    EXPECT_EQ (plainPlugin->getCurrentProgram(), 1);
    EXPECT_EQ (plainPlugin->payload, juce::String::fromUTF8 ("b\xc3\xa9ta <&> \"quoted\""));
    EXPECT_TRUE (plain->isBypassed());
    EXPECT_EQ ((int) plain->properties["row"], 3);
    // No "Internal" key appears among the restored properties.
    EXPECT_FALSE (plain->properties.contains ("Internal"));

    const auto output = idOf (*second, "Audio Output");
    EXPECT_FLOAT_EQ (second->getConnectionGain ({ { gain->nodeID, 0 }, { output, 0 } }), 0.5f);
    EXPECT_FLOAT_EQ (second->getConnectionGain ({ { gain->nodeID, 1 }, { plain->nodeID, 1 } }), 0.75f);
    EXPECT_FLOAT_EQ (second->getConnectionGain ({ { plain->nodeID, 0 }, { output, 1 } }), 2.0f);
    // The connection counts match, the MIDI connection included, whose gain is not checked.
    EXPECT_EQ (second->getConnections().size(), first->getConnections().size());
}

TEST (GraphXml, ConnectionsAreWrittenInGraphOrderWithTheirGains)
{
    auto p = makeProcessor();
    buildSampleGraph (*p);
    auto xml = p->getFilterGraph().exportGraphXml();

    // The XML connections are compared one by one against getConnections in the same order.
    const auto connections = p->getConnections();
    int index = 0;

    for (auto* element : xml->getChildWithTagNameIterator ("CONNECTION"))
    {
        ASSERT_LT (index, (int) connections.size());
        const auto& c = connections[(size_t) index++];
        // Connection attributes are written in this fixed order.
        EXPECT_EQ (attributeNames (*element), juce::StringArray ({ "srcFilter", "srcChannel", "dstFilter", "dstChannel", "volume" }));
        EXPECT_EQ (element->getIntAttribute ("srcFilter"), (int) c.source.nodeID.uid);
        EXPECT_EQ (element->getIntAttribute ("srcChannel"), c.source.channelIndex);
        EXPECT_EQ (element->getIntAttribute ("dstFilter"), (int) c.destination.nodeID.uid);
        EXPECT_EQ (element->getIntAttribute ("dstChannel"), c.destination.channelIndex);
        // volume holds the connection's gain, e.g. 0.5 for gain to Audio Output.
        EXPECT_FLOAT_EQ ((float) element->getDoubleAttribute ("volume"), p->getConnectionGain (c));
    }

    // Every connection in the graph was written.
    EXPECT_EQ (index, (int) connections.size());

    // FILTERs come first, in node-list order.
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "FILTER");
    // With N nodes, child N is the first CONNECTION: all FILTERs come first, then all connections.
    EXPECT_EQ (xml->getChildElement (p->getNumNodes())->getTagName(), "CONNECTION");
}

TEST (GraphXml, MissingAttributesTakeTheirDefaults)
{
    auto p = makeProcessor();
    // Three nodes: 7 with nothing beyond uid, 8 with program -1, and 9 with program, send amount
    // and position set.
    auto xml = graphXml (filterText (7, "bare", 1)
                         + filterText (8, "keeps", 2, "program=\"-1\"")
                         + filterText (9, "other", 3, "program=\"2\" sendAmount=\"0.5\" x=\"1.5\" y=\"-0.25\""));
    p->getFilterGraph().importGraphXml (*xml);

    EXPECT_EQ (nodeIds (*p), (std::vector<juce::uint32> { 7, 8, 9 }));

    auto* bare = p->getNodeForId (AudioProcessorGraph::NodeID (7));
    ASSERT_NE (bare, nullptr);
    // With nothing stored the send amount is 1.0, the position (0, 0), program 0 and no bypass;
    // with no STATE child the plug-in is never asked to load state.
    EXPECT_DOUBLE_EQ ((double) bare->properties["sendAmount"], 1.0);
    EXPECT_EQ (p->getFilterGraph().getRelativePosition (bare->nodeID), juce::Point<double> (0.0, 0.0));
    EXPECT_EQ (testPluginOf (bare)->getCurrentProgram(), 0);
    EXPECT_FALSE (bare->isBypassed());
    EXPECT_EQ (testPluginOf (bare)->stateLoads, 0);

    // Program -1 leaves the plug-in's own program alone.
    auto* keeps = p->getNodeForId (AudioProcessorGraph::NodeID (8));
    // The test plug-in's program stays at 3 and no program call is made.
    EXPECT_EQ (testPluginOf (keeps)->getCurrentProgram(), 3);
    EXPECT_EQ (testPluginOf (keeps)->programCalls, 0);

    // Positions are read as stored, not clamped.
    auto* other = p->getNodeForId (AudioProcessorGraph::NodeID (9));
    EXPECT_EQ (testPluginOf (other)->getCurrentProgram(), 2);
    EXPECT_DOUBLE_EQ ((double) other->properties["sendAmount"], 0.5);
    // 1.5 and -0.25 lie outside 0 to 1 yet are kept.
    EXPECT_EQ (p->getFilterGraph().getRelativePosition (other->nodeID), juce::Point<double> (1.5, -0.25));
}

TEST (GraphXml, MovedPluginFileFallsBackToTheKnownPluginList)
{
    auto moved = testDescription ("mover", 4242);
    // The stored file path points to a place that no longer holds the plug-in.
    moved.fileOrIdentifier = "/old/place/Mover.so";

    const auto text = "<FILTERGRAPH><FILTER uid=\"3\">" + textOf (*moved.createXml()) + "</FILTER></FILTERGRAPH>";

    {
        auto p = makeProcessor();
        p->getFilterGraph().importGraphXml (*parse (text));
        EXPECT_TRUE (nodeIds (*p).empty()) << "without a known plug-in there is nothing to create";
    }

    auto p = makeProcessor();
    auto other = testDescription ("stranger", 999);
    // A non-matching entry is added first, so the lookup has to find the mover entry rather than
    // take the first entry in the list.
    p->getKnownPluginList().addType (other);
    p->getKnownPluginList().addType (testDescription ("mover", 4242));
    p->getFilterGraph().importGraphXml (*parse (text));

    // The created node keeps uid 3 from the file.
    ASSERT_EQ (nodeIds (*p), (std::vector<juce::uint32> { 3 }));
    EXPECT_EQ (p->getNode (0)->getProcessor()->getName(), "mover");
}

TEST (GraphXml, MissingAndUnusableFiltersAreSkippedWithTheirConnections)
{
    auto p = makeProcessor();
    auto missing = testDescription ("gone", 5);
    missing.fileOrIdentifier = "/nowhere/Gone.so";

    // Builds a CONNECTION between two uids on channel 0 with volume 0.5.
    const auto connection = [] (int src, int dst)
    {
        return "<CONNECTION srcFilter=\"" + juce::String (src) + "\" srcChannel=\"0\" dstFilter=\"" + juce::String (dst)
               + "\" dstChannel=\"0\" volume=\"0.5\"/>";
    };

    // uid 2 names a plug-in whose file is gone, 2147483645 and 2147483647 sit at the top of the
    // int range, and -4 is negative; all of these nodes are skipped.
    auto xml = graphXml (filterText (1, "one", 1)
                         + "<FILTER uid=\"2\">" + textOf (*missing.createXml()) + "</FILTER>"
                         + filterText (2147483645, "reserved", 6)
                         + filterText (2147483647, "reservedTop", 7)
                         + filterText (-4, "negative", 8)
                         + filterText (5, "five", 9)
                         + connection (1, 2) + connection (2, 5) + connection (1, 5)
                         + connection (1, 2147483645) + connection (2147483647, 5)
                         + connection (-4, 5) + connection (1, 99));
    p->getFilterGraph().importGraphXml (*xml);

    // Later nodes keep their ids, one place further up the list.
    EXPECT_EQ (nodeIds (*p), (std::vector<juce::uint32> { 1, 5 }));

    // Every connection touching a skipped node, and 1 to 99, which names no node, is dropped; only
    // 1 to 5 remains, with its 0.5 volume.
    const auto connections = p->getConnections();
    ASSERT_EQ (connections.size(), 1u);
    EXPECT_EQ (connections[0].source.nodeID.uid, 1u);
    EXPECT_EQ (connections[0].destination.nodeID.uid, 5u);
    EXPECT_FLOAT_EQ (p->getConnectionGain (connections[0]), 0.5f);
}

TEST (GraphXml, StateTextIsHandedOverOnlyWhenItDecodes)
{
    juce::MemoryBlock good;
    // Seven bytes; toBase64Encoding puts their size, a dot, then the encoded data, so the good
    // text starts with 7.
    good.append ("payload", 7);

    struct Case { juce::String text; int loads; const char* payload; };
    // Whitespace around valid text is tolerated. Rejected: text that isn't base64, empty text, a
    // zero size, a negative size, sizes beyond the int range, and a size of 12 against two
    // characters of data.
    const Case cases[] = {
        { good.toBase64Encoding(), 1, "payload" },
        { "  " + good.toBase64Encoding() + "\n ", 1, "payload" },
        { "not base64 at all", 0, "" },
        { "", 0, "" },
        { "0.", 0, "" },
        { "-1.AAAA", 0, "" },
        { "4000000000.AB", 0, "" },
        { "99999999999999999999.AB", 0, "" },
        { "12.AB", 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto p = makeProcessor();
        auto xml = graphXml (filterText (1, "stateful", 1, {}, "<STATE/>"));
        // The text goes in as a text element, so XmlElement handles any escaping.
        xml->getChildElement (0)->getChildByName ("STATE")->addTextElement (c.text);
        p->getFilterGraph().importGraphXml (*xml);

        auto* plugin = testPluginOf (p->getNodeForId (AudioProcessorGraph::NodeID (1)));
        ASSERT_NE (plugin, nullptr);
        // stateLoads counts state hand-overs: 1 only for the decodable texts, otherwise 0 with the
        // payload left empty.
        EXPECT_EQ (plugin->stateLoads, c.loads);
        EXPECT_EQ (plugin->payload, c.payload);
    }
}

TEST (GraphXml, LayoutsAreReadBackIncludingDisabledAndHostileBuses)
{
    // Builds one node whose input buses come from the given BUS elements, with one stereo output
    // bus, and returns the layout the plug-in ends up with.
    auto readLayout = [] (const juce::String& inputs)
    {
        auto p = makeProcessor();
        auto xml = graphXml (filterText (1, "buses", 1, {}, "<LAYOUT><INPUTS>" + inputs + "</INPUTS><OUTPUTS>"
                                                                 "<BUS index=\"0\" layout=\"L R\"/></OUTPUTS></LAYOUT>"));
        p->getFilterGraph().importGraphXml (*xml);
        auto* plugin = testPluginOf (p->getNodeForId (AudioProcessorGraph::NodeID (1)));
        EXPECT_NE (plugin, nullptr);
        return plugin != nullptr ? plugin->getBusesLayout() : juce::AudioProcessor::BusesLayout();
    };

    {
        // A disabled bus is kept in its place as the second input bus.
        const auto layout = readLayout ("<BUS index=\"0\" layout=\"L R\"/><BUS index=\"1\" layout=\"disabled\"/>");
        ASSERT_EQ (layout.inputBuses.size(), 2);
        EXPECT_EQ (layout.inputBuses[1], juce::AudioChannelSet::disabled());
    }
    {
        const auto layout = readLayout ("<BUS index=\"0\" layout=\"1 2 3\"/>");
        ASSERT_EQ (layout.inputBuses.size(), 1);
        // The layout text "1 2 3" reads back as three discrete channels.
        EXPECT_EQ (layout.inputBuses[0], juce::AudioChannelSet::discreteChannels (3));
    }
    {
        // Channel numbers and bus indexes no plug-in could have add nothing.
        const auto layout = readLayout ("<BUS index=\"0\" layout=\"L 2147483647 0 -3 99999999999 R\"/>"
                                        "<BUS index=\"100000\" layout=\"L\"/><BUS index=\"-1\" layout=\"L\"/>");
        // The out-of-range channel numbers drop out, leaving L and R, stereo; the BUS elements at
        // index 100000 and -1 add no bus.
        ASSERT_EQ (layout.inputBuses.size(), 1);
        EXPECT_EQ (layout.inputBuses[0], juce::AudioChannelSet::stereo());
    }
    {
        // No INPUTS element: the plug-in loses its input buses.
        auto p = makeProcessor();
        p->getFilterGraph().importGraphXml (*graphXml (filterText (1, "buses", 1, {}, "<LAYOUT><OUTPUTS/></LAYOUT>")));
        auto* plugin = testPluginOf (p->getNodeForId (AudioProcessorGraph::NodeID (1)));
        ASSERT_NE (plugin, nullptr);
        // The empty OUTPUTS element also leaves no output bus.
        EXPECT_EQ (plugin->getBusCount (true), 0);
        EXPECT_EQ (plugin->getBusCount (false), 0);
    }
}

TEST (GraphXml, RestoredBusesReachAPluginThatWasNeverSuspendedBeforeItsFirstResume)
{
    // A suspend of a plug-in that was never resumed is reported as a fault by
    // some plug-ins: a restored node with stored buses gets none before it is prepared.
    using Kind = testing_support::FakePluginCall::Kind;

    // Runs once with the host unprepared and once prepared at 44100 Hz with 256-sample blocks.
    for (const bool hostPrepared : { false, true })
    {
        SCOPED_TRACE (hostPrepared ? "prepared processor" : "unprepared processor");
        auto p = makeProcessor();
        testing_support::FakePluginFormat* format = nullptr;

        // The fake format is found by name among the processor's formats; its call log records
        // what each plug-in was asked to do.
        for (auto* f : p->getFormatManager().getFormats())
            if (f->getName() == testFormatName)
                format = dynamic_cast<testing_support::FakePluginFormat*> (f);

        ASSERT_NE (format, nullptr);

        if (hostPrepared)
            p->prepareToPlay (44100.0, 256);

        p->getFilterGraph().importGraphXml (*graphXml (filterText (1, "buses", 1, {}, "<LAYOUT><INPUTS><BUS index=\"0\" layout=\"L R\"/>"
                                                                                     "</INPUTS><OUTPUTS><BUS index=\"0\" layout=\"L R\"/></OUTPUTS></LAYOUT>")));
        ASSERT_NE (testPluginOf (p->getNodeForId (AudioProcessorGraph::NodeID (1))), nullptr);

        if (hostPrepared)
        {
            // When prepared, the restored node's prepare may come later, so messages are pumped
            // until one is logged.
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return format->calls().count (Kind::prepare, "buses") > 0; }));
        }

        const auto kinds = format->calls().kindsOf ("buses");
        const auto firstPrepare = std::find (kinds.begin(), kinds.end(), Kind::prepare);
        // No release may come before the first prepare; when no prepare was logged the search
        // stops at the end of the log, so no release may appear at all.
        EXPECT_EQ (std::count (kinds.begin(), firstPrepare, Kind::release), 0);

        // Releases what this case prepared.
        if (hostPrepared)
            p->releaseResources();
    }
}

TEST (GraphXml, LatencyIsWrittenForTheAudioOutputOnlyAndNeverRead)
{
    auto p = makeProcessor();
    p->getFilterGraph().addFilterSync (testDescription ("gain", 1), { 0.5, 0.5 });
    auto xml = p->getFilterGraph().exportGraphXml();

    // Only the Audio Output FILTER carries the latency attribute.
    for (auto* filter : xml->getChildWithTagNameIterator ("FILTER"))
    {
        const bool isOutput = filter->getChildElement (0)->getStringAttribute ("name") == "Audio Output";
        EXPECT_EQ (filter->hasAttribute ("latency"), isOutput);
    }

    // 777 goes on the first FILTER, whichever node that is; after reading, every processor still
    // reports 0, so the stored latency is never applied.
    xml->getChildElement (0)->setAttribute ("latency", 777);
    p->getFilterGraph().importGraphXml (*xml);

    for (auto* node : p->getNodes())
        EXPECT_EQ (node->getProcessor()->getLatencySamples(), 0);
}

TEST (GraphXml, PluginWindowPropertiesAreWrittenAndReopenWindows)
{
    auto p = makeProcessor();
    auto node = p->getFilterGraph().addFilterSync (testDescription ("windowed", 1), { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);

    {
        const juce::ScopedLock sl (p->connectionLock);
        // Window properties for two window types: Generic open at 120, 80 and Programs closed at
        // 5, 6.
        node->properties.set ("uiopen_Generic", true);
        node->properties.set ("uiLastX_Generic", 120);
        node->properties.set ("uiLastY_Generic", 80);
        node->properties.set ("uiopen_Programs", false);
        node->properties.set ("uiLastX_Programs", 5);
        node->properties.set ("uiLastY_Programs", 6);
    }

    auto xml = p->getFilterGraph().exportFilterXml (node);
    ASSERT_NE (xml, nullptr);
    // Window properties follow the ten standard attributes in the order they were set, and
    // booleans are written as 1 and 0.
    EXPECT_EQ (attributeNames (*xml),
               juce::StringArray ({ "uid", "x", "y", "row", "column", "uiLastX", "uiLastY", "sendAmount", "bypass", "program",
                                    "uiopen_Generic", "uiLastX_Generic", "uiLastY_Generic",
                                    "uiopen_Programs", "uiLastX_Programs", "uiLastY_Programs" }));
    EXPECT_EQ (xml->getStringAttribute ("uiopen_Generic"), "1");
    EXPECT_EQ (xml->getStringAttribute ("uiLastX_Generic"), "120");
    EXPECT_EQ (xml->getStringAttribute ("uiopen_Programs"), "0");

    // The single FILTER is wrapped in a FILTERGRAPH so importGraphXml can read it into another
    // processor.
    auto graph = std::make_unique<juce::XmlElement> ("FILTERGRAPH");
    graph->addChildElement (xml.release());

    auto second = makeProcessor();
    second->getFilterGraph().importGraphXml (*graph);
    // The restored node is looked up by the first processor's node id, since uids are kept.
    auto* restored = second->getNodeForId (node->nodeID);
    ASSERT_NE (restored, nullptr);
    EXPECT_TRUE ((bool) restored->properties["uiopen_Generic"]);
    EXPECT_EQ ((int) restored->properties["uiLastY_Generic"], 80);
    EXPECT_FALSE ((bool) restored->properties["uiopen_Programs"]);
    EXPECT_EQ ((int) restored->properties["uiLastX_Programs"], 5);
    // Only stored window types come back; no Normal entry is created.
    EXPECT_FALSE (restored->properties.contains ("uiopen_Normal"));

    // The open one was asked for again, to open once an editor is on the
    // screen (none is); the closed one was not.
    EXPECT_EQ (pluginWindows (second->getFilterGraph()).size(), 0);
    ASSERT_EQ (pluginWindows (second->getFilterGraph()).waiting.size(), 1u);
    // The single waiting entry holds the Generic window type in its second member.
    EXPECT_EQ (pluginWindows (second->getFilterGraph()).waiting[0].second, (int) PluginWindow::Generic);
}

TEST (GraphXml, ReadingReplacesTheGraphAndMarksTheDocumentChanged)
{
    auto p = makeProcessor();
    auto& document = p->getFilterGraph();
    // A fresh document starts unchanged.
    EXPECT_FALSE (document.hasChangedSinceSaved());

    document.importGraphXml (*graphXml (filterText (4, "only", 1)));
    // Reading a graph marks the document as changed even though nothing was edited by hand.
    EXPECT_TRUE (document.hasChangedSinceSaved());
    EXPECT_EQ (nodeIds (*p), (std::vector<juce::uint32> { 4 }));

    // Tags are matched without regard to case; unknown children are ignored.
    document.importGraphXml (*parse ("<FILTERGRAPH><filter uid=\"2\">" + textOf (*testDescription ("lower", 1).createXml())
                                     + "</filter><SOMETHING/></FILTERGRAPH>"));
    // Node 2 replaces node 4 entirely, read from a lower-case filter tag, and SOMETHING adds
    // nothing.
    EXPECT_EQ (nodeIds (*p), (std::vector<juce::uint32> { 2 }));
}
