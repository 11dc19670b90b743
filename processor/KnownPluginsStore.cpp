#include "processor/KnownPluginsStore.h"
#include "processor/ProcessStores.h"
#include "processor/SharedStore.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <cstring>
#include <map>

namespace known_plugins_store
{
namespace
{
juce::String singleLine (const juce::XmlElement& xml)
{
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// What tells entries apart: a plug-in's file, format and ids (two scans of one
// plug-in differ in their times only); a blacklisted file's name.
juce::String identityOf (const juce::XmlElement& entry)
{
    if (safe_xml::hasTag (entry, "PLUGIN"))
        return "PLUGIN\n" + entry.getStringAttribute ("file") + "\n" + entry.getStringAttribute ("format") + "\n"
               + entry.getStringAttribute ("uniqueId") + "\n" + entry.getStringAttribute ("uid");

    if (safe_xml::hasTag (entry, "BLACKLISTED"))
        return "BLACKLISTED\n" + entry.getStringAttribute ("id");

    return entry.getTagName() + "\n" + singleLine (entry);
}

// Each entry (a plug-in or a blacklisted file): its text by its identity.
std::map<juce::String, juce::String> entriesOf (const juce::XmlElement* list)
{
    std::map<juce::String, juce::String> entries;

    if (list != nullptr)
        for (auto* entry : list->getChildIterator())
            entries[identityOf (*entry)] = singleLine (*entry);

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

            // Identities this list removed, added or changed: every entry of
            // the file with one of them goes, and this list's entry (if any)
            // takes its place.
            std::map<juce::String, const juce::XmlElement*> replaced;

            for (auto& entry : then)
                if (now.count (entry.first) == 0)
                    replaced[entry.first] = nullptr;

            for (auto* entry : mine->getChildIterator())
                if (const auto identity = identityOf (*entry); then.count (identity) == 0 || then.at (identity) != now.at (identity))
                    replaced[identity] = entry;

            for (auto* entry = merged->getFirstChildElement(); entry != nullptr;)
            {
                auto* next = entry->getNextElement();

                if (replaced.count (identityOf (*entry)) != 0)
                    merged->removeChildElement (entry, true);

                entry = next;
            }

            for (auto* entry : mine->getChildIterator())
                if (auto found = replaced.find (identityOf (*entry)); found != replaced.end() && found->second == entry)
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
