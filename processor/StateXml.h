#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string_view>
#include <vector>

// Careful readers for the saved forms of the graph (state chunks, graph files,
// presets): every value comes from outside and may be anything.
namespace state_xml
{
// The leading decimal integer of an attribute (0 when the text has none),
// saturated to the int range; defaultValue when the attribute is missing.
int readInt (const juce::XmlElement& xml, juce::StringRef name, int defaultValue = 0);

// The leading decimal integer of a text, saturated to the int range.
int parseInt (const juce::String& text);

// A double attribute; defaultValue when it is missing or not a finite number.
double readDouble (const juce::XmlElement& xml, juce::StringRef name, double defaultValue);

// Decodes the library's memory-block text ("<byte count>.<six-bit text>").
// Fails, leaving result empty, when the count is not a plain number or asks
// for more bytes than the text can hold.
bool decodeBlock (const juce::String& text, juce::MemoryBlock& result);

// The first child element, whatever its tag, or null.
const juce::XmlElement* firstChildElement (const juce::XmlElement& xml);

// The first child with this tag (compared without regard to case), or null.
const juce::XmlElement* firstChildNamed (const juce::XmlElement& xml, juce::StringRef tag);

// Reads a "PLUGIN" element into a description; false when the element is not one.
bool loadDescription (const juce::XmlElement& xml, juce::PluginDescription& description);

// A channel set from its abbreviation text; discrete channels outside
// 1..maxDiscreteChannel and unknown tokens add nothing.
juce::AudioChannelSet channelSetFromText (const juce::String& text);

// The "mappednode<k>" and "mappedparam<k>" attributes for k below numSlots,
// read in one pass (a state holds hundreds of them); 0 where missing or negative.
struct MappingAttributes
{
    std::vector<int> nodeIndex, parameterIndex;
};

MappingAttributes readMappings (const juce::XmlElement& xml, int numSlots);

// Outside text as a log line quotes it: in quotes, cut after a short prefix
// (at a character's start) with the whole length added, as in
// "abc..." (1048576 bytes); control characters shown as '?'.
juce::String quotedForLog (std::string_view text);

inline constexpr int maxDiscreteChannel = 256;
inline constexpr int maxBusIndex = 255;
} // namespace state_xml
