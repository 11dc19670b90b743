#include "hosting/PluginDragDescription.h"
#include "graph/SafeXml.h"

namespace PluginDragDescription
{
juce::var create (const juce::PluginDescription& description)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*description.createXml(), block);
    return juce::var (std::move (block));
}

std::optional<juce::PluginDescription> read (const juce::var& dragDescription)
{
    auto* block = dragDescription.getBinaryData();

    if (block == nullptr)
        return std::nullopt;

    auto xml = safe_xml::parseBinary (block->getData(), block->getSize());
    juce::PluginDescription description;

    // The library asserts on a tag that differs from its own in case only.
    if (xml == nullptr || xml->getTagName() != "PLUGIN" || ! description.loadFromXml (*xml))
        return std::nullopt;

    return description;
}
} // namespace PluginDragDescription
