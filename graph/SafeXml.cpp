#include "graph/SafeXml.h"

#include <cstring>

namespace safe_xml
{
namespace
{
// The element nesting of XML text: start tags count up, end tags and
// empty-element tags down. Quoted attribute values are skipped, and only a
// "/>" that closes a tag counts, so text content cannot lower the count.
bool nestingWithinLimit (const char* text, size_t length)
{
    int depth = 0;
    size_t i = 0;

    while (i < length)
    {
        if (text[i] != '<' || i + 1 >= length)
        {
            ++i;
            continue;
        }

        const char next = text[i + 1];

        if (next == '?' || next == '!')
        {
            i += 2;
            continue;
        }

        const bool isEndTag = (next == '/');
        char quote = 0;
        size_t j = i + 1;

        for (; j < length; ++j)
        {
            const char c = text[j];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }

        if (isEndTag)
            --depth;
        else if (! (j < length && text[j - 1] == '/') && ++depth > maxNestingDepth)
            return false;

        i = j + 1;
    }

    return true;
}

// The library's parser never finishes on a processing instruction that
// follows text inside an element ("<a>x<?p?>y"). The library writes only the
// leading XML declaration, so any other "<?" marks the text as not ours.
bool onlyLeadingDeclaration (const char* text, size_t length)
{
    size_t start = 0;

    while (start < length && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
        ++start;

    if (length - start >= 5 && std::memcmp (text + start, "<?xml", 5) == 0)
    {
        start += 5;

        while (start + 1 < length && ! (text[start] == '?' && text[start + 1] == '>'))
            ++start;

        start += 2;
    }

    for (size_t i = start; i + 1 < length; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return false;

    return true;
}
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

std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes)
{
    if (numBytes == 0 || ! isValidUtf8 (utf8, numBytes))
        return {};

    auto* bytes = static_cast<const char*> (utf8);

    if (! nestingWithinLimit (bytes, numBytes) || ! onlyLeadingDeclaration (bytes, numBytes))
        return {};

    return juce::XmlDocument::parse (juce::String::fromUTF8 (bytes, (int) numBytes));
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
    constexpr uint32_t magic = 0x21324356; // "VC2!"
    auto* bytes = static_cast<const char*> (data);

    if (bytes == nullptr || numBytes < 8 || juce::ByteOrder::littleEndianInt (bytes) != magic)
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
} // namespace safe_xml
