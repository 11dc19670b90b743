#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Parsing of XML that comes from outside the process (state chunks, graph
// files, stores, peers, hosted plug-ins' states). JUCE's parser recurses per
// element and per entity and runs out of stack on deep or self-referring
// text: it must only ever see valid UTF-8 in the plain form the library
// writes. These functions check the bytes first and give null for anything else.
namespace safe_xml
{
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). A NUL byte is allowed only as the last byte.
bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

// Deepest element nesting accepted; the library's parser recurses per level.
inline constexpr int maxNestingDepth = 64;

// Parses UTF-8 XML text (a leading byte-order mark is skipped); null when the
// bytes are not valid UTF-8, nest deeper than maxNestingDepth, carry a document
// type declaration, an entity other than the five predefined ones and
// character references, a processing instruction other than the leading XML
// declaration, anything but comments and whitespace around the root element,
// or tags that are not plainly formed ("<a b=\"c\">", "</a>", "<a/>").
// Comments and CDATA sections are allowed and do not count as nesting.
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
// when the text it would parse passes the checks of parse().
bool libraryBinaryReaderIsSafe (const void* data, size_t numBytes);
} // namespace safe_xml
