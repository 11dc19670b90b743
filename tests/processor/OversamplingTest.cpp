// The oversampling graph: preparation, latency, pass-through delay, tempo and MIDI.
#include "tests/processor/ProcessorTestHelpers.h"
#include "tests/plugin/SineBlocks.h"

#include <cmath>
#include <string>
#include <vector>

using namespace processor_tests;
using Graph = AudioProcessorGraph;

namespace
{
// Latency in host samples of an oversampler configured like the processor's.
double referenceLatency (int numChannels, int stages, bool fir, int blockSize)
{
    // The two trailing true arguments ask the library's oversampler for maximum quality and
    // integer latency; its latency is in host-rate samples.
    juce::dsp::Oversampling<double> reference ((size_t) numChannels, (size_t) stages,
                                               fir ? juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple
                                                   : juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR,
                                               true, true);
    reference.initProcessing ((size_t) blockSize);
    return reference.getLatencyInSamples();
}

int processorChannels (const juce::AudioProcessor& p)
{
    // At least one channel, so the buffers below are never empty.
    return juce::jmax (1, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

Graph::Node* audioOutputNode (QuillarborFilter& p) { return findNodeNamed (p, "Audio Output"); }
Graph::Node* audioInputNode (QuillarborFilter& p)  { return findNodeNamed (p, "Audio Input"); }

// Runs an impulse at host sample 300 through the processor; gives the output
// position of the largest magnitude on channel 0.
template <typename Sample>
int impulsePeak (QuillarborFilter& processor, int blockSize, int numBlocks)
{
    // The impulse goes on every channel; processBlock works in place, so after each call the block
    // holds output.
    const int channels = processorChannels (processor);
    juce::AudioBuffer<Sample> block (channels, blockSize);
    juce::MidiBuffer midi;
    int peakPosition = -1;
    double peak = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        block.clear();
        // The impulse lands wherever the absolute index is 300; with 128-sample blocks that is
        // block 2, index 44.
        for (int i = 0; i < blockSize; ++i)
            if (b * blockSize + i == 300)
                for (int ch = 0; ch < channels; ++ch)
                    block.setSample (ch, i, (Sample) 1);

        processor.processBlock (block, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            const double magnitude = std::abs ((double) block.getSample (0, i));
            EXPECT_TRUE (std::isfinite (magnitude));
            // A strict comparison keeps the earliest position of the largest magnitude.
            if (magnitude > peak)
            {
                peak = magnitude;
                peakPosition = b * blockSize + i;
            }
        }
    }

    // Requires the impulse to come through; if nothing exceeds 0, the position stays -1.
    EXPECT_GT (peak, 0.5);
    return peakPosition;
}
}

TEST (OversamplingFactor, ValuesOutsideTheRangeBecomeOne)
{
    struct Case { int factor, realtime, offline; };
    // Powers of two up to 16 are valid in realtime, and 32 and 64 are valid offline only; 128,
    // zero, negatives and non-powers such as 3, 12 and 48 become 1 in both.
    const Case cases[] = { { 1, 1, 1 }, { 2, 2, 2 }, { 4, 4, 4 }, { 8, 8, 8 }, { 16, 16, 16 }, { 32, 1, 32 }, { 64, 1, 64 },
                           { 128, 1, 1 }, { 0, 1, 1 }, { -4, 1, 1 }, { 3, 1, 1 }, { 12, 1, 1 }, { 48, 1, 1 } };

    auto processor = makeProcessor();

    for (const auto& c : cases)
    {
        EXPECT_EQ (OversamplingFactor::validated (c.factor, OversamplingFactor::maxRealtime), c.realtime) << c.factor;
        EXPECT_EQ (OversamplingFactor::validated (c.factor, OversamplingFactor::maxOffline), c.offline) << c.factor;

        // The setters apply the same validation as validated() before storing.
        processor->setNextRealtimeOversampling (c.factor);
        processor->setOfflineOversampling (c.factor);
        EXPECT_EQ (processor->getRealtimeOversampling(), c.realtime);
        EXPECT_EQ (processor->getOfflineOversampling(), c.offline);
    }

    // In force once the host has prepared the processor.
    processor->prepareToPlay (44100.0, 512);
    // Once prepared, this setter prepares the graph again at once, here at 4 × 44100.
    processor->setRealtimeOversampling (4);
    EXPECT_EQ (processor->getSampleRate(), 4 * 44100.0);
    // An invalid factor falls back to 1, and the graph returns to the host rate.
    processor->setRealtimeOversampling (3);
    EXPECT_EQ (processor->getRealtimeOversampling(), 1);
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
            // Both "next" values take effect only at the following prepareToPlay.
            processor->setNextRealtimeFirFilter (fir);
            processor->setNextRealtimeOversampling (factor);
            processor->prepareToPlay (48000.0, 512);

            EXPECT_EQ (processor->getLastHostSampleRate(), 48000.0);
            EXPECT_EQ (processor->getLastHostBlockSize(), 512);
            EXPECT_EQ (processor->oversamplingFactor, factor);
            EXPECT_EQ (processor->getSampleRate(), factor * 48000.0);
            // The graph runs at the factor times the host rate and block size, for example 4 × 512
            // = 2048 samples.
            EXPECT_EQ (processor->getBlockSize(), factor * 512);
            EXPECT_EQ (processor->getDownStageFactor (0, false), factor);
            // Up to 16 there is a single stage carrying the whole factor, whichever flag is
            // passed.
            EXPECT_EQ (processor->getDownStageFactor (0, true), factor);

            // No filter at factor 1 gives zero latency; otherwise it is the rounded latency of the
            // library's oversampler with the same number of stages.
            const int expected = factor == 1 ? 0 : juce::roundToInt (referenceLatency (channels, UpsamplingAudioProcessorGraph::numStagesForFactor (factor), fir, 512));
            EXPECT_EQ (processor->getOversamplingLatency(), expected);

            auto* output = audioOutputNode (*processor);
            ASSERT_NE (output, nullptr);
            // The Audio Output node reports the latency in graph samples, so the factor times the
            // host-rate value.
            EXPECT_EQ (output->getProcessor()->getLatencySamples(), factor * expected);

            // The host sees the latency in its own samples.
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
            processor->setOfflineFirFilter (fir);
            processor->setOfflineOversampling (factor);
            // In non-realtime mode the preparation uses the offline factor and filter.
            processor->setNonRealtime (true);
            processor->prepareToPlay (44100.0, 256);

            EXPECT_EQ (processor->oversamplingFactor, factor);
            // Above 16 the first stage is fixed at 16 and the second stage carries factor / 16.
            EXPECT_EQ (processor->getDownStageFactor (0, true), 16);
            EXPECT_EQ (processor->getDownStageFactor (1, true), factor / 16);
            EXPECT_EQ (processor->getDownStageFactor (1, false), factor / 16);
            EXPECT_EQ (processor->getSampleRate(), factor * 44100.0);

            // The second stage counts at 16 times the host rate; its share is
            // padded to whole host samples, so the reported latency is exact.
            const double first = referenceLatency (channels, 4, fir, 256);
            const double second = referenceLatency (channels, UpsamplingAudioProcessorGraph::numStagesForFactor (factor / 16), fir, 16 * 256);
            // For example, a rounded second-stage latency of 21 samples at 16 times the host rate
            // adds ceil(21 / 16) = 2 host samples.
            EXPECT_EQ (processor->getOversamplingLatency(), juce::roundToInt (first) + (int) std::ceil (juce::roundToInt (second) / 16.0));

            // A whole host block runs through both stages.
            juce::AudioBuffer<float> floats (channels, 256);
            juce::AudioBuffer<double> doubles (channels, 256);
            juce::MidiBuffer midi;
            floats.clear();
            doubles.clear();
            processor->processBlock (floats, midi);
            processor->processBlock (doubles, midi);
            // Back to realtime, so the next round starts in the same mode.
            processor->setNonRealtime (false);
        }
}

namespace
{
// The effect build's graph with its main input wired straight to its output;
// instantiated only in the effect build's program (the instrument build has no
// audio input), with the build's name.
class OversamplingPassThrough : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        auto* input = audioInputNode (*processor);
        auto* output = audioOutputNode (*processor);
        ASSERT_TRUE (input != nullptr && output != nullptr);

        // Channels 0 to 7 are wired straight through; the ASSERT fails if either node has fewer
        // than eight channels.
        for (int ch = 0; ch < 8; ++ch)
            ASSERT_TRUE (processor->addConnection ({ { input->nodeID, ch }, { output->nodeID, ch } }));
    }

    // FIR filters at that factor, realtime or offline.
    void useFirFactor (int factor, bool offline)
    {
        processor->setNextRealtimeFirFilter (true);
        processor->setOfflineFirFilter (true);
        // The factor of the mode that isn't used is set to 1, so only the chosen mode oversamples.
        processor->setNextRealtimeOversampling (offline ? 1 : factor);
        processor->setOfflineOversampling (offline ? factor : 1);
        processor->setNonRealtime (offline);
    }

    std::unique_ptr<QuillarborFilter> processor;
};

std::vector<std::string> buildsWithAudioInput()
{
    // The instrument build has no audio input, so it gets no instances.
    if (isSynthBuild())
        return {};

    return { "Effect" };
}
}

// The parameter string becomes the name suffix of each instantiated test.
INSTANTIATE_TEST_SUITE_P (Builds, OversamplingPassThrough, ::testing::ValuesIn (buildsWithAudioInput()),
                          [] (const ::testing::TestParamInfo<std::string>& info) { return info.param; });
// Lets the instrument build's program run with this suite left uninstantiated.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (OversamplingPassThrough);

TEST_P (OversamplingPassThrough, OutputIsTheInputDelayedByTheReportedLatency)
{
    struct Case { int factor; bool offline; };
    for (const auto& c : { Case { 1, false }, Case { 4, false }, Case { 16, false }, Case { 32, true }, Case { 64, true } })
    {
        SCOPED_TRACE (juce::String (c.factor) + "x");
        useFirFactor (c.factor, c.offline);
        processor->prepareToPlay (44100.0, 128);

        const int latency = processor->getLatencySamples();
        EXPECT_EQ (latency, processor->getOversamplingLatency());
        // An impulse at host sample 300 must peak exactly the reported latency later.
        EXPECT_EQ (impulsePeak<float> (*processor, 128, 12), 300 + latency);
        processor->reset();
        // Reset and prepared again, so the double-precision run starts from cleared filter state.
        processor->prepareToPlay (44100.0, 128);
        EXPECT_EQ (impulsePeak<double> (*processor, 128, 12), 300 + latency);
    }
}

namespace
{
// The single-oversampler design on every channel of the block, around a graph
// that hands input channel n < 8 to output channel n and leaves the rest
// silent; factors above 16 run a second stage delayed to whole host samples.
template <typename Sample>
class PassThroughReference
{
public:
    PassThroughReference (int numChannels, int factor, bool fir, int blockSize)
        : channels (numChannels)
    {
        // The first oversampler takes at most 4 stages (16 times); any remaining stages go to the
        // second.
        const int stages = UpsamplingAudioProcessorGraph::numStagesForFactor (factor);
        first = make (juce::jmin (stages, 4), fir, blockSize);

        if (stages > 4)
        {
            // The second oversampler runs on the first one's output, whose blocks are 16 times
            // longer.
            second = make (stages - 4, fir, 16 * blockSize);
            const int secondLatency = juce::roundToInt (second->getLatencyInSamples());
            // Pads the second latency, counted at 16 times the host rate, to a multiple of 16 and
            // converts the padding to top-rate samples. For factor 32 and a latency of 21: (16 -
            // 5) % 16 = 11, times 2 gives 22, and the latency grows by (21 + 11) / 16 = 2 host
            // samples.
            alignment = ((16 - secondLatency % 16) % 16) * (factor / 16);
            latency += (secondLatency + alignment / (factor / 16)) / 16;
        }

        latency += juce::roundToInt (first->getLatencyInSamples());
        // At least one slot per line, so the vectors are never empty; the delay only runs when
        // alignment is above zero.
        lines.assign ((size_t) numChannels, std::vector<Sample> ((size_t) juce::jmax (1, alignment), Sample()));
    }

    void process (juce::AudioBuffer<Sample>& buffer)
    {
        juce::dsp::AudioBlock<Sample> host (buffer);
        auto middle = first->processSamplesUp (host);
        auto top = second != nullptr ? second->processSamplesUp (middle) : middle;

        // Channels from 8 up are silenced, because the pass-through graph only connects channels 0
        // to 7.
        for (size_t ch = 8; ch < top.getNumChannels(); ++ch)
            top.getSingleChannelBlock (ch).clear();

        if (second != nullptr)
        {
            for (size_t ch = 0; ch < top.getNumChannels() && alignment > 0; ++ch)
                for (size_t i = 0; i < top.getNumSamples(); ++i)
                {
                    auto& slot = lines[ch][(position + i) % (size_t) alignment];
                    // Each swap writes the new sample into the ring and takes out the one stored
                    // alignment samples earlier, which delays every channel by exactly the
                    // padding.
                    std::swap (slot, top.getChannelPointer (ch)[i]);
                }

            if (alignment > 0)
                position = (position + top.getNumSamples()) % (size_t) alignment;

            // The downsampling stages run in the reverse order of the upsampling ones.
            second->processSamplesDown (middle);
        }

        first->processSamplesDown (host);
    }

    // The total delay in host samples that the processor is expected to report.
    int latency = 0;

private:
    std::unique_ptr<juce::dsp::Oversampling<Sample>> make (int stages, bool fir, int blockSize)
    {
        using Filter = typename juce::dsp::Oversampling<Sample>::FilterType;
        auto o = std::make_unique<juce::dsp::Oversampling<Sample>> ((size_t) channels, (size_t) stages,
                                                                    fir ? Filter::filterHalfBandFIREquiripple : Filter::filterHalfBandPolyphaseIIR,
                                                                    true, true);
        // Prepared for the given block size; longer blocks would exceed what the oversampler was
        // prepared for.
        o->initProcessing ((size_t) blockSize);
        return o;
    }

    int channels;
    std::unique_ptr<juce::dsp::Oversampling<Sample>> first, second;
    int alignment = 0;
    std::vector<std::vector<Sample>> lines;
    size_t position = 0;
};

template <typename Sample>
void fillBlock (juce::AudioBuffer<Sample>& block, int blockIndex)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            // The phase uses the absolute sample index, so consecutive blocks continue one signal,
            // and each channel gets its own frequencies.
            const double t = blockIndex * block.getNumSamples() + i;
            block.setSample (ch, i, (Sample) (0.5 * std::sin (t * (0.013 + 0.029 * ch)) + 0.25 * std::sin (t * 0.71 + ch)));
        }
}

// Blocks of a known signal on every channel (the sidechain too) through the
// processor and through the reference; the latency is the reference's.
template <typename Sample>
void expectReferenceOutput (QuillarborFilter& processor, int factor, bool fir)
{
    constexpr int blockSize = 160;
    const int channels = processorChannels (processor);
    PassThroughReference<Sample> reference (channels, factor, fir, blockSize);
    EXPECT_EQ (processor.getLatencySamples(), reference.latency);

    juce::AudioBuffer<Sample> ours (channels, blockSize), theirs (channels, blockSize);
    juce::MidiBuffer midi;
    double largest = 0.0;

    for (int b = 0; b < 6; ++b)
    {
        // The last block is shorter than the prepared size.
        const int length = b == 5 ? blockSize - 37 : blockSize;
        // With reallocation avoided, the shorter final block of 123 samples reuses the existing
        // storage.
        ours.setSize (channels, length, false, false, true);
        theirs.setSize (channels, length, false, false, true);
        fillBlock (ours, b);
        fillBlock (theirs, b);

        processor.processBlock (ours, midi);
        reference.process (theirs);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
            {
                largest = juce::jmax (largest, std::abs ((double) theirs.getSample (ch, i)));
                // Exact equality: the processor must match the reference bit for bit. The ASSERT
                // only returns from this helper.
                ASSERT_EQ (ours.getSample (ch, i), theirs.getSample (ch, i)) << "block " << b << " channel " << ch << " sample " << i;
            }
    }

    EXPECT_GT (largest, 0.1) << "the signal came through";
}
}

TEST_P (OversamplingPassThrough, OutputAndLatencyAreThoseOfOneOversamplerOnEveryChannel)
{
    struct Case { int factor; bool offline; };

    for (const bool fir : { false, true })
        for (const auto& c : { Case { 2, false }, Case { 4, false }, Case { 8, false }, Case { 16, false },
                               Case { 32, true }, Case { 64, true } })
        {
            SCOPED_TRACE (juce::String (c.factor) + (fir ? "x FIR" : "x IIR"));
            processor->setNextRealtimeFirFilter (fir);
            processor->setOfflineFirFilter (fir);
            processor->setNextRealtimeOversampling (c.offline ? 1 : c.factor);
            processor->setOfflineOversampling (c.offline ? c.factor : 1);
            processor->setNonRealtime (c.offline);

            // Precision is set before prepareToPlay so that the preparation uses it.
            processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
            processor->prepareToPlay (44100.0, 160);
            expectReferenceOutput<float> (*processor, c.factor, fir);

            // Prepared in double precision, as a host that sends doubles does.
            processor->setProcessingPrecision (juce::AudioProcessor::doublePrecision);
            processor->prepareToPlay (44100.0, 160);
            expectReferenceOutput<double> (*processor, c.factor, fir);
        }
}

TEST (OversamplingPreparation, NonRealtimeSwitchPreparesAtTheOfflineFactorAndReachesHostedPlugins)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 256);
    // While realtime, the offline factor is only stored.
    processor->setOfflineOversampling (8);

    auto recorderNode = processor->getFilterGraph().insertCreatedFilter (std::make_unique<MidiRecorder>(), {}, { 0.5, 0.5 });
    ASSERT_NE (recorderNode, nullptr);

    processor->setNonRealtime (true);
    EXPECT_TRUE (processor->isNonRealtime());
    // The non-realtime switch reaches hosted plug-ins as well as the processor.
    EXPECT_TRUE (recorderNode->getProcessor()->isNonRealtime());
    EXPECT_EQ (processor->oversamplingFactor, 8);
    EXPECT_EQ (processor->getSampleRate(), 8 * 48000.0);

    // The same state again does nothing.
    processor->setOfflineOversampling (4);
    // The mode is unchanged, so no new preparation happens, and the new offline factor of 4 isn't
    // applied.
    processor->setNonRealtime (true);
    EXPECT_EQ (processor->oversamplingFactor, 8);

    processor->setNonRealtime (false);
    EXPECT_FALSE (recorderNode->getProcessor()->isNonRealtime());
    // Back in realtime, the realtime factor, still 1, is in force again.
    EXPECT_EQ (processor->oversamplingFactor, 1);
    EXPECT_EQ (processor->getSampleRate(), 48000.0);
}

TEST (OversamplingPreparation, RealtimeFactorSetterPreparesOnlyOnAChange)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 256);

    // Once prepared, a changed realtime factor prepares the graph immediately: 2 × 48000 = 96000.
    processor->setRealtimeOversampling (2);
    EXPECT_EQ (processor->getSampleRate(), 96000.0);
    EXPECT_FALSE (processor->isSuspended());

    // A preparation would resume processing.
    processor->suspendProcessing (true);
    // Suspension is the witness: a preparation would have cleared it.
    processor->setRealtimeOversampling (2);
    EXPECT_TRUE (processor->isSuspended()) << "the same factor prepares nothing";
    EXPECT_EQ (processor->getSampleRate(), 96000.0);
    processor->suspendProcessing (false);

    // In offline mode the new realtime factor waits for realtime processing.
    processor->setNonRealtime (true);
    // Offline, the realtime factor is stored but not applied, and the offline factor of 1 stays in
    // force.
    processor->setRealtimeOversampling (8);
    EXPECT_EQ (processor->oversamplingFactor, 1);
    EXPECT_EQ (processor->getRealtimeOversampling(), 8);
}

TEST (OversamplingTempo, HostedPluginsSeeTheScaledTempoOnEveryBlock)
{
    auto processor = makeProcessor();
    HostPlayHead host;
    processor->setPlayHead (&host);
    ASSERT_NE (processor->getTempoPlayHead(), nullptr);
    auto* tempoHead = processor->getTempoPlayHead();
    // A second setPlayHead reuses the existing tempo play head.
    processor->setPlayHead (&host);
    EXPECT_EQ (processor->getTempoPlayHead(), tempoHead) << "created once";

    auto recorderNode = processor->getFilterGraph().insertCreatedFilter (std::make_unique<MidiRecorder>(), {}, { 0.5, 0.5 });
    ASSERT_NE (recorderNode, nullptr);
    // Plug-ins inserted after the tempo play head exists get it as their play head.
    EXPECT_EQ (recorderNode->getProcessor()->getPlayHead(), tempoHead);
    processor->prepareToPlay (44100.0, 64);

    const int channels = processorChannels (*processor);
    juce::AudioBuffer<float> floats (channels, 64);
    juce::AudioBuffer<double> doubles (channels, 64);
    juce::MidiBuffer midi;

    // Traced: 120 × 1.5 = 180; 120 × 0.005 = 0.6 is not above 1, so the host tempo passes; no host
    // tempo assumes 120, so × 2 = 240; no position at all uses the default one's 120 × 1.5 = 180.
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
            // The position advances on each run, so a frozen transport would show up as a stale
            // value.
            ppq += 1.0;
            juce::AudioPlayHead::PositionInfo position;
            if (c.hostTempo.hasValue()) position.setBpm (*c.hostTempo);
            position.setPpqPosition (ppq);
            position.setTimeInSamples ((juce::int64) (ppq * 1000));
            position.setIsPlaying (true);
            host.position = c.hasPosition ? juce::Optional<juce::AudioPlayHead::PositionInfo> (position)
                                          : juce::Optional<juce::AudioPlayHead::PositionInfo>();
            processor->setPlayHeadTempoRatio (c.ratio);

            if (useDouble)
                processor->processBlock (doubles, midi);
            else
                processor->processBlock (floats, midi);

            SCOPED_TRACE (juce::String (c.ratio) + (useDouble ? " double" : " float"));
            // The tempo play head keeps the last position it built, which the checks below read.
            const auto& seen = tempoHead->currentPosition;
            ASSERT_TRUE (seen.getBpm().hasValue());
            EXPECT_NEAR (*seen.getBpm(), c.expectedTempo, 1.0e-3);
            ASSERT_TRUE (seen.getTimeSignature().hasValue());

            if (c.hasPosition)
            {
                EXPECT_EQ (*seen.getPpqPosition(), ppq) << "the transport is never frozen";
                EXPECT_EQ (*seen.getTimeInSamples(), (juce::int64) (ppq * 1000));
                EXPECT_TRUE (seen.getIsPlaying());

                // Fields the host leaves out keep the default position's values.
                EXPECT_EQ (seen.getTimeSignature()->numerator, 4);
                EXPECT_EQ (seen.getTimeSignature()->denominator, 4);
                ASSERT_TRUE (seen.getTimeInSeconds().hasValue());
                EXPECT_EQ (*seen.getTimeInSeconds(), 0.0);
                ASSERT_TRUE (seen.getPpqPositionOfLastBarStart().hasValue());
                EXPECT_EQ (*seen.getPpqPositionOfLastBarStart(), 0.0);
                EXPECT_TRUE (seen.getFrameRate().hasValue());
                EXPECT_TRUE (seen.getLoopPoints().hasValue());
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
    // The block is neither cleared nor processed while suspended.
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
    // MIDI flows from MIDI Input through the recorder to MIDI Output, so the recorder sees
    // positions at the graph rate.
    ASSERT_TRUE (processor->addConnection ({ { recorderNode->nodeID, Graph::midiChannelIndex }, { midiOut->nodeID, Graph::midiChannelIndex } }));

    const int channels = processorChannels (*processor);

    for (const int factor : { 1, 2, 8 })
        for (const bool useDouble : { false, true })
        {
            SCOPED_TRACE (juce::String (factor) + (useDouble ? "x double" : "x float"));
            processor->setNextRealtimeOversampling (factor);
            processor->prepareToPlay (44100.0, 512);
            // Only this round's positions are compared.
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
            // Positions are multiplied by the factor; at factor 8 they become 800 and 4088.
            EXPECT_EQ (recorder->positions, (std::vector<int> { 100 * factor, 511 * factor }));

            std::vector<int> backAtHost;
            for (const auto metadata : midi)
                backAtHost.push_back (metadata.samplePosition);
            // On the way out the positions are divided back to host samples.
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

    processor->setNextRealtimeOversampling (2);
    processor->prepareToPlay (44100.0, 512);

    // 1100 samples is more than the prepared 512, so the block runs in pieces of 512, 512 and 76.
    juce::AudioBuffer<float> block (processorChannels (*processor), 1100);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.5f), 600);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1099);
    processor->processBlock (block, midi);

    EXPECT_EQ (recorder->lastBlockSize, 2 * 76) << "pieces of 512, 512 and 76 samples";
    // Each position is taken relative to its piece and then doubled: 100 × 2 = 200, (600 - 512) ×
    // 2 = 176, (1099 - 1024) × 2 = 150.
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
    // Disabling the only output bus leaves the recorder with inputs and no outputs.
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (sink->setBusesLayout (layout));
    auto sinkNode = processor->addNode (std::move (sink));
    ASSERT_NE (sinkNode, nullptr);
    ASSERT_EQ (sinkNode->getProcessor()->getTotalNumOutputChannels(), 0);

    processor->setNextRealtimeOversampling (4);
    processor->prepareToPlay (48000.0, 512);

    ASSERT_GT (processor->getOversamplingLatency(), 0);
    // Only the Audio Output node carries the filter latency, in graph samples; the sink gets none.
    EXPECT_EQ (audioOutputNode (*processor)->getProcessor()->getLatencySamples(), 4 * processor->getOversamplingLatency());
    EXPECT_EQ (sinkNode->getProcessor()->getLatencySamples(), 0);
}

TEST_P (OversamplingPassThrough, BlocksOfAnySizeComeOutAsTheDelayedInput)
{
    const int channels = processorChannels (*processor);

    // Freshly prepared, the sine in blocks of the given sizes; channel 0 of the output.
    auto run = [&] (const std::vector<int>& sizes)
    {
        // Each run is prepared afresh, so both runs start from the same filter state.
        processor->prepareToPlay (44100.0, 128);

        return sine_blocks::runInBlocks (channels, sizes, 4000, [&] (juce::AudioBuffer<float>& block)
        {
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);

            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_EQ (block.getSample (7, i), block.getSample (0, i)) << "every connected channel alike";
        });
    };

    // The filters' own error grows with the number of stages.
    struct Case { int factor; bool offline; double filterTolerance; };
    // The allowed filter error grows with the number of stages.
    for (const auto& c : { Case { 1, false, 1.0e-7 }, Case { 4, false, 2.0e-4 }, Case { 32, true, 3.0e-3 } })
    {
        SCOPED_TRACE (juce::String (c.factor) + "x");
        useFirFactor (c.factor, c.offline);

        const auto steady = run ({ 128 });
        // Host block sizes around the prepared 128: single samples, odd sizes, longer blocks.
        const auto varying = run ({ 128, 1, 17, 300, 128, 513, 64, 255, 1000 });
        const int latency = processor->getLatencySamples();

        // The comparison runs only over the length of the steady run.
        ASSERT_GE (varying.size(), steady.size());
        double worstSplit = 0.0;

        for (size_t i = 0; i < steady.size(); ++i)
            worstSplit = juce::jmax (worstSplit, (double) std::abs (varying[i] - steady[i]));

        EXPECT_LE (worstSplit, 1.0e-5) << "how the host splits its blocks makes no difference";
        // The steady output must match the input delayed by the reported latency, within the
        // factor's filter tolerance.
        EXPECT_LE (sine_blocks::worstDelayError (steady, latency, 300), c.filterTolerance) << "latency " << latency;
    }
}

TEST (OversamplingPreparation, UnusableHostRateOrBlockSizeIsReplaced)
{
    auto processor = makeProcessor();
    processor->setNextRealtimeOversampling (2);

    struct Case { double rate; int blockSize; double expectedRate; int expectedBlockSize; };
    // A rate that is zero, negative or NaN becomes 44100; a block size below 1 becomes 1; 48000 Hz
    // with a block of 1 is kept.
    const Case cases[] = {
        { 0.0,     0,    44100.0, 1 },
        { -48000., -64,  44100.0, 1 },
        { std::nan (""), 256, 44100.0, 256 },
        { 48000.0, 1,    48000.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.blockSize));
        processor->prepareToPlay (c.rate, c.blockSize);
        EXPECT_EQ (processor->getLastHostSampleRate(), c.expectedRate);
        EXPECT_EQ (processor->getLastHostBlockSize(), c.expectedBlockSize);
        // The graph values are twice the replaced host values, because the factor is 2.
        EXPECT_EQ (processor->getSampleRate(), 2 * c.expectedRate);
        EXPECT_EQ (processor->getBlockSize(), 2 * c.expectedBlockSize);

        juce::AudioBuffer<float> block (processorChannels (*processor), 64);
        block.clear();
        juce::MidiBuffer midi;
        // A 64-sample block after preparing with a block size of 1 must still give finite output.
        processor->processBlock (block, midi);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
    }
}

TEST (OversamplingPreparation, AudioOutputNodesAddedAfterThePreparationCarryTheFilterLatency)
{
    auto processor = makeProcessor();
    processor->setNextRealtimeOversampling (4);
    processor->prepareToPlay (48000.0, 256);
    const int filterLatency = processor->getOversamplingLatency();
    ASSERT_GT (filterLatency, 0);
    ASSERT_EQ (processor->getLatencySamples(), filterLatency);

    // A second output node, added by the document between two preparations.
    auto added = processor->getFilterGraph().addFilterSync (internalDescription ("Audio Output"), { 0.7, 0.9 });
    ASSERT_NE (added, nullptr);
    // The added node receives the latency through the message loop, so the loop is pumped until it
    // shows.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return added->getProcessor()->getLatencySamples() == 4 * filterLatency; }));

    // The graph read back from its own XML (a graph file or preset with the same factor).
    auto& document = processor->getFilterGraph();
    const auto xml = document.exportGraphXml();
    ASSERT_NE (xml, nullptr);
    // The same graph read back from its own XML; the new output node must again carry 4 times the
    // filter latency.
    document.importGraphXml (*xml);
    EXPECT_TRUE (testing_support::deliverPendingMessages());

    auto* output = audioOutputNode (*processor);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getProcessor()->getLatencySamples(), 4 * filterLatency);
    // The host-rate latency the processor reports is unchanged by the import.
    EXPECT_EQ (processor->getLatencySamples(), filterLatency);
}

TEST_P (OversamplingPassThrough, RepreparingForAnotherBlockSizeKeepsEveryChannel)
{
    const int channels = processorChannels (*processor);
    useFirFactor (4, false);
    juce::MidiBuffer midi;

    // Blocks that refer the graph to one set of oversamplers, then
    // re-preparations that free them and allocate others of another size.
    for (const int firstSize : { 4096, 1024, 256 })
    {
        SCOPED_TRACE (firstSize);
        // One block is processed at the first size, then the processor is prepared twice at other
        // sizes, ending at 64, before the check.
        processor->prepareToPlay (44100.0, firstSize);
        juce::AudioBuffer<float> first (channels, 64);
        first.clear();
        processor->processBlock (first, midi);
        processor->prepareToPlay (44100.0, 2 * firstSize);
        processor->prepareToPlay (44100.0, 64);

        const auto out = sine_blocks::runInBlocks (channels, { 64 }, 2000, [&] (juce::AudioBuffer<float>& block)
        {
            processor->processBlock (block, midi);

            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_EQ (block.getSample (7, i), block.getSample (0, i)) << "every connected channel alike";
        });

        // After the re-preparations the output is still the sine delayed by the reported latency.
        EXPECT_LE (sine_blocks::worstDelayError (out, processor->getLatencySamples(), 300), 2.0e-4);
    }
}
