#pragma once

#include "processor/PluginLogger.h"
#include "processor/ProcessStores.h"
#include "processor/QuillarborFilter.h"

// A processor as the VST 2 entry makes it: the plug-in's logger is in use
// from before the processor is built until after it is gone (the use is the
// first base, so it is made first and destroyed last).
template <typename Processor>
class LoggedInstance final : private plugin_logger::Use, public Processor
{
};

// The processor that makePluginInstance last made on this thread: the VST 2
// entry pairs it with the instance the library's entry made around it.
inline juce::AudioProcessor*& processorMadeOnThisThread() noexcept
{
    static thread_local juce::AudioProcessor* made = nullptr;
    return made;
}

// What createPluginFilter returns: Processor is QuillarborFilter or derives from it.
template <typename Processor>
juce::AudioProcessor* makePluginInstance()
{
    static_assert (std::is_base_of_v<QuillarborFilter, Processor>);
    // The processor reads and writes the settings while it is built.
    settingsStore.setStorageParameters (settingsStoreOptions());
    auto* processor = new LoggedInstance<Processor>();
    processorMadeOnThisThread() = processor;
    return processor;
}
