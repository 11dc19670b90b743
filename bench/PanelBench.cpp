// The graph panel with 200 nodes inside the editor on a real window (run under
// an X server, e.g. xvfb-run -a -s "-screen 0 1280x1024x24"), 1100 x 600 as
// the editor opens by default. Each repetition is one operation; medians and
// 90th percentiles:
// - a graph replacement (preset, A/B, graph file, host restore): every box and
//   wire torn down, all made again from empty and the window repainted until
//   the paint has been made; the old boxes must be gone by then (no deletion
//   left to a timer); goal 50 ms;
// - a drag step of one box: the move, the rebuild it causes and the repaint;
//   goal 16 ms (one frame).
// Off screen, for comparison: a rebuild with nothing changed and a full paint.

#include "editor/FilterComponent.h"
#include "editor/GraphEditorPanel.h"
#include "editor/QuillarborEditorComponent.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/QuillarborFilter.h"

#include "support/XAtoms.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
constexpr int numNodes = 200;

// One processor with 200 internal plug-ins on a grid, each feeding the next in
// stereo, and its editor on the desktop.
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

        graphXml = processor->getFilterGraph().exportGraphXml();

        editor.reset (dynamic_cast<QuillarborEditorComponent*> (processor->createEditor()));
        editor->setSize (1100, 600);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        waitUntil ([this] { return editor->isShowing() && panel().nodeComponents.size() == numNodes; });
        repaintNow();
    }

    ~BigGraph()
    {
        editor = nullptr;
        processor = nullptr;
    }

    GraphEditorPanel& panel() { return *editor->graphPanel; }

    void repaintNow() { editor->getPeer()->performAnyPendingRepaintsNow(); }

    static void runMessages (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    static bool waitUntil (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (condition())
                return true;
            runMessages (5);
        }
        return false;
    }

    std::unique_ptr<QuillarborFilter> processor;
    std::unique_ptr<juce::XmlElement> graphXml;
    std::unique_ptr<QuillarborEditorComponent> editor;
};

std::unique_ptr<BigGraph> bigGraphInstance;

BigGraph& bigGraph()
{
    if (bigGraphInstance == nullptr)
        bigGraphInstance = std::make_unique<BigGraph>();
    return *bigGraphInstance;
}

double percentile90 (const std::vector<double>& values)
{
    auto sorted = values;
    std::sort (sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[(size_t) ((double) (sorted.size() - 1) * 0.9 + 0.5)];
}

juce::MouseEvent dragEvent (juce::Component& box, juce::Point<float> position, juce::Point<float> down, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &box, &box, now, down, now, 1, dragged);
}

// Lies over a part of the panel, draws nothing, and notes that a paint reached
// it (whatever lies below it is painted in the same pass).
struct PaintProbe : public juce::Component
{
    PaintProbe() { setInterceptsMouseClicks (false, false); setAlwaysOnTop (true); }
    void paint (juce::Graphics&) override { painted = true; }
    bool painted = false;
};

// Lets every paint land: the window paints at once only when the X server has
// taken the previous image (shared memory), else on a later timer tick.
void settlePaints (BigGraph& graph, PaintProbe& probe)
{
    for (int i = 0; i < 1000 && ! probe.painted; ++i)
    {
        graph.repaintNow();
        BigGraph::runMessages (1);
    }

    BigGraph::runMessages (20);
}

// Counts how many timed repaints were really made inside the timing.
struct PaintCount
{
    void note (bool painted) { made += painted ? 1 : 0; ++total; }
    void report (benchmark::State& state) const { state.counters["paintedInTime"] = total > 0 ? (double) made / total : 0.0; }
    int made = 0, total = 0;
};

void BM_GraphReplacementOnWindow (benchmark::State& state)
{
    auto& graph = bigGraph();
    auto& panel = graph.panel();
    PaintProbe probe;
    panel.addAndMakeVisible (probe);
    probe.setBounds (panel.getLocalBounds());
    PaintCount paints;

    for (auto _ : state)
    {
        // The graph is replaced by the same graph: the same ids, all nodes new.
        state.PauseTiming();
        std::vector<juce::Component::SafePointer<juce::Component>> oldBoxes (panel.nodeComponents.begin(), panel.nodeComponents.end());
        auto& document = graph.processor->getFilterGraph();
        // What the replacement posts for others (the editor's choosers, the
        // render sequence) runs now; the panel's own rebuild is timed below.
        document.removeChangeListener (&panel);
        document.importGraphXml (*graph.graphXml);
        BigGraph::runMessages (50);
        document.addChangeListener (&panel);
        settlePaints (graph, probe);
        probe.painted = false;
        state.ResumeTiming();

        panel.rebuildNodeComponents();
        graph.repaintNow();

        state.PauseTiming();
        paints.note (probe.painted);
        const bool shown = panel.nodeComponents.size() == graph.processor->getNumNodes()
                            && panel.connectorComponents.size() == (int) graph.processor->getConnections().size();
        // Nothing of the old panel is left for a timer to delete later.
        const bool oldBoxesGone = std::all_of (oldBoxes.begin(), oldBoxes.end(), [] (auto& box) { return box == nullptr; });
        settlePaints (graph, probe);
        state.ResumeTiming();

        if (! shown || ! oldBoxesGone)
        {
            state.SkipWithError (shown ? "old boxes are deleted later" : "the panel does not show the graph");
            break;
        }
    }

    paints.report (state);
    panel.removeChildComponent (&probe);
}

void BM_DragStepOnWindow (benchmark::State& state)
{
    auto& graph = bigGraph();
    auto& panel = graph.panel();
    auto* box = panel.getComponentForNode (graph.processor->getNode (numNodes / 2)->nodeID);
    PaintProbe probe;
    panel.addAndMakeVisible (probe);
    PaintCount paints;

    const juce::Point<float> down (20.0f, 30.0f);
    box->mouseDown (dragEvent (*box, down, down, false));
    float offset = 0.0f;

    for (auto _ : state)
    {
        state.PauseTiming();
        settlePaints (graph, probe);
        probe.painted = false;
        offset = offset > 0.0f ? -4.0f : 4.0f;
        const auto before = box->getBounds();
        state.ResumeTiming();

        box->mouseDrag (dragEvent (*box, down + juce::Point<float> (offset, offset), down, true));
        // The probe lies on what the move made dirty, so it is painted with it.
        probe.setBounds (before.getUnion (box->getBounds()));
        graph.repaintNow();

        state.PauseTiming();
        paints.note (probe.painted);
        state.ResumeTiming();
    }

    paints.report (state);
    box->mouseUp (dragEvent (*box, down, down, true));
    panel.removeChildComponent (&probe);
}

// Off screen: the panel alone, laid out at the size it has in the editor.
void BM_RebuildWithNothingChanged (benchmark::State& state)
{
    auto& panel = bigGraph().panel();

    for (auto _ : state)
        panel.rebuildNodeComponents();
}

void BM_PaintWholePanel (benchmark::State& state)
{
    auto& panel = bigGraph().panel();
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
    }
}

#define WINDOW_BENCHMARK(name, repetitions)                                                                  \
    BENCHMARK (name)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (repetitions)->UseRealTime() \
        ->ComputeStatistics ("p90", percentile90)->ReportAggregatesOnly (true)

WINDOW_BENCHMARK (BM_GraphReplacementOnWindow, 30);
WINDOW_BENCHMARK (BM_DragStepOnWindow, 100);

BENCHMARK (BM_RebuildWithNothingChanged)->Unit (benchmark::kMillisecond)->Repetitions (7)->ReportAggregatesOnly (true)->MinTime (0.2);
BENCHMARK (BM_PaintWholePanel)->Unit (benchmark::kMillisecond)->Repetitions (7)->ReportAggregatesOnly (true)->MinTime (0.2);
}

int main (int argc, char** argv)
{
    // Settings go to a fresh folder, not the user's.
    char home[] = "/tmp/quillarbor-bench-XXXXXX";
    if (::mkdtemp (home) != nullptr)
        ::setenv ("HOME", home, 1);

    benchmark::Initialize (&argc, argv);
    internWindowManagerAtoms();

    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
            benchmark::RunSpecifiedBenchmarks();
        else
            std::fprintf (stderr, "panel_bench needs an X server: run it under xvfb-run\n");

        bigGraphInstance = nullptr;
        juce::DeletedAtShutdown::deleteAll();
    }

    benchmark::Shutdown();
    juce::File (home).deleteRecursively();
    return 0;
}
