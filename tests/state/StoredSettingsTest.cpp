// Every stored setting survives every form that carries it: a changed value is
// read from the form, and what one processor writes another reads back.
#include "tests/state/StateTestSupport.h"
#include "processor/StoredSettings.h"
#include "processor/PresetFormat.h"

using namespace state_tests;
using stored_settings::Setting;
using stored_settings::Values;

namespace
{
// A value of the setting's type other than held, valid for every setting
// (oversampling factors, latencies, tempo ratios).
Values withChanged (const Setting& setting, Values values)
{
    // The setting's field is a pointer to a member of Values, so the lambda is built once per
    // member type; each branch gives a value different from the held one, e.g. an int of 2 becomes
    // 4 and any other int becomes 2, and a double of 2.0 becomes 0.5.
    std::visit ([&] (auto field)
    {
        // This binds to the member of the by-value copy, so the caller's Values stay as they were.
        auto& value = values.*field;
        using T = std::remove_reference_t<decltype (value)>;

        // Only the branch matching the member's type is compiled for each pointer type in the
        // setting's variant.
        if constexpr (std::is_same_v<T, bool>)
            value = ! value;
        else if constexpr (std::is_same_v<T, int>)
            value = value == 2 ? 4 : 2;
        else
            value = value == 2.0 ? 0.5 : 2.0;
    }, setting.field);

    return values;
}

juce::String textOf (const Setting& setting, const Values& values)
{
    // Both sides go through juce::var as text, so settings of any type compare with one EXPECT_EQ.
    return std::visit ([&] (auto field) { return juce::var (values.*field).toString(); }, setting.field);
}

juce::PropertiesFile& userSettings()
{
    // This is the same store makeProcessor configures, so a new processor reads what is written
    // here.
    return *settingsStore.getUserSettings();
}

// How a form is written with given values and read by a new processor, and how
// one processor's form is carried to a new one.
struct FormRoad
{
    // This is a bit tested against a setting's forms mask to decide whether this road applies.
    stored_settings::Form form;
    const char* name;
    // This builds a processor that has read the given values from this form.
    std::function<std::unique_ptr<QuillarborFilter> (const Values&)> load;
    // This writes the given processor's form and returns a new processor that has read it.
    std::function<std::unique_ptr<QuillarborFilter> (QuillarborFilter&)> carry;
};

std::unique_ptr<QuillarborFilter> restoredFrom (QuillarborFilter& from)
{
    juce::MemoryBlock block;
    from.getStateInformation (block);
    // The chunk is applied to a fresh processor, so nothing leaks from the source object itself.
    auto to = makeProcessor();
    to->setStateInformation (block.getData(), (int) block.getSize());
    return to;
}

std::unique_ptr<QuillarborFilter> loadedFrom (const juce::File& file)
{
    auto to = makeProcessor();
    EXPECT_TRUE (to->getFilterGraph().loadDocument (file).wasOk());
    return to;
}

std::vector<FormRoad> formRoads()
{
    // Both graph-file lambdas share this one file, and each save overwrites it.
    const auto file = testing_support::homeDirectory().getChildFile ("StoredSettings.quillarbor");

    return {
        { stored_settings::stateChunk, "state chunk",
          [] (const Values& values)
          {
              auto p = makeProcessor();
              // The processor's own chunk is edited and fed back, so every other part of the state
              // stays valid.
              auto state = stateXmlOf (*p);
              stored_settings::write (*state, stored_settings::stateChunk, values);
              const auto block = binaryOf (*state);
              p->setStateInformation (block.getData(), (int) block.getSize());
              return p;
          },
          restoredFrom },
        { stored_settings::graphFile, "graph file",
          [file] (const Values& values)
          {
              auto p = makeProcessor();
              // Saving first gives a complete document that the write only alters.
              EXPECT_TRUE (p->getFilterGraph().saveDocument (file).wasOk());
              auto xml = juce::parseXML (file);
              stored_settings::write (*xml, stored_settings::graphFile, values);
              EXPECT_TRUE (xml->writeTo (file));
              EXPECT_TRUE (p->getFilterGraph().loadDocument (file).wasOk());
              return p;
          },
          [file] (QuillarborFilter& from)
          {
              EXPECT_TRUE (from.getFilterGraph().saveDocument (file).wasOk());
              return loadedFrom (file);
          } },
        { stored_settings::preset, "preset",
          [] (const Values& values)
          {
              auto p = makeProcessor();
              EXPECT_TRUE (p->storePreset ("Written"));
              // The stored preset's element is edited inside the list; returning true keeps the
              // change before it is loaded.
              EXPECT_TRUE (p->changePresetList ([&] (juce::XmlElement& list)
              {
                  auto* preset = list.getChildByAttribute (preset_format::nameAttribute, "Written");
                  stored_settings::write (*preset, stored_settings::preset, values);
                  return true;
              }));
              p->loadPreset ("Written");
              return p;
          },
          [] (QuillarborFilter& from)
          {
              EXPECT_TRUE (from.storePreset ("Carried"));
              auto to = makeProcessor();
              to->loadPreset ("Carried");
              return to;
          } },
        { stored_settings::settingsFile, "settings file",
          [] (const Values& values)
          {
              // Written before the processor exists, so it reads them when it is constructed.
              stored_settings::write (userSettings(), values);
              return makeProcessor();
          },
          [] (QuillarborFilter& from)
          {
              // Every setting is removed first, so the new processor can only find what
              // saveSettingsFile writes.
              for (auto& setting : stored_settings::table())
                  userSettings().removeValue (setting.name);

              from.saveSettingsFile();
              return makeProcessor();
          } },
    };
}
} // namespace

TEST (StoredSettings, EverySettingSurvivesEveryFormThatCarriesIt)
{
    const auto roads = formRoads();

    for (auto& setting : stored_settings::table())
    {
        bool carried = false;

        for (auto& road : roads)
        {
            // Forms that do not carry this setting are skipped.
            if ((setting.forms & road.form) == 0)
                continue;

            carried = true;
            SCOPED_TRACE (juce::String (setting.name) + " through the " + road.name);

            // Starting from a fresh processor's values means only this one setting differs from
            // the defaults.
            const auto changed = withChanged (setting, makeProcessor()->getStoredSettings());
            auto from = road.load (changed);
            ASSERT_NE (from, nullptr);
            EXPECT_EQ (textOf (setting, from->getStoredSettings()), textOf (setting, changed)) << "not read";

            auto to = road.carry (*from);
            ASSERT_NE (to, nullptr);

            // The carry must keep every setting of the form, not only the changed one.
            for (auto& other : stored_settings::table())
            {
                if ((other.forms & road.form) != 0)
                {
                    EXPECT_EQ (textOf (other, to->getStoredSettings()), textOf (other, from->getStoredSettings()))
                        << other.name << " not carried";
                }
            }
        }

        // A setting with an empty forms mask would pass the inner loop unchecked, so this catches
        // it.
        EXPECT_TRUE (carried) << setting.name << " is carried by no form";
    }

    // The settings file as a fresh one starts.
    makeProcessor()->setScanInBackground (true);
}
