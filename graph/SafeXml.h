#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Parsing of XML that comes from outside the process (state chunks, graph
// files, stores, peers). JUCE's parser must only ever see valid UTF-8: these
// functions check the bytes first and give null for anything else.
namespace safe_xml
{
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). A NUL byte is allowed only as the last byte.
bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

// Deepest element nesting accepted; the library's parser recurses per level.
inline constexpr int maxNestingDepth = 64;

// Parses UTF-8 XML text; null when the bytes are not valid UTF-8, nest deeper
// than maxNestingDepth, carry a processing instruction other than the leading
// XML declaration (the library's parser never returns on some), or are not XML.
std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes);
std::unique_ptr<juce::XmlElement> parse (const juce::MemoryBlock& utf8);

// Reads a text file and parses it as above; null when it cannot be read.
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

// The library's binary XML form ("VC2!", 32-bit little-endian length, UTF-8
// text): the length is checked against the data and the text as above.
std::unique_ptr<juce::XmlElement> parseBinary (const void* data, size_t numBytes);
} // namespace safe_xml
