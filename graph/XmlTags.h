#pragma once

#include <juce_core/juce_core.h>

namespace safe_xml
{
// Whether an element has the tag, whatever the case of either (stored and
// peers' tags are matched that way): the library's hasTagName, without its
// assertion that the case agrees.
inline bool hasTag (const juce::XmlElement& xml, juce::StringRef tag) noexcept
{
    return xml.getTagName().equalsIgnoreCase (tag);
}
} // namespace safe_xml
