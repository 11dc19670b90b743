// Work of the outside-XML gate (graph/SafeXml) on every kind of large text,
// counted by HeapCounter: allocations and bytes asked for while it reads.

#include "HeapCounter.h"
#include "HostileXmlTexts.h"

#include "graph/SafeXml.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using hostile_xml::repeated;

// The root and the elements of a tree, each counted with its attributes.
size_t nodesOf (const juce::XmlElement& root)
{
    size_t nodes = 0;
    std::vector<const juce::XmlElement*> pending { &root };

    while (! pending.empty())
    {
        auto* element = pending.back();
        pending.pop_back();
        nodes += 1 + (size_t) element->getNumAttributes();

        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }

    return nodes;
}

// A text the library writes: a plug-in whose name and state hold the
// characters count times, each time followed by the line.
juce::XmlElement writtenWith (std::initializer_list<juce::juce_wchar> characters, int count, const char* line = "")
{
    std::u32string codes;

    for (int i = 0; i < count; ++i)
    {
        for (auto c : characters)
            codes += (char32_t) c;

        for (auto* c = line; *c != 0; ++c)
            codes += (char32_t) *c;
    }

    const juce::String text (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (codes.c_str())));
    juce::XmlElement root ("AllData");
    root.createNewChildElement ("PLUGIN")->setAttribute ("name", text);
    root.createNewChildElement ("STATE")->addTextElement (text);
    return root;
}

// A graph as the product writes it: nodes with base64 states of 64 KB.
juce::XmlElement writtenGraph (int nodes)
{
    juce::XmlElement root ("AllData");
    auto* graph = root.createNewChildElement ("FILTERGRAPH");

    for (int node = 1; node <= nodes; ++node)
    {
        auto* filter = graph->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", node);
        filter->setAttribute ("x", 0.25);
        filter->createNewChildElement ("PLUGIN")->setAttribute ("name", "Plug-in " + juce::String (node));
        juce::MemoryBlock state;

        for (int i = 0; i < 48 * 1024; ++i)
            state.append (&i, 1);

        filter->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
        filter->createNewChildElement ("NOTES")->addTextElement (juce::String (repeated ("a line of notes\n", 200)));
    }

    return root;
}

// A state as the product writes it: two attributes per host parameter slot
// and its settings on its root, nodes with their positions, windows and
// settings, each with its plug-in's description as the library writes it.
juce::XmlElement writtenState (int nodes)
{
    juce::XmlElement root ("AllData");

    for (auto* name : { "bpmratio", "currentState", "fixedlatency", "fixedlatencysamples", "lastUIHeight", "lastUIWidth", "offlineOversampling",
                        "pluginTime", "realtimeOversampling", "storedState", "useOfflineFIROversampling", "useRealtimeFIROversampling" })
        root.setAttribute (name, 1);

    for (int slot = 0; slot < 256; ++slot)
    {
        root.setAttribute ("mappednode" + juce::String (slot), slot % 7 - 1);
        root.setAttribute ("mappedparam" + juce::String (slot), slot % 11 - 1);
    }

    auto* graph = root.createNewChildElement ("FILTERGRAPH");

    for (int node = 1; node <= nodes; ++node)
    {
        auto* filter = graph->createNewChildElement ("FILTER");

        for (auto* name : { "uid", "x", "y", "row", "column", "uiLastX", "uiLastY", "sendAmount", "bypass", "program", "latency",
                            "uiLastX_Generic", "uiLastY_Generic", "uiopen_Generic" })
            filter->setAttribute (name, node);

        juce::PluginDescription description;
        description.name = "Plug-in " + juce::String (node);
        description.descriptiveName = "A plug-in with a longer name";
        description.pluginFormatName = "VST3";
        description.category = "Fx|Dynamics";
        description.manufacturerName = "Maker & Sons";
        description.version = "1.2.3";
        description.fileOrIdentifier = "/usr/lib/vst3/Plug-in " + juce::String (node) + ".vst3";
        description.uniqueId = 0x12345678 + node;
        description.numInputChannels = description.numOutputChannels = 2;
        filter->addChildElement (description.createXml().release());
        filter->createNewChildElement ("STATE")->addTextElement (juce::String (repeated ("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", 100)));
    }

    return root;
}

std::string textOf (const juce::XmlElement& element)
{
    return element.toString().toStdString();
}

// Every kind of text the gate may be handed, large, with the verdict it gets
// and, for written ones, the tree it must read back. Whatever the kind, the
// gate's work stays within a budget linear in what it reads and builds: bytes
// asked for at most a few times the text (references are not expanded, a
// long text is not copied piece by piece), allocations a few per node of the
// tree it returns, and for a refused text, a few hundred in all: nothing of a
// tree is built for a text that is refused, whether for a limit or for its
// last byte.
TEST (SafeXmlCost, EveryKindOfTextIsReadInLinearWork)
{
    // A text, or the tree the library writes as the text; the tree, when
    // given, is also the one read back.
    struct Case
    {
        const char* name;
        std::function<std::string()> text;
        bool accepted;
        std::function<juce::XmlElement()> written;
        bool refusedBeforeParsing = false;
    };

    // Long values (read apart from expat's own copy when they hold nothing
    // expat changes) and what expat makes of a tab, a line end and an entity
    // in them, with text after them.
    const auto longValues = []
    {
        juce::XmlElement root ("a");
        root.setAttribute ("b", juce::String (repeated ("x y&z ", 20000)));
        root.setAttribute ("c", juce::String (repeated ("q>\"r", 30000)));
        root.setAttribute ("d", juce::String (repeated ("plain", 40000)));
        root.addTextElement ("text after");
        return root;
    };

    const int pastTheLimit = safe_xml::maxElements + 1;
    const std::string longName (8 << 20, 'n');
    const Case cases[] = {
        { "surrogate references", nullptr, true, [] { return writtenWith ({ 0xd800, 0xdbff, 0xdc00, 0xdfff }, 10000); } },
        { "U+FFFE and U+FFFF references", nullptr, true, [] { return writtenWith ({ 0xfffe, 0xffff }, 20000); } },
        { "references above U+10FFFF", nullptr, true, [] { return writtenWith ({ 0x110000, 0x3fffff, 0x10ff00 }, 12000); } },
        { "control character references", nullptr, true, [] { return writtenWith ({ 1, 8, 0x1f }, 30000); } },
        { "every kind of reference throughout 4 MB of text", nullptr, true,
          [] { return writtenWith ({ 1, 0xd800, 0xfffe, 0x110000, 0x10ff1f, 'a', 0x20ac }, 20000, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\n"); } },
        { "a graph as the product writes it", nullptr, true, [] { return writtenGraph (48); } },
        { "a state as the product writes it", nullptr, true, [] { return writtenState (40); } },
        { "elements of 2 attributes past the element limit", [=] { return hostile_xml::elements (pastTheLimit, "<a b=\"1\" c=\"2\"/>"); }, false, nullptr, true },
        { "small elements past the element limit", [=] { return hostile_xml::elements (pastTheLimit); }, false, nullptr, true },
        { "small elements past what their size allows", [] { return hostile_xml::elements (safe_xml::elementsAtAnySize + 1, "<a/>"); }, false, nullptr, true },
        { "nesting 64 deep, repeated past the element limit",
          [=] { return hostile_xml::elements (pastTheLimit / 63 + 2, repeated ("<ab>", 63) + repeated ("</ab>", 63)); }, false, nullptr, true },
        { "deep nesting", [] { return repeated ("<abcdef>", 1 << 17) + repeated ("</abcdef>", 1 << 17); }, false, nullptr },
        { "attributes past their limit", [] { return hostile_xml::elements (safe_xml::maxAttributes / 20 + 2, hostile_xml::attributes (20)); }, false, nullptr },
        { "a graph as the product writes it, damaged at its end", [] { return textOf (writtenGraph (48)) + "<"; }, false, nullptr },
        { "CDATA sections past the element limit", [=] { return hostile_xml::elements (pastTheLimit, "<![CDATA[x]]>"); }, false, nullptr, true },
        { "one tag with many distinct attributes", [] { return "<AllData>" + hostile_xml::attributes (400000) + "</AllData>"; }, false, nullptr, true },
        { "one attribute name repeated on one tag", [] { return "<AllData><a" + repeated (" b=\"x\"", 1 << 20) + "/></AllData>"; }, false, nullptr, true },
        { "a long tag name", [&] { return "<AllData><" + longName + "/></AllData>"; }, false, nullptr, true },
        { "a long attribute name", [&] { return "<AllData><a " + longName + "=\"x\"/></AllData>"; }, false, nullptr, true },
        { "a long text", [] { return "<a>" + std::string (8 << 20, 'x') + "</a>"; }, true, nullptr },
        { "a long value", [] { return "<a b=\"" + std::string (8 << 20, 'x') + "\"/>"; }, true, nullptr },
        { "long values with tabs, line ends and entities",
          [] { return "<a b=\"" + repeated ("x\ty&amp;z\n", 20000) + "\" c='" + repeated ("q>\"r", 30000) + "' d=\"" + repeated ("plain", 40000) + "\">text after</a>"; },
          true, longValues },
        { "a long value holding U+FFFE", [] { return "<a b=\"" + std::string (1 << 20, 'x') + "\xef\xbf\xbe\"/>"; }, false, nullptr },
        { "a long value holding a control character", [] { return "<a b=\"" + std::string (1 << 20, 'x') + "\x01\"/>"; }, false, nullptr },
        { "a long CDATA section", [] { return "<a><![CDATA[" + std::string (8 << 20, 'x') + "]]></a>"; }, true, nullptr },
        { "a long comment", [] { return "<a><!--" + std::string (8 << 20, 'x') + "--></a>"; }, true, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto expected = c.written != nullptr ? std::make_unique<juce::XmlElement> (c.written()) : nullptr;
        const auto text = c.text != nullptr ? c.text() : textOf (*expected);
        std::unique_ptr<juce::XmlElement> xml;
        const auto usage = heap_counter::usageDuring ([&] { xml = safe_xml::parse (text.data(), text.size()); });

        ASSERT_EQ (xml != nullptr, c.accepted) << c.name;
        EXPECT_LE (usage.bytes, 12 * text.size() + (4 << 20)) << c.name << ", " << text.size() << " bytes of text";

        if (c.refusedBeforeParsing)
        {
            EXPECT_EQ (usage.allocations, 0) << c.name;
            EXPECT_EQ (usage.bytes, 0u) << c.name;
        }

        if (! c.accepted)
        {
            EXPECT_LE (usage.allocations, 400) << c.name;
            continue;
        }

        EXPECT_LE ((size_t) usage.allocations, 200 + 4 * nodesOf (*xml)) << c.name;

        if (expected != nullptr)
        {
            EXPECT_TRUE (xml->isEquivalentTo (expected.get(), false)) << c.name;
        }
    }
}
} // namespace
