// Graph files (".quillarbor") and the recent-file list.
#include "processor/FilterGraph.h"
#include "processor/QuillarborFilter.h"
#include "processor/ProcessStores.h"
#include "processor/StateXml.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"
#include "graph/SafeFile.h"

namespace
{
const char* const recentFilesKey = "recentFilterGraphFiles";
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

    const auto fixed = processor.getFixedLatency();
    xml.setAttribute ("fixedlatency", fixed.on && fixed.samples > 0 ? 1 : 0);
    xml.setAttribute ("fixedlatencysamples", fixed.on ? fixed.samples : -1);
    processor.writeSettingAttributes (xml, false);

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

    const auto fixedBefore = processor.getFixedLatency();
    const bool wasOn = fixedBefore.on;
    const int wasSamples = fixedBefore.samples;
    const int latencySamples = state_xml::readInt (*xml, "fixedlatencysamples", wasOn ? wasSamples : -1);

    // "fixedlatency" is 1 only for a value above 0; a fixed latency switched on at
    // 0 samples is written as 0 with 0 samples, while switched off writes -1.
    const bool latencyOn = xml->getBoolAttribute ("fixedlatency", wasOn && wasSamples >= 0)
                            || (xml->hasAttribute ("fixedlatencysamples") && latencySamples >= 0);

    const int legacyFactor = state_xml::readInt (*xml, "oversampling", 1);
    processor.setRealtimeOversampling (state_xml::readInt (*xml, "realtimeOversampling", legacyFactor));
    processor.setOfflineOversampling (state_xml::readInt (*xml, "offlineOversampling", 1));
    processor.applyTempoRatio ((float) state_xml::readDouble (*xml, "bpmratio", 1.0));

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
