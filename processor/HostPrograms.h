#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The programs a host sees: a name and a tempo ratio each, and which one is
// current. Indices out of range are ignored (or read as a default).
class HostPrograms
{
public:
    static constexpr int count = 10;

    int getCurrent() const noexcept { return current; }
    void select (int index) noexcept;

    juce::String getName (int index) const;
    void rename (int index, const juce::String& newName);

    // 1 for an index out of range.
    float getTempoRatio (int index) const noexcept;
    void setCurrentTempoRatio (float ratio) noexcept;

private:
    struct Program
    {
        juce::String name { "init" };
        float tempoRatio = 1.0f;
    };

    std::array<Program, count> programs;
    int current = 0;
};
