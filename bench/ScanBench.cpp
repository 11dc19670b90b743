// Scanning every VST 2 plug-in file installed on the machine, in this process
// and through the scanner application, side by side as files per second.
// Goal: out of process within 1.5x of in process. Run from the build tree:
//   ./bench/scan_bench --benchmark_repetitions=3
#include "hosting/CustomPluginScanner.h"

#include <benchmark/benchmark.h>

namespace
{
juce::StringArray installedVst2Files()
{
    static const juce::StringArray files = []
    {
        juce::VSTPluginFormat format;
        auto found = format.searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/vst;/usr/local/lib/vst"), true, false);
        found.sort (false);
        return found;
    }();

    return files;
}

void scanAll (benchmark::State& state, bool inProcess)
{
    const auto files = installedVst2Files();
    juce::VSTPluginFormat format;
    size_t descriptions = 0;

    for (auto _ : state)
    {
        // One scanner per pass, as one list scan makes one.
        CustomPluginScanner scanner;
        scanner.scanLocally = inProcess;

        for (auto& file : files)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            scanner.findPluginTypesFor (format, found, file);
            descriptions += (size_t) found.size();
        }

        scanner.scanFinished();
    }

    state.counters["files_per_second"] = benchmark::Counter ((double) files.size() * (double) state.iterations(),
                                                             benchmark::Counter::kIsRate);
    state.counters["descriptions"] = (double) descriptions / (double) state.iterations();
}

void scan_in_process (benchmark::State& state) { scanAll (state, true); }
void scan_out_of_process (benchmark::State& state) { scanAll (state, false); }
} // namespace

BENCHMARK (scan_in_process)->Iterations (1)->Repetitions (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (scan_out_of_process)->Iterations (1)->Repetitions (3)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    CustomPluginScanner::setScannerExecutable (juce::File (QUILLARBOR_SCANNER_PATH));

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    std::printf ("%d VST 2 files\n", installedVst2Files().size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
