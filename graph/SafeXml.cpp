#include "graph/SafeXml.h"

#include <cstring>

namespace safe_xml
{
namespace
{
// Reads XML text in the plain form the library writes (an optional XML
// declaration, comments, one root element; tags, quoted attribute values,
// text, CDATA sections, the five predefined entities and numeric character
// references) and refuses everything else. Anything it accepts, the library's
// parser reads with the same element structure, so the nesting counted here
// is the depth the parser recurses to. Refused on purpose: document type
// declarations and any other entity (the parser expands those recursively),
// processing instructions after the declaration (the parser may never finish
// on them), tags the parser would read differently (a gap after '<', an
// unquoted value, stray characters in a tag: it carries on after those as if
// the tag had ended, and what follows may nest without limit).
class StructureCheck
{
public:
    StructureCheck (const char* textToCheck, size_t length) : text (textToCheck), end (length) {}

    bool passes()
    {
        skipWhitespace();

        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;

        bool isEmpty = false;

        if (! skipCommentsAndWhitespace() || ! startTag (isEmpty))
            return false;

        int depth = isEmpty ? 0 : 1;

        while (depth > 0)
        {
            if (pos >= end)
                return false;

            const char c = text[pos];

            if (c == '&')
            {
                if (! reference())
                    return false;
            }
            else if (c != '<')
            {
                ++pos;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                if (! endTag())
                    return false;

                --depth;
            }
            else
            {
                if (! startTag (isEmpty))
                    return false;

                if (! isEmpty && ++depth > maxNestingDepth)
                    return false;
            }
        }

        return skipCommentsAndWhitespace() && pos == end;
    }

private:
    static bool isWhitespace (char c) noexcept  { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    static int hexValue (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool startsWith (const char* literal) const noexcept
    {
        const auto n = std::strlen (literal);
        return end - pos >= n && std::memcmp (text + pos, literal, n) == 0;
    }

    bool startsWithIgnoringCase (const char* lowerCaseLiteral) const noexcept
    {
        const auto n = std::strlen (lowerCaseLiteral);

        if (end - pos < n)
            return false;

        for (size_t i = 0; i < n; ++i)
        {
            auto c = text[pos + i];

            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');

            if (c != lowerCaseLiteral[i])
                return false;
        }

        return true;
    }

    // Moves past the first occurrence of the literal; false when there is none.
    bool skipPast (const char* literal) noexcept
    {
        const auto n = std::strlen (literal);

        for (; pos + n <= end; ++pos)
        {
            if (std::memcmp (text + pos, literal, n) == 0)
            {
                pos += n;
                return true;
            }
        }

        return false;
    }

    void skipWhitespace() noexcept
    {
        while (pos < end && isWhitespace (text[pos]))
            ++pos;
    }

    bool skipCommentsAndWhitespace() noexcept
    {
        for (;;)
        {
            skipWhitespace();

            if (! startsWith ("<!--"))
                return true;

            if (! skipPast ("-->"))
                return false;
        }
    }

    bool name() noexcept
    {
        const auto start = pos;

        while (pos < end && isNameChar (text[pos]))
            ++pos;

        return pos > start;
    }

    // At '<': a start tag or an empty-element tag.
    bool startTag (bool& isEmpty)
    {
        if (pos >= end || text[pos] != '<')
            return false;

        ++pos;

        if (! name())
            return false;

        for (;;)
        {
            skipWhitespace();

            if (pos >= end)
                return false;

            if (startsWith ("/>"))
            {
                pos += 2;
                isEmpty = true;
                return true;
            }

            if (text[pos] == '>')
            {
                ++pos;
                isEmpty = false;
                return true;
            }

            if (! name())
                return false;

            skipWhitespace();

            if (pos >= end || text[pos] != '=')
                return false;

            ++pos;
            skipWhitespace();

            if (pos >= end || (text[pos] != '"' && text[pos] != '\''))
                return false;

            const char quote = text[pos++];

            for (;;)
            {
                if (pos >= end)
                    return false;

                if (text[pos] == quote)
                    break;

                if (text[pos] == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                {
                    ++pos;
                }
            }

            ++pos;
        }
    }

    // At "</": the parser takes everything up to the next '>' as the end tag.
    bool endTag() noexcept
    {
        pos += 2;

        if (! name())
            return false;

        skipWhitespace();

        if (pos >= end || text[pos] != '>')
            return false;

        ++pos;
        return true;
    }

    // At '&': one of the five predefined entities or a character reference to
    // a character a string can hold.
    bool reference() noexcept
    {
        ++pos;

        for (auto* entity : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (entity))
            {
                pos += std::strlen (entity);
                return true;
            }
        }

        if (pos >= end || text[pos] != '#')
            return false;

        ++pos;
        const bool isHex = pos < end && (text[pos] == 'x' || text[pos] == 'X');

        if (isHex)
            ++pos;

        const int maxDigits = isHex ? 8 : 12;
        long long code = 0;
        int digits = 0;

        for (; pos < end && text[pos] != ';'; ++pos)
        {
            const int digit = isHex ? hexValue (text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);

            if (digit < 0 || ++digits > maxDigits)
                return false;

            code = code * (isHex ? 16 : 10) + digit;
        }

        if (pos >= end || digits == 0 || code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        ++pos;
        return true;
    }

    const char* text;
    const size_t end;
    size_t pos = 0;
};
} // namespace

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

// The text to check and parse: a leading byte-order mark is left out, like a
// closing NUL.
bool checkedText (const void* utf8, size_t numBytes, const char*& text, size_t& length)
{
    if (numBytes == 0 || ! isValidUtf8 (utf8, numBytes))
        return false;

    text = static_cast<const char*> (utf8);
    length = numBytes;

    if (length >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        length -= 3;
    }

    if (length > 0 && text[length - 1] == 0)
        --length;

    return length > 0 && StructureCheck (text, length).passes();
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes)
{
    const char* text = nullptr;
    size_t length = 0;

    if (! checkedText (utf8, numBytes, text, length))
        return {};

    return juce::XmlDocument::parse (juce::String::fromUTF8 (text, (int) length));
}

std::unique_ptr<juce::XmlElement> parse (const juce::MemoryBlock& utf8)
{
    return parse (utf8.getData(), utf8.getSize());
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    juce::MemoryBlock content;

    if (! file.existsAsFile() || ! file.loadFileAsData (content))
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

    const char* text = nullptr;
    size_t checkedLength = 0;
    return checkedText (bytes + 8, textLength, text, checkedLength);
}
} // namespace safe_xml
