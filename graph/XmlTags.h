#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace safe_xml
{
// Whether an element has the tag, whatever the case of either (stored and
// peers' tags are matched that way): the library's hasTagName, without its
// assertion that the case agrees.
inline bool hasTag (const juce::XmlElement& xml, juce::StringRef tag) noexcept
{
    return xml.getTagName().equalsIgnoreCase (tag);
}

// The children with the tag, matched as hasTag does, in order.
inline std::vector<juce::XmlElement*> childrenWithTag (const juce::XmlElement& xml, juce::StringRef tag)
{
    std::vector<juce::XmlElement*> children;
    for (auto* child : xml.getChildIterator())
        if (hasTag (*child, tag))
            children.push_back (child);
    return children;
}
} // namespace safe_xml
