#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Reading and setting the parameters of a processor in the graph. Processors with
// parameter objects are reached through them; the internal plug-ins that offer
// parameters only through the index-based calls are reached through those.
// Every index is checked: an index outside 0..count-1 reads as nothing and sets nothing.
namespace hosted_parameters
{
int count (juce::AudioProcessor& processor);

// Name of parameter index, cut to maximumLength characters.
juce::String name (juce::AudioProcessor& processor, int index, int maximumLength);

// Current value (0..1) of parameter index; 0 when there is no such parameter.
float value (juce::AudioProcessor& processor, int index);

// Sets parameter index without telling its listeners (the plug-in's own value only).
void setValue (juce::AudioProcessor& processor, int index, float newValue);

// The text parameter index gives for value; false when the processor has no
// parameter object there to ask.
bool text (juce::AudioProcessor& processor, int index, float value, int maximumLength, juce::String& result);
}
