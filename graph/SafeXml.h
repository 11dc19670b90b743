#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// The one gate for XML that comes from outside the process (state chunks,
// graph files, stores, peers, hosted plug-ins' states). It reads the text with
// expat, a strict XML parser, and refuses anything outside the plain form the
// library writes or beyond limits that keep reading cheap; the element tree is
// built from expat's events, without recursion. Text the gate accepts is also
// safe for the library's own recursive parser (where the library parses it
// itself: property files, its VST 3 hosting), which reads the same elements.
namespace safe_xml
{
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). A NUL byte is allowed only as the last byte.
bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

// Limits of an accepted text, far above what the product writes: its state
// chunk's root carries two attributes per host parameter slot (about 550,
// all distinct names); a large preset store or plug-in list holds some ten
// thousand elements and a few hundred thousand attributes; sizes are mostly
// hosted plug-ins' states. The library's element adds an attribute in time
// linear in those it has: the squares of the attribute counts per element,
// summed, bound that work. Beyond the first elements, a text holds at least
// minBytesPerElement bytes per element, so that its tree takes at most about
// 20 times the text's size (an element and a text run cost the library about
// 200 bytes; the product writes 30 and more per element). A CDATA section
// counts as an element toward maxElements (the tree holds each as a text
// element of its own); sizes count the text as given (references as they are
// written). Expat keeps a whole start tag, attributes and names, before it
// reports it: attributes per start tag and the bytes of tag and attribute
// names are counted before it reads the text (the product's names take
// under 30 bytes; a hosted plug-in's own XML may name its values after its
// parameters). Time and memory grow linearly with the text, and nothing of
// the tree is built before the whole text has passed.
inline constexpr int maxNestingDepth = 64;
inline constexpr size_t maxTextBytes = (size_t) 128 * 1024 * 1024;
inline constexpr int maxElements = 1000000;
inline constexpr int elementsAtAnySize = 4096;
inline constexpr int minBytesPerElement = 8;
inline constexpr int maxAttributesPerElement = 2048;
inline constexpr int maxNameBytes = 1024;
inline constexpr int maxAttributes = 2000000;
inline constexpr int64_t maxAttributeWork = 64 * 1024 * 1024;
inline constexpr int maxDistinctNames = 4096;

// Whether the gate accepts the UTF-8 text (a leading byte-order mark and a
// closing NUL are allowed). Accepted: one root element with its XML
// declaration, comments and whitespace around it; tags whose names are ASCII
// letters, digits and "_-.:"; quoted attribute values, text, CDATA sections,
// comments, the five predefined entities and character references (also to
// characters XML cannot hold, which the library writes for whatever its
// strings hold: control characters, surrogates, U+FFFE, U+FFFF, codes up to
// U+3FFFFF; values and text read them back as those characters); nothing else
// (no document type, other entity or processing instruction, no character
// U+10FF00..U+10FF1F anywhere: the gate's own stand-ins for those references)
// and no more than the limits above (a tag or attribute name of at most
// maxNameBytes bytes). When given, depths receives the depth of every
// element in document order (the root's is 1).
bool accepts (const void* utf8, size_t numBytes, std::vector<int>* depths = nullptr);

// The element tree of a text the gate accepts, as the library's parser reads
// it (text runs that are only whitespace are left out; expat's line-end and
// attribute-value normalisation applies); null otherwise.
std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes);
std::unique_ptr<juce::XmlElement> parse (const juce::MemoryBlock& utf8);

// Reads a text file and parses it as above; null when it cannot be read.
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

// The library's binary XML form ("VC2!", 32-bit little-endian length, UTF-8
// text): the length is checked against the data and the text as above.
std::unique_ptr<juce::XmlElement> parseBinary (const void* data, size_t numBytes);

// Whether bytes may reach the library's own reader of that form
// (AudioProcessor::getXmlFromBinary, which its VST 3 hosting applies to a
// plug-in's state): true when that reader would not parse them at all, or
// when the gate accepts the text it would parse.
bool libraryBinaryReaderIsSafe (const void* data, size_t numBytes);
} // namespace safe_xml
