#include "processor/PresetLibrary.h"
#include "processor/PresetFormat.h"
#include "processor/ProcessStores.h"
#include "processor/SharedStore.h"
#include "graph/XmlTags.h"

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
}

PresetLibrary::~PresetLibrary()
{
    stopTimer();
}

//==============================================================================
void PresetLibrary::load (const std::function<std::unique_ptr<juce::XmlElement>()>& makeBlankPreset)
{
    list = readStoredPresets();

    if (list != nullptr)
        return;

    list = std::make_unique<juce::XmlElement> (presetListTag);
    auto preset = makeBlankPreset();
    preset->setTagName (presetTag);
    preset->setAttribute (nameAttribute, "Blank state");
    list->addChildElement (preset.release());
}

void PresetLibrary::startListening()
{
    presetStore.getUserSettings()->addChangeListener (this);
}

void PresetLibrary::stopListening()
{
    presetStore.getUserSettings()->removeChangeListener (this);
    stopTimer();
}

void PresetLibrary::changeListenerCallback (juce::ChangeBroadcaster*)
{
    startTimer (500);
}

void PresetLibrary::timerCallback()
{
    stopTimer();

    // A stored value that is not a preset list leaves the copy as it is.
    refresh();
}

// Another processor of the process may have written the store since this one
// last reloaded: every operation starts from what the store holds now, so no
// write puts back a list older than the store's.
void PresetLibrary::refresh()
{
    if (auto stored = readStoredPresets())
        list = std::move (stored);
}

const juce::XmlElement* PresetLibrary::reloadAndFind (const juce::String& name)
{
    // A preset that another process deleted or changed is found as the file holds it.
    sharedStore (presetStore).reload();
    refresh();
    return findPreset (list.get(), name);
}

bool PresetLibrary::change (const std::function<bool (juce::XmlElement&)>& edit)
{
    bool changed = false;

    // Under the store's lock, on the list as the file holds it now: presets that
    // other processes added, renamed or deleted stay as they made them.
    const auto result = sharedStore (presetStore).change ([&] (juce::PropertySet& content)
    {
        auto stored = readStoredPresets (content);

        if (stored == nullptr)
            stored = list != nullptr ? std::make_unique<juce::XmlElement> (*list)
                                     : std::make_unique<juce::XmlElement> (presetListTag);

        if (! edit (*stored))
            return false;

        content.setValue (storedPresetsKey, stored.get());
        changed = true;
        return true;
    });

    refresh();
    return changed && result.wasOk();
}

void PresetLibrary::writeUnstored()
{
    // Only a default list that was never stored is written here: any stored
    // list is at least as new as this copy.
    if (list == nullptr)
        return;

    sharedStore (presetStore).change ([this] (juce::PropertySet& content)
    {
        if (readStoredPresets (content) != nullptr)
            return false;

        content.setValue (storedPresetsKey, list.get());
        return true;
    });
}

//==============================================================================
bool PresetLibrary::isUsableName (const juce::String& name)
{
    return name.trim().isNotEmpty();
}

bool PresetLibrary::rename (const juce::String& oldName, const juce::String& newName)
{
    if (! isUsableName (newName))
        return false;

    return change ([&] (juce::XmlElement& presets)
    {
        auto* preset = findPreset (&presets, oldName);

        // Two presets of one name could not be told apart.
        if (auto* existing = findPreset (&presets, newName); preset == nullptr || (existing != nullptr && existing != preset))
            return false;

        preset->setAttribute (nameAttribute, newName);
        return true;
    });
}

void PresetLibrary::setCategory (const juce::String& name, const juce::String& category)
{
    change ([&] (juce::XmlElement& presets)
    {
        auto* preset = findPreset (&presets, name);

        if (preset == nullptr)
            return false;

        if (category.isNotEmpty())
            preset->setAttribute (categoryAttribute, category);
        else
            preset->removeAttribute (categoryAttribute);

        return true;
    });
}

void PresetLibrary::remove (const juce::String& name)
{
    change ([&] (juce::XmlElement& presets)
    {
        auto* preset = findPreset (&presets, name);

        if (preset == nullptr)
            return false;

        presets.removeChildElement (preset, true);
        return true;
    });
}

bool PresetLibrary::write (const juce::XmlElement& preset, const juce::String& category, Write how)
{
    const auto name = preset.getStringAttribute (nameAttribute);

    return change ([&] (juce::XmlElement& presets)
    {
        auto* existing = findPreset (&presets, name);

        // A new preset never replaces one; a resave never brings back one that is gone.
        if ((how == Write::add && existing != nullptr) || (how == Write::replace && existing == nullptr))
            return false;

        auto element = std::make_unique<juce::XmlElement> (preset);

        if (existing != nullptr)
        {
            if (existing->hasAttribute (categoryAttribute))
                element->setAttribute (categoryAttribute, existing->getStringAttribute (categoryAttribute));

            presets.replaceChildElement (existing, element.release());
        }
        else
        {
            if (category.isNotEmpty())
                element->setAttribute (categoryAttribute, category);

            presets.addChildElement (element.release());
        }

        return true;
    });
}
