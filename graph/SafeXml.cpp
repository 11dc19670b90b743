#include "graph/SafeXml.h"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // Eight ASCII bytes at a time, none of them NUL.
        constexpr uint64_t highBits = 0x8080808080808080ull, lowBits = 0x0101010101010101ull;

        while (numBytes - i >= 8)
        {
            uint64_t word;
            std::memcpy (&word, bytes + i, 8);

            if ((word & highBits) != 0 || ((word - lowBits) & ~word & highBits) != 0)
                break;

            i += 8;
        }

        if (i >= numBytes)
            break;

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

// The library writes every character outside ASCII as a character reference,
// also those XML cannot hold: control characters (U+0001 to U+001F but tab,
// line feed and carriage return), surrogates, U+FFFE, U+FFFF and code points
// above U+10FFFF (its strings hold whatever a plug-in's bytes decode to).
// Those references are read as stand-ins, U+10FF01..U+10FF1F for a control
// character and, for the others and for the stand-ins themselves, U+10FF00
// followed by five stand-ins that each carry five bits of the code; values and
// text map them back. So every spelling of such a reference (decimal or hex,
// any number of leading zeros) reads as the character it names, and a text
// that holds a stand-in itself (anywhere, CDATA and comments included) is
// refused.
constexpr uint32_t controlStandIn = 0x10ff00;
constexpr int escapedCodeDigits = 5;
constexpr uint32_t largestEscapedCode = 0x3fffff;   // the largest the library's UTF-8 decoder makes

bool isControlOutsideXml (uint64_t code) noexcept
{
    return code >= 1 && code < 0x20 && code != 9 && code != 10 && code != 13;
}

bool needsEscapedStandIns (uint64_t code) noexcept
{
    return (code >= 0xd800 && code <= 0xdfff) || code == 0xfffe || code == 0xffff
        || (code & ~(uint64_t) 0x1f) == controlStandIn || (code > 0x10ffff && code <= largestEscapedCode);
}

bool isStandInAt (const char* text, size_t i, size_t length) noexcept
{
    // U+10FF00..U+10FF1F as UTF-8: f4 8f bc 80..9f.
    return i + 3 < length && (unsigned char) text[i] == 0xf4 && (unsigned char) text[i + 1] == 0x8f
        && (unsigned char) text[i + 2] == 0xbc && (unsigned char) text[i + 3] <= 0x9f;
}

void appendStandInReference (std::string& out, uint32_t low5)
{
    const char* hexDigits = "0123456789ABCDEF";
    out += "&#x10FF";
    out += hexDigits[(low5 >> 4) & 1];
    out += hexDigits[low5 & 15];
    out += ';';
}

// Whether the text needs references rewritten: then `rewritten` holds the
// text to read. False with `refused` set when the text holds a stand-in.
bool rewriteControlReferences (const char* text, size_t length, std::string& rewritten, bool& refused)
{
    refused = false;
    bool found = false;
    size_t copied = 0;

    for (const char* lead = text; (lead = static_cast<const char*> (std::memchr (lead, 0xf4, (size_t) (text + length - lead)))) != nullptr; ++lead)
    {
        if (isStandInAt (text, (size_t) (lead - text), length))
        {
            refused = true;
            return false;
        }
    }

    // Most texts hold no reference: a quick scan spares the walk below.
    if (memmem (text, length, "&#", 2) == nullptr)
        return false;

    for (size_t i = 0; i + 3 < length; ++i)
    {
        // Comments and CDATA sections hold no references: skipped whole.
        if (text[i] == '<' && text[i + 1] == '!')
        {
            const std::string_view rest (text + i, length - i);
            const auto closing = rest.substr (0, 4) == "<!--" ? std::string_view ("-->")
                               : rest.substr (0, 9) == "<![CDATA[" ? std::string_view ("]]>") : std::string_view();

            if (! closing.empty())
            {
                const auto end = rest.find (closing, 4);
                i = end == std::string_view::npos ? length : i + end + closing.size() - 1;
                continue;
            }
        }

        if (text[i] != '&' || text[i + 1] != '#')
            continue;

        const bool hex = text[i + 2] == 'x';
        size_t end = i + (hex ? 3 : 2);
        uint64_t code = 0;

        // Every digit counts, however many leading zeros come first.
        for (; end < length && text[end] != ';'; ++end)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[end])
                                  : (text[end] >= '0' && text[end] <= '9' ? text[end] - '0' : -1);

            if (digit < 0)
                break;

            code = code * (hex ? 16u : 10u) + (uint64_t) digit;

            if (code > largestEscapedCode)   // left to expat, which refuses it
                break;
        }

        if (end >= length || text[end] != ';')
            continue;

        const bool control = isControlOutsideXml (code);

        if (! control && ! needsEscapedStandIns (code))
            continue;

        if (! found)
            rewritten.reserve (length + 64);

        found = true;
        rewritten.append (text + copied, i - copied);

        if (control)
        {
            appendStandInReference (rewritten, (uint32_t) code);
        }
        else
        {
            appendStandInReference (rewritten, 0);

            for (int digit = escapedCodeDigits; --digit >= 0;)
                appendStandInReference (rewritten, (uint32_t) (code >> (5 * digit)) & 31u);
        }

        copied = end + 1;
        i = end;
    }

    if (found)
        rewritten.append (text + copied, length - copied);

    return found;
}

// A value or text run as the library reads it: stand-ins mapped back.
juce::String stringOf (const char* utf8, size_t length, bool mapControls)
{
    if (! mapControls)
        return juce::String::fromUTF8 (utf8, (int) length);

    juce::String result;
    std::string mapped;
    mapped.reserve (length);

    for (size_t i = 0; i < length; ++i)
    {
        if (! isStandInAt (utf8, i, length))
        {
            mapped += utf8[i];
            continue;
        }

        const auto low5 = (uint32_t) (unsigned char) utf8[i + 3] - 0x80;
        i += 3;

        if (low5 != 0)
        {
            mapped += (char) low5;
            continue;
        }

        // An escaped code: its digits follow (the gate wrote them itself).
        uint32_t code = 0;

        for (int digit = 0; digit < escapedCodeDigits && isStandInAt (utf8, i + 1, length); ++digit, i += 4)
            code = (code << 5) | ((uint32_t) (unsigned char) utf8[i + 4] - 0x80);

        // The library's strings hold such codes as its UTF-8 writer spells them,
        // which its checked UTF-8 reader refuses: appended as characters.
        result += juce::String::fromUTF8 (mapped.data(), (int) mapped.size());
        result += juce::String::charToString ((juce::juce_wchar) code);
        mapped.clear();
    }

    return result + juce::String::fromUTF8 (mapped.data(), (int) mapped.size());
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

    // Set when control references were rewritten to stand-ins.
    bool mapsControls = false;

    bool run (const char* text, size_t length)
    {
        if (parser == nullptr || length == 0 || length > maxTextBytes)
            return false;

        textLength = length;
        ok = XML_Parse (parser, text, (int) length, XML_TRUE) == XML_STATUS_OK && ok && numElements > 0;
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
        attributeWork += (int64_t) numAttributes * numAttributes;
        ++numElements;

        if (tagName == nullptr || ++depth > maxNestingDepth || numElements > maxElements
            || (numElements > elementsAtAnySize && (size_t) numElements * minBytesPerElement > textLength)
            || numAttributes > maxAttributesPerElement || totalAttributes > maxAttributes
            || attributeWork > maxAttributeWork)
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
            {
                const auto* value = attributes[2 * i + 1];
                element->setAttribute (*attributeName, stringOf (value, std::strlen (value), mapsControls));
            }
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
        {
            const auto content = juce::String::fromUTF8 (gate.cdata.data(), (int) gate.cdata.size());
            gate.addChild (juce::XmlElement::createTextElement (content));
        }

        gate.cdata.clear();
    }

    void flushText()
    {
        if (! text.empty() && ! open.empty())
        {
            auto content = stringOf (text.data(), text.size(), mapsControls);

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
    int64_t attributeWork = 0;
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

    std::string rewritten;
    bool refused = false;
    Gate gate (buildTree, depths);

    if (rewriteControlReferences (text, length, rewritten, refused))
    {
        text = rewritten.data();
        length = rewritten.size();
        gate.mapsControls = true;
    }

    accepted = ! refused && gate.run (text, length);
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
    // One open file read to its end: a file that a save replaces meanwhile (a
    // new one renamed over it) is read whole, the old one or the new, where the
    // library's reader compares what it read with the size of whatever the
    // path names by then. Only a regular file (a pipe opens without waiting
    // and is refused).
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return {};

    juce::MemoryBlock content;
    struct stat info {};
    bool whole = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= (off_t) maxTextBytes;

    if (whole)
    {
        content.setSize ((size_t) info.st_size);
        size_t got = 0;

        // Up to one byte past the limit, so a file that grew beyond it is refused.
        for (;;)
        {
            if (got == content.getSize())
            {
                if (got > maxTextBytes)
                    break;

                content.setSize (juce::jmin (maxTextBytes + 1, got + 65536));
            }

            const auto n = ::read (fd, static_cast<char*> (content.getData()) + got, content.getSize() - got);

            if (n > 0)
                got += (size_t) n;
            else if (n == 0)
                break;
            else if (errno != EINTR)
            {
                whole = false;
                break;
            }
        }

        content.setSize (got);
        whole = whole && got <= maxTextBytes;
    }

    ::close (fd);
    return whole ? parse (content) : nullptr;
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
