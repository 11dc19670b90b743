#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Processors of our own that stand for a plug-in with a program-change
// parameter name it through this.
struct MarksProgramChangeParameter
{
    virtual ~MarksProgramChangeParameter() = default;
    virtual const juce::AudioProcessorParameter* getProgramChangeParameter() const = 0;
};

// The parameter that selects the plug-in's programs, as the plug-in itself
// marks it (a VST 3 whose component answers as its controller: the
// program-change flag of that controller's parameter info), whether or not it
// has a program list; null when it marks none or cannot be asked (a VST 3
// whose controller is an object of its own, which only the library holds).
// Message thread only: a VST 3's controller is asked.
const juce::AudioProcessorParameter* programChangeParameterOf (juce::AudioPluginInstance& plugin);
