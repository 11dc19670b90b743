// User presets: named snapshots of the graph and the oversampling and tempo
// settings, kept in the process-wide preset store under "storedPresets".
#include "processor/QuillarborFilter.h"
#include "graph/XmlTags.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/ParameterMappingTracker.h"
#include "processor/PresetFormat.h"
#include "processor/SharedStore.h"

namespace
{
using namespace preset_format;

// The list a store content holds, or null when the value is missing or is not a preset list.
std::unique_ptr<juce::XmlElement> readStoredPresets (const juce::PropertySet& content)
{
    auto stored = readXmlValue (content, storedPresetsKey);

    if (stored == nullptr || ! safe_xml::hasTag (*stored, presetListTag))
        return nullptr;

    return stored;
}

std::unique_ptr<juce::XmlElement> readStoredPresets()
{
    return readStoredPresets (*presetStore.getUserSettings());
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

bool QuillarborFilter::changePresetList (const std::function<bool (juce::XmlElement&)>& edit)
{
    bool changed = false;

    // Under the store's lock, on the list as the file holds it now: presets that
    // other processes added, renamed or deleted stay as they made them.
    const auto result = sharedStore (presetStore).change ([&] (juce::PropertySet& content)
    {
        auto list = readStoredPresets (content);

        if (list == nullptr)
            list = presetsXml != nullptr ? std::make_unique<juce::XmlElement> (*presetsXml)
                                         : std::make_unique<juce::XmlElement> (presetListTag);

        if (! edit (*list))
            return false;

        content.setValue (storedPresetsKey, list.get());
        changed = true;
        return true;
    });

    refreshPresetList();
    return changed && result.wasOk();
}

void QuillarborFilter::writeUnstoredPresetList()
{
    // Only a default list that was never stored is written here: any stored
    // list is at least as new as this copy.
    if (presetsXml == nullptr)
        return;

    sharedStore (presetStore).change ([this] (juce::PropertySet& content)
    {
        if (readStoredPresets (content) != nullptr)
            return false;

        content.setValue (storedPresetsKey, presetsXml.get());
        return true;
    });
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
    // A preset that another process deleted or changed is loaded as the file holds it.
    sharedStore (presetStore).reload();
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
    if (! isUsableName (newName))
        return false;

    return changePresetList ([&] (juce::XmlElement& list)
    {
        auto* preset = findPreset (&list, oldName);

        // Two presets of one name could not be told apart.
        if (auto* existing = findPreset (&list, newName); preset == nullptr || (existing != nullptr && existing != preset))
            return false;

        preset->setAttribute (nameAttribute, newName);
        return true;
    });
}

void QuillarborFilter::setPresetCategory (const juce::String& name, const juce::String& category)
{
    changePresetList ([&] (juce::XmlElement& list)
    {
        auto* preset = findPreset (&list, name);

        if (preset == nullptr)
            return false;

        if (category.isNotEmpty())
            preset->setAttribute (categoryAttribute, category);
        else
            preset->removeAttribute (categoryAttribute);

        return true;
    });
}

std::unique_ptr<juce::XmlElement> QuillarborFilter::createPresetElement (const juce::String& name)
{
    auto preset = getFilterGraph().exportGraphXml();
    preset->setTagName (presetTag);
    preset->setAttribute (nameAttribute, name);
    writeSettingAttributes (*preset, true);
    return preset;
}

bool QuillarborFilter::writePreset (const juce::String& name, const juce::String& category, PresetWrite how)
{
    if (! isUsableName (name))
        return false;

    auto preset = createPresetElement (name);

    return changePresetList ([&] (juce::XmlElement& list)
    {
        auto* existing = findPreset (&list, name);

        // A new preset never replaces one; a resave never brings back one that is gone.
        if ((how == PresetWrite::add && existing != nullptr) || (how == PresetWrite::replace && existing == nullptr))
            return false;

        auto element = std::make_unique<juce::XmlElement> (*preset);

        if (existing != nullptr)
        {
            if (existing->hasAttribute (categoryAttribute))
                element->setAttribute (categoryAttribute, existing->getStringAttribute (categoryAttribute));

            list.replaceChildElement (existing, element.release());
        }
        else
        {
            if (category.isNotEmpty())
                element->setAttribute (categoryAttribute, category);

            list.addChildElement (element.release());
        }

        return true;
    });
}

bool QuillarborFilter::storePreset (const juce::String& name)
{
    return writePreset (name, {}, PresetWrite::replaceOrAdd);
}

bool QuillarborFilter::resavePreset (const juce::String& name)
{
    return writePreset (name, {}, PresetWrite::replace);
}

bool QuillarborFilter::addPreset (const juce::String& name, const juce::String& category)
{
    return writePreset (name, category, PresetWrite::add);
}

void QuillarborFilter::deletePreset (const juce::String& name)
{
    changePresetList ([&] (juce::XmlElement& list)
    {
        auto* preset = findPreset (&list, name);

        if (preset == nullptr)
            return false;

        list.removeChildElement (preset, true);
        return true;
    });
}
