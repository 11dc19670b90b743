/*
 * Drives every stored setting from one table. Each form's writer and reader walks the rows whose
 * mask includes that form, and a row's member pointer picks at compile time, through std::visit,
 * how its value is written, parsed and defaulted. Readers start from the values held, so settings
 * the form lacks, and settings outside the form, keep those values. The XML forms parse through
 * the state_xml readers, and the settings file goes through PropertySet's typed getters.
 */
#include "processor/StoredSettings.h"
#include "processor/StateXml.h"
#include "processor/StoreKeys.h"

namespace stored_settings
{
// Built on the first call and returned by reference. The fixed latency rows have no default, so a
// form that lacks them leaves the held values. Only realtimeOversampling has an older graph-file
// name.
const std::vector<Setting>& table()
{
    // Append a row for a new setting; the order is the order the forms write.
    static const std::vector<Setting> rows
    {
        { fixedLatencyName,            &Values::fixedLatencyOn,       std::nullopt, stateChunk | graphFile },
        { fixedLatencySamplesName,     &Values::fixedLatencySamples,  std::nullopt, stateChunk | graphFile },
        { "realtimeOversampling",      &Values::realtimeOversampling, 1.0,          stateChunk | graphFile | preset, "oversampling" },
        { "offlineOversampling",       &Values::offlineOversampling,  1.0,          stateChunk | graphFile | preset },
        { "bpmratio",                  &Values::tempoRatio,           1.0,          stateChunk | graphFile | preset },
        { "useRealtimeFIROversampling", &Values::realtimeFir,         0.0,          stateChunk | preset },
        { "useOfflineFIROversampling", &Values::offlineFir,           0.0,          stateChunk | preset },
        { store_keys::scanInBackground, &Values::scanInBackground,    1.0,          settingsFile },
    };

    return rows;
}

namespace
{
template <typename Visit>
void forEachIn (Form form, Visit&& visit)
{
    // Visits the rows whose forms mask includes form, in table order.
    for (auto& setting : table())
        if ((setting.forms & form) != 0)
            visit (setting);
}

// The value a missing name leaves: the default, or the one held.
template <typename T>
T fallbackOf (const Setting& setting, T Values::* field, const Values& held)
{
    // A default converts to the field's type: realtimeOversampling's 1.0 gives the int 1, and
    // useRealtimeFIROversampling's 0.0 gives false.
    if (! setting.defaultValue.has_value())
        return held.*field;

    if constexpr (std::is_same_v<T, bool>)
        return *setting.defaultValue != 0.0;
    else
        return static_cast<T> (*setting.defaultValue);
}

template <typename T>
T readAttribute (const juce::XmlElement& xml, const char* name, T fallback)
{
    // A bool uses the library's own attribute parse. Ints and doubles go through state_xml, so
    // text such as "8x" reads as 8 and a non-finite double takes the fallback.
    if constexpr (std::is_same_v<T, bool>)
        return xml.getBoolAttribute (name, fallback);
    else if constexpr (std::is_same_v<T, int>)
        return state_xml::readInt (xml, name, fallback);
    else
        return state_xml::readDouble (xml, name, fallback);
}
} // namespace

void write (juce::XmlElement& xml, Form form, const Values& values)
{
    forEachIn (form, [&] (const Setting& setting)
    {
        std::visit ([&] (auto field)
        {
            const auto value = values.*field;

            // value is const-qualified, hence the comparison with const bool. Bools are stored as
            // 1 or 0; ints and doubles use the attribute overload of their own type.
            if constexpr (std::is_same_v<decltype (value), const bool>)
                xml.setAttribute (setting.name, value ? 1 : 0);
            else
                xml.setAttribute (setting.name, value);
        }, setting.field);
    });
}

Values read (const juce::XmlElement& xml, Form form, const Values& held)
{
    auto values = held;

    forEachIn (form, [&] (const Setting& setting)
    {
        std::visit ([&] (auto field)
        {
            auto fallback = fallbackOf (setting, field, held);

            // In a graph file the older name only changes the fallback, so the current name wins
            // when both are present; a file with only oversampling="4" reads realtimeOversampling
            // as 4.
            if (form == graphFile && setting.olderGraphFileName != nullptr)
                fallback = readAttribute (xml, setting.olderGraphFileName, fallback);

            values.*field = readAttribute (xml, setting.name, fallback);
        }, setting.field);
    });

    return values;
}

void copy (const juce::XmlElement& source, juce::XmlElement& target, Form form)
{
    forEachIn (form, [&] (const Setting& setting)
    {
        // The text is copied unparsed, so a value that read() would replace with its fallback
        // passes through as it is. A name missing from source leaves target's attribute untouched.
        if (source.hasAttribute (setting.name))
            target.setAttribute (setting.name, source.getStringAttribute (setting.name));
    });
}

void write (juce::PropertySet& settings, const Values& values)
{
    forEachIn (settingsFile, [&] (const Setting& setting)
    {
        // setValue takes a var, which keeps the bool, int or double as its own type.
        std::visit ([&] (auto field) { settings.setValue (setting.name, values.*field); }, setting.field);
    });
}

Values read (const juce::PropertySet& settings, const Values& held)
{
    auto values = held;

    forEachIn (settingsFile, [&] (const Setting& setting)
    {
        std::visit ([&] (auto field)
        {
            using T = std::remove_reference_t<decltype (values.*field)>;
            const auto fallback = fallbackOf (setting, field, held);

            // Each typed getter returns fallback when the key is absent.
            if constexpr (std::is_same_v<T, bool>)
                values.*field = settings.getBoolValue (setting.name, fallback);
            else if constexpr (std::is_same_v<T, int>)
                values.*field = settings.getIntValue (setting.name, fallback);
            else
                values.*field = settings.getDoubleValue (setting.name, fallback);
        }, setting.field);
    });

    return values;
}
} // namespace stored_settings
