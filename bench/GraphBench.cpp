// Render cost per 512-sample stereo block of our graph against
// juce::AudioProcessorGraph on identical topologies of identical processors,
// and the number of heap allocations per block in steady state (HeapCounter:
// every allocation of the rendering thread, malloc included). Every block
// starts from the same input signal, so what is measured is real audio, not
// values that have decayed to zero or overflowed. Each benchmark runs several
// times, the two sides' repetitions interleaved; the report ends with the cost
// of ours over JUCE's per topology (goal: at or below 1.0 everywhere).
// eqChain32 is a chain of 32 Debian 3BandEQ VST 2 plug-ins (dpf-plugins-vst),
// hosted through JUCE's VST 2 hosting in both graphs.
// Pin it to one core for figures: taskset -c N graph_bench

#include "graph/AudioProcessorGraph.h"
#include "tests/graph/HeapCounter.h"
#include "tests/support/StubProcessor.h"

#include "MedianRatioReporter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 44100.0;

// The processors both graphs run, stereo: a fixed gain, or a biquad low-pass
// per channel (real work per node).
struct BenchProcessor : public testing_support::StubProcessor<>
{
    explicit BenchProcessor (bool withBiquad)
        : StubProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
          biquad (withBiquad) {}

    const juce::String getName() const override { return biquad ? "Biquad" : "Gain"; }

    void prepareToPlay (double rate, int) override
    {
        // Low-pass at 2 kHz, Q 0.707 (bilinear transform).
        const double w = juce::MathConstants<double>::twoPi * 2000.0 / rate;
        const double alpha = std::sin (w) / (2.0 * 0.707);
        const double a0 = 1.0 + alpha;
        b0 = (float) ((1.0 - std::cos (w)) / 2.0 / a0);
        b1 = (float) ((1.0 - std::cos (w)) / a0);
        b2 = b0;
        a1 = (float) (-2.0 * std::cos (w) / a0);
        a2 = (float) ((1.0 - alpha) / a0);
        state = {};
    }

    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        if (! biquad)
        {
            b.applyGain (0.999f);
            return;
        }

        for (int ch = 0; ch < juce::jmin (2, b.getNumChannels()); ++ch)
        {
            auto* d = b.getWritePointer (ch);
            auto& s = state[(size_t) ch];

            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float x = d[i];
                const float y = b0 * x + s.z1;
                s.z1 = b1 * x - a1 * y + s.z2;
                s.z2 = b2 * x - a2 * y;
                d[i] = y;
            }
        }
    }

    const bool biquad;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    struct State { float z1 = 0, z2 = 0; };
    std::array<State, 2> state {};
};

enum class Topology { chain64, fan64, grid16x16, biquadChain32, mixed200, eqChain32 };

constexpr const char* threeBandEqPath = "/usr/lib/vst/3BandEQ-vst.so";

// Debian's 3BandEQ (dpf-plugins-vst) through JUCE's VST 2 hosting, as the
// plug-in hosts it; null when it is not installed.
std::unique_ptr<juce::AudioProcessor> loadThreeBandEq()
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, threeBandEqPath);

    if (types.isEmpty())
        return {};

    juce::String error;
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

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
                auto node = adapter.addNode (graph, std::make_unique<BenchProcessor> (false));
                connectStereo (previous, node);
                previous = node;
            }

            connectStereo (previous, out);
            break;
        }

        case Topology::fan64:
            for (int i = 0; i < 64; ++i)
            {
                auto node = adapter.addNode (graph, std::make_unique<BenchProcessor> (false));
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
                    auto node = adapter.addNode (graph, std::make_unique<BenchProcessor> (false));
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

        case Topology::biquadChain32:
        {
            auto previous = in;

            for (int i = 0; i < 32; ++i)
            {
                auto node = adapter.addNode (graph, std::make_unique<BenchProcessor> (true));
                connectStereo (previous, node);
                previous = node;
            }

            connectStereo (previous, out);
            break;
        }

        case Topology::eqChain32:
        {
            auto previous = in;

            for (int i = 0; i < 32; ++i)
            {
                auto eq = loadThreeBandEq();

                if (eq == nullptr)
                    return;

                auto node = adapter.addNode (graph, std::move (eq));
                connectStereo (previous, node);
                previous = node;
            }

            connectStereo (previous, out);
            break;
        }

        case Topology::mixed200:
        {
            // 20 parallel chains of 10 nodes between input and output: 200 nodes.
            for (int chain = 0; chain < 20; ++chain)
            {
                auto previous = in;

                for (int i = 0; i < 10; ++i)
                {
                    auto node = adapter.addNode (graph, std::make_unique<BenchProcessor> (false));
                    connectStereo (previous, node);
                    previous = node;
                }

                connectStereo (previous, out);
            }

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

// A fixed stereo input: two sines at -12 dB.
const juce::AudioBuffer<float>& inputSignal()
{
    static const auto signal = []
    {
        juce::AudioBuffer<float> b (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            b.setSample (0, i, 0.25f * std::sin (0.031f * (float) i));
            b.setSample (1, i, 0.25f * std::sin (0.173f * (float) i));
        }
        return b;
    }();
    return signal;
}

void renderBlocks (benchmark::State& state, bool ours, Topology topology)
{
    auto graph = makeGraph (ours, topology);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    auto fill = [&] { buffer.makeCopyOf (inputSignal(), true); };

    // Warm up, then count allocations over steady-state blocks.
    for (int i = 0; i < 20; ++i)
    {
        fill();
        graph->processBlock (buffer, midi);
    }

    const float magnitude = buffer.getMagnitude (0, blockSize);

    if (! (magnitude > 1.0e-6f) || ! std::isfinite (magnitude))
    {
        state.SkipWithError ("the graph's output is silent or not finite (eqChain32 needs dpf-plugins-vst)");
        return;
    }

    const int allocations = heap_counter::allocationsDuring ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            fill();
            graph->processBlock (buffer, midi);
        }
    });

    state.counters["allocs_per_block"] = (double) allocations / 200.0;
    state.counters["output_peak"] = magnitude;

    for (auto _ : state)
    {
        fill();
        graph->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}

constexpr int repetitions = 9;

// Ours and JUCE's for one topology, registered next to each other.
void registerPair (const char* topologyName, Topology topology)
{
    for (bool ours : { true, false })
        benchmark::RegisterBenchmark ((std::string (ours ? "ours_" : "juce_") + topologyName).c_str(),
                                      [ours, topology] (benchmark::State& s) { renderBlocks (s, ours, topology); })
            ->Repetitions (repetitions)
            ->Unit (benchmark::kMicrosecond);
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto args = MedianRatioReporter::interleavedArguments (argc, argv);
    int numArgs = (int) args.size() - 1;
    benchmark::Initialize (&numArgs, args.data());

    if (benchmark::ReportUnrecognizedArguments (numArgs, args.data()))
        return 1;

    registerPair ("chain64", Topology::chain64);
    registerPair ("fan64", Topology::fan64);
    registerPair ("grid16x16", Topology::grid16x16);
    registerPair ("biquadChain32", Topology::biquadChain32);
    registerPair ("mixed200", Topology::mixed200);
    registerPair ("eqChain32", Topology::eqChain32);

    MedianRatioReporter reporter ("ours_", "juce_", "median CPU time per block over " + std::to_string (repetitions) + " repetitions, ours/JUCE (goal: <= 1.0)");
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
