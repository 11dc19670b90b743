#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ComparePair.h"

#include <optional>

// One processor's plug-in list and its place in the settings store
// ("knownPlugins"): read once when the processor is made, and every change
// of the list written back as what it added, changed and removed
// (known_plugins_store), so another process's scan stays.
class KnownPlugins : private juce::ChangeListener
{
public:
    KnownPlugins();
    ~KnownPlugins() override;

    juce::KnownPluginList& getList() noexcept { return list; }

    // Fills the list from the settings store. With no (XML) list stored, takes
    // over the legacy settings file: its list is stored, and its editor size
    // returned.
    std::optional<ComparePair::EditorSize> read (juce::PropertiesFile& settings);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void fill (const juce::XmlElement& listXml);
    std::optional<ComparePair::EditorSize> takeOverLegacySettingsFile (juce::PropertiesFile& settings);

    juce::KnownPluginList list;
    // The list as last read from or written to the settings store (its XML text).
    juce::String synced;

    JUCE_DECLARE_NON_COPYABLE (KnownPlugins)
};
