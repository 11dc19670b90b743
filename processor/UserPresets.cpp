// User presets: named snapshots of the graph and the oversampling and tempo
// settings, kept in the process-wide preset store under "storedPresets".
#include "processor/QuillarborFilter.h"
#include "graph/XmlTags.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/ParameterMappingTracker.h"
#include "processor/PresetFormat.h"

namespace
{
using namespace preset_format;

// The store's list, or null when the stored value is missing or is not a preset list.
std::unique_ptr<juce::XmlElement> readStoredPresets()
{
    auto stored = readXmlValue (*presetStore.getUserSettings(), storedPresetsKey);

    if (stored == nullptr || ! safe_xml::hasTag (*stored, presetListTag))
        return nullptr;

    return stored;
}

juce::XmlElement* findPreset (juce::XmlElement* presets, const juce::String& name)
{
    if (presets != nullptr)
        for (auto* preset : presets->getChildIterator())
            if (preset->hasAttribute (nameAttribute) && preset->getStringAttribute (nameAttribute) == name)
                return preset;

    return nullptr;
}

bool isUsableName (const juce::String& name)
{
    return name.trim().isNotEmpty();
}
}

//==============================================================================
// Another processor of the process may have written the store since this one
// last reloaded: every operation starts from what the store holds now, so no
// write puts back a list older than the store's.
void QuillarborFilter::refreshPresetList()
{
    if (auto stored = readStoredPresets())
        presetsXml = std::move (stored);
}

void QuillarborFilter::loadPresetList()
{
    presetsXml = readStoredPresets();

    if (presetsXml != nullptr)
        return;

    presetsXml = std::make_unique<juce::XmlElement> (presetListTag);
    auto preset = getFilterGraph().exportGraphXml();
    preset->setTagName (presetTag);
    preset->setAttribute (nameAttribute, "Blank state");
    presetsXml->addChildElement (preset.release());
}

void QuillarborFilter::writePresetsToStore()
{
    if (presetsXml == nullptr)
        return;

    presetStore.getUserSettings()->setValue (storedPresetsKey, presetsXml.get());

    // The last processor saves at once: a save left for the store's own destruction
    // would run when the bundle unloads, after the library has shut down.
    if (instanceCount == 0)
        presetStore.saveIfNeeded();
}

void QuillarborFilter::writeUnstoredPresetList()
{
    // The store's list is at least as new as this copy once any operation has
    // written it: only a default list that was never stored is written here.
    if (readStoredPresets() == nullptr)
        writePresetsToStore();
}

void QuillarborFilter::timerCallback()
{
    stopTimer();

    // A stored value that is not a preset list leaves this processor's copy as it is.
    refreshPresetList();
}

//==============================================================================
void QuillarborFilter::loadPreset (const juce::String& name)
{
    refreshPresetList();
    auto* preset = findPreset (presetsXml.get(), name);

    if (preset == nullptr)
        return;

    // Send amounts posted for the old graph land there, not on the new one.
    if (mappingTracker != nullptr)
        mappingTracker->flushPending();

    // Applied like a stored state whose fixed latency and mapping table are the
    // current ones: the table stays as it is and names the nodes of the new graph.
    juce::XmlElement state ("AllData");

    for (auto* attribute : { "realtimeOversampling", "offlineOversampling", "bpmratio",
                             "useRealtimeFIROversampling", "useOfflineFIROversampling" })
        if (preset->hasAttribute (attribute))
            state.setAttribute (attribute, preset->getStringAttribute (attribute));

    state.setAttribute ("fixedlatency", fixedLatencyOn);
    state.setAttribute ("fixedlatencysamples", fixedLatencySamples);

    writeMappingAttributes (state, numHostParameters);

    auto graph = std::make_unique<juce::XmlElement> (*preset);
    graph->setTagName ("FILTERGRAPH");
    state.prependChildElement (graph.release());

    applyStateElement (state, false);
}

bool QuillarborFilter::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    refreshPresetList();
    auto* preset = findPreset (presetsXml.get(), oldName);

    if (preset == nullptr || ! isUsableName (newName))
        return false;

    // Two presets of one name could not be told apart.
    if (auto* existing = findPreset (presetsXml.get(), newName); existing != nullptr && existing != preset)
        return false;

    preset->setAttribute (nameAttribute, newName);
    writePresetsToStore();
    return true;
}

void QuillarborFilter::setPresetCategory (const juce::String& name, const juce::String& category)
{
    refreshPresetList();
    auto* preset = findPreset (presetsXml.get(), name);

    if (preset == nullptr)
        return;

    if (category.isNotEmpty())
        preset->setAttribute (categoryAttribute, category);
    else
        preset->removeAttribute (categoryAttribute);

    writePresetsToStore();
}

std::unique_ptr<juce::XmlElement> QuillarborFilter::createPresetElement (const juce::String& name)
{
    auto preset = getFilterGraph().exportGraphXml();
    preset->setTagName (presetTag);
    preset->setAttribute (nameAttribute, name);
    writeSettingAttributes (*preset, true);
    return preset;
}

bool QuillarborFilter::storePreset (const juce::String& name)
{
    if (! isUsableName (name))
        return false;

    refreshPresetList();

    if (presetsXml == nullptr)
        presetsXml = std::make_unique<juce::XmlElement> (presetListTag);

    auto preset = createPresetElement (name);

    if (auto* existing = findPreset (presetsXml.get(), name))
    {
        if (existing->hasAttribute (categoryAttribute))
            preset->setAttribute (categoryAttribute, existing->getStringAttribute (categoryAttribute));

        presetsXml->replaceChildElement (existing, preset.release());
    }
    else
    {
        presetsXml->addChildElement (preset.release());
    }

    writePresetsToStore();
    return true;
}

bool QuillarborFilter::addPreset (const juce::String& name, const juce::String& category)
{
    if (! isUsableName (name))
        return false;

    refreshPresetList();

    if (presetsXml == nullptr)
        presetsXml = std::make_unique<juce::XmlElement> (presetListTag);

    // A new preset never replaces one: the name must be free.
    if (findPreset (presetsXml.get(), name) != nullptr)
        return false;

    auto preset = createPresetElement (name);

    if (category.isNotEmpty())
        preset->setAttribute (categoryAttribute, category);

    presetsXml->addChildElement (preset.release());
    writePresetsToStore();
    return true;
}

void QuillarborFilter::deletePreset (const juce::String& name)
{
    refreshPresetList();
    auto* preset = findPreset (presetsXml.get(), name);

    if (preset == nullptr)
        return;

    presetsXml->removeChildElement (preset, true);
    writePresetsToStore();
}
