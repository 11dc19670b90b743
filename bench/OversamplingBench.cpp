// Cost of oversampling as users run it: the built effect (10 inputs, 8
// outputs), loaded through JUCE's VST 2 hosting as a host loads it, set to a
// factor and filter with a pass-through graph (input channel n wired to output
// channel n), against a bare juce::dsp::Oversampling on the same 10 channels
// and the same 512-sample blocks, up and down. Factors 2x to 16x, IIR and FIR.
// Each pair runs side by side, several times; the report ends with the median
// cost of the plug-in over the bare oversampler (goal: within 1.05).
// Pin it to one core for figures: taskset -c N oversampling_bench
// (QUILLARBOR_BENCH_EFFECT=/path/Quillarbor.so measures another build.)

#include "MedianRatioReporter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <set>

namespace
{
constexpr int blockSize = 512;
constexpr int bareChannels = 10;   // the effect's inputs; its buffer holds max (inputs, outputs)
constexpr double sampleRate = 44100.0;
constexpr int repetitions = 9;

// Runs whose plug-in could not be measured as asked: the program then fails.
std::set<std::string> failedChecks;

template <typename Buffer>
void fillSignal (Buffer& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.25f * std::sin ((0.031f + 0.017f * (float) ch) * (float) i));
}

const juce::AudioBuffer<float>& inputSignal (int numChannels)
{
    static juce::AudioBuffer<float> signal;

    if (signal.getNumChannels() != numChannels)
    {
        signal.setSize (numChannels, blockSize);
        fillSignal (signal);
    }

    return signal;
}

int stagesFor (int factor)
{
    int stages = 0;

    for (; factor > 1; factor >>= 1)
        ++stages;

    return stages;
}

// The built effect, or the file named by QUILLARBOR_BENCH_EFFECT (an earlier
// build, to compare).
juce::String effectPath()
{
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("QUILLARBOR_BENCH_EFFECT", {});
    return chosen.isNotEmpty() ? chosen : juce::String (QUILLARBOR_EFFECT_PATH);
}

// The effect through JUCE's VST 2 hosting, with its state set through the raw
// bank chunk as a host restores it.
std::unique_ptr<juce::AudioPluginInstance> loadEffect (int factor, bool fir, juce::String& error)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, effectPath());

    if (types.size() != 1)
    {
        error = "cannot load " + effectPath();
        return {};
    }

    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (instance == nullptr)
        return {};

    juce::MemoryBlock chunk;

    if (! juce::VSTPluginFormat::getChunkData (instance.get(), chunk, false))
    {
        error = "no chunk";
        return {};
    }

    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    auto* graph = state != nullptr ? state->getChildByName ("FILTERGRAPH") : nullptr;

    if (graph == nullptr)
    {
        error = "the chunk holds no graph";
        return {};
    }

    // The audio input and output nodes are found by their plug-in names.
    int inUid = -1, outUid = -1;

    for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = filter->getChildByName ("PLUGIN"))
        {
            const auto name = plugin->getStringAttribute ("name");

            if (name == "Audio Input")  inUid = filter->getIntAttribute ("uid");
            if (name == "Audio Output") outUid = filter->getIntAttribute ("uid");
        }

    if (inUid < 0 || outUid < 0)
    {
        error = "no audio input/output node in the graph";
        return {};
    }

    graph->deleteAllChildElementsWithTagName ("CONNECTION");

    for (int ch = 0; ch < instance->getTotalNumOutputChannels(); ++ch)
    {
        auto* c = graph->createNewChildElement ("CONNECTION");
        c->setAttribute ("srcFilter", inUid);
        c->setAttribute ("srcChannel", ch);
        c->setAttribute ("dstFilter", outUid);
        c->setAttribute ("dstChannel", ch);
        c->setAttribute ("volume", 1.0);
    }

    state->setAttribute ("realtimeOversampling", factor);
    state->setAttribute ("useRealtimeFIROversampling", fir ? 1 : 0);

    juce::MemoryBlock newChunk;
    juce::AudioProcessor::copyXmlToBinary (*state, newChunk);
    juce::VSTPluginFormat::setChunkData (instance.get(), newChunk.getData(), (int) newChunk.getSize(), false);

    instance->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

void throughPlugin (benchmark::State& state, int factor, bool fir)
{
    juce::String error;
    auto effect = loadEffect (factor, fir, error);

    if (effect == nullptr)
    {
        failedChecks.insert ("plugin_" + std::to_string (factor) + "x_" + (fir ? "FIR" : "IIR"));
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    const int numChannels = juce::jmax (effect->getTotalNumInputChannels(), effect->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    // The restore may reach the graph a little later, on the plug-in's message
    // thread: wait (bounded) until the signal comes through.
    bool passes = false;

    for (int i = 0; i < 2000 && ! passes; ++i)
    {
        buffer.makeCopyOf (inputSignal (numChannels), true);
        midi.clear();
        effect->processBlock (buffer, midi);
        passes = buffer.getMagnitude (0, 0, blockSize) > 1.0e-3f && buffer.getMagnitude (7, 0, blockSize) > 1.0e-3f;

        if (! passes)
            juce::Thread::sleep (5);
    }

    if (! passes || effect->getLatencySamples() <= 0)
    {
        failedChecks.insert ("plugin_" + std::to_string (factor) + "x_" + (fir ? "FIR" : "IIR"));
        state.SkipWithError ("the plug-in does not pass the signal through oversampled to its first and 8th outputs");
        return;
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (inputSignal (numChannels), true);
        midi.clear();
        effect->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    effect->releaseResources();
}

void bareOversampler (benchmark::State& state, int factor, bool fir)
{
    const auto filter = fir ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                            : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR;
    juce::dsp::Oversampling<float> oversampling ((size_t) bareChannels, (size_t) stagesFor (factor), filter, true, true);
    oversampling.initProcessing ((size_t) blockSize);
    juce::AudioBuffer<float> buffer (bareChannels, blockSize);

    for (auto _ : state)
    {
        buffer.makeCopyOf (inputSignal (bareChannels), true);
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

    benchmark::RegisterBenchmark (("plugin_" + name).c_str(),
                                  [factor, fir] (benchmark::State& s) { throughPlugin (s, factor, fir); })
        ->Repetitions (repetitions)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark (("bare_" + name).c_str(),
                                  [factor, fir] (benchmark::State& s) { bareOversampler (s, factor, fir); })
        ->Repetitions (repetitions)->Unit (benchmark::kMicrosecond);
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

    for (int factor : { 2, 4, 8, 16 })
        for (bool fir : { false, true })
            registerPair (factor, fir);

    MedianRatioReporter reporter ("plugin_", "bare_", "median CPU time per 512-sample block over " + std::to_string (repetitions)
                                                          + " repetitions, effect through VST 2 (10 in, 8 out) / bare 10-channel oversampler (goal: <= 1.05)");
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();

    for (auto& name : failedChecks)
        std::fprintf (stderr, "not measured: %s\n", name.c_str());

    return failedChecks.empty() ? 0 : 1;
}
