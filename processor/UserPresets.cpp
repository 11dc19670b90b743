// User presets: named snapshots of the graph and the oversampling and tempo
// settings, kept in the process-wide preset store (PresetLibrary).
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/PresetFormat.h"

//==============================================================================
void QuillarborFilter::loadPresetList()
{
    presets.load ([this] { return getFilterGraph().exportGraphXml(); });
}

bool QuillarborFilter::changePresetList (const std::function<bool (juce::XmlElement&)>& edit)
{
    return presets.change (edit);
}

void QuillarborFilter::writeUnstoredPresetList()
{
    presets.writeUnstored();
}

//==============================================================================
void QuillarborFilter::loadPreset (const juce::String& name)
{
    auto* preset = presets.reloadAndFind (name);

    if (preset == nullptr)
        return;

    // Send amounts posted for the old graph land there, not on the new one.
    hostMapping.flushPending();

    // Applied like a stored state whose fixed latency and mapping table are the
    // current ones (a state without a fixed latency keeps the one set): the table
    // stays as it is and names the nodes of the new graph.
    juce::XmlElement state ("AllData");
    stored_settings::copy (*preset, state, stored_settings::preset);

    writeMappingAttributes (state, numHostParameters);

    auto graph = std::make_unique<juce::XmlElement> (*preset);
    graph->setTagName ("FILTERGRAPH");
    state.prependChildElement (graph.release());

    applyStateElement (state, false);
}

bool QuillarborFilter::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    return presets.rename (oldName, newName);
}

void QuillarborFilter::setPresetCategory (const juce::String& name, const juce::String& category)
{
    presets.setCategory (name, category);
}

void QuillarborFilter::deletePreset (const juce::String& name)
{
    presets.remove (name);
}

std::unique_ptr<juce::XmlElement> QuillarborFilter::createPresetElement (const juce::String& name)
{
    auto preset = getFilterGraph().exportGraphXml();
    preset->setTagName (preset_format::presetTag);
    preset->setAttribute (preset_format::nameAttribute, name);
    writeStoredSettings (*preset, stored_settings::preset);
    return preset;
}

bool QuillarborFilter::writePreset (const juce::String& name, const juce::String& category, PresetLibrary::Write how)
{
    if (! PresetLibrary::isUsableName (name))
        return false;

    return presets.write (*createPresetElement (name), category, how);
}

bool QuillarborFilter::storePreset (const juce::String& name)
{
    return writePreset (name, {}, PresetLibrary::Write::replaceOrAdd);
}

bool QuillarborFilter::resavePreset (const juce::String& name)
{
    return writePreset (name, {}, PresetLibrary::Write::replace);
}

bool QuillarborFilter::addPreset (const juce::String& name, const juce::String& category)
{
    return writePreset (name, category, PresetLibrary::Write::add);
}
