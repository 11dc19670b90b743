#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <variant>
#include <vector>

// The processor's stored settings, defined once: every form that carries them
// (the host's state chunk, graph files, presets, the shared settings file)
// writes and reads them through the table in StoredSettings.cpp.
namespace stored_settings
{
enum Form : unsigned
{
    stateChunk   = 1u << 0,
    graphFile    = 1u << 1,
    preset       = 1u << 2,
    settingsFile = 1u << 3
};

// The values of every stored setting, as the processor holds them (their
// defaults are the table's).
struct Values
{
    bool fixedLatencyOn {};
    int fixedLatencySamples {};
    int realtimeOversampling {};
    int offlineOversampling {};
    double tempoRatio {};
    bool realtimeFir {};
    bool offlineFir {};
    bool scanInBackground {};
};

// One stored setting: its attribute (or key) name, its type and where Values
// holds it, its default, and the forms that carry it (a Form mask).
struct Setting
{
    using Field = std::variant<bool Values::*, int Values::*, double Values::*>;

    const char* name;
    Field field;
    std::optional<double> defaultValue;   // taken when the name is missing; none: the value held so far stays
    unsigned forms;
    const char* olderGraphFileName = nullptr;   // read from graph files that lack name
};

// Every stored setting, in the order the forms write them.
const std::vector<Setting>& table();

// Attribute names that the forms' own code refers to.
inline constexpr const char* fixedLatencyName = "fixedlatency";
inline constexpr const char* fixedLatencySamplesName = "fixedlatencysamples";

// Writes the form's settings from values, as attributes of xml.
void write (juce::XmlElement& xml, Form form, const Values& values);

// The form's settings as xml carries them; a missing one takes its default,
// or where it has none, its value in held. Values outside the form are held's.
Values read (const juce::XmlElement& xml, Form form, const Values& held);

// Copies the form's settings that source carries onto target, as text.
void copy (const juce::XmlElement& source, juce::XmlElement& target, Form form);

// The settings file's settings, as property values.
void write (juce::PropertySet& settings, const Values& values);
Values read (const juce::PropertySet& settings, const Values& held);
} // namespace stored_settings
