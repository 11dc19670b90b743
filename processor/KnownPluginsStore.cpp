#include "processor/KnownPluginsStore.h"
#include "processor/ProcessStores.h"
#include "processor/SharedStore.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <cstring>
#include <set>

namespace known_plugins_store
{
namespace
{
juce::String singleLine (const juce::XmlElement& xml)
{
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// Each entry (a plug-in or a blacklisted file) as its text.
std::set<juce::String> entriesOf (const juce::XmlElement* list)
{
    std::set<juce::String> entries;

    if (list != nullptr)
        for (auto* entry : list->getChildIterator())
            entries.insert (singleLine (*entry));

    return entries;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return safe_xml::parse (utf8.getAddress(), std::strlen (utf8.getAddress()));
}
} // namespace

juce::String textOf (const juce::KnownPluginList& list)
{
    const auto xml = list.createXml();
    return xml != nullptr ? singleLine (*xml) : juce::String();
}

juce::Result save (const juce::KnownPluginList& list, juce::String& synced)
{
    const auto mine = list.createXml();

    if (mine == nullptr)
        return juce::Result::fail ("No list");

    const auto before = parse (synced);
    const auto now = entriesOf (mine.get());
    const auto then = entriesOf (before.get());
    std::unique_ptr<juce::XmlElement> merged;

    const auto result = sharedStore (settingsStore).change ([&] (juce::PropertySet& content)
    {
        auto onFile = readXmlValue (content, key);

        // A file without a list (or with something else) takes this one whole.
        if (onFile == nullptr || ! safe_xml::hasTag (*onFile, mine->getTagName()))
        {
            merged = std::make_unique<juce::XmlElement> (*mine);
        }
        else
        {
            merged = std::move (onFile);
            auto present = entriesOf (merged.get());

            for (auto* entry = merged->getFirstChildElement(); entry != nullptr;)
            {
                auto* next = entry->getNextElement();
                const auto text = singleLine (*entry);

                if (then.count (text) != 0 && now.count (text) == 0)
                    merged->removeChildElement (entry, true);

                entry = next;
            }

            for (auto* entry : mine->getChildIterator())
                if (const auto text = singleLine (*entry); then.count (text) == 0 && present.count (text) == 0)
                    merged->addChildElement (new juce::XmlElement (*entry));
        }

        content.setValue (key, merged.get());
        return true;
    });

    if (result.wasOk())
        synced = singleLine (*mine);

    return result;
}
} // namespace known_plugins_store
