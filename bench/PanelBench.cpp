// The graph panel with 200 nodes: building every box and wire, a rebuild on a
// change message with nothing changed, a rebuild after one node moved, and a
// full repaint of the panel, side by side. Goal: each under 16 ms (one frame).

#include "editor/FilterComponent.h"
#include "editor/GraphEditorPanel.h"
#include "editor/MyLookAndFeel.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/QuillarborFilter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
constexpr int numNodes = 200;

// One processor with 200 internal plug-ins on a grid, each feeding the next in stereo.
struct BigGraph
{
    BigGraph()
    {
        settingsStore.setStorageParameters (settingsStoreOptions());
        processor = std::make_unique<QuillarborFilter>();
        processor->clear();

        const char* const types[] = { "MidSide", "Crossover", "VolumeKnob", "SignalInverter", "FourChanMixer" };
        AudioProcessorGraph::Node::Ptr previous;

        for (int i = 0; i < numNodes; ++i)
        {
            juce::PluginDescription description;
            description.name = types[i % 5];
            description.pluginFormatName = "Internal";

            auto node = processor->getFilterGraph().addFilterSync (description, { 0.05 + 0.9 * (i % 20) / 19.0, 0.05 + 0.9 * (i / 20) / 9.0 });

            if (previous != nullptr && node != nullptr)
                for (int ch = 0; ch < 2; ++ch)
                    processor->addConnection ({ { previous->nodeID, ch }, { node->nodeID, ch } });

            previous = node;
        }

        UserColours::load (lookAndFeel, nullptr);
    }

    std::unique_ptr<GraphEditorPanel> makePanel()
    {
        auto panel = std::make_unique<GraphEditorPanel> (processor->getFilterGraph());
        panel->setLookAndFeel (&lookAndFeel);
        panel->setBounds (0, 0, 1600, 1000);
        return panel;
    }

    std::unique_ptr<QuillarborFilter> processor;
    MyLookAndFeel lookAndFeel;
};

BigGraph& bigGraph()
{
    static BigGraph graph;
    return graph;
}

void BM_BuildEveryBoxAndWire (benchmark::State& state)
{
    auto& graph = bigGraph();

    for (auto _ : state)
    {
        state.PauseTiming();
        auto panel = std::make_unique<GraphEditorPanel> (graph.processor->getFilterGraph());
        panel->setLookAndFeel (&graph.lookAndFeel);
        state.ResumeTiming();

        panel->setBounds (0, 0, 1600, 1000);   // the first layout builds everything
        benchmark::DoNotOptimize (panel->nodeComponents.size());

        state.PauseTiming();
        panel = nullptr;
        state.ResumeTiming();
    }
}

void BM_RebuildWithNothingChanged (benchmark::State& state)
{
    auto panel = bigGraph().makePanel();

    for (auto _ : state)
        panel->rebuildNodeComponents();
}

void BM_RebuildAfterAMove (benchmark::State& state)
{
    auto& graph = bigGraph();
    auto panel = graph.makePanel();
    auto node = graph.processor->getNode (numNodes / 2);
    bool flip = false;

    for (auto _ : state)
    {
        flip = ! flip;
        graph.processor->getFilterGraph().setRelativePosition (node->nodeID, flip ? 0.3 : 0.7, 0.5);
        panel->rebuildNodeComponents();
    }
}

void BM_RepaintWholePanel (benchmark::State& state)
{
    auto panel = bigGraph().makePanel();
    juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
    }
}

#define PANEL_BENCHMARK(name) \
    BENCHMARK (name)->Unit (benchmark::kMillisecond)->Repetitions (7)->ReportAggregatesOnly (true)->MinTime (0.2)

PANEL_BENCHMARK (BM_BuildEveryBoxAndWire);
PANEL_BENCHMARK (BM_RebuildWithNothingChanged);
PANEL_BENCHMARK (BM_RebuildAfterAMove);
PANEL_BENCHMARK (BM_RepaintWholePanel);
}

int main (int argc, char** argv)
{
    // Settings go to a fresh folder, not the user's.
    char home[] = "/tmp/quillarbor-bench-XXXXXX";
    if (::mkdtemp (home) != nullptr)
        ::setenv ("HOME", home, 1);

    benchmark::Initialize (&argc, argv);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
        bigGraph().processor = nullptr;
        juce::DeletedAtShutdown::deleteAll();
    }

    benchmark::Shutdown();
    juce::File (home).deleteRecursively();
    return 0;
}
