#include "graph/SafeXml.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// A name of ASCII letters, digits and "_-.:", within the length limit.
bool isAcceptedName (const XML_Char* name) noexcept
{
    for (const auto* first = name; *name != 0; ++name)
    {
        if (name - first == maxNameBytes)
            return false;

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
// Before expat reads a text, those references are replaced by stand-ins that
// take no more room than the reference: U+10FF01..U+10FF1F for a control
// character and, for the others and for the stand-ins themselves, U+10FF00
// followed by four ASCII digits of six bits each that carry the code; values
// and text map them back. So every spelling of such a reference (decimal or
// hex, any number of leading zeros) reads as the character it names, and a
// text that holds a stand-in itself (anywhere, CDATA and comments included)
// is refused.
constexpr uint32_t standInBase = 0x10ff00;
constexpr int escapedCodeDigits = 4;
constexpr uint32_t largestEscapedCode = 0x3fffff;   // the largest the library's UTF-8 decoder makes
constexpr char codeDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
static_assert (sizeof (codeDigits) == 65 && (largestEscapedCode >> (6 * escapedCodeDigits)) == 0);

int hexDigitValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int codeDigitValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    return c == '-' ? 62 : 63;
}

bool isControlOutsideXml (uint64_t code) noexcept
{
    return code >= 1 && code < 0x20 && code != 9 && code != 10 && code != 13;
}

bool needsEscapedStandIns (uint64_t code) noexcept
{
    return (code >= 0xd800 && code <= 0xdfff) || code == 0xfffe || code == 0xffff
        || (code & ~(uint64_t) 0x1f) == standInBase || (code > 0x10ffff && code <= largestEscapedCode);
}

bool isStandInAt (const char* text, size_t i, size_t length) noexcept
{
    // U+10FF00..U+10FF1F as UTF-8: f4 8f bc 80..9f.
    return i + 3 < length && (unsigned char) text[i] == 0xf4 && (unsigned char) text[i + 1] == 0x8f
        && (unsigned char) text[i + 2] == 0xbc && (unsigned char) text[i + 3] <= 0x9f;
}

bool holdsStandIn (const char* text, size_t length) noexcept
{
    for (const char* lead = text; (lead = static_cast<const char*> (std::memchr (lead, 0xf4, (size_t) (text + length - lead)))) != nullptr; ++lead)
        if (isStandInAt (text, (size_t) (lead - text), length))
            return true;

    return false;
}

char* writeStandIn (char* out, uint32_t low5) noexcept
{
    const unsigned char bytes[] = { 0xf4, 0x8f, 0xbc, (unsigned char) (0x80 + low5) };
    std::memcpy (out, bytes, 4);
    return out + 4;
}

// The character reference at text[i] ("&#"): the position of its ';' (npos
// when it is none the gate reads), and the code it names. Every digit counts,
// however many leading zeros come first; a code past the largest the library
// makes is left to expat, which refuses it.
size_t readReference (const char* text, size_t i, size_t length, uint64_t& code) noexcept
{
    const bool hex = i + 2 < length && text[i + 2] == 'x';
    size_t last = i + (hex ? 3 : 2);
    code = 0;

    for (; last < length && text[last] != ';'; ++last)
    {
        const int digit = hex ? hexDigitValue (text[last]) : (text[last] >= '0' && text[last] <= '9' ? text[last] - '0' : -1);

        if (digit < 0)
            return std::string_view::npos;

        code = code * (hex ? 16u : 10u) + (uint64_t) digit;

        if (code > largestEscapedCode)
            return std::string_view::npos;
    }

    return last < length ? last : std::string_view::npos;
}

// A value this long is read apart from expat's own copy of it. One that
// holds nothing expat would change or refuse but references the gate reads
// and the predefined entities (no '<', control character or line end, U+FFFE
// or U+FFFF as it is) goes to expat as a single stand-in, and its string is
// made from the text itself; any other becomes its string as soon as expat
// hands it over. A text holds few of them.
constexpr size_t longValueBytes = 64 * 1024;

// Part of a text: its offsets from, to.
struct Span { size_t from, to; };

// Reads a value as expat would (references and entities), into out when given;
// false when it holds anything else expat would change or refuse.
bool readValue (const char* value, size_t length, std::string* out)
{
    static const std::string_view entities[] = { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" };
    static const char characters[] = { '&', '<', '>', '"', '\'' };
    size_t copied = 0;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = (unsigned char) value[i];

        if (c < 0x20 || c == '<'
            || (c == 0xef && i + 2 < length && (unsigned char) value[i + 1] == 0xbf && (unsigned char) value[i + 2] >= 0xbe))
            return false;

        if (c != '&')
            continue;

        if (out != nullptr)
            out->append (value + copied, i - copied);

        uint64_t code = 0;
        const std::string_view rest (value + i, length - i);
        size_t last = std::string_view::npos;

        if (rest.substr (0, 2) == "&#")
        {
            last = readReference (value, i, length, code);

            if (last == std::string_view::npos || code == 0)
                return false;

            if (out != nullptr)
            {
                char bytes[8];
                juce::CharPointer_UTF8 end (bytes);
                end.write ((juce::juce_wchar) code);
                out->append (bytes, (size_t) (end.getAddress() - bytes));
            }
        }
        else
        {
            for (size_t e = 0; e < std::size (entities) && last == std::string_view::npos; ++e)
                if (rest.substr (0, entities[e].size()) == entities[e])
                {
                    last = i + entities[e].size() - 1;

                    if (out != nullptr)
                        *out += characters[e];
                }

            if (last == std::string_view::npos)
                return false;
        }

        i = last;
        copied = last + 1;
    }

    if (out != nullptr)
        out->append (value + copied, length - copied);

    return true;
}

// Copies a text, piece by piece, with every reference to a character XML
// cannot hold replaced by its stand-ins: a control character's 4 bytes stand
// for a reference of at least 4, the 8 bytes of an escaped code for one of at
// least 8, so a piece never needs more room than it takes in the text. A
// stand-in and its digits always go to expat in one piece.
class StandInCopy
{
public:
    StandInCopy (const char* textToCopy, size_t textLength)
        : text (textToCopy), length (textLength),
          // Most texts hold no reference: a quick scan spares the walk.
          holdsReferences (memmem (textToCopy, textLength, "&#", 2) != nullptr) {}

    size_t position() const noexcept { return at; }
    bool isDone() const noexcept { return at == length; }
    bool copiesVerbatim() const noexcept { return ! holdsReferences; }

    // The long values read from the text itself (see readValue), in order:
    // each goes to expat as a single stand-in.
    void setLongValues (std::vector<Span> spans) { longValues = std::move (spans); }
    const std::vector<Span>& getLongValues() const noexcept { return longValues; }

    // Where in the text a byte that went to expat at the given offset stands
    // (a copy without references: the text less its long values).
    size_t textOffsetOf (size_t copied) const noexcept
    {
        auto mark = std::upper_bound (marks.begin(), marks.end(), copied, [] (size_t c, const Mark& m) { return c < m.copied; });
        return mark == marks.begin() ? copied : copied - (mark - 1)->copied + (mark - 1)->textOffset;
    }

    // The bytes from the position up to the next c, that one included (the
    // rest when there is none).
    size_t bytesThrough (char c) const noexcept
    {
        const auto* found = static_cast<const char*> (std::memchr (text + at, c, length - at));
        return found != nullptr ? (size_t) (found - (text + at)) + 1 : length - at;
    }

    // Where the next piece ends: at least wanted bytes on (or the text's end),
    // after a byte that no reference holds (one ends at its ';'), outside the
    // long values.
    size_t nextEnd (size_t wanted) const noexcept
    {
        auto end = wanted >= length - at ? length : at + wanted;

        if (holdsReferences)
            while (end < length && isReferenceByte (text[end - 1]))
                ++end;

        // Never within a long value: it goes whole.
        for (auto i = nextLongValue; i < longValues.size() && longValues[i].from < end; ++i)
            end = std::max (end, longValues[i].to);

        return end;
    }

    // Copies the text up to end into out; returns the bytes written.
    size_t copyTo (size_t end, char* out)
    {
        if (! holdsReferences)
        {
            char* written = out;

            for (; nextLongValue < longValues.size() && longValues[nextLongValue].from < end; ++nextLongValue)
            {
                const auto& value = longValues[nextLongValue];
                std::memcpy (written, text + at, value.from - at);
                written = writeStandIn (written + (value.from - at), 0);
                at = value.to;
                marks.push_back ({ given + (size_t) (written - out), at });
            }

            std::memcpy (written, text + at, end - at);
            written += end - at;
            at = end;
            given += (size_t) (written - out);
            return (size_t) (written - out);
        }

        size_t copied = at;
        char* written = out;
        const auto scanEnd = std::min (end, length > 3 ? length - 3 : 0);

        for (size_t i = std::max (at, skipUntil); (i = nextMarkup (i, scanEnd)) < scanEnd; ++i)
        {
            if (nextLongValue < longValues.size() && longValues[nextLongValue].from <= i)
            {
                const auto& value = longValues[nextLongValue++];
                std::memcpy (written, text + copied, value.from - copied);
                written = writeStandIn (written + (value.from - copied), 0);
                copied = value.to;
                i = value.to - 1;
                continue;
            }

            // Comments and CDATA sections hold no references: skipped whole.
            if (text[i] == '<')
            {
                if (text[i + 1] != '!')
                    continue;

                const std::string_view rest (text + i, length - i);
                const auto closing = rest.substr (0, 4) == "<!--" ? std::string_view ("-->")
                                   : rest.substr (0, 9) == "<![CDATA[" ? std::string_view ("]]>") : std::string_view();

                if (! closing.empty())
                {
                    const auto found = rest.find (closing, 4);
                    skipUntil = found == std::string_view::npos ? length : i + found + closing.size();
                    i = skipUntil - 1;
                }

                continue;
            }

            if (text[i + 1] != '#')
                continue;

            uint64_t code = 0;
            const auto last = readReference (text, i, length, code);

            if (last == std::string_view::npos)
                continue;

            const bool control = isControlOutsideXml (code);

            if (! control && ! needsEscapedStandIns (code))
                continue;

            std::memcpy (written, text + copied, i - copied);
            written += i - copied;

            if (control)
            {
                written = writeStandIn (written, (uint32_t) code);
            }
            else
            {
                written = writeStandIn (written, 0);

                for (int digit = escapedCodeDigits; --digit >= 0;)
                    *written++ = codeDigits[(code >> (6 * digit)) & 63];
            }

            copied = last + 1;
            i = last;
        }

        // A long value the scan did not reach (it holds no markup).
        for (; nextLongValue < longValues.size() && longValues[nextLongValue].from < end; ++nextLongValue)
        {
            const auto& value = longValues[nextLongValue];
            std::memcpy (written, text + copied, value.from - copied);
            written = writeStandIn (written + (value.from - copied), 0);
            copied = value.to;
        }

        std::memcpy (written, text + copied, end - copied);
        at = end;
        return (size_t) (written - out) + end - copied;
    }

private:
    // The position of the next '&' or '<' from i on, or end.
    size_t nextMarkup (size_t i, size_t end) const noexcept
    {
        while (i < end && text[i] != '&' && text[i] != '<')
            ++i;

        return i;
    }

    static bool isReferenceByte (char c) noexcept
    {
        return c == '&' || c == '#' || c == 'x' || hexDigitValue (c) >= 0;
    }

    struct Mark { size_t copied, textOffset; };

    const char* const text;
    const size_t length;
    const bool holdsReferences;
    size_t at = 0, skipUntil = 0, given = 0, nextLongValue = 0;
    std::vector<Span> longValues;
    std::vector<Mark> marks;   // after each long value: bytes given to expat, offset in the text
};

// Appends a value or a piece of text to out as the library reads it: stand-ins
// mapped back, an escaped code as the library's UTF-8 writer spells it (which
// its checked UTF-8 reader would refuse; its strings hold such bytes as they
// are). Returns how many of the last bytes begin a stand-in whose digits did
// not come with them: those are left for the next piece.
size_t appendMapped (std::string& out, const char* utf8, size_t length)
{
    if (std::memchr (utf8, 0xf4, length) == nullptr)
    {
        out.append (utf8, length);
        return 0;
    }

    // What is written takes no more room than what it stands for.
    const auto start = out.size();
    out.resize (start + length);
    auto* const first = out.data() + start;
    auto* written = first;
    size_t i = 0, left = 0;

    for (const char* lead; (lead = static_cast<const char*> (std::memchr (utf8 + i, 0xf4, length - i))) != nullptr;)
    {
        const auto at = (size_t) (lead - utf8);
        std::memcpy (written, utf8 + i, at - i);
        written += at - i;
        i = at;

        if (length - at < 4 || (isStandInAt (utf8, at, length) && utf8[at + 3] == (char) 0x80 && length - at < 4 + escapedCodeDigits))
        {
            left = length - at;
            break;
        }

        if (! isStandInAt (utf8, at, length))
        {
            *written++ = *lead;
            ++i;
            continue;
        }

        const auto low5 = (uint32_t) (unsigned char) utf8[at + 3] - 0x80;
        i = at + 4;

        if (low5 != 0)
        {
            *written++ = (char) low5;
            continue;
        }

        uint32_t code = 0;

        for (int digit = 0; digit < escapedCodeDigits; ++digit, ++i)
            code = (code << 6) | (uint32_t) codeDigitValue (utf8[i]);

        juce::CharPointer_UTF8 end (written);
        end.write ((juce::juce_wchar) code);
        written = end.getAddress();
    }

    if (left == 0)
    {
        std::memcpy (written, utf8 + i, length - i);
        written += length - i;
    }

    out.resize (start + (size_t) (written - first));
    return left;
}

// Reads the start tag at tag (its '<') as expat reads a well-formed one, up to
// next (the next '<': no tag holds one): counts its attributes and the bytes
// of its names, and notes its long values that are read from the text itself
// (see readValue). False when the tag is over the limits. The reading ends at
// the tag's end or at anything it does not expect there, where expat refuses
// the tag before it keeps any of it.
bool startTagWithinLimits (const char* text, const char* tag, const char* next, std::vector<Span>& longValues)
{
    auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto isNameByte = [&] (char c) { return ! isSpace (c) && c != '=' && c != '>' && c != '/' && c != '<' && c != '"' && c != '\''; };
    auto skipSpace = [&] (const char* p) { while (p < next && isSpace (*p)) ++p; return p; };

    // The end of the name at p; null when it is longer than the limit (read no further).
    auto nameEnd = [&] (const char* p) -> const char*
    {
        const auto* last = (size_t) (next - p) > (size_t) maxNameBytes ? p + maxNameBytes : next;
        auto* e = p;

        while (e < last && isNameByte (*e))
            ++e;

        return e < next && e == p + maxNameBytes && isNameByte (*e) ? nullptr : e;
    };

    const auto* p = nameEnd (tag + 1);

    if (p == nullptr)
        return false;

    for (int attributes = 0;; ++attributes)
    {
        p = skipSpace (p);

        if (p == next || ! isNameByte (*p))
            return true;

        if (attributes == maxAttributesPerElement || (p = nameEnd (p)) == nullptr)
            return false;

        p = skipSpace (p);

        if (p == next || *p != '=' || (p = skipSpace (p + 1)) == next || (*p != '"' && *p != '\''))
            return true;

        const auto* close = static_cast<const char*> (std::memchr (p + 1, *p, (size_t) (next - p - 1)));

        if (close == nullptr)
            return true;

        if ((size_t) (close - p - 1) >= longValueBytes && readValue (p + 1, (size_t) (close - p - 1), nullptr))
            longValues.push_back ({ (size_t) (p + 1 - text), (size_t) (close - text) });

        p = close + 1;
    }
}

// Whether a text holds more than the limits allow, counted without parsing:
// elements (start tags and CDATA sections), attributes per start tag and the
// bytes of tag and attribute names. Every '<' outside comments and CDATA
// sections that is not followed by '/', '!' or '?' begins a start tag in a
// text the gate accepts (no other place may hold one), and the tag ends
// before the next '<'. A text found over the limits is refused before expat
// reads it; the others are counted again there. Also notes the long values
// read from the text itself.
bool holdsTooMuchToParse (const char* text, size_t length, std::vector<Span>& longValues)
{
    const char* const end = text + length;
    size_t elements = 0, sections = 0;

    for (const char* p = text; p + 1 < end && (p = static_cast<const char*> (std::memchr (p, '<', (size_t) (end - p)))) != nullptr && p + 1 < end; ++p)
    {
        if (p[1] == '/' || p[1] == '?')
            continue;

        if (p[1] != '!')
        {
            ++elements;
            const auto* next = static_cast<const char*> (std::memchr (p + 1, '<', (size_t) (end - p - 1)));

            if (next == nullptr)
                next = end;

            if (! startTagWithinLimits (text, p, next, longValues))
                return true;

            p = next - 1;
        }
        else
        {
            const std::string_view rest (p, (size_t) (end - p));
            const auto comment = rest.substr (0, 4) == "<!--";
            const auto section = rest.substr (0, 9) == "<![CDATA[";

            if (! comment && ! section)
                continue;

            sections += section ? 1 : 0;
            const auto closing = rest.find (comment ? "-->" : "]]>", 4);

            if (closing == std::string_view::npos)
                break;

            p += closing + 2;
        }

        if (elements + sections > (size_t) maxElements
            || (elements > (size_t) elementsAtAnySize && elements * minBytesPerElement > length))
            return true;
    }

    return false;
}

// Runs expat over a text and stops at the first thing outside the accepted
// form or the limits. When asked for the tree, it records expat's events in
// one flat log (names as indices, values and text as bytes, or as parts of the
// text itself) and builds the library's elements from it only once the whole
// text has been accepted: a text refused for a limit costs no element,
// attribute or name of the library. The log holds the values, the text it
// had to copy and a few bytes per element and attribute.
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
        XML_SetCdataSectionHandler (parser, startCdata, endCdata);
        XML_SetStartDoctypeDeclHandler (parser, refuseDoctype);
        XML_SetEntityDeclHandler (parser, refuseEntityDecl);
        XML_SetProcessingInstructionHandler (parser, refuseProcessingInstruction);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

        if (building)
            XML_SetCharacterDataHandler (parser, characterData);
    }

    ~Gate() { freeParser(); }

    Gate (const Gate&) = delete;
    Gate& operator= (const Gate&) = delete;

    // Reads the whole text (references and long values replaced by
    // stand-ins) in pieces of about a megabyte, so that expat's buffer stays small and a refusal stops
    // copying. A token still waiting for its end after a piece (a start tag
    // with a long value) gets the text up to the next '<', which no tag holds,
    // and at least as much as it has already, so that the bytes expat reads
    // again add up to no more than the token's size. The text must stay as it
    // is until the tree is taken.
    bool run (const char* text, size_t length, StandInCopy& copy)
    {
        if (parser == nullptr || length == 0 || length > maxTextBytes)
            return ok = false;

        input = text;
        textLength = length;
        copied = &copy;
        slicesInput = building && copy.copiesVerbatim();

        // Room for the log of any text but one made of little else than
        // attributes of one-letter names (8 bytes each in the log, 5 in the
        // text): only the pages it fills are ever used.
        if (building)
            events.reserve (2 * length + 64);

        while (ok)
        {
            const auto reached = XML_GetCurrentByteIndex (parser);
            const auto waiting = given - (size_t) juce::jlimit ((XML_Index) 0, (XML_Index) given, reached);
            const auto end = copy.nextEnd (waiting < pieceBytes / 2 ? pieceBytes : std::max (waiting, copy.bytesThrough ('<')));
            auto* buffer = static_cast<char*> (XML_GetBuffer (parser, (int) (end - copy.position())));

            if (buffer == nullptr)
                return ok = false;

            const auto size = copy.copyTo (end, buffer);
            given += size;

            if (XML_ParseBuffer (parser, (int) size, copy.isDone()) != XML_STATUS_OK)
                ok = false;

            if (copy.isDone())
                break;
        }

        ok = ok && numElements > 0;
        freeParser();
        return ok;
    }

    // The tree of the text run() accepted.
    std::unique_ptr<juce::XmlElement> takeTree()
    {
        if (! ok || ! building)
            return {};

        std::vector<juce::Identifier> identifiers;
        identifiers.reserve (nameList.size());

        for (auto* n : nameList)
            identifiers.emplace_back (n->c_str());

        // The library's list of children appends in linear time: they are
        // gathered first and put in front, last first, in constant time each.
        struct Open { juce::XmlElement* element; std::vector<std::unique_ptr<juce::XmlElement>> children; };
        std::vector<Open> open;
        std::unique_ptr<juce::XmlElement> root;
        size_t at = 0;

        while (at < events.size())
        {
            const auto kind = events[at++];

            if (kind == startEvent)
            {
                auto element = std::make_unique<juce::XmlElement> (identifiers[readNumber (at)]);

                for (auto numAttributes = readNumber (at); numAttributes > 0; --numAttributes)
                {
                    const auto& attributeName = identifiers[readNumber (at)];
                    const auto length = readNumber (at);

                    if (length == longValue)
                    {
                        element->setAttribute (attributeName, longValues[readNumber (at)]);
                        continue;
                    }

                    if (length == valueInText)
                    {
                        const auto& span = copied->getLongValues()[readNumber (at)];
                        const auto* value = input + span.from;
                        const auto size = span.to - span.from;
                        std::string decoded;
                        const bool holdsReferences = std::memchr (value, '&', size) != nullptr && readValue (value, size, &decoded);

                        element->setAttribute (attributeName, holdsReferences ? stringOf ({ { decoded.data(), decoded.size() } })
                                                                              : stringOf ({ { value, size } }));
                        continue;
                    }

                    element->setAttribute (attributeName, stringOf ({ { events.data() + at, length } }));
                    at += length;
                }

                auto* added = element.get();

                if (open.empty())
                    root = std::move (element);
                else
                    open.back().children.push_back (std::move (element));

                open.push_back ({ added, {} });
            }
            else if (kind == endEvent)
            {
                auto& closed = open.back();

                for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
                    closed.element->prependChildElement (child->release());

                open.pop_back();
            }
            else
            {
                // A run of text becomes a text element when it holds more than
                // whitespace (comments inside it do not split it); a CDATA
                // section always does.
                parts.clear();

                for (auto segment = events[at++]; segment != runEnd; segment = events[at++])
                {
                    if (segment == sliceSegment)
                    {
                        const auto offset = readNumber (at);
                        parts.push_back ({ input + offset, readNumber (at) });
                    }
                    else
                    {
                        const auto length = readNumber (at);
                        parts.push_back ({ events.data() + at, length });
                        at += length;
                    }
                }

                const auto content = stringOf (parts);

                if (kind == cdataEvent || content.containsNonWhitespaceChars())
                    open.back().children.emplace_back (juce::XmlElement::createTextElement (content));
            }
        }

        return root;
    }

private:
    static Gate& of (void* userData) { return *static_cast<Gate*> (userData); }

    void freeParser()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);

        parser = nullptr;
    }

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

    // The name's index, counting distinct names; -1 when over the limit.
    int name (const XML_Char* text)
    {
        auto found = names.find (text);

        if (found != names.end())
            return found->second;

        if ((int) names.size() >= maxDistinctNames || ! isAcceptedName (text))
            return -1;

        auto added = names.emplace (text, (int) names.size()).first;
        nameList.push_back (&added->first);
        return added->second;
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
        const auto tagName = name (tag);
        int numAttributes = 0;

        while (attributes[2 * numAttributes] != nullptr)
            ++numAttributes;

        totalAttributes += numAttributes;
        attributeWork += (int64_t) numAttributes * numAttributes;
        ++numElements;

        if (tagName < 0 || ++depth > maxNestingDepth || numElements + numCdataSections > maxElements
            || (numElements > elementsAtAnySize && (size_t) numElements * minBytesPerElement > textLength)
            || numAttributes > maxAttributesPerElement || totalAttributes > maxAttributes
            || attributeWork > maxAttributeWork)
            return refuse();

        if (depths != nullptr)
            depths->push_back (depth);

        const auto firstName = attributeNames.size();

        for (int i = 0; i < numAttributes; ++i)
        {
            const auto attributeName = name (attributes[2 * i]);

            if (attributeName < 0)
                return refuse();

            attributeNames.push_back (attributeName);
        }

        if (building)
        {
            closeRun();
            events += startEvent;
            writeNumber ((size_t) tagName);
            writeNumber ((size_t) numAttributes);

            for (int i = 0; i < numAttributes; ++i)
            {
                writeNumber ((size_t) attributeNames[firstName + (size_t) i]);
                const auto* value = attributes[2 * i + 1];
                const auto length = std::strlen (value);

                if (length == 4 && isStandInAt (value, 0, length) && value[3] == (char) 0x80)
                {
                    writeNumber (valueInText);
                    writeNumber (nextLongValue++);
                    continue;
                }

                if (length >= longValueBytes && std::memchr (value, 0xf4, length) == nullptr)
                {
                    writeNumber (longValue);
                    writeNumber (longValues.size());
                    longValues.emplace_back (juce::CharPointer_UTF8 (value), juce::CharPointer_UTF8 (value + length));
                    continue;
                }

                const auto lengthAt = events.size();
                writeNumber (0);
                appendBytes (value, length);
                endBytes (lengthAt);
            }
        }

        attributeNames.resize (firstName);
    }

    void end()
    {
        --depth;

        if (building)
        {
            closeRun();
            events += endEvent;
        }
    }

    static void XMLCALL characterData (void* g, const XML_Char* s, int length)
    {
        auto& gate = of (g);

        if (gate.ok && gate.depth > 0)
        {
            if (! gate.runOpen)
                gate.openRun (textEvent);

            gate.addToRun (s, (size_t) length);
        }
    }

    // A CDATA section is an element of the tree of its own (a text element,
    // even when empty), counted with the elements.
    static void XMLCALL startCdata (void* g)
    {
        auto& gate = of (g);

        if (! gate.ok)
            return;

        if (++gate.numCdataSections + gate.numElements > maxElements)
            return gate.refuse();

        if (gate.building)
        {
            gate.closeRun();
            gate.openRun (cdataEvent);
        }
    }

    static void XMLCALL endCdata (void* g)
    {
        auto& gate = of (g);

        if (gate.ok && gate.building)
            gate.closeRun();
    }

    // Events: a start (tag, attribute count, then each attribute's name,
    // length and bytes), an end, and a text run or a CDATA section: its parts
    // (bytes of the text itself, or a length and bytes) up to a run's end.
    // Numbers take four bytes. Values and text are held as the library's
    // strings will hold them.
    static constexpr char startEvent = 'S', endEvent = 'E', textEvent = 'T', cdataEvent = 'C';
    static constexpr char sliceSegment = 's', bytesSegment = 'b', runEnd = '.';
    static constexpr size_t pieceBytes = 1 << 20;

    // In place of a value's length: longValue, followed by its place in
    // longValues (a long value that needed no mapping, made the library's
    // string at once rather than copied into the log first), or valueInText,
    // followed by its place among the copy's long values (its string is made
    // from the text itself).
    static constexpr size_t longValue = 0xffffffff, valueInText = 0xfffffffe;

    void writeNumber (size_t n)
    {
        const auto value = (uint32_t) n;
        events.append (reinterpret_cast<const char*> (&value), sizeof (value));
    }

    void addToNumber (size_t at, size_t n)
    {
        uint32_t value;
        std::memcpy (&value, events.data() + at, sizeof (value));
        value += (uint32_t) n;
        std::memcpy (events.data() + at, &value, sizeof (value));
    }

    size_t readNumber (size_t& at) const
    {
        uint32_t value;
        std::memcpy (&value, events.data() + at, sizeof (value));
        at += sizeof (value);
        return value;
    }

    // Bytes with stand-ins mapped back. Expat hands text over in pieces: a
    // stand-in cut from its digits at a piece's end waits for the next piece.
    void appendBytes (const char* s, size_t length)
    {
        if (! carried.empty())
        {
            std::string piece;
            piece.swap (carried);
            piece.append (s, length);
            const auto left = appendMapped (events, piece.data(), piece.size());
            carried.assign (piece, piece.size() - left, left);
            return;
        }

        const auto left = appendMapped (events, s, length);
        carried.assign (s + length - left, left);
    }

    // Ends bytes whose length was to be written at lengthAt.
    void endBytes (size_t lengthAt)
    {
        events += carried;
        carried.clear();
        addToNumber (lengthAt, events.size() - lengthAt - sizeof (uint32_t));
    }

    void openRun (char kind)
    {
        events += kind;
        runOpen = true;
        segment = 0;
    }

    // Text that expat hands over from its buffer is the text itself: when no
    // reference was replaced, the run refers to it instead of copying it.
    void addToRun (const char* s, size_t length)
    {
        int offset = 0, size = 0;
        const char* buffer = slicesInput ? XML_GetInputContext (parser, &offset, &size) : nullptr;

        const auto address = reinterpret_cast<uintptr_t> (s), start = reinterpret_cast<uintptr_t> (buffer);

        if (buffer != nullptr && address >= start && address + length <= start + (size_t) size)
        {
            const auto at = copied->textOffsetOf (given - (size_t) (buffer + size - s));

            if (segment == sliceSegment && sliceEnd == at)
            {
                addToNumber (segmentLengthAt, length);
            }
            else
            {
                endSegment();
                events += sliceSegment;
                writeNumber (at);
                segmentLengthAt = events.size();
                writeNumber (length);
                segment = sliceSegment;
            }

            sliceEnd = at + length;
            return;
        }

        if (segment != bytesSegment)
        {
            endSegment();
            events += bytesSegment;
            segmentLengthAt = events.size();
            writeNumber (0);
            segment = bytesSegment;
        }

        appendBytes (s, length);
    }

    void endSegment()
    {
        if (segment == bytesSegment)
            endBytes (segmentLengthAt);

        segment = 0;
    }

    void closeRun()
    {
        if (! runOpen)
            return;

        endSegment();
        events += runEnd;
        runOpen = false;
    }

    struct Part { const char* bytes; size_t length; };

    static juce::String stringOf (const std::vector<Part>& parts)
    {
        auto make = [] (const char* bytes, size_t length)
        {
            return length == 0 ? juce::String()
                               : juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + length));
        };

        if (parts.size() == 1)
            return make (parts[0].bytes, parts[0].length);

        size_t length = 0;

        for (auto& part : parts)
            length += part.length;

        std::string joined;
        joined.reserve (length);

        for (auto& part : parts)
            joined.append (part.bytes, part.length);

        return make (joined.data(), joined.size());
    }

    const bool building;
    std::vector<int>* depths;
    XML_Parser parser;
    bool ok = true;
    size_t textLength = 0;
    int depth = 0, numElements = 0, numCdataSections = 0, totalAttributes = 0;
    int64_t attributeWork = 0;
    std::unordered_map<std::string, int> names;
    std::vector<const std::string*> nameList;
    std::vector<int> attributeNames;
    const char* input = nullptr;
    const StandInCopy* copied = nullptr;
    bool slicesInput = false, runOpen = false;
    size_t given = 0, segmentLengthAt = 0, sliceEnd = 0, nextLongValue = 0;
    char segment = 0;
    std::string events, carried;
    std::vector<Part> parts;
    std::vector<juce::String> longValues;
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

    if (! checkedText (utf8, numBytes, text, length) || holdsStandIn (text, length))
        return {};

    std::vector<Span> longValues;

    if (holdsTooMuchToParse (text, length, longValues))
        return {};

    StandInCopy copy (text, length);
    copy.setLongValues (std::move (longValues));
    Gate gate (buildTree, depths);
    accepted = gate.run (text, length, copy);
    return gate.takeTree();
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
