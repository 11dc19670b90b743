#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "graph/AudioProcessorGraph.h"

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

// The text parameter index of node's processor gives for value; false when
// there is no parameter object there to ask, or no text yet. A processor
// whose parameter text needs the message thread (the library's VST 3 hosting
// takes the message manager's lock for it) is asked only on that thread; on
// any other the answer is the text it gave there for that value, and a text
// not given yet is asked for there (graph holds the node until then).
bool text (AudioProcessorGraph& graph, const AudioProcessorGraph::Node::Ptr& node, int index, float value,
           int maximumLength, juce::String& result);
}
