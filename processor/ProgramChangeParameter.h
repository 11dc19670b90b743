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
// marks it (a VST 3: the program-change flag of its controller's parameter
// info), whether or not it has a program list; null when it marks none.
// Message thread only: a VST 3's controller is asked (the description is the
// plug-in's own: a controller of its own is made through its module's factory).
const juce::AudioProcessorParameter* programChangeParameterOf (juce::AudioPluginInstance& plugin,
                                                               const juce::PluginDescription& description);
