// Text from outside that is not valid UTF-8: chunks, graph files and the two
// stores. The library's XML parser must never see it; it is refused like any
// other bad input and nothing is lost.
#include "tests/state/StateTestSupport.h"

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
    p.lastUIWidth = 900;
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

            testing_support::pumpMessages (5);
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
    juce::MemoryBlock storedBefore (target->storedState);
    target->setStateInformation (chunk.getData(), (int) chunk.getSize());

    // The live state is taken; the damaged A/B state is not kept, and neither a
    // later chunk nor a swap ever parses it.
    EXPECT_EQ (normalisedGraphOf (*target), normalisedGraphOf (*source));
    EXPECT_EQ (target->storedState, storedBefore);
    EXPECT_FALSE (stateXmlOf (*target)->getStringAttribute ("storedState").isEmpty());

    target->storedState = storedBlock;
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
                ASSERT_NE (p->presetsXml, nullptr);
                ASSERT_EQ (p->presetsXml->getNumChildElements(), 1);
                EXPECT_EQ (p->presetsXml->getFirstChildElement()->getStringAttribute ("name"), "Blank state");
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
    EXPECT_EQ (p->lastUIWidth, 1100);
    EXPECT_FALSE (settingsStore.getUserSettings()->containsKey ("knownPlugins"));
    EXPECT_EQ (legacy.getSize(), (juce::int64) bytes.size());
}
