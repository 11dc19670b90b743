// Text from outside that is not valid UTF-8: chunks, graph files and the two
// stores. The library's XML parser must never see it; it is refused like any
// other bad input and nothing is lost.
#include "tests/state/StateTestSupport.h"
#include "graph/SafeXml.h"
#include "support/Assertions.h"
#include "tests/graph/HostileXmlTexts.h"

using namespace state_tests;

namespace
{
// One damaged spot: the bytes that replace `length` bytes of the text, starting
// at the first occurrence of `anchor` plus `offset`.
struct Damage
{
    const char* what;
    const char* anchor;
    int offset;
    std::vector<unsigned char> bytes;
};

// Damages that the library's parser reads past or mis-decodes, inside quoted
// attribute values, element text and a tag.
const std::vector<Damage>& damages()
{
    static const std::vector<Damage> list = {
        { "two-byte lead before a value's closing quote", "bpmratio=\"", 12, { 0xc3 } },
        { "four-byte lead before a value's closing quote", "bpmratio=\"", 12, { 0xf0 } },
        { "lone continuation byte in a value", "bpmratio=\"", 10, { 0x80 } },
        { "byte 0xff in a value", "bpmratio=\"", 11, { 0xff } },
        { "overlong form in a value", "bpmratio=\"", 10, { 0xc0, 0xaf } },
        { "surrogate in a value", "bpmratio=\"", 10, { 0xed, 0xa0, 0x80 } },
        { "code point above U+10FFFF in a value", "bpmratio=\"", 10, { 0xf4, 0x90 } },
        { "lead byte in element text", "<STATE>", 9, { 0xe2, 0x82 } },
        { "lead byte in a tag", "<FILTERGRAPH", 3, { 0xf8 } },
    };
    return list;
}

// Replaces bytes of data in place (same length, so a binary chunk's length field stays right).
bool applyDamage (juce::MemoryBlock& data, const Damage& damage)
{
    const auto* bytes = static_cast<const char*> (data.getData());
    const std::string text (bytes, data.getSize());
    const auto at = text.find (damage.anchor);

    if (at == std::string::npos || at + (size_t) damage.offset + damage.bytes.size() > data.getSize())
        return false;

    for (size_t i = 0; i < damage.bytes.size(); ++i)
        static_cast<unsigned char*> (data.getData())[at + (size_t) damage.offset + i] = damage.bytes[i];

    return true;
}

void configure (QuillarborFilter& p)
{
    auto gain = p.getFilterGraph().addFilterSync (testDescription ("gain", 11), { 0.2, 0.3 });
    ASSERT_NE (gain, nullptr);
    testPluginOf (gain.get())->payload = "gain settings";
    p.applyTempoRatio (1.5f);
    p.setEditorSize (900, p.getEditorSize().height);
    p.setParameterMapping (0, 5, 1, false);
}

juce::File homeFile (const juce::String& relativePath)
{
    return testing_support::homeDirectory().getChildFile (relativePath);
}
} // namespace

TEST (DamagedText, ChunksThatAreNotUtf8AreRefused)
{
    auto source = makeProcessor();
    configure (*source);
    source->swapStoredState();   // the chunk also carries an A/B state
    configure (*source);
    juce::MemoryBlock valid;
    source->getStateInformation (valid);

    for (bool asProgramChunk : { false, true })
    {
        for (auto& damage : damages())
        {
            SCOPED_TRACE (juce::String (damage.what) + (asProgramChunk ? " (program chunk)" : ""));
            auto chunk = valid;
            ASSERT_TRUE (applyDamage (chunk, damage));

            auto target = makeProcessor();
            target->applyTempoRatio (0.5f);
            const auto before = comparableState (*target);
            const auto nodesBefore = target->getNodes();

            if (asProgramChunk)
                target->setCurrentProgramStateInformation (chunk.getData(), (int) chunk.getSize());
            else
                target->setStateInformation (chunk.getData(), (int) chunk.getSize());

            EXPECT_TRUE (testing_support::deliverPendingMessages());
            EXPECT_EQ (comparableState (*target), before);
            EXPECT_EQ (target->getNodes(), nodesBefore);
        }
    }

    // The undamaged chunk is taken, so the damage alone made the difference.
    auto target = makeProcessor();
    target->setStateInformation (valid.getData(), (int) valid.getSize());
    EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
}

TEST (DamagedText, AnAbStateThatIsNotUtf8IsDropped)
{
    auto source = makeProcessor();
    configure (*source);
    auto state = stateXmlOf (*source);

    // A stored A/B state whose own text is damaged, inside an intact chunk.
    auto storedBlock = binaryOf (*stateXmlOf (*makeProcessor()));
    ASSERT_TRUE (applyDamage (storedBlock, damages()[0]));
    state->setAttribute ("storedState", storedBlock.toBase64Encoding());
    const auto chunk = binaryOf (*state);

    auto target = makeProcessor();
    juce::MemoryBlock storedBefore (target->getStoredState());
    target->setStateInformation (chunk.getData(), (int) chunk.getSize());

    // The live state is taken; the damaged A/B state is not kept, and neither a
    // later chunk nor a swap ever parses it.
    EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
    EXPECT_EQ (target->getStoredState(), storedBefore);
    EXPECT_FALSE (stateXmlOf (*target)->getStringAttribute ("storedState").isEmpty());

    target->setStoredState (storedBlock);
    const auto graphBefore = normalisedGraphOf (*target);
    EXPECT_FALSE (stateXmlOf (*target)->hasAttribute ("storedState"));
    target->swapStoredState();
    EXPECT_EQ (normalisedGraphOf (*target), graphBefore);
}

TEST (DamagedText, GraphFilesThatAreNotUtf8AreRefused)
{
    auto source = makeProcessor();
    configure (*source);
    const auto file = homeFile ("Saved.quillarbor");
    ASSERT_TRUE (source->getFilterGraph().saveDocument (file).wasOk());
    juce::MemoryBlock valid;
    ASSERT_TRUE (file.loadFileAsData (valid));

    auto target = makeProcessor();
    const auto before = comparableState (*target);

    for (auto& damage : damages())
    {
        SCOPED_TRACE (damage.what);
        auto text = valid;
        ASSERT_TRUE (applyDamage (text, damage));
        const auto damaged = homeFile ("Damaged.quillarbor");
        ASSERT_TRUE (damaged.replaceWithData (text.getData(), text.getSize()));

        const auto result = target->getFilterGraph().loadDocument (damaged);
        EXPECT_EQ (result.getErrorMessage(), "not a valid xml document");
        EXPECT_EQ (comparableState (*target), before);
    }

    EXPECT_TRUE (target->getFilterGraph().loadDocument (file).wasOk());
    EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
}

// A store file the library cannot read is renamed aside with its bytes intact;
// the plug-in starts with defaults and writes a fresh file.
TEST (DamagedText, DamagedStoreFilesAreKeptAsideAndThePluginStartsWithDefaults)
{
    const juce::String presetName = BuildVariant::current().presetStoreAppName;

    struct Store { const char* what; juce::String path; };
    const Store stores[] = {
        { "settings", ".config/VOLQ/quillarbor64.settings" },
        { "presets", ".config/VOLQ/" + presetName + ".userprst" },
    };

    struct Content { const char* what; std::string bytes; };
    const Content contents[] = {
        { "invalid UTF-8 inside a value",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"storedPresets\" val=\"&lt;PRESETS&gt;\xc3\"/>"
          "<VALUE name=\"knownPlugins\" val=\"\xf0\"/></PROPERTIES>\n" },
        { "invalid UTF-8 in text", "<?xml version=\"1.0\"?>\n<PROPERTIES>\xff\xfe</PROPERTIES>\n" },
        { "cut short", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"x\" va" },
        { "not XML", std::string ("\0\1\2garbage", 10) },
    };

    for (auto& store : stores)
    {
        for (auto& content : contents)
        {
            SCOPED_TRACE (juce::String (store.what) + ": " + content.what);
            const auto file = homeFile (store.path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (content.bytes.data(), content.bytes.size()));

            {
                auto p = makeProcessor();

                // Defaults: the blank preset, and the settings a first run writes.
                ASSERT_NE (p->getPresetList(), nullptr);
                ASSERT_EQ (p->getPresetList()->getNumChildElements(), 1);
                EXPECT_EQ (p->getPresetList()->getFirstChildElement()->getStringAttribute ("name"), "Blank state");
                EXPECT_TRUE (settingsStore.getUserSettings()->containsKey ("BusesProperties"));
                EXPECT_EQ (p->getKnownPluginList().getNumTypes(), 0);
            }

            // Kept aside byte for byte, under a name that says what it is.
            const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
            ASSERT_TRUE (aside.existsAsFile());
            juce::MemoryBlock kept;
            ASSERT_TRUE (aside.loadFileAsData (kept));
            EXPECT_EQ (kept, juce::MemoryBlock (content.bytes.data(), content.bytes.size()));
            EXPECT_TRUE (aside.deleteFile());

            // The last processor wrote a readable store in its place.
            ASSERT_TRUE (file.existsAsFile());
            auto written = juce::parseXML (file);
            ASSERT_NE (written, nullptr);
            EXPECT_TRUE (written->hasTagName ("PROPERTIES"));
        }
    }

    // A second damaged file does not replace the first one set aside.
    const auto settings = homeFile (stores[0].path);
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (settings.replaceWithText ("<PROPERTIES>" + juce::String (i) + "\n"));
        makeProcessor().reset();
    }
    EXPECT_TRUE (settings.getSiblingFile ("quillarbor64.settings.damaged").loadFileAsString().startsWith ("<PROPERTIES>0"));
    EXPECT_EQ (settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, "quillarbor64.settings*.damaged").size(), 2);
}

TEST (DamagedText, ADamagedLegacySettingsFileIsIgnoredAndKept)
{
    const auto legacy = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("VOLQ/Quillarbor64.ini");
    ASSERT_TRUE (legacy.getParentDirectory().createDirectory());
    const std::string bytes = "<KNOWNPLUGINS lastUIWidth=\"8\xc3\"><PLUGIN name=\"x\xf0\"/></KNOWNPLUGINS>";
    ASSERT_TRUE (legacy.replaceWithData (bytes.data(), bytes.size()));

    auto p = makeProcessor();
    EXPECT_EQ (p->getKnownPluginList().getNumTypes(), 0);
    EXPECT_EQ (p->getEditorSize().width, 1100);
    EXPECT_FALSE (settingsStore.getUserSettings()->containsKey ("knownPlugins"));
    EXPECT_EQ (legacy.getSize(), (juce::int64) bytes.size());
}

namespace
{
std::string repeated (const std::string& part, int times)
{
    std::string text;

    for (int i = 0; i < times; ++i)
        text += part;

    return text;
}

// Text that ran the library's parser out of stack in a host, as a whole
// document: entities that expand themselves, and nesting behind end tags that
// a comment hides from a plain depth count.
constexpr int crashingDepth = 60000;
const std::string selfReferringEntity = "<!DOCTYPE a [<!ENTITY e \"&&e;\">]><AllData>&e;<FILTERGRAPH/></AllData>";
const std::string nestingHiddenInAComment = "<AllData><!--" + repeated ("</a>", crashingDepth) + "-->"
                                          + repeated ("<a>", crashingDepth) + repeated ("</a>", crashingDepth) + "</AllData>";
const std::string nestingBehindOpenComment = hostile_xml::nestingBehindCommentForm ("<!-->");
const std::string nestingBehindDashComment = hostile_xml::nestingBehindCommentForm ("<!--->");
// These stalled it: its name pool grows in quadratic time, and every element costs it memory.
const std::string manyDistinctNames = hostile_xml::distinctAttributeNames (100000);
const std::string tooManyElements = hostile_xml::elements (safe_xml::maxElements + 1);

// The settings store and this build's preset store, below the home folder.
juce::StringArray storeFilePaths()
{
    return { ".config/VOLQ/quillarbor64.settings",
             ".config/VOLQ/" + juce::String (BuildVariant::current().presetStoreAppName) + ".userprst" };
}

juce::MemoryBlock binaryChunkOf (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);   // the library's binary XML: "VC2!", length, text, NUL
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

// The texts that crashed the host, given as the state chunk, a graph file and
// each store file: refused like any damaged text, and nothing changes.
TEST (DamagedText, TextsThatCrashedTheLibrarysParserAreRefusedEverywhere)
{
    for (const auto* text : { &selfReferringEntity, &nestingHiddenInAComment, &nestingBehindOpenComment,
                              &nestingBehindDashComment, &manyDistinctNames, &tooManyElements })
    {
        SCOPED_TRACE (text->substr (0, 40));

        {
            auto target = makeProcessor();
            configure (*target);
            const auto before = comparableState (*target);
            const auto chunk = binaryChunkOf (*text);
            target->setStateInformation (chunk.getData(), (int) chunk.getSize());
            target->setCurrentProgramStateInformation (chunk.getData(), (int) chunk.getSize());
            EXPECT_TRUE (testing_support::deliverPendingMessages());
            EXPECT_EQ (comparableState (*target), before);

            const auto file = homeFile ("Crash.quillarbor");
            ASSERT_TRUE (file.replaceWithData (text->data(), text->size()));
            EXPECT_EQ (target->getFilterGraph().loadDocument (file).getErrorMessage(), "not a valid xml document");
            EXPECT_EQ (comparableState (*target), before);
        }

        for (auto& path : storeFilePaths())
        {
            const auto file = homeFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());

            for (auto& earlier : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.damaged"))
                earlier.deleteFile();

            ASSERT_TRUE (file.replaceWithData (text->data(), text->size()));
            makeProcessor().reset();
            const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
            EXPECT_EQ (aside.getSize(), (juce::int64) text->size()) << path;
            aside.deleteFile();
        }
    }
}

// What the product writes itself keeps being read: the state chunk, a graph
// file, both store files, with names and values that need escaping.
TEST (DamagedText, EverythingTheProductWritesIsAccepted)
{
    const juce::String awkward (juce::CharPointer_UTF8 ("a&b <c> \"d\" 'e' \xe2\x82\xac\xf0\x9f\x8e\xb5 ]]> -->\ttab\nline\x01\x1f"));

    {
        auto source = makeProcessor();
        configure (*source);
        source->swapStoredState();   // the chunk carries an A/B state as well
        configure (*source);
        auto node = source->getFilterGraph().addFilterSync (testDescription (awkward, 12), { 0.6, 0.6 });
        ASSERT_NE (node, nullptr);
        testPluginOf (node.get())->payload = awkward;
        ASSERT_TRUE (source->storePreset (awkward));   // written to the preset store

        juce::MemoryBlock chunk;
        source->getStateInformation (chunk);
        const auto file = homeFile (awkward.retainCharacters ("abcde") + ".quillarbor");
        ASSERT_TRUE (source->getFilterGraph().saveDocument (file).wasOk());

        struct Written { const char* what; juce::MemoryBlock bytes; };
        juce::MemoryBlock fileBytes;
        ASSERT_TRUE (file.loadFileAsData (fileBytes));
        const Written written[] = { { "state chunk", chunk }, { "graph file", fileBytes } };

        for (auto& w : written)
        {
            const bool isChunk = juce::String (w.what) == "state chunk";
            auto ours = isChunk ? safe_xml::parseBinary (w.bytes.getData(), w.bytes.getSize()) : safe_xml::parse (w.bytes);
            ASSERT_NE (ours, nullptr) << w.what;
            auto library = isChunk ? juce::AudioProcessor::getXmlFromBinary (w.bytes.getData(), (int) w.bytes.getSize())
                                   : juce::parseXML (w.bytes.toString());
            ASSERT_NE (library, nullptr) << w.what;
            EXPECT_TRUE (ours->isEquivalentTo (library.get(), false)) << w.what;
        }

        auto target = makeProcessor();
        target->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
        auto* restored = testPluginOf (nodeNamed (*target, awkward));
        ASSERT_NE (restored, nullptr);
        EXPECT_EQ (restored->payload, awkward);
    }

    // The last processor saved both stores.
    for (auto& path : storeFilePaths())
    {
        const auto file = homeFile (path);
        ASSERT_TRUE (file.existsAsFile()) << path;
        auto ours = safe_xml::parseFile (file);
        ASSERT_NE (ours, nullptr) << path;
        EXPECT_TRUE (ours->isEquivalentTo (juce::parseXML (file).get(), false)) << path;
    }

    // And read back: the preset with the awkward name is there.
    auto reader = makeProcessor();
    ASSERT_NE (reader->getPresetList(), nullptr);
    bool found = false;

    for (auto* preset : reader->getPresetList()->getChildIterator())
        found = found || preset->getStringAttribute ("name") == awkward;

    EXPECT_TRUE (found);
}

// A hosted VST 3 plug-in's state is the library's binary XML, which its
// hosting parses before the plug-in sees any of it. Damaged inside that XML,
// the node's state alone is refused: the node loads with its defaults, the
// rest of the graph as saved, and the log says so.
TEST (DamagedText, AHostedVst3StateDamagedInsideItsXmlIsRefusedForThatNodeOnly)
{
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, "/usr/lib/vst3/ZamComp.vst3");
    ASSERT_FALSE (found.isEmpty());

    auto source = makeProcessor();
    configure (*source);
    auto comp = source->getFilterGraph().addFilterSync (*found[0], { 0.5, 0.5 });
    ASSERT_NE (comp, nullptr);
    // The plug-in's "Attack", a parameter its own state carries.
    const auto attackOf = [] (juce::AudioProcessor& plugin) -> juce::AudioProcessorParameter*
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (100) == "Attack")
                return p;
        return nullptr;
    };
    auto* parameter = attackOf (*comp->getProcessor());
    ASSERT_NE (parameter, nullptr);
    const float defaultValue = parameter->getValue();
    const float savedValue = defaultValue < 0.5f ? 0.9f : 0.1f;
    parameter->setValueNotifyingHost (savedValue);

    // The plug-in's own state takes the value once it has processed.
    source->prepareToPlay (44100.0, 256);
    source->handleAsyncUpdate();
    juce::AudioBuffer<float> buffer (juce::jmax (source->getTotalNumInputChannels(), source->getTotalNumOutputChannels()), 256);
    juce::MidiBuffer midi;

    for (int block = 0; block < 2; ++block)
        source->processBlock (buffer, midi);

    const auto compId = comp->nodeID.uid;
    auto state = stateXmlOf (*source);
    ASSERT_NE (state, nullptr);

    // The text inside the binary XML of the node's "STATE".
    juce::XmlElement* stateText = nullptr;

    for (auto* filter : state->getChildElement (0)->getChildWithTagNameIterator ("FILTER"))
        if (filter->getIntAttribute ("uid") == (int) compId)
            stateText = filter->getChildByName ("STATE");

    ASSERT_NE (stateText, nullptr);
    juce::MemoryBlock hosted;
    ASSERT_TRUE (hosted.fromBase64Encoding (stateText->getAllSubText().trim()));
    ASSERT_GT (hosted.getSize(), 9u);
    const std::string xmlText (static_cast<const char*> (hosted.getData()) + 8, hosted.getSize() - 9);
    const auto rootEnd = xmlText.find ('>', xmlText.find ("<VST3PluginState")) + 1;   // after the root's start tag

    struct Case { const char* what; std::string text; };
    const Case cases[] = {
        { "undamaged", xmlText },
        // The library's parser reads this one and would load the state: the refusal alone keeps the defaults.
        { "document type", "<!DOCTYPE VST3PluginState>" + xmlText },
        { "self-referring entity", "<!DOCTYPE VST3PluginState [<!ENTITY e \"&&e;\">]>" + xmlText.substr (0, rootEnd) + "&e;" + xmlText.substr (rootEnd) },
        { "nesting hidden in a comment", xmlText.substr (0, rootEnd) + "<!--" + repeated ("</a>", crashingDepth) + "-->"
                                         + repeated ("<a>", crashingDepth) + repeated ("</a>", crashingDepth) + xmlText.substr (rootEnd) },
        { "not UTF-8", xmlText.substr (0, rootEnd) + "\xc3" + xmlText.substr (rootEnd) },
        { "nesting behind \"<!-->\"", xmlText.substr (0, rootEnd) + repeated ("<b><!--></b>-->", crashingDepth) + xmlText.substr (rootEnd) },
        { "nesting behind \"<!--->\"", xmlText.substr (0, rootEnd) + repeated ("<b><!---></b>-->", crashingDepth) + xmlText.substr (rootEnd) },
        { "100,000 distinct names", xmlText.substr (0, rootEnd) + hostile_xml::distinctAttributeNames (100000) + xmlText.substr (rootEnd) },
        { "too many elements", xmlText.substr (0, rootEnd) + hostile_xml::elements (safe_xml::maxElements + 1) + xmlText.substr (rootEnd) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const bool damaged = c.text != xmlText;
        stateText->deleteAllTextElements();
        stateText->addTextElement (binaryChunkOf (c.text).toBase64Encoding());
        const auto chunk = binaryOf (*state);

        auto target = makeProcessor();
        testing_support::ScopedLogCapture log;
        target->setStateInformation (chunk.getData(), (int) chunk.getSize());

        EXPECT_EQ (nodeIds (*target), nodeIds (*source));
        auto* loaded = target->getNodeForId (AudioProcessorGraph::NodeID (compId));
        ASSERT_NE (loaded, nullptr);
        auto* attack = attackOf (*loaded->getProcessor());
        ASSERT_NE (attack, nullptr);
        EXPECT_NEAR (attack->getValue(), damaged ? defaultValue : savedValue, 1.0e-3f);
        EXPECT_EQ (testPluginOf (nodeNamed (*target, "gain"))->payload, "gain settings");

        const auto refusal = "Node " + juce::String (compId) + " (" + found[0]->name
                           + "): its saved state is damaged and was not loaded; the plug-in starts with its defaults.";
        const auto lines = log.lines();
        EXPECT_EQ (std::count (lines.begin(), lines.end(), refusal), damaged ? 1 : 0) << lines.joinIntoString ("\n");
    }
}

namespace
{
juce::XmlElement* filterNamed (juce::XmlElement& state, const juce::String& pluginName)
{
    if (auto* graph = state.getChildByName ("FILTERGRAPH"))
        for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
            if (auto* plugin = filter->getChildByName ("PLUGIN"); plugin != nullptr && plugin->getStringAttribute ("name") == pluginName)
                return filter;

    return nullptr;
}

// Makes one side of a FILTER's stored layout hold only the given buses.
void setStoredBuses (juce::XmlElement& filter, const char* side, std::initializer_list<int> indices)
{
    auto* buses = filter.getChildByName ("LAYOUT")->getChildByName (side);
    buses->deleteAllChildElements();

    for (auto index : indices)
    {
        auto* bus = buses->createNewChildElement ("BUS");
        bus->setAttribute ("index", index);
        bus->setAttribute ("layout", "L R");
    }
}
} // namespace

// Stored text that would reach the library in a form it asserts on (the test
// support fails on any assertion): it loads as what it means. The I/O nodes
// keep mirroring the graph's buses whatever their stored layout lists, and a
// description's tag is read whatever its case.
TEST (DamagedText, StoredTextLoadsWithoutTheLibrarysAssertions)
{
    auto source = makeProcessor();
    configure (*source);
    const auto saved = stateXmlOf (*source);
    ASSERT_NE (saved, nullptr);

    struct Case
    {
        const char* what;
        const char* pluginName;   // whose FILTER the edit changes
        std::function<void (juce::XmlElement& filter)> edit;
    };

    const auto renameDescription = [] (const char* tag)
    {
        return [tag] (juce::XmlElement& filter) { filter.getChildByName ("PLUGIN")->setTagName (tag); };
    };

    const Case cases[] = {
        { "an empty INPUTS on the Audio Output node", "Audio Output", [] (auto& filter) { setStoredBuses (filter, "INPUTS", {}); } },
        { "only bus 256 in the Audio Output node's INPUTS", "Audio Output", [] (auto& filter) { setStoredBuses (filter, "INPUTS", { 256 }); } },
        { "an empty OUTPUTS on the Audio Input node", "Audio Input", [] (auto& filter) { setStoredBuses (filter, "OUTPUTS", {}); } },
        { "a description tag spelled PLUgIN", "gain", renameDescription ("PLUgIN") },
        { "a description tag in lower case", "Audio Output", renameDescription ("plugin") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::XmlElement state (*saved);
        auto* filter = filterNamed (state, c.pluginName);
        ASSERT_NE (filter, nullptr);
        c.edit (*filter);
        const auto chunk = binaryOf (state);

        auto target = makeProcessor();
        target->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_TRUE (testing_support::deliverPendingMessages());

        // The graph as saved, and so is the next save.
        EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
    }
}
