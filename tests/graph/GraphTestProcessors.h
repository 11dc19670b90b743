#pragma once

#include "graph/AudioProcessorGraph.h"
#include "support/StubProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace graph_testing
{
using Graph = AudioProcessorGraph;
using IO = AudioProcessorGraph::AudioGraphIOProcessor;

// A configurable processor: output = input * gain + offset + ramp, delayed by its
// latency (the delay it reports is the delay it applies). Records what it sees.
struct TestProcessor : public testing_support::StubProcessor<>
{
    struct Options
    {
        int ins = 2, outs = 2;
        bool acceptsMidi = false, producesMidi = false;
        int latency = 0;
        bool supportsDouble = true;
        bool withBypassParameter = false;
        float gain = 1.0f;
        float offset = 0.0f;
        float rampStep = 0.0f;             // adds rampStep * (running sample index + 1)
        int transposeMidi = 0;             // incoming notes come out moved by this
        std::vector<int> emitNotesAt;      // a note 60 at each of these positions, every block
    };

    explicit TestProcessor (Options);
    static Graph::BusesProperties busesFor (const Options&);
    ~TestProcessor() override;

    const juce::String getName() const override { return "TestProcessor"; }
    void prepareToPlay (double, int) override;
    void releaseResources() override { ++releaseCount; }
    void reset() override { ++resetCount; }
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override  { ++floatBlocks; run (b, m); }
    void processBlock (juce::AudioBuffer<double>& b, juce::MidiBuffer& m) override { ++doubleBlocks; run (b, m); }
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override  { ++bypassedBlocks; }
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override { ++bypassedBlocks; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    bool supportsDoublePrecisionProcessing() const override { return options.supportsDouble; }
    bool acceptsMidi() const override  { return options.acceptsMidi; }
    bool producesMidi() const override { return options.producesMidi; }

    template <typename T>
    void run (juce::AudioBuffer<T>&, juce::MidiBuffer&);

    Options options;
    juce::AudioParameterBool* bypassParameter = nullptr;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<int> prepareCount { 0 }, releaseCount { 0 }, resetCount { 0 }, floatBlocks { 0 }, doubleBlocks { 0 }, bypassedBlocks { 0 };
    std::vector<std::pair<int, int>> receivedNotes;      // (position, note) of every note-on received
    std::optional<juce::AudioPlayHead::PositionInfo> lastPosition;
    juce::AudioPlayHead* lastPlayHead = nullptr;
    juce::int64 sampleIndex = 0;
    std::vector<std::vector<double>> delayLines;
    int delayPos = 0;
};

std::unique_ptr<TestProcessor> makeProcessor (TestProcessor::Options);

// Adds a processor and returns its raw pointer (the graph owns it).
TestProcessor* add (Graph&, TestProcessor::Options, Graph::NodeID id = Graph::NodeID());
Graph::NodeID addIO (Graph&, IO::IODeviceType);
Graph::NodeID idOf (Graph&, juce::AudioProcessor*);

bool connect (Graph&, Graph::NodeID src, int srcCh, Graph::NodeID dst, int dstCh, float gain = 1.0f);
bool connectMidi (Graph&, Graph::NodeID src, Graph::NodeID dst);

// The test input: channel ch, absolute sample i holds (ch + 1) * 0.001 * (i + 1).
double inputSample (int ch, juce::int64 i);

template <typename T>
juce::AudioBuffer<T> makeInput (int channels, int samples, juce::int64 start = 0);

// Runs one block through the graph on this thread; gives the output.
template <typename T>
juce::AudioBuffer<T> runBlock (Graph&, int channels, int samples, juce::int64 start, juce::MidiBuffer& midi);

// The same in the chosen precision, handed back as double.
juce::AudioBuffer<double> runBlockIn (bool useDouble, Graph&, int channels, int samples, juce::int64 start, juce::MidiBuffer& midi);

std::vector<std::pair<int, int>> notesOf (const juce::MidiBuffer&);
} // namespace graph_testing
