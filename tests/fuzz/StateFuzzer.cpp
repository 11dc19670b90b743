// libFuzzer target over one processor, prepared as a host would: each input
// is restored as the host's state chunk (FUZZ_GRAPH_FILE 0) or loaded as a
// graph file (FUZZ_GRAPH_FILE 1); then the graph is rebuilt, one block is
// processed and the state is written again. The processor lives for the whole
// run (building one per input would take most of the time): a refused input
// leaves the previous graph in place, as it must.
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "support/XAtoms.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
juce::File inputFile;

// Kept for the whole run and never destroyed: the library's own statics go first at exit.
juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
QuillarborFilter* anchorProcessor = nullptr;

void runOne (const uint8_t* data, size_t size)
{
    auto& processor = *anchorProcessor;

   #if FUZZ_GRAPH_FILE
    if (! inputFile.replaceWithData (data, size))
        std::abort();

    processor.getFilterGraph().loadDocument (inputFile);
   #else
    processor.setStateInformation (data, (int) size);
   #endif

    processor.handleAsyncUpdate();

    const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 64);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, (float) ((i + ch) % 7) * 0.1f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    processor.processBlock (buffer, midi);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
}
} // namespace

// Each allocation keeps two frames, the allocator and its caller, so that
// lsan.supp (a hosted plug-in's module) covers only what the hosted plug-in's
// own code allocates, never what our code or the library allocates on its call.
extern "C" const char* __asan_default_options() { return "malloc_context_size=2"; }

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Settings and presets go to a folder of this run only.
    char home[] = "/tmp/quillarbor-fuzz-XXXXXX";

    if (mkdtemp (home) == nullptr)
        std::abort();

    setenv ("HOME", home, 1);

    // Inputs may reopen plug-in windows; under a bare X server they need these.
    internWindowManagerAtoms();
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    settingsStore.setStorageParameters (settingsStoreOptions());
    inputFile = juce::File (home).getChildFile ("input.quillarbor");

    anchorProcessor = new QuillarborFilter();
    anchorProcessor->prepareToPlay (44100.0, 64);

    // The stores save what is pending while the library's statics still exist.
    std::atexit ([]
    {
        settingsStore.closeFiles();
        presetStore.closeFiles();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static int count = 0;

    runOne (data, size);

    // Deliver what the processors posted now and then, so nothing piles up.
    if (++count % 32 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    return 0;
}
