#pragma once

#include <juce_core/juce_core.h>

namespace state_tests
{
inline juce::String textOf (const juce::XmlElement& xml)
{
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// A graph element as text, with the node values that a first reading turns
// from their written form into numbers ("" into 0, "1" into 1.0) in numeric
// form, and without the output node's latency, which follows the factor.
inline juce::String normalisedGraph (const juce::XmlElement& graph)
{
    juce::XmlElement copy (graph);

    for (auto* filter : copy.getChildWithTagNameIterator ("FILTER"))
    {
        for (auto* name : { "uiLastX", "uiLastY", "sendAmount" })
            if (filter->hasAttribute (name))
                filter->setAttribute (name, filter->getStringAttribute (name).getDoubleValue());

        filter->removeAttribute ("latency");
    }

    return textOf (copy);
}
} // namespace state_tests
