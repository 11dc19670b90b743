#pragma once

#include <juce_core/juce_core.h>

// The settings that differ between the instrument build (QuillarborSynth)
// and the effect build (Quillarbor). Exactly one build's answers are linked
// into a program; the compile-time switch is QUILLARBOR_SYNTH.
struct BuildVariant
{
    bool isSynth;
    int vstUniqueId;                 // 'QbSy' or 'QbFx'
    int vstCategory;                 // 2 synth, 1 effect
    const char* processorName;       // getName
    const char* busesElementName;    // element read from "BusesProperties"
    const char* presetStoreAppName;  // presetStore application name
    int bridgePort;                  // bridge port and argument

    static const BuildVariant& current();
    static const BuildVariant& effect();
    static const BuildVariant& instrument();
};
