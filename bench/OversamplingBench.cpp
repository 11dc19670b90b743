// Cost of the oversampling processor with a pass-through graph (audio input
// straight to audio output) against the bare juce::dsp::Oversampling it uses,
// on the same stereo 512-sample blocks, up and down, at 4x and 16x with IIR and
// FIR filters. Each pair runs side by side, several times; the report ends with
// the median cost of the processor over the bare oversampler (goal: within 1.05).

#include "processor/UpsamplingAudioProcessorGraph.h"

#include "MedianRatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr double sampleRate = 44100.0;
constexpr int repetitions = 9;

const juce::AudioBuffer<float>& inputSignal()
{
    static const auto signal = []
    {
        juce::AudioBuffer<float> b (numChannels, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            b.setSample (0, i, 0.25f * std::sin (0.031f * (float) i));
            b.setSample (1, i, 0.25f * std::sin (0.173f * (float) i));
        }
        return b;
    }();
    return signal;
}

int stagesFor (int factor)
{
    return UpsamplingAudioProcessorGraph::numStagesForFactor (factor);
}

juce::dsp::Oversampling<float>::FilterType filterFor (bool fir)
{
    return fir ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
               : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR;
}

// The processor, set up as the plug-in sets it up: stereo buses, the realtime
// factor and filter, an audio input node wired straight to an audio output node.
std::unique_ptr<UpsamplingAudioProcessorGraph> makeProcessor (int factor, bool fir)
{
    auto p = std::make_unique<UpsamplingAudioProcessorGraph> (
        AudioProcessorGraph::BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true));
    using IO = AudioProcessorGraph::AudioGraphIOProcessor;
    auto in = p->addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
    auto out = p->addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;

    for (int ch = 0; ch < numChannels; ++ch)
        p->addConnection ({ { in, ch }, { out, ch } });

    p->realtimeOversampling = factor;
    p->useRealtimeFIROversampling = fir;
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

void throughProcessor (benchmark::State& state, int factor, bool fir)
{
    auto processor = makeProcessor (factor, fir);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < 20; ++i)
    {
        buffer.makeCopyOf (inputSignal(), true);
        processor->processBlock (buffer, midi);
    }

    if (! (buffer.getMagnitude (0, blockSize) > 1.0e-3f))
    {
        state.SkipWithError ("the processor does not pass the signal through");
        return;
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (inputSignal(), true);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}

void bareOversampler (benchmark::State& state, int factor, bool fir)
{
    juce::dsp::Oversampling<float> oversampling ((size_t) numChannels, (size_t) stagesFor (factor), filterFor (fir), true, true);
    oversampling.initProcessing ((size_t) blockSize);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    for (auto _ : state)
    {
        buffer.makeCopyOf (inputSignal(), true);
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampling.processSamplesUp (block);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        oversampling.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}

void registerPair (int factor, bool fir)
{
    const auto name = std::to_string (factor) + "x_" + (fir ? "FIR" : "IIR");

    benchmark::RegisterBenchmark (("processor_" + name).c_str(),
                                  [factor, fir] (benchmark::State& s) { throughProcessor (s, factor, fir); })
        ->Repetitions (repetitions)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark (("bare_" + name).c_str(),
                                  [factor, fir] (benchmark::State& s) { bareOversampler (s, factor, fir); })
        ->Repetitions (repetitions)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    for (int factor : { 4, 16 })
        for (bool fir : { false, true })
            registerPair (factor, fir);

    MedianRatioReporter reporter ("processor_", "bare_", "median CPU time per block over " + std::to_string (repetitions) + " repetitions, processor/bare oversampler (goal: <= 1.05)");
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
