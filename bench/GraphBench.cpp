// Render cost per 512-sample stereo block of our graph against
// juce::AudioProcessorGraph on identical topologies of identical trivial
// processors, and the number of heap allocations per block in steady state
// (HeapCounter: every allocation of the rendering thread, malloc included).

#include "graph/AudioProcessorGraph.h"
#include "tests/graph/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 44100.0;

// The trivial processor both graphs run: stereo, a fixed gain.
struct TrivialProcessor : public juce::AudioProcessor
{
    TrivialProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}

    const juce::String getName() const override { return "Trivial"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (0.999f); }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

enum class Topology { chain64, fan64, grid16x16 };

// Builds a topology on either graph type through a small adapter.
template <typename GraphType, typename IOType, typename Adapter>
void build (GraphType& graph, Topology topology, Adapter&& adapter)
{
    auto in = adapter.addNode (graph, std::make_unique<IOType> (IOType::audioInputNode));
    auto out = adapter.addNode (graph, std::make_unique<IOType> (IOType::audioOutputNode));

    auto connectStereo = [&] (auto from, auto to)
    {
        for (int ch = 0; ch < 2; ++ch)
            adapter.connect (graph, from, ch, to, ch);
    };

    switch (topology)
    {
        case Topology::chain64:
        {
            auto previous = in;

            for (int i = 0; i < 64; ++i)
            {
                auto node = adapter.addNode (graph, std::make_unique<TrivialProcessor>());
                connectStereo (previous, node);
                previous = node;
            }

            connectStereo (previous, out);
            break;
        }

        case Topology::fan64:
            for (int i = 0; i < 64; ++i)
            {
                auto node = adapter.addNode (graph, std::make_unique<TrivialProcessor>());
                connectStereo (in, node);
                connectStereo (node, out);
            }
            break;

        case Topology::grid16x16:
        {
            // 16 layers of 16 nodes; each node reads the node above it and that
            // node's right-hand neighbour.
            std::vector<decltype (in)> layer (16, in), next;

            for (int row = 0; row < 16; ++row)
            {
                next.clear();

                for (int i = 0; i < 16; ++i)
                {
                    auto node = adapter.addNode (graph, std::make_unique<TrivialProcessor>());
                    connectStereo (layer[(size_t) i], node);

                    if (row > 0)
                        connectStereo (layer[(size_t) (i + 1) % 16], node);

                    next.push_back (node);
                }

                layer = next;
            }

            for (auto node : layer)
                connectStereo (node, out);

            break;
        }
    }
}

struct OurAdapter
{
    using ID = AudioProcessorGraph::NodeID;
    ID addNode (AudioProcessorGraph& g, std::unique_ptr<juce::AudioProcessor> p) { return g.addNode (std::move (p))->nodeID; }
    void connect (AudioProcessorGraph& g, ID a, int ca, ID b, int cb) { g.addConnection ({ { a, ca }, { b, cb } }); }
};

struct JuceAdapter
{
    using G = juce::AudioProcessorGraph;
    using ID = G::NodeID;
    ID addNode (G& g, std::unique_ptr<juce::AudioProcessor> p) { return g.addNode (std::move (p), {}, G::UpdateKind::async)->nodeID; }
    void connect (G& g, ID a, int ca, ID b, int cb) { g.addConnection ({ { a, ca }, { b, cb } }, G::UpdateKind::async); }
};

std::unique_ptr<juce::AudioProcessor> makeGraph (bool ours, Topology topology)
{
    if (ours)
    {
        auto graph = std::make_unique<AudioProcessorGraph>();
        build<AudioProcessorGraph, AudioProcessorGraph::AudioGraphIOProcessor> (*graph, topology, OurAdapter());
        graph->prepareToPlay (sampleRate, blockSize);
        return graph;
    }

    auto graph = std::make_unique<juce::AudioProcessorGraph>();
    graph->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    build<juce::AudioProcessorGraph, juce::AudioProcessorGraph::AudioGraphIOProcessor> (*graph, topology, JuceAdapter());
    graph->prepareToPlay (sampleRate, blockSize);
    return graph;
}

void renderBlocks (benchmark::State& state, bool ours, Topology topology)
{
    auto graph = makeGraph (ours, topology);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    auto fill = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.001f * (float) (i % 100));
    };

    // Warm up, then count allocations over steady-state blocks.
    for (int i = 0; i < 20; ++i)
    {
        fill();
        graph->processBlock (buffer, midi);
    }

    if (buffer.getMagnitude (0, blockSize) <= 0.0f)
    {
        state.SkipWithError ("the graph renders silence");
        return;
    }

    const int allocations = heap_counter::allocationsDuring ([&]
    {
        for (int i = 0; i < 200; ++i)
            graph->processBlock (buffer, midi);
    });

    state.counters["allocs_per_block"] = (double) allocations / 200.0;

    for (auto _ : state)
    {
        graph->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}

void ours_chain64 (benchmark::State& s)  { renderBlocks (s, true,  Topology::chain64); }
void juce_chain64 (benchmark::State& s)  { renderBlocks (s, false, Topology::chain64); }
void ours_fan64 (benchmark::State& s)    { renderBlocks (s, true,  Topology::fan64); }
void juce_fan64 (benchmark::State& s)    { renderBlocks (s, false, Topology::fan64); }
void ours_grid16x16 (benchmark::State& s) { renderBlocks (s, true,  Topology::grid16x16); }
void juce_grid16x16 (benchmark::State& s) { renderBlocks (s, false, Topology::grid16x16); }
} // namespace

BENCHMARK (ours_chain64);
BENCHMARK (juce_chain64);
BENCHMARK (ours_fan64);
BENCHMARK (juce_fan64);
BENCHMARK (ours_grid16x16);
BENCHMARK (juce_grid16x16);

namespace
{
// The console report, followed by the cost of our graph relative to JUCE's for
// every topology that ran with both.
struct RatioReporter : public benchmark::ConsoleReporter
{
    RatioReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (auto& run : runs)
            if (! run.error_occurred && run.run_type == Run::RT_Iteration)
                cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();

        ConsoleReporter::ReportRuns (runs);
    }

    void printRatios() const
    {
        for (auto& [name, ours] : cpuTimes)
        {
            if (name.rfind ("ours_", 0) != 0)
                continue;

            const auto topology = name.substr (5);
            auto theirs = cpuTimes.find ("juce_" + topology);

            if (theirs != cpuTimes.end() && theirs->second > 0.0)
                std::printf ("ratio ours/juce %-12s %.3f\n", topology.c_str(), ours / theirs->second);
        }
    }

    std::map<std::string, double> cpuTimes;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
