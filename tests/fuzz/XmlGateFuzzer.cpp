// libFuzzer target, differential: for every text the outside-XML gate
// accepts, the library's own recursive parser (which still reads accepted
// text in property files and its VST 3 hosting) must finish within the depth
// bound and read the same elements: the same count, and at each the same
// depth, tag and attribute names. The gate's own tree must agree as well, and
// read the same values and text whether it copies runs of text or takes them
// from the text as it is.
// An input that starts with the library's binary XML header is read as that
// form, as a state chunk would be. Every input also makes texts that the
// product writes (see checkWrittenTextReadsBack), which must read back equal.
#include "graph/SafeXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Element
{
    int depth;
    juce::String tag;
    juce::StringArray attributes;

    bool operator== (const Element& other) const
    {
        return depth == other.depth && tag == other.tag && attributes == other.attributes;
    }
};

// The elements in document order, text elements left out; without recursion.
std::vector<Element> elementsOf (const juce::XmlElement& root)
{
    std::vector<Element> elements;
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };

    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        Element e { depth, element->getTagName(), {} };

        for (int i = 0; i < element->getNumAttributes(); ++i)
            e.attributes.add (element->getAttributeName (i));

        elements.push_back (e);
        std::vector<const juce::XmlElement*> children;

        for (auto* child : element->getChildIterator())
            if (! child->isTextElement())
                children.push_back (child);

        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back ({ *child, depth + 1 });
    }

    return elements;
}

void check (const char* text, size_t length)
{
    std::vector<int> depths;
    const bool accepted = safe_xml::accepts (text, length, &depths);
    const auto ours = safe_xml::parse (text, length);

    if (accepted != (ours != nullptr))
        __builtin_trap();

    if (! accepted)
        return;

    const auto elements = elementsOf (*ours);

    if (elements.size() != depths.size() || (int) elements.size() > safe_xml::maxElements)
        __builtin_trap();

    for (size_t i = 0; i < depths.size(); ++i)
        if (elements[i].depth != depths[i] || depths[i] > safe_xml::maxNestingDepth)
            __builtin_trap();

    // The library's parser on the same text, as its file reader gives it (a
    // byte-order mark and a closing NUL left out).
    size_t start = length >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    size_t end = length > start && text[length - 1] == 0 ? length - 1 : length;
    const auto library = juce::XmlDocument::parse (juce::String::fromUTF8 (text + start, (int) (end - start)));

    if (library == nullptr || elementsOf (*library) != elements)
        __builtin_trap();

    // The same text with a reference after its root (in a comment), where the
    // gate copies every run of text instead of taking it from the text as it
    // is, reads as the same tree.
    if (text[length - 1] != 0)
    {
        const auto withReference = std::string (text, length) + "<!--&#1;-->";
        const auto again = safe_xml::parse (withReference.data(), withReference.size());

        if (again == nullptr || ! again->isEquivalentTo (ours.get(), false) || again->getAllSubText() != ours->getAllSubText())
            __builtin_trap();
    }
}

// Input as the library's binary XML form, or as plain text. Bytes the gate
// lets through to the library's binary reader are read by it as the gate did.
void checkInput (const uint8_t* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const char*> (data);

    if (size < 8 || std::memcmp (bytes, "VC2!", 4) != 0)
        return check (bytes, size);

    const auto length = juce::jmin ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), size - 8);
    size_t textLength = 0;

    while (textLength < length && bytes[8 + textLength] != 0)
        ++textLength;

    check (bytes + 8, textLength);

    if (! safe_xml::libraryBinaryReaderIsSafe (data, size))
        return;

    const auto library = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    const auto ours = safe_xml::parseBinary (data, size);

    if (library != nullptr && (ours == nullptr || elementsOf (*library) != elementsOf (*ours)))
        __builtin_trap();
}

// What the product writes it reads back: names, vendors and paths made from
// the input's bytes as a plug-in's would be (the library decodes any bytes),
// and a hosted state, written by the library as a graph node, pass the gate
// and read back equal.
void checkWrittenTextReadsBack (const uint8_t* data, size_t size)
{
    // Names are short: the input's first bytes make them (and keep the runs quick).
    size = std::min (size, (size_t) 256);
    std::string bytes (reinterpret_cast<const char*> (data), size);
    juce::StringArray texts;

    for (size_t start = 0; texts.size() < 3;)
    {
        const auto end = bytes.find ('\0', start);
        const auto part = bytes.substr (start, end == std::string::npos ? std::string::npos : end - start);

        // The characters the library's UTF-8 reader finds in the bytes (the
        // library's string from damaged UTF-8 is not made directly: its copy
        // counts and writes such bytes differently).
        std::u32string characters;
        for (auto reader = juce::CharPointer_UTF8 (part.c_str()); ! reader.isEmpty();)
            characters += (char32_t) reader.getAndAdvance();

        texts.add (juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (characters.c_str()))));

        if (end == std::string::npos)
            break;

        start = end + 1;
    }

    while (texts.size() < 3)
        texts.add (texts[0]);

    juce::XmlElement root ("AllData");
    auto* filter = root.createNewChildElement ("FILTERGRAPH")->createNewChildElement ("FILTER");
    auto* plugin = filter->createNewChildElement ("PLUGIN");
    plugin->setAttribute ("name", texts[0]);
    plugin->setAttribute ("manufacturer", texts[1]);
    plugin->setAttribute ("file", texts[2]);
    const auto state = juce::MemoryBlock (data, size).toBase64Encoding();
    filter->createNewChildElement ("STATE")->addTextElement (state);

    auto readsBack = [&] (const juce::XmlElement* back)
    {
        const auto* backFilter = back != nullptr && back->getChildElement (0) != nullptr ? back->getChildElement (0)->getChildElement (0) : nullptr;
        const auto* backPlugin = backFilter != nullptr ? backFilter->getChildByName ("PLUGIN") : nullptr;
        const auto* backState = backFilter != nullptr ? backFilter->getChildByName ("STATE") : nullptr;

        return backPlugin != nullptr && backState != nullptr && backPlugin->getStringAttribute ("name") == texts[0]
            && backPlugin->getStringAttribute ("manufacturer") == texts[1] && backPlugin->getStringAttribute ("file") == texts[2]
            && backState->getAllSubText() == state;
    };

    // The binary form holds the same text (as the state chunk does).
    const auto text = root.toString (juce::XmlElement::TextFormat().singleLine());

    if (! readsBack (safe_xml::parse (text.toRawUTF8(), text.getNumBytesAsUTF8()).get()))
        __builtin_trap();
}

std::string repeated (const std::string& part, int times)
{
    std::string text;

    for (int i = 0; i < times; ++i)
        text += part;

    return text;
}

// Comment, CDATA, processing-instruction and quote forms where the library's
// parser and a strict one could see different ends, in every place a tag,
// a value or text can hold them.
std::vector<std::string> generatedForms()
{
    const char* forms[] = { "<!-->", "<!--->", "<!---->", "<!-- - -->", "--->", "-->", "<!--", "<![CDATA[", "]]>",
                            "<![CDATA[]]>", "<![CDATA[x]]]]>", "<?p?>", "<?xml version=\"1.0\"?>", "?>", "\"", "'",
                            "</b \">", "</b '>", "</b>", "<b>", "&lt;", "&#60;", "&#x3c;" };
    const int deeper = safe_xml::maxNestingDepth + 6;
    std::vector<std::string> texts;

    for (const std::string f : forms)
    {
        texts.push_back ("<r>" + f + "</r>");
        texts.push_back ("<r><b>" + f + "</b>" + f + "</r>");
        texts.push_back ("<r a=\"" + f + "\" c='" + f + "'/>");
        texts.push_back ("<r>" + repeated ("<b>" + f + "</b>-->", deeper) + "</r>");
        texts.push_back ("<r>" + repeated ("<b>" + f + "</b>]]>", deeper) + "</r>");
        texts.push_back ("<r>" + repeated ("<b>" + f, deeper) + repeated ("</b>", deeper) + "</r>");
        texts.push_back ("<r>" + repeated ("<b>x" + f + "</b>", deeper) + "</r>");
        texts.push_back (f + "<r/>" + f);
        texts.push_back ("<r></r " + f + ">");
        texts.push_back ("<r><b a='" + f + "'>" + f + "</b><![CDATA[" + f + "]]><!--" + f + "--></r>");
    }

    // Names XML allows that the library's parser may end early (it takes
    // letters and digits as its C library's locale classifies them).
    for (const std::string name : { "caf\xc3\xa9", "b\xc2\xb7" "c", "b\xe2\x80\xbf", "\xc3\x80", "b\xcc\x81", "\xe4\xb8\x80" })
    {
        texts.push_back ("<r><" + name + "/></r>");
        texts.push_back ("<r " + name + "=\"1\"><b/></r>");
    }

    return texts;
}
} // namespace

// Checks the generated forms; with XML_GATE_FORMS set to a folder, also writes
// them there as seeds (the run reads its corpus folders after this).
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto* formsFolder = std::getenv ("XML_GATE_FORMS");
    int n = 0;

    for (const auto& text : generatedForms())
    {
        check (text.data(), text.size());

        if (formsFolder != nullptr)
            juce::File (formsFolder).getChildFile ("form-" + juce::String (n++)).replaceWithData (text.data(), text.size());
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    checkInput (data, size);
    checkWrittenTextReadsBack (data, size);
    return 0;
}
