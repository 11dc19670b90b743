// Graph files (".quillarbor") and the recent-file list.
#include "processor/FilterGraph.h"
#include "processor/QuillarborFilter.h"
#include "processor/ProcessStores.h"
#include "processor/StateXml.h"
#include "processor/StoreKeys.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"
#include "graph/SafeFile.h"

namespace
{
const char* const recentFilesKey = store_keys::recentGraphFiles;
constexpr int maxRecentFiles = 10;
constexpr int numFileMappingSlots = 100;

juce::PropertiesFile* userSettingsOf (juce::ApplicationProperties* settings)
{
    return settings != nullptr ? settings->getUserSettings() : nullptr;
}

juce::RecentlyOpenedFilesList readRecentFiles (juce::ApplicationProperties* settings)
{
    juce::RecentlyOpenedFilesList list;
    list.setMaxNumberOfItems (maxRecentFiles);

    if (auto* userSettings = userSettingsOf (settings))
        list.restoreFromString (userSettings->getValue (recentFilesKey));

    return list;
}
} // namespace

juce::Result FilterGraph::saveDocument (const juce::File& file)
{
    juce::XmlElement xml ("AllData");
    const auto snapshot = processor.takeStateSnapshot();
    xml.addChildElement (exportGraphXml (snapshot.graph).release());

    // "fixedlatency" is 1 only for a value above 0; a fixed latency switched on at
    // 0 samples is written as 0 with 0 samples, while switched off writes -1.
    auto stored = processor.getStoredSettings();
    const bool on = stored.fixedLatencyOn;
    stored.fixedLatencyOn = on && stored.fixedLatencySamples > 0;
    stored.fixedLatencySamples = on ? stored.fixedLatencySamples : -1;
    stored_settings::write (xml, stored_settings::graphFile, stored);

    QuillarborFilter::writeMappingAttributes (xml, numFileMappingSlots, snapshot.mappings);

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";

    // Written whole or not at all: a failed save leaves the old file as it was.
    if (safe_file::write (file, xml.toString (format)).failed())
        return juce::Result::fail ("Couldn't write to the file");

    return juce::Result::ok();
}

juce::Result FilterGraph::loadDocument (const juce::File& file)
{
    auto xml = safe_xml::parseFile (file);

    // Only a graph file with its graph element is read; anything else changes nothing.
    if (xml == nullptr || ! safe_xml::hasTag (*xml, "AllData") || state_xml::firstChildElement (*xml) == nullptr)
        return juce::Result::fail ("not a valid xml document");

    // Send amounts posted for the old graph land there, not on the new one.
    processor.flushPendingMappings();

    // The slots the file does not carry keep their positions, and follow the
    // nodes that stand there in the loaded graph.
    const auto mappingsBefore = processor.getParameterMappings();

    importGraphXml (*state_xml::firstChildElement (*xml));

    // The fixed latency as saveDocument writes it; a file without it keeps the one set.
    auto held = processor.getStoredSettings();
    const bool wasOn = held.fixedLatencyOn;
    held.fixedLatencyOn = wasOn && held.fixedLatencySamples >= 0;
    held.fixedLatencySamples = wasOn ? held.fixedLatencySamples : -1;

    const auto stored = stored_settings::read (*xml, stored_settings::graphFile, held);
    const int latencySamples = stored.fixedLatencySamples;
    const bool latencyOn = stored.fixedLatencyOn
                            || (xml->hasAttribute (stored_settings::fixedLatencySamplesName) && latencySamples >= 0);

    processor.setRealtimeOversampling (stored.realtimeOversampling);
    processor.setOfflineOversampling (stored.offlineOversampling);
    processor.applyTempoRatio ((float) stored.tempoRatio);

    // The file's fixed latency becomes the setting, so it outlives the rebuild the load causes.
    processor.applyFixedLatency (latencyOn, latencySamples);

    processor.applyMappingAttributes (*xml, numFileMappingSlots, true);

    for (int slot = numFileMappingSlots; slot < QuillarborFilter::numHostParameters; ++slot)
        processor.setParameterMapping (slot, mappingsBefore[(size_t) slot].nodeIndex, mappingsBefore[(size_t) slot].parameterIndex,
                                       slot == QuillarborFilter::numHostParameters - 1);

    return juce::Result::ok();
}

juce::File FilterGraph::getLastDocumentOpened()
{
    auto* userSettings = userSettingsOf (settings);
    const auto newest = userSettings != nullptr ? juce::StringArray::fromLines (userSettings->getValue (recentFilesKey))[0]
                                                : juce::String();

    // A hand-edited list may hold anything; only a full path names a file.
    return juce::File::isAbsolutePath (newest) ? juce::File (newest) : juce::File();
}

void FilterGraph::setLastDocumentOpened (const juce::File& file)
{
    auto list = readRecentFiles (settings);
    list.addFile (file);

    if (auto* userSettings = userSettingsOf (settings))
        userSettings->setValue (recentFilesKey, list.toString());
}
