/*
 * Reads numbers, binary blocks, plugin descriptions, channel layouts and slot mappings from state
 * XML, holding each to a bounded range or a fallback value instead of trusting its text. The
 * parsers are independent: parseInt does the clamped integer reading that readInt,
 * loadDescription, channelSetFromText and readMappings rely on. quotedForLog shortens text for log
 * messages.
 */
#include "processor/StateXml.h"
#include "graph/XmlTags.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace state_xml
{
// Skips leading whitespace and reads an optional '-' and then digits, stopping at the first other
// character, so empty or non-numeric text gives 0.
int parseInt (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative)
        ++p;

    juce::int64 value = 0;
    // Clamping at INT_MAX + 1 keeps the int64 from overflowing and lets "-99999999999" give
    // INT_MIN, while "99999999999" gives INT_MAX.
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;

    for (;;)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            break;

        value = juce::jmin (limit, value * 10 + (juce::int64) (c - '0'));
        ++p;
    }

    if (negative)
        return (int) -value;

    return (int) juce::jmin (value, (juce::int64) std::numeric_limits<int>::max());
}

// Only a missing attribute gives defaultValue; one that is present but not a number gives 0.
int readInt (const juce::XmlElement& xml, juce::StringRef name, int defaultValue)
{
    if (! xml.hasAttribute (name))
        return defaultValue;

    return parseInt (xml.getStringAttribute (name));
}

double readDouble (const juce::XmlElement& xml, juce::StringRef name, double defaultValue)
{
    if (! xml.hasAttribute (name))
        return defaultValue;

    const auto value = xml.getStringAttribute (name).getDoubleValue();
    // An attribute that parses as infinity or NaN falls back like a missing one.
    return std::isfinite (value) ? value : defaultValue;
}

// Expects "<byte count>.<base64>", with 1 to 10 digits before the dot; result is left empty on any
// failure.
bool decodeBlock (const juce::String& text, juce::MemoryBlock& result)
{
    result.reset();
    const int dot = text.indexOfChar ('.');

    if (dot <= 0 || dot > 10)
        return false;

    const auto count = text.substring (0, dot);

    if (! count.containsOnly ("0123456789"))
        return false;

    const auto numBytes = count.getLargeIntValue();

    // Six bits per character of the text after the dot.
    const auto numBits = (juce::int64) (text.length() - dot - 1) * 6;

    // Refuses a count the text cannot carry: "4.abcd" has 24 bits for 32 and fails, while "3.abcd"
    // passes.
    if (numBytes * 8 > numBits)
        return false;

    return result.fromBase64Encoding (text);
}

const juce::XmlElement* firstChildElement (const juce::XmlElement& xml)
{
    // Text nodes are skipped, so whitespace between tags is never returned.
    for (auto* child = xml.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (! child->isTextElement())
            return child;

    return nullptr;
}

const juce::XmlElement* firstChildNamed (const juce::XmlElement& xml, juce::StringRef tag)
{
    for (auto* child : xml.getChildIterator())
        if (safe_xml::hasTag (*child, tag))
            return child;

    return nullptr;
}

bool loadDescription (const juce::XmlElement& xml, juce::PluginDescription& description)
{
    if (! safe_xml::hasTag (xml, "PLUGIN"))
        return false;

    // The library reads the channel counts without guarding against overflow,
    // and takes a tag only as it writes it (asserting on any other case).
    juce::XmlElement copy (xml);
    copy.setTagName ("PLUGIN");

    // Passing through readInt turns overflowing text into INT_MAX before the library reads it.
    for (auto* name : { "numInputs", "numOutputs" })
        if (copy.hasAttribute (name))
            copy.setAttribute (name, readInt (copy, name));

    return description.loadFromXml (copy);
}

juce::AudioChannelSet channelSetFromText (const juce::String& text)
{
    juce::StringArray usable;

    for (auto& token : juce::StringArray::fromTokens (text, true))
    {
        if (token.isEmpty())
            continue;

        // A digit-led token is rewritten canonically ("007" becomes "7") and dropped outside 1 to
        // maxDiscreteChannel; other tokens pass as written.
        if (juce::CharacterFunctions::isDigit (token[0]))
        {
            const int channel = parseInt (token);

            if (channel < 1 || channel > maxDiscreteChannel)
                continue;

            usable.add (juce::String (channel));
        }
        else
        {
            usable.add (token);
        }
    }

    return juce::AudioChannelSet::fromAbbreviatedString (usable.joinIntoString (" "));
}
juce::String quotedForLog (std::string_view text)
{
    constexpr size_t maxQuotedBytes = 40;
    auto length = std::min (text.size(), maxQuotedBytes);

    // Not inside a character: back to the start of the one that is cut.
    while (length > 0 && length < text.size() && (static_cast<unsigned char> (text[length]) & 0xc0) == 0x80)
        --length;

    std::string quoted ("\"");

    for (auto c : text.substr (0, length))
        quoted += static_cast<unsigned char> (c) < 0x20 || c == 0x7f ? '?' : c;

    // A 50-byte text yields its first 40 bytes followed by ...\" (50 bytes).
    if (length < text.size())
        quoted += "...\" (" + std::to_string (text.size()) + " bytes)";
    else
        quoted += '"';

    return juce::String::fromUTF8 (quoted.data(), (int) quoted.size());
}

// Slots without an attribute stay 0, and negative values are raised to 0.
MappingAttributes readMappings (const juce::XmlElement& xml, int numSlots)
{
    MappingAttributes result { std::vector<int> ((size_t) numSlots, 0), std::vector<int> ((size_t) numSlots, 0) };
    std::vector<bool> seenNode ((size_t) numSlots, false), seenParam ((size_t) numSlots, false);

    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto name = xml.getAttributeName (i);
        const bool isNode = name.startsWith ("mappednode");

        if (! isNode && ! name.startsWith ("mappedparam"))
            continue;

        const auto number = name.substring (isNode ? 10 : 11);

        // Exactly the decimal slot number, without leading zeros.
        if (number.isEmpty() || ! number.containsOnly ("0123456789") || number.length() > 3
            || (number.length() > 1 && number[0] == '0'))
            continue;

        const int slot = number.getIntValue();

        // "mappednode12" with numSlots 8 is ignored, as is "mappednode07" above.
        if (slot >= numSlots)
            continue;

        // As with a lookup by name, the first of two equal names counts.
        auto& seen = isNode ? seenNode : seenParam;

        if (seen[(size_t) slot])
            continue;

        seen[(size_t) slot] = true;
        (isNode ? result.nodeIndex : result.parameterIndex)[(size_t) slot] = juce::jmax (0, parseInt (xml.getAttributeValue (i)));
    }

    return result;
}
} // namespace state_xml
