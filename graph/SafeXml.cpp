#include "graph/SafeXml.h"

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

std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes)
{
    if (numBytes == 0 || ! isValidUtf8 (utf8, numBytes))
        return {};

    auto text = juce::String::fromUTF8 (static_cast<const char*> (utf8), (int) numBytes);
    return juce::XmlDocument::parse (text);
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
