// The plug-in creation hook that the VST 2 client wrapper calls for every new
// instance. Only this function lives here: a test build of the plug-in links
// its own in place of this file.
#include "processor/PluginEntry.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return makePluginInstance<QuillarborFilter>();
}
