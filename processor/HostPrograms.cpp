/*
 * Keeps the host's programs, each with a name and tempo ratio, and which one is current; reads and
 * writes by index ignore indices outside 0..count-1, and setCurrentTempoRatio writes the current
 * program, which select keeps in range.
 */
#include "processor/HostPrograms.h"

void HostPrograms::select (int index) noexcept
{
    if (juce::isPositiveAndBelow (index, count))
        current = index;
}

juce::String HostPrograms::getName (int index) const
{
    return juce::isPositiveAndBelow (index, count) ? programs[(size_t) index].name : juce::String();
}

void HostPrograms::rename (int index, const juce::String& newName)
{
    if (juce::isPositiveAndBelow (index, count))
        programs[(size_t) index].name = newName;
}

float HostPrograms::getTempoRatio (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, count) ? programs[(size_t) index].tempoRatio : 1.0f;
}

void HostPrograms::setCurrentTempoRatio (float ratio) noexcept
{
    programs[(size_t) current].tempoRatio = ratio;
}
