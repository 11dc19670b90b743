#include "processor/KnownPlugins.h"
#include "processor/KnownPluginsStore.h"
#include "processor/ProcessStores.h"
#include "hosting/CustomPluginListBlacklist.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

namespace
{
juce::File legacySettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VOLQ/Quillarbor64.ini");
}

// A stored list with its tags spelled as the library writes them: the library
// reads them whatever their case but asserts on any case but its own.
juce::XmlElement withLibraryTags (const juce::XmlElement& stored)
{
    juce::XmlElement list (stored);

    if (safe_xml::hasTag (list, "KNOWNPLUGINS"))
        list.setTagName ("KNOWNPLUGINS");

    for (auto* entry : list.getChildIterator())
        for (auto* tag : { "PLUGIN", "BLACKLISTED" })
            if (safe_xml::hasTag (*entry, tag))
                entry->setTagName (tag);

    return list;
}
}

KnownPlugins::KnownPlugins()
{
    list.addChangeListener (this);
}

KnownPlugins::~KnownPlugins()
{
    list.removeChangeListener (this);
}

void KnownPlugins::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A file blacklisted since (by whatever blacklisted it) takes its plug-ins along.
    plugin_blacklist::removeBlacklistedTypes (list);

    // Only what this list added or removed: another process's scan stays.
    known_plugins_store::save (list, synced);
}

void KnownPlugins::fill (const juce::XmlElement& listXml)
{
    list.recreateFromXml (withLibraryTags (listXml));
    list.sort (juce::KnownPluginList::sortByManufacturer, true);
    // Blacklisted files stay (a file that crashed an in-process scan would crash
    // the next one): the user removes their rows, or a scan through the scanner
    // application examines them again. Their plug-ins (a list stored by an
    // older version may hold both) are not offered.
    plugin_blacklist::removeBlacklistedTypes (list);
}

std::optional<ComparePair::EditorSize> KnownPlugins::read (juce::PropertiesFile& settings)
{
    std::optional<ComparePair::EditorSize> legacyEditorSize;

    // A stored list that is not XML counts as missing.
    if (auto stored = readXmlValue (settings, known_plugins_store::key))
        fill (*stored);
    else
        legacyEditorSize = takeOverLegacySettingsFile (settings);

    synced = known_plugins_store::textOf (list);
    return legacyEditorSize;
}

std::optional<ComparePair::EditorSize> KnownPlugins::takeOverLegacySettingsFile (juce::PropertiesFile& settings)
{
    const auto file = legacySettingsFile();

    if (! file.existsAsFile())
        return {};

    auto root = safe_xml::parseFile (file);

    if (root == nullptr)
        return {};

    fill (*root);
    settings.setValue (known_plugins_store::key, root.get());
    return ComparePair::EditorSize { juce::jmax (250, root->getIntAttribute ("lastUIWidth", 1100)),
                                     juce::jmax (250, root->getIntAttribute ("lastUIHeight", 600)) };
}
