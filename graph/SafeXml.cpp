#include "graph/SafeXml.h"

#include <expat.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace safe_xml
{
bool isValidUtf8 (const void* data, size_t numBytes) noexcept
{
    auto* bytes = static_cast<const unsigned char*> (data);

    if (bytes == nullptr)
        return numBytes == 0;

    size_t i = 0;

    while (i < numBytes)
    {
        const auto c = bytes[i];

        if (c == 0)
            return i + 1 == numBytes;

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra;
        uint32_t code;

        if (c >= 0xc2 && c <= 0xdf)      { extra = 1; code = c & 0x1fu; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; code = c & 0x0fu; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; code = c & 0x07u; }
        else                             return false;

        if (numBytes - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000)
            || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}

namespace
{
constexpr uint32_t binaryMagic = 0x21324356; // "VC2!"

bool isAsciiName (const XML_Char* name) noexcept
{
    for (; *name != 0; ++name)
    {
        const auto c = *name;

        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.'))
            return false;
    }

    return true;
}

// Runs expat over a text and, when asked, builds the element tree from its
// events. Stops at the first thing outside the accepted form or the limits.
class Gate
{
public:
    Gate (bool buildTree, std::vector<int>* depthsToFill)
        : building (buildTree), depths (depthsToFill), parser (XML_ParserCreate ("UTF-8"))
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetStartDoctypeDeclHandler (parser, refuseDoctype);
        XML_SetEntityDeclHandler (parser, refuseEntityDecl);
        XML_SetProcessingInstructionHandler (parser, refuseProcessingInstruction);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

        if (building)
        {
            XML_SetCharacterDataHandler (parser, characterData);
            XML_SetCdataSectionHandler (parser, startCdata, endCdata);
        }
    }

    ~Gate()
    {
        for (auto& element : open)
            for (auto* child : element.children)
                delete child;

        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    Gate (const Gate&) = delete;
    Gate& operator= (const Gate&) = delete;

    bool run (const char* text, size_t length)
    {
        if (parser == nullptr || length == 0 || length > maxTextBytes)
            return false;

        textLength = length;
        ok = XML_Parse (parser, text, (int) length, XML_TRUE) == XML_STATUS_OK && ok && numElements > 0;
        if (! ok && getenv ("GATE_DEBUG")) { auto idx = (size_t) XML_GetCurrentByteIndex (parser); fprintf (stderr, "GATE: %s at %d:%d ctx=[%.60s]\n", XML_ErrorString (XML_GetErrorCode (parser)), (int) XML_GetCurrentLineNumber (parser), (int) XML_GetCurrentColumnNumber (parser), idx < length ? text + idx : ""); }
        return ok;
    }

    std::unique_ptr<juce::XmlElement> takeRoot() { return ok ? std::move (root) : nullptr; }

private:
    static Gate& of (void* userData) { return *static_cast<Gate*> (userData); }

    void refuse()
    {
        ok = false;
        XML_StopParser (parser, XML_FALSE);
    }

    static void XMLCALL refuseDoctype (void* g, const XML_Char*, const XML_Char*, const XML_Char*, int) { of (g).refuse(); }
    static void XMLCALL refuseProcessingInstruction (void* g, const XML_Char*, const XML_Char*) { of (g).refuse(); }

    static void XMLCALL refuseEntityDecl (void* g, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                          const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (g).refuse();
    }

    // The name's identifier, counting distinct names; null when over the limit.
    const juce::Identifier* name (const XML_Char* text)
    {
        auto found = names.find (text);

        if (found != names.end())
            return &found->second;

        if ((int) names.size() >= maxDistinctNames || ! isAsciiName (text))
            return nullptr;

        return &names.emplace (text, building ? juce::Identifier (text) : juce::Identifier()).first->second;
    }

    static void XMLCALL startElement (void* g, const XML_Char* tag, const XML_Char** attributes)
    {
        auto& gate = of (g);

        if (gate.ok)
            gate.start (tag, attributes);
    }

    static void XMLCALL endElement (void* g, const XML_Char*)
    {
        auto& gate = of (g);

        if (gate.ok)
            gate.end();
    }

    void start (const XML_Char* tag, const XML_Char** attributes)
    {
        const auto* tagName = name (tag);
        int numAttributes = 0;

        while (attributes[2 * numAttributes] != nullptr)
            ++numAttributes;

        totalAttributes += numAttributes;

        ++numElements;

        if (tagName == nullptr || ++depth > maxNestingDepth || numElements > maxElements
            || (numElements > elementsAtAnySize && (size_t) numElements * minBytesPerElement > textLength)
            || numAttributes > maxAttributesPerElement || totalAttributes > maxAttributes)
            return refuse();

        if (depths != nullptr)
            depths->push_back (depth);

        std::unique_ptr<juce::XmlElement> element;

        if (building)
            element = std::make_unique<juce::XmlElement> (*tagName);

        for (int i = 0; i < numAttributes; ++i)
        {
            const auto* attributeName = name (attributes[2 * i]);

            if (attributeName == nullptr)
                return refuse();

            if (building)
                element->setAttribute (*attributeName, juce::String::fromUTF8 (attributes[2 * i + 1]));
        }

        if (! building)
            return;

        flushText();

        if (open.empty())
        {
            open.push_back ({ element.get(), {} });
            root = std::move (element);
        }
        else
        {
            auto* added = element.get();
            addChild (element.release());
            open.push_back ({ added, {} });
        }
    }

    void end()
    {
        --depth;

        if (! building)
            return;

        flushText();

        // The library's list of children appends in linear time: they are
        // gathered first and put in front, last first, in constant time each.
        auto& closed = open.back();

        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement (*child);

        open.pop_back();
    }

    // Owned by the gate until its parent's end tag; the root owns them all
    // once the text has been read whole.
    void addChild (juce::XmlElement* child)
    {
        open.back().children.push_back (child);
    }

    // A run of text becomes a text element when it holds more than whitespace
    // (comments inside it do not split it); a CDATA section always does.
    static void XMLCALL characterData (void* g, const XML_Char* s, int length)
    {
        auto& gate = of (g);

        if (gate.ok && ! gate.open.empty())
            (gate.inCdata ? gate.cdata : gate.text).append (s, (size_t) length);
    }

    static void XMLCALL startCdata (void* g)
    {
        auto& gate = of (g);
        gate.flushText();
        gate.inCdata = true;
        gate.cdata.clear();
    }

    static void XMLCALL endCdata (void* g)
    {
        auto& gate = of (g);
        gate.inCdata = false;

        if (gate.ok && ! gate.open.empty())
            gate.addChild (juce::XmlElement::createTextElement (juce::String::fromUTF8 (gate.cdata.data(), (int) gate.cdata.size())));

        gate.cdata.clear();
    }

    void flushText()
    {
        if (! text.empty() && ! open.empty())
        {
            auto content = juce::String::fromUTF8 (text.data(), (int) text.size());

            if (content.containsNonWhitespaceChars())
                addChild (juce::XmlElement::createTextElement (content));
        }

        text.clear();
    }

    const bool building;
    std::vector<int>* depths;
    XML_Parser parser;
    bool ok = true;
    size_t textLength = 0;
    int depth = 0, numElements = 0, totalAttributes = 0;
    std::unordered_map<std::string, juce::Identifier> names;
    std::unique_ptr<juce::XmlElement> root;
    struct Open { juce::XmlElement* element; std::vector<juce::XmlElement*> children; };
    std::vector<Open> open;
    std::string text, cdata;
    bool inCdata = false;
};

// The text to read: valid UTF-8 (expat itself would follow a UTF-16 byte-order
// mark whatever encoding it is told), a closing NUL left out.
bool checkedText (const void* utf8, size_t numBytes, const char*& text, size_t& length)
{
    if (numBytes == 0 || numBytes > maxTextBytes + 1 || ! isValidUtf8 (utf8, numBytes))
        return false;

    text = static_cast<const char*> (utf8);
    length = numBytes;

    if (text[length - 1] == 0)
        --length;

    return length > 0;
}

std::unique_ptr<juce::XmlElement> read (const void* utf8, size_t numBytes, bool buildTree, std::vector<int>* depths, bool& accepted)
{
    const char* text = nullptr;
    size_t length = 0;
    accepted = false;

    if (! checkedText (utf8, numBytes, text, length))
        return {};

    Gate gate (buildTree, depths);
    accepted = gate.run (text, length);
    return gate.takeRoot();
}
} // namespace

bool accepts (const void* utf8, size_t numBytes, std::vector<int>* depths)
{
    bool accepted = false;
    read (utf8, numBytes, false, depths, accepted);
    return accepted;
}

std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes)
{
    bool accepted = false;
    return read (utf8, numBytes, true, nullptr, accepted);
}

std::unique_ptr<juce::XmlElement> parse (const juce::MemoryBlock& utf8)
{
    return parse (utf8.getData(), utf8.getSize());
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    juce::MemoryBlock content;

    if (! file.existsAsFile() || file.getSize() > (juce::int64) maxTextBytes || ! file.loadFileAsData (content))
        return {};

    return parse (content);
}

std::unique_ptr<juce::XmlElement> parseBinary (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    if (bytes == nullptr || numBytes < 8 || juce::ByteOrder::littleEndianInt (bytes) != binaryMagic)
        return {};

    // The writer counts the text without its closing NUL; like the library's
    // reader, a length beyond the data is cut to the data, and the text ends
    // at its first NUL.
    const auto length = juce::jmin ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), numBytes - 8);
    size_t textLength = 0;

    while (textLength < length && bytes[8 + textLength] != 0)
        ++textLength;

    return parse (bytes + 8, textLength);
}

bool libraryBinaryReaderIsSafe (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    // What the library's reader skips: too short, another magic, no length.
    if (bytes == nullptr || numBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != binaryMagic)
        return true;

    const auto declared = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declared <= 0)
        return true;

    // It reads the declared length, cut to the data, up to the first NUL.
    const auto length = juce::jmin ((size_t) declared, numBytes - 8);
    size_t textLength = 0;

    while (textLength < length && bytes[8 + textLength] != 0)
        ++textLength;

    if (textLength == 0)
        return true;

    return accepts (bytes + 8, textLength);
}
} // namespace safe_xml
