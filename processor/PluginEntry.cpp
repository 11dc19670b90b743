// The plug-in creation hook that the VST 2 client wrapper calls for every new instance.
#include "processor/QuillarborFilter.h"
#include "processor/ProcessStores.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The processor reads and writes the settings while it is built.
    settingsStore.setStorageParameters (settingsStoreOptions());
    return new QuillarborFilter();
}
