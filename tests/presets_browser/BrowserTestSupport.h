#pragma once

#include "support/TestSupport.h"
#include "tests/parameters/MappingTestHelpers.h"
#include "editor/PresetManager.h"
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"

namespace browser_tests
{
inline juce::PropertiesFile& presetFile() { return *presetStore.getUserSettings(); }

// The store is process-wide: every case starts from a first run.
inline void startWithoutStoredPresets()
{
    presetStore.setStorageParameters (presetStoreOptions());
    presetFile().clear();
    presetStore.closeFiles();
    presetStoreOptions().getDefaultFile().deleteFile();
}

using mapping_tests::makeProcessor;
using mapping_tests::internalDescription;

// Writes "storedPresets" as another instance would and delivers the change messages.
inline void storePresets (const juce::String& xml)
{
    if (auto presets = juce::parseXML (xml))
        presetFile().setValue ("storedPresets", presets.get());
    else
        presetFile().removeValue ("storedPresets");

    testing_support::deliverPendingMessages();
}

// A small store: two top-level presets, two categories of which "Pads" holds two.
inline const char* const sampleStore =
    "<PRESETS>"
    "<PRESET name=\"Clean\"/>"
    "<PRESET name=\"Warm\" presetCategory=\"Pads\"/>"
    "<PRESET name=\"Bright\" presetCategory=\"bass\"/>"
    "<PRESET name=\"Dark\" presetCategory=\"Pads\"/>"
    "<PRESET name=\"Room\"/>"
    "</PRESETS>";

inline juce::StringArray rowTexts (PresetManager& browser)
{
    juce::StringArray texts;
    auto& model = *browser.listModel;

    for (int row = 0; row < model.getNumRows(); ++row)
        texts.add (model.getRowText (row));

    return texts;
}

// Preset names and categories in store order, "name" or "name/category".
inline juce::StringArray storedPresets()
{
    juce::StringArray entries;

    if (auto stored = presetFile().getXmlValue ("storedPresets"))
        for (auto* preset : stored->getChildWithTagNameIterator ("PRESET"))
            entries.add (preset->getStringAttribute ("name")
                         + (preset->hasAttribute ("presetCategory") ? "/" + preset->getStringAttribute ("presetCategory") : juce::String()));

    return entries;
}

inline juce::XmlElement* storedPreset (juce::XmlElement& stored, const juce::String& name)
{
    return stored.getChildByAttribute ("name", name);
}

// A made-up mouse event on a component, in its own coordinates.
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, centre, now, 1, false);
}

// Presses and releases the mouse on a row of the list, as the list's row component gets it.
inline void clickRow (PresetManager& browser, int row,
                      juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    auto& list = browser.presetListBox;
    auto* rowComponent = list.getComponentAt (list.getRowPosition (row, true).getCentre());
    ASSERT_NE (rowComponent, nullptr) << "row " << row << " is not on screen";
    ASSERT_EQ (list.getRowNumberOfComponent (rowComponent), row);
    rowComponent->mouseDown (mouseEvent (*rowComponent, mods));
    rowComponent->mouseUp (mouseEvent (*rowComponent, mods.withoutMouseButtons()));
}

// A browser of its own processor, laid out like the editor's tab.
struct BrowserRig
{
    BrowserRig()
    {
        processor = makeProcessor();
        browser = std::make_unique<PresetManager> (*processor);
        browser->setSize (320, 240);
    }

    ~BrowserRig()
    {
        browser.reset();
        processor.reset();
    }

    std::unique_ptr<QuillarborFilter> processor;
    std::unique_ptr<PresetManager> browser;
};

class PresetBrowser : public ::testing::Test
{
protected:
    void SetUp() override { startWithoutStoredPresets(); }
    void TearDown() override
    {
        testing_support::dismissPopupMenusAndWait();
        testing_support::deliverPendingMessages();
    }
};
} // namespace browser_tests
