// The oversampling graph: preparation, latency, pass-through delay, tempo and MIDI.
#include "tests/processor/ProcessorTestHelpers.h"

#include <cmath>

using namespace processor_tests;
using Graph = AudioProcessorGraph;

namespace
{
// Latency in host samples of an oversampler configured like the processor's.
double referenceLatency (int numChannels, int stages, bool fir, int blockSize)
{
    juce::dsp::Oversampling<double> reference ((size_t) numChannels, (size_t) stages,
                                               fir ? juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple
                                                   : juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR,
                                               true, true);
    reference.initProcessing ((size_t) blockSize);
    return reference.getLatencyInSamples();
}

int processorChannels (const juce::AudioProcessor& p)
{
    return juce::jmax (1, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

Graph::Node* audioOutputNode (QuillarborFilter& p) { return findNodeNamed (p, "Audio Output"); }
Graph::Node* audioInputNode (QuillarborFilter& p)  { return findNodeNamed (p, "Audio Input"); }

// Runs an impulse at host sample 300 through the processor; gives the output
// position of the largest magnitude on channel 0.
template <typename Sample>
int impulsePeak (QuillarborFilter& processor, int blockSize, int numBlocks)
{
    const int channels = processorChannels (processor);
    juce::AudioBuffer<Sample> block (channels, blockSize);
    juce::MidiBuffer midi;
    int peakPosition = -1;
    double peak = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        block.clear();
        for (int i = 0; i < blockSize; ++i)
            if (b * blockSize + i == 300)
                for (int ch = 0; ch < channels; ++ch)
                    block.setSample (ch, i, (Sample) 1);

        processor.processBlock (block, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            const double magnitude = std::abs ((double) block.getSample (0, i));
            EXPECT_TRUE (std::isfinite (magnitude));
            if (magnitude > peak)
            {
                peak = magnitude;
                peakPosition = b * blockSize + i;
            }
        }
    }

    EXPECT_GT (peak, 0.5);
    return peakPosition;
}
}

TEST (OversamplingFactor, ValuesOutsideTheRangeBecomeOne)
{
    struct Case { int factor, realtime, offline; };
    const Case cases[] = { { 1, 1, 1 }, { 2, 2, 2 }, { 4, 4, 4 }, { 8, 8, 8 }, { 16, 16, 16 }, { 32, 1, 32 }, { 64, 1, 64 },
                           { 128, 1, 1 }, { 0, 1, 1 }, { -4, 1, 1 }, { 3, 1, 1 }, { 12, 1, 1 }, { 48, 1, 1 } };

    auto processor = makeProcessor();

    for (const auto& c : cases)
    {
        EXPECT_EQ (OversamplingFactor::validated (c.factor, OversamplingFactor::maxRealtime), c.realtime) << c.factor;
        EXPECT_EQ (OversamplingFactor::validated (c.factor, OversamplingFactor::maxOffline), c.offline) << c.factor;

        processor->realtimeOversampling = c.factor;
        processor->offlineOversampling = c.factor;
        EXPECT_EQ ((int) processor->realtimeOversampling, c.realtime);
        EXPECT_EQ ((int) processor->offlineOversampling, c.offline);
    }

    processor->setRealtimeOversampling (4);
    processor->setRealtimeOversampling (3);
    EXPECT_EQ (processor->realtimeOversampling.get(), 1);
    EXPECT_EQ (processor->oversamplingFactor, 1);
    EXPECT_EQ (processor->getSampleRate(), 44100.0);
}

TEST (OversamplingPreparation, GraphRateBlockSizeAndLatencyMatchTheLibrarysOversampler)
{
    auto processor = makeProcessor();
    const int channels = processorChannels (*processor);

    for (const bool fir : { false, true })
        for (const int factor : { 1, 2, 4, 8, 16 })
        {
            SCOPED_TRACE (juce::String (factor) + (fir ? "x FIR" : "x IIR"));
            processor->useRealtimeFIROversampling = fir;
            processor->realtimeOversampling = factor;
            processor->prepareToPlay (48000.0, 512);

            EXPECT_EQ (processor->lastHostSampleRate, 48000.0);
            EXPECT_EQ (processor->lastHostBlockSize, 512);
            EXPECT_EQ (processor->oversamplingFactor, factor);
            EXPECT_EQ (processor->getSampleRate(), factor * 48000.0);
            EXPECT_EQ (processor->getBlockSize(), factor * 512);
            ASSERT_NE (processor->firstStageFloat, nullptr);
            EXPECT_EQ ((int) processor->firstStageFloat->getOversamplingFactor(), factor);
            EXPECT_EQ ((int) processor->firstStageDouble->getOversamplingFactor(), factor);

            const int expected = factor == 1 ? 0 : juce::roundToInt (referenceLatency (channels, UpsamplingAudioProcessorGraph::numStagesForFactor (factor), fir, 512));
            EXPECT_EQ (processor->getOversamplingLatency(), expected);

            if (auto* output = audioOutputNode (*processor))
                EXPECT_EQ (output->getProcessor()->getLatencySamples(), factor * expected);

            EXPECT_EQ (processor->getLatencySamples(), expected);
        }
}

TEST (OversamplingPreparation, FactorsAboveSixteenRunInTwoStages)
{
    auto processor = makeProcessor();
    const int channels = processorChannels (*processor);

    for (const bool fir : { false, true })
        for (const int factor : { 32, 64 })
        {
            SCOPED_TRACE (juce::String (factor) + (fir ? "x FIR" : "x IIR"));
            processor->useOfflineFIROversampling = fir;
            processor->offlineOversampling = factor;
            processor->setNonRealtime (true);
            processor->prepareToPlay (44100.0, 256);

            EXPECT_EQ (processor->oversamplingFactor, factor);
            EXPECT_EQ ((int) processor->firstStageDouble->getOversamplingFactor(), 16);
            ASSERT_NE (processor->secondStageDouble, nullptr);
            EXPECT_EQ ((int) processor->secondStageDouble->getOversamplingFactor(), factor / 16);
            EXPECT_EQ (processor->getSampleRate(), factor * 44100.0);

            // The second stage counts at 16 times the host rate; its share is
            // padded to whole host samples, so the reported latency is exact.
            const double first = referenceLatency (channels, 4, fir, 256);
            const double second = referenceLatency (channels, UpsamplingAudioProcessorGraph::numStagesForFactor (factor / 16), fir, 16 * 256);
            EXPECT_EQ (processor->getOversamplingLatency(), juce::roundToInt (first) + (int) std::ceil (juce::roundToInt (second) / 16.0));

            // A whole host block runs through both stages.
            juce::AudioBuffer<float> floats (channels, 256);
            juce::AudioBuffer<double> doubles (channels, 256);
            juce::MidiBuffer midi;
            floats.clear();
            doubles.clear();
            processor->processBlock (floats, midi);
            processor->processBlock (doubles, midi);
            processor->setNonRealtime (false);
        }
}

TEST (OversamplingPassThrough, OutputIsTheInputDelayedByTheReportedLatency)
{
    if (isSynthBuild())
        GTEST_SKIP() << "the instrument build has no audio input";

    auto processor = makeProcessor();
    auto* input = audioInputNode (*processor);
    auto* output = audioOutputNode (*processor);
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);

    for (int ch = 0; ch < 8; ++ch)
        ASSERT_TRUE (processor->addConnection ({ { input->nodeID, ch }, { output->nodeID, ch } }));

    struct Case { int factor; bool offline; };
    for (const auto& c : { Case { 1, false }, Case { 4, false }, Case { 16, false }, Case { 32, true }, Case { 64, true } })
    {
        SCOPED_TRACE (juce::String (c.factor) + "x");
        processor->useRealtimeFIROversampling = true;
        processor->useOfflineFIROversampling = true;
        processor->realtimeOversampling = c.offline ? 1 : c.factor;
        processor->offlineOversampling = c.offline ? c.factor : 1;
        processor->setNonRealtime (c.offline);
        processor->prepareToPlay (44100.0, 128);

        const int latency = processor->getLatencySamples();
        EXPECT_EQ (latency, processor->getOversamplingLatency());
        EXPECT_EQ (impulsePeak<float> (*processor, 128, 12), 300 + latency);
        processor->reset();
        processor->prepareToPlay (44100.0, 128);
        EXPECT_EQ (impulsePeak<double> (*processor, 128, 12), 300 + latency);
    }
}

TEST (OversamplingPreparation, NonRealtimeSwitchPreparesAtTheOfflineFactorAndReachesHostedPlugins)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 256);
    processor->offlineOversampling = 8;

    auto recorderNode = processor->getFilterGraph().insertCreatedFilter (std::make_unique<MidiRecorder>(), {}, { 0.5, 0.5 });
    ASSERT_NE (recorderNode, nullptr);

    processor->setNonRealtime (true);
    EXPECT_TRUE (processor->isNonRealtime());
    EXPECT_TRUE (recorderNode->getProcessor()->isNonRealtime());
    EXPECT_EQ (processor->oversamplingFactor, 8);
    EXPECT_EQ (processor->getSampleRate(), 8 * 48000.0);

    // The same state again does nothing.
    processor->offlineOversampling = 4;
    processor->setNonRealtime (true);
    EXPECT_EQ (processor->oversamplingFactor, 8);

    processor->setNonRealtime (false);
    EXPECT_FALSE (recorderNode->getProcessor()->isNonRealtime());
    EXPECT_EQ (processor->oversamplingFactor, 1);
    EXPECT_EQ (processor->getSampleRate(), 48000.0);
}

TEST (OversamplingPreparation, RealtimeFactorSetterPreparesOnlyOnAChange)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 256);

    processor->setRealtimeOversampling (2);
    EXPECT_EQ (processor->getSampleRate(), 96000.0);
    EXPECT_FALSE (processor->isSuspended());

    processor->lastHostSampleRate = 22050.0;
    processor->setRealtimeOversampling (2);
    EXPECT_EQ (processor->getSampleRate(), 96000.0);

    // In offline mode the new realtime factor waits for realtime processing.
    processor->setNonRealtime (true);
    processor->setRealtimeOversampling (8);
    EXPECT_EQ (processor->oversamplingFactor, 1);
    EXPECT_EQ (processor->realtimeOversampling.get(), 8);
}

TEST (OversamplingTempo, HostedPluginsSeeTheScaledTempoOnEveryBlock)
{
    auto processor = makeProcessor();
    HostPlayHead host;
    processor->setPlayHead (&host);
    ASSERT_NE (processor->tempoPlayHead, nullptr);
    auto* tempoHead = processor->tempoPlayHead.get();
    processor->setPlayHead (&host);
    EXPECT_EQ (processor->tempoPlayHead.get(), tempoHead) << "created once";

    auto recorderNode = processor->getFilterGraph().insertCreatedFilter (std::make_unique<MidiRecorder>(), {}, { 0.5, 0.5 });
    ASSERT_NE (recorderNode, nullptr);
    EXPECT_EQ (recorderNode->getProcessor()->getPlayHead(), tempoHead);
    processor->prepareToPlay (44100.0, 64);

    const int channels = processorChannels (*processor);
    juce::AudioBuffer<float> floats (channels, 64);
    juce::AudioBuffer<double> doubles (channels, 64);
    juce::MidiBuffer midi;

    struct Case { float ratio; juce::Optional<double> hostTempo; bool hasPosition; double expectedTempo; };
    const Case cases[] = {
        { 1.5f,   120.0, true,  180.0 },
        { 0.005f, 120.0, true,  120.0 },   // scaled tempo 0.6 is not above 1
        { 2.0f,   {},    true,  240.0 },   // host without a tempo: 120 assumed
        { 1.5f,   {},    false, 180.0 },   // host without a position: the default one
    };

    double ppq = 1.0;
    for (const auto& c : cases)
        for (const bool useDouble : { false, true })
        {
            ppq += 1.0;
            juce::AudioPlayHead::PositionInfo position;
            if (c.hostTempo.hasValue()) position.setBpm (*c.hostTempo);
            position.setPpqPosition (ppq);
            position.setTimeInSamples ((juce::int64) (ppq * 1000));
            position.setIsPlaying (true);
            host.position = c.hasPosition ? juce::Optional<juce::AudioPlayHead::PositionInfo> (position)
                                          : juce::Optional<juce::AudioPlayHead::PositionInfo>();
            processor->tempoRatio = c.ratio;

            if (useDouble)
                processor->processBlock (doubles, midi);
            else
                processor->processBlock (floats, midi);

            SCOPED_TRACE (juce::String (c.ratio) + (useDouble ? " double" : " float"));
            const auto& seen = tempoHead->currentPosition;
            ASSERT_TRUE (seen.getBpm().hasValue());
            EXPECT_NEAR (*seen.getBpm(), c.expectedTempo, 1.0e-3);
            ASSERT_TRUE (seen.getTimeSignature().hasValue());

            if (c.hasPosition)
            {
                EXPECT_EQ (*seen.getPpqPosition(), ppq) << "the transport is never frozen";
                EXPECT_EQ (*seen.getTimeInSamples(), (juce::int64) (ppq * 1000));
                EXPECT_TRUE (seen.getIsPlaying());
            }
            else
            {
                EXPECT_FALSE (seen.getIsPlaying());
            }
        }

    // While suspended nothing is touched.
    processor->suspendProcessing (true);
    floats.setSample (0, 0, 0.75f);
    processor->processBlock (floats, midi);
    EXPECT_EQ (floats.getSample (0, 0), 0.75f);
    processor->suspendProcessing (false);
}

TEST (OversamplingMidi, EventPositionsAreScaledIntoTheGraphAndBack)
{
    auto processor = makeProcessor();
    auto* midiIn = findNodeNamed (*processor, "MIDI Input");
    auto* midiOut = findNodeNamed (*processor, "MIDI Output");
    ASSERT_NE (midiIn, nullptr);
    ASSERT_NE (midiOut, nullptr);

    auto recorderNode = processor->addNode (std::make_unique<MidiRecorder>());
    auto* recorder = dynamic_cast<MidiRecorder*> (recorderNode->getProcessor());
    ASSERT_TRUE (processor->addConnection ({ { midiIn->nodeID, Graph::midiChannelIndex }, { recorderNode->nodeID, Graph::midiChannelIndex } }));
    ASSERT_TRUE (processor->addConnection ({ { recorderNode->nodeID, Graph::midiChannelIndex }, { midiOut->nodeID, Graph::midiChannelIndex } }));

    const int channels = processorChannels (*processor);

    for (const int factor : { 1, 2, 8 })
        for (const bool useDouble : { false, true })
        {
            SCOPED_TRACE (juce::String (factor) + (useDouble ? "x double" : "x float"));
            processor->realtimeOversampling = factor;
            processor->prepareToPlay (44100.0, 512);
            recorder->positions.clear();

            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 100);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 511);

            if (useDouble)
            {
                juce::AudioBuffer<double> block (channels, 512);
                block.clear();
                processor->processBlock (block, midi);
            }
            else
            {
                juce::AudioBuffer<float> block (channels, 512);
                block.clear();
                processor->processBlock (block, midi);
            }

            EXPECT_EQ (recorder->lastBlockSize, factor * 512);
            EXPECT_EQ (recorder->positions, (std::vector<int> { 100 * factor, 511 * factor }));

            std::vector<int> backAtHost;
            for (const auto metadata : midi)
                backAtHost.push_back (metadata.samplePosition);
            EXPECT_EQ (backAtHost, (std::vector<int> { 100, 511 }));
        }
}

TEST (OversamplingMidi, BlocksLongerThanPreparedRunInPieces)
{
    auto processor = makeProcessor();
    auto* midiIn = findNodeNamed (*processor, "MIDI Input");
    auto* midiOut = findNodeNamed (*processor, "MIDI Output");
    auto recorderNode = processor->addNode (std::make_unique<MidiRecorder>());
    auto* recorder = dynamic_cast<MidiRecorder*> (recorderNode->getProcessor());
    ASSERT_TRUE (processor->addConnection ({ { midiIn->nodeID, Graph::midiChannelIndex }, { recorderNode->nodeID, Graph::midiChannelIndex } }));
    ASSERT_TRUE (processor->addConnection ({ { recorderNode->nodeID, Graph::midiChannelIndex }, { midiOut->nodeID, Graph::midiChannelIndex } }));

    processor->realtimeOversampling = 2;
    processor->prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> block (processorChannels (*processor), 1100);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.5f), 600);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1099);
    processor->processBlock (block, midi);

    EXPECT_EQ (recorder->lastBlockSize, 2 * 76) << "pieces of 512, 512 and 76 samples";
    EXPECT_EQ (recorder->positions, (std::vector<int> { 200, 176, 150 }));

    std::vector<int> backAtHost;
    for (const auto metadata : midi)
        backAtHost.push_back (metadata.samplePosition);
    EXPECT_EQ (backAtHost, (std::vector<int> { 100, 600, 1099 }));
}

TEST (OversamplingPreparation, FilterLatencyGoesToTheAudioOutputNodeOnly)
{
    auto processor = makeProcessor();

    // A hosted plug-in with inputs and no outputs is not the graph's sink.
    auto sink = std::make_unique<MidiRecorder>();
    auto layout = sink->getBusesLayout();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (sink->setBusesLayout (layout));
    auto sinkNode = processor->addNode (std::move (sink));
    ASSERT_NE (sinkNode, nullptr);
    ASSERT_EQ (sinkNode->getProcessor()->getTotalNumOutputChannels(), 0);

    processor->realtimeOversampling = 4;
    processor->prepareToPlay (48000.0, 512);

    ASSERT_GT (processor->getOversamplingLatency(), 0);
    EXPECT_EQ (audioOutputNode (*processor)->getProcessor()->getLatencySamples(), 4 * processor->getOversamplingLatency());
    EXPECT_EQ (sinkNode->getProcessor()->getLatencySamples(), 0);
}
