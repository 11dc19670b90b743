/*
 * Turns bridge messages between XML and frames, and reads their attributes with range checks.
 * encode and decode use the library's binary XML form, and decode refuses frames of impossible
 * size before a guarded parse. encodeParameterValue builds the setParameter frame by hand in
 * caller storage, printing the value the way XmlElement::setAttribute does. The plain read helpers
 * turn missing attributes into zero, false or empty, while readIntIn and readNumberIn give nothing
 * for absent, malformed or out-of-range values; readNotification and readHandshakeReply build on
 * both kinds.
 */
#include "hosting/BridgeMessage.h"

#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace bridge_message
{

juce::MemoryBlock encode (const juce::XmlElement& message)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (message, block);
    return block;
}

namespace
{
// The library's shortening of a printed number: trailing zeros of the
// fraction go (one stays after the point), and so do a "+" and leading zeros
// of the exponent, or the whole exponent when it is zero. Reads text[0, n)
// and writes the result to out; returns its length.
size_t shortenNumber (const char* text, size_t n, char* out) noexcept
{
    const size_t start = 0, end = n;
    size_t trimStart = end, trimEnd = end, exponentTrimStart = end, exponentTrimEnd = end;
    char currentChar = 0;

    // Scans backwards from the last character: trimStart moves left over trailing zeros, an
    // exponent letter marks the exponent's sign and leading zeros for removal, and the point ends
    // the scan. The first character is never examined, so a leading digit always stays.
    for (size_t c = end - 1; c > start; --c)
    {
        currentChar = text[c];

        if (currentChar == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (currentChar == '.')
        {
            // Every fraction digit was a zero: one is kept, so "12.000" becomes "12.0".
            if (trimStart == c + 1 && trimStart != end && text[trimStart] == '0')
                ++trimStart;

            break;
        }
        else if (currentChar == 'e' || currentChar == 'E')
        {
            auto next = c + 1;

            if (next != end)
            {
                if (text[next] == '-')
                    ++next;

                exponentTrimStart = next;

                if (next != end && text[next] == '+')
                    ++next;

                exponentTrimEnd = next;
            }

            // Skips the exponent's leading zeros; with "e+06" the kept part starts at the '6'.
            while (next != end && text[next++] == '0')
                exponentTrimEnd = next;

            // An exponent of only zeros goes whole, letter included: "0.000000000000000e+00" ends
            // as "0.0".
            if (exponentTrimEnd == end)
                exponentTrimStart = c;

            trimStart = c;
            trimEnd = trimStart;
        }
    }

    size_t length = 0;
    auto append = [&] (size_t from, size_t to)
    {
        std::memcpy (out + length, text + from, to - from);
        length += to - from;
    };

    // Something is cut only when the scan stopped at a point with zeros to drop, or the exponent
    // has something to drop; otherwise the text is copied unchanged.
    if ((trimStart != trimEnd && currentChar == '.') || exponentTrimStart != exponentTrimEnd)
    {
        if (trimStart == trimEnd)
        {
            append (start, exponentTrimStart);
            append (exponentTrimEnd, end);
        }
        else if (exponentTrimStart == exponentTrimEnd)
        {
            append (start, trimStart);
            append (trimEnd, end);
        }
        else if (trimEnd == exponentTrimStart)
        {
            // Here the fraction cut ends where the whole exponent cut begins, at the letter, so
            // one gap is skipped.
            append (start, trimStart);
            append (exponentTrimEnd, end);
        }
        else
        {
            // "1.500000000000000e+06" keeps "1.5", "e" and "6", giving "1.5e6".
            append (start, trimStart);
            append (trimEnd, exponentTrimStart);
            append (exponentTrimEnd, end);
        }

        return length;
    }

    append (start, end);
    return length;
}

// A finite double as XmlElement::setAttribute writes it; returns the length
// written to out (which holds at least 64 characters).
size_t printDoubleAttribute (double input, char* out) noexcept
{
    char text[64];
    const auto absInput = std::abs (input);
    auto print = [&] (std::chars_format format, int places)
    {
        return (size_t) (std::to_chars (text, text + sizeof (text), input, format, places).ptr - text);
    };

    // Very large or very small magnitudes, zero included, print in scientific form with 15
    // fraction digits before shortening; 0 becomes "0.0".
    if (absInput >= 1.0e6 || absInput <= 1.0e-5)
        return shortenNumber (text, print (std::chars_format::scientific, 15), out);

    // Whole values, all under 1e6 here, print with one fraction digit, e.g. 3 as "3.0".
    if ((double) (int) input == input)
    {
        const auto n = print (std::chars_format::fixed, 1);
        std::memcpy (out, text, n);
        return n;
    }

    // The places shrink as the magnitude grows so that 16 significant digits are printed: 0.25
    // takes 16 places and shortens to "0.25", while 1234.5 takes 12.
    const int places = absInput < 1.0 ? (absInput >= 1.0e-1   ? 16
                                         : absInput >= 1.0e-2 ? 17
                                         : absInput >= 1.0e-3 ? 18
                                         : absInput >= 1.0e-4 ? 19
                                                              : 20)
                                      : (absInput < 1.0e1   ? 15
                                         : absInput < 1.0e2 ? 14
                                         : absInput < 1.0e3 ? 13
                                         : absInput < 1.0e4 ? 12
                                         : absInput < 1.0e5 ? 11
                                                            : 10);

    return shortenNumber (text, print (std::chars_format::fixed, places), out);
}
} // namespace

size_t encodeParameterValue (int index, float value, int messageId, char* dest, size_t capacity) noexcept
{
    // A result of 0 means nothing was written, for a non-finite value as for a frame larger than
    // capacity.
    if (! std::isfinite (value))
        return 0;

    // "VC2!", the text's length, the text, a NUL.
    char text[maxParameterValueBytes];
    size_t length = 0;
    auto appendText = [&] (const char* s)
    {
        const auto n = std::strlen (s);
        std::memcpy (text + length, s, n);
        length += n;
    };
    auto appendInt = [&] (int v) { length = (size_t) (std::to_chars (text + length, text + sizeof (text), v).ptr - text); };

    // Written as text with std::to_chars and memcpy into stack storage, so no XmlElement and no
    // heap allocation is needed.
    appendText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <setParameter index=\"");
    appendInt (index);
    appendText ("\" value=\"");
    length += printDoubleAttribute ((double) value, text + length);
    appendText ("\" messageID=\"");
    appendInt (messageId);
    appendText ("\"/>");

    // Eight header bytes, the text, then its NUL: 100 characters of text need 109 bytes of dest.
    const auto total = 8 + length + 1;

    if (total > capacity)
        return 0;

    // Both header words are stored little-endian whatever the host order; the second counts the
    // text without its NUL.
    const auto header0 = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
    const auto header1 = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
    std::memcpy (dest, &header0, 4);
    std::memcpy (dest + 4, &header1, 4);
    std::memcpy (dest + 8, text, length);
    dest[8 + length] = 0;
    return total;
}

std::unique_ptr<juce::XmlElement> decode (const void* data, size_t numBytes)
{
    // Null data, fewer than the eight header bytes, or more than maxFrameBytes is refused before
    // the parser sees it.
    if (data == nullptr || numBytes < 8 || numBytes > maxFrameBytes)
        return {};

    return safe_xml::parseBinary (data, numBytes);
}

std::unique_ptr<juce::XmlElement> decode (const juce::MemoryBlock& payload)
{
    return decode (payload.getData(), payload.getSize());
}

int readInt (const juce::XmlElement& message, const juce::String& name)
{
    return message.getIntAttribute (name, 0);
}

double readDouble (const juce::XmlElement& message, const juce::String& name)
{
    return message.getDoubleAttribute (name, 0.0);
}

bool readFlag (const juce::XmlElement& message, const juce::String& name)
{
    return message.getBoolAttribute (name, false);
}

juce::String readText (const juce::XmlElement& message, const juce::String& name)
{
    return message.getStringAttribute (name);
}

std::optional<int> readIntIn (const juce::XmlElement& message, const juce::String& name, int lowest, int highest)
{
    const auto text = message.getStringAttribute (name).trim();
    // An optional leading minus, then digits only: " -42 " passes as -42, while "4.2", "+7",
    // "0x10" and an absent attribute give nothing.
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

    // At most 12 digits keeps the 64-bit parse exact, so the range check sees the real value, not
    // a wrapped one.
    if (digits.isEmpty() || digits.length() > 12 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    const auto value = text.getLargeIntValue();

    if (value < lowest || value > highest)
        return std::nullopt;

    return (int) value;
}

std::optional<double> readNumberIn (const juce::XmlElement& message, const juce::String& name, double lowest, double highest)
{
    // An absent attribute gives nothing instead of the 0.0 getDoubleAttribute would return; NaN
    // and infinities are refused below.
    if (! message.hasAttribute (name))
        return std::nullopt;

    const auto value = message.getDoubleAttribute (name);

    if (! std::isfinite (value) || value < lowest || value > highest)
        return std::nullopt;

    return value;
}

bool decodeMemoryBlockText (const juce::String& text, juce::MemoryBlock& result)
{
    // The text must be a byte count of one to ten decimal digits, a point, then the body in the
    // library's six-bit alphabet.
    const auto dot = text.indexOfChar ('.');

    if (dot <= 0 || dot > 10)
        return false;

    const auto sizeText = text.substring (0, dot);

    if (! sizeText.containsOnly ("0123456789"))
        return false;

    const auto size = (size_t) sizeText.getLargeIntValue();

    if (size > maxStateBytes)
        return false;

    // Six bits per character: exactly as many characters as the bytes need.
    const auto expectedChars = (size * 8 + 5) / 6;
    // A count of 4 bytes needs (32 + 5) / 6 = 6 body characters.
    const auto body = text.substring (dot + 1);

    if ((size_t) body.length() != expectedChars)
        return false;

    if (! body.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
        return false;

    juce::MemoryBlock decoded;

    // The whole text, count included, goes to the library, which reads the count itself; the
    // decoded size must still match it, and result changes only on success.
    if (! decoded.fromBase64Encoding (text) || decoded.getSize() != size)
        return false;

    result = std::move (decoded);
    return true;
}

Notification readNotification (const juce::XmlElement& message)
{
    // A message with none of these tags comes back as a default Notification.
    Notification n;

    if (safe_xml::hasTag (message, "ParameterChanged"))
    {
        const auto index = readIntIn (message, "parameterIndex", 0, maxParameters - 1);
        const auto value = readNumberIn (message, "newValue", 0.0, 1.0);

        // A missing or out-of-range index or value makes the message refused; the missing part
        // reads as index -1 or value 0.
        n.kind = index && value ? Notification::Kind::parameterChanged : Notification::Kind::refused;
        n.parameterIndex = index.value_or (-1);
        n.newValue = (float) value.value_or (0.0);
    }
    else if (safe_xml::hasTag (message, "ChangeGestureBegin") || safe_xml::hasTag (message, "ChangeGestureEnd"))
    {
        n.kind = safe_xml::hasTag (message, "ChangeGestureBegin") ? Notification::Kind::gestureBegin
                                                           : Notification::Kind::gestureEnd;
        n.parameterIndex = readInt (message, "parameterIndex");
    }
    else if (safe_xml::hasTag (message, "BridgeInFocus"))
    {
        n.kind = Notification::Kind::bridgeInFocus;
        n.inFocus = readFlag (message, "inFocus");
    }

    return n;
}

juce::String bridgedFormatName (const juce::String& formatName)
{
    // "AU" and "AudioUnit" map to the same name; any other name, empty included, comes back
    // unchanged.
    if (formatName == "VST")
        return "BridgedVST";
    if (formatName == "VST3")
        return "BridgedVST3";
    if (formatName == "AU" || formatName == "AudioUnit")
        return "BridgedAU";
    return formatName;
}

HandshakeReply readHandshakeReply (const juce::XmlElement& reply)
{
    HandshakeReply r;

    // The presence of creationFailed, whatever its value, ends the reading with no other field
    // filled.
    if (reply.hasAttribute ("creationFailed"))
    {
        r.creationFailed = true;
        r.failure = "The bridge could not load the plug-in";
        return r;
    }

    r.pluginIndex = readInt (reply, "pluginIndex");
    r.latency = readInt (reply, "latency");
    // A latency that is present but not plain digits, or above maxLatencySamples, still passes
    // readInt; this stricter read catches it.
    const auto latency = readIntIn (reply, "latency", 0, maxLatencySamples);
    r.numInputBuses = readInt (reply, "numInputBuses");
    r.numMainInputChannels = readInt (reply, "numMainInputChannels");
    r.numMainOutputChannels = readInt (reply, "numMainOutputChannels");
    r.numSideInputChannels = readInt (reply, "numSideInputChannels");
    r.name = readText (reply, "name");
    r.manufacturer = readText (reply, "manufacturer");
    r.acceptsMidi = readFlag (reply, "acceptsMidi");
    r.producesMidi = readFlag (reply, "producesMidi");

    auto inRange = [] (int v, int hi) { return v >= 0 && v <= hi; };

    // Only the first failing check names the failure, and any failure returns before the
    // description is read, with valid never set true.
    if (r.pluginIndex < 0)
        r.failure = "The bridge reported a negative plug-in index";
    else if (r.latency < 0)
        r.failure = "The bridge reported a negative latency";
    else if (reply.hasAttribute ("latency") && ! latency)
        r.failure = "The bridge reported an impossible latency";
    else if (! inRange (r.numInputBuses, 2))
        r.failure = "The bridge reported an impossible number of input buses";
    else if (! inRange (r.numMainInputChannels, maxChannelsPerBus)
             || ! inRange (r.numMainOutputChannels, maxChannelsPerBus)
             || ! inRange (r.numSideInputChannels, maxChannelsPerBus))
        r.failure = "The bridge reported an impossible number of channels";

    if (r.failure.isNotEmpty())
        return r;

    // Only the first child is looked at; one that is not a loadable PLUGIN element clears the
    // description, yet the reply still counts as valid.
    if (auto* child = reply.getFirstChildElement())
    {
        // The library asserts on a tag that differs from its own in case only.
        r.hasDescription = child->getTagName() == "PLUGIN" && r.description.loadFromXml (*child);

        if (r.hasDescription)
            r.description.pluginFormatName = bridgedFormatName (r.description.pluginFormatName);
        else
            r.description = {};
    }

    r.valid = true;
    return r;
}
} // namespace bridge_message
