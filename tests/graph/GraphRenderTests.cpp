/*
 * Builds small graphs of test processors wired to audio and MIDI input and output nodes, prepares
 * them, runs blocks through the shared helpers and compares every output sample with a closed-form
 * expectation. The helpers below build processor options (effect, generator) and a graph with one
 * input and one output node (StdGraph). They also provide a per-sample checker (expectChannel)
 * whose expectation gets the absolute sample index, so blocks run at increasing start offsets are
 * checked against one continuous signal. Each case wires its nodes, calls prepareToPlay, then runs
 * blocks. Changes made after preparing show only once the asynchronous rebuild has run, as the
 * send-amount and added-node tests show.
 */
#include "GraphTestProcessors.h"
#include "support/TestSupport.h"

#include "graph/GraphRenderSequence.h"

#include <limits>
#include <thread>

using namespace graph_testing;

namespace
{
using Options = TestProcessor::Options;

// Builds options for a processor with the given channel counts, gain and latency. Every other
// Options field keeps its default, so callers set offset or the MIDI flags afterwards.
Options effect (int ins, int outs, float gain = 1.0f, int latency = 0)
{
    Options o;
    o.ins = ins;
    o.outs = outs;
    o.gain = gain;
    o.latency = latency;
    return o;
}

// A source with no inputs and one output, reusing effect at unity gain. Its offset is the constant
// it emits: the summing tests expect 0.1 from generator (0.1f) once alignment allows.
Options generator (float offset, int latency = 0)
{
    Options o = effect (0, 1, 1.0f, latency);
    o.offset = offset;
    return o;
}

// Delayed test input: 0 before the start.
double delayedInput (int ch, juce::int64 i, int delay)
{
    // Models a delay line that starts silent: with delay 64, sample 63 is 0 and sample 64 is
    // inputSample (ch, 0). Every caller passes a delay of zero or more.
    return i - delay < 0 ? 0.0 : inputSample (ch, i - delay);
}

// Member initialisers run in declaration order, so the graph exists before the two IO nodes are
// added, input first.
struct StdGraph
{
    // Defaults to the graph's stereo bus layout; every test here uses the default.
    explicit StdGraph (Graph::BusesProperties buses = Graph::stereoBuses()) : graph (buses) {}

    Graph graph;
    Graph::NodeID in = addIO (graph, IO::audioInputNode);
    Graph::NodeID out = addIO (graph, IO::audioOutputNode);
};

// Checks every sample of one channel. start is the absolute index of the buffer's sample 0, so
// expected sees positions across the whole run. ASSERT_NEAR returns from this helper at the first
// mismatch and reports channel and absolute sample; the 1e-5 tolerance covers float buffers.
template <typename T>
void expectChannel (const juce::AudioBuffer<T>& buffer, int ch, juce::int64 start, const std::function<double (juce::int64)>& expected)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_NEAR ((double) buffer.getSample (ch, i), expected (start + i), 1.0e-5) << "channel " << ch << " sample " << start + i;
}
} // namespace

//==============================================================================
// A latent path and a direct path to the output come out aligned; the reported
// latency is the output node's, divided by the oversampling factor. Sinks other
// than the output node never decide it, wherever they sit in processing order.
TEST (GraphRender, DelayCompensationAndReportedLatency)
{
    // Where the extra sink node is added relative to the output node, so it lands on either side
    // of it in the graph.
    enum SinkPlace { noSink, sinkBeforeOutput, sinkAfterOutput };
    // expectedLatency is latency divided by factor and truncated: 64 / 4 gives 16, and 1023 / 4
    // gives 255.
    struct Case { int factor; int latency; SinkPlace sink; int expectedLatency; };

    const std::vector<Case> cases {
        { 1, 64, noSink, 64 },
        { 4, 64, noSink, 16 },
        { 4, 1023, noSink, 255 },
        { 1, 64, sinkBeforeOutput, 64 },
        { 1, 64, sinkAfterOutput, 64 },
        { 4, 64, sinkAfterOutput, 16 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("factor " + std::to_string (c.factor) + " latency " + std::to_string (c.latency) + " sink " + std::to_string (c.sink));
        Graph graph;
        auto in = addIO (graph, IO::audioInputNode);
        // Only assigned and connected when the case has a sink.
        Graph::NodeID sink;

        // The sink reports 5000 samples, far above the path's latency. If sinks counted, the
        // reported latency would come out as 5000 instead of expectedLatency.
        if (c.sink == sinkBeforeOutput)
            sink = idOf (graph, add (graph, effect (1, 0, 1.0f, 5000)));

        auto out = addIO (graph, IO::audioOutputNode);

        if (c.sink == sinkAfterOutput)
            sink = idOf (graph, add (graph, effect (1, 0, 1.0f, 5000)));

        // Two-in, two-out latent node. Its second output only feeds the sink, so graph output 1
        // gets nothing but the direct path.
        auto p = idOf (graph, add (graph, effect (2, 2, 1.0f, c.latency)));

        connect (graph, in, 0, p, 0);
        connect (graph, p, 0, out, 0);
        // Direct path from input to output channel 1. Compensation must delay it by c.latency so
        // both output channels carry the same delayed signal.
        connect (graph, in, 0, out, 1);

        if (c.sink != noSink)
            connect (graph, p, 1, sink, 0);

        // Set before prepareToPlay; the reported latency checked below reflects it.
        graph.oversamplingFactor = c.factor;
        graph.prepareToPlay (44100.0, 512);

        EXPECT_EQ (graph.getLatencySamples(), c.expectedLatency);
        // The output node's input latency stays in the graph's own samples, 64 even at factor 4;
        // only the reported value is divided.
        EXPECT_EQ ((int) graph.getNodeForId (out)->properties["inputLatency"], c.latency);
        // p reads straight from the input node, so it needs no compensating delay.
        EXPECT_EQ ((int) graph.getNodeForId (p)->properties["inputLatency"], 0);

        // Four blocks of 512 cover 2048 samples, so delay-line state is checked across block
        // boundaries, including a latency of 1023 that is longer than one block.
        for (juce::int64 start = 0; start < 2048; start += 512)
        {
            juce::MidiBuffer midi;
            auto result = runBlock<float> (graph, 2, 512, start, midi);
            // Both channels carry input channel 0 delayed: channel 0 through p, channel 1 through
            // the compensated direct path.
            expectChannel (result, 0, start, [&] (juce::int64 i) { return delayedInput (0, i, c.latency); });
            expectChannel (result, 1, start, [&] (juce::int64 i) { return delayedInput (0, i, c.latency); });
        }
    }

    // No audio output node: latency 0.
    Graph graph;
    // Only a sink and the input node exist, with the sink added first, so no audio output node
    // decides the latency.
    auto p = idOf (graph, add (graph, effect (1, 0, 1.0f, 300)));
    auto in = addIO (graph, IO::audioInputNode);
    connect (graph, in, 0, p, 0);
    graph.prepareToPlay (44100.0, 64);
    EXPECT_EQ (graph.getLatencySamples(), 0);
}

// A node's latency is whatever its plug-in reports: absurd reports are bounded
// before delay lines are sized, along a chain as well, and the graph still plays.
TEST (GraphRender, ReportedLatencyIsBounded)
{
    struct Case { int latency; int chainLength; int expectedLatency; };

    // A single absurd report is capped at Graph::maxNodeLatency. Five nodes at int max are capped
    // as a whole at Graph::maxGraphLatency. A negative report counts as 0.
    const Case cases[] = {
        { 2000000000, 1, Graph::maxNodeLatency },
        { std::numeric_limits<int>::max(), 5, Graph::maxGraphLatency },
        { -5, 2, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("latency " + std::to_string (c.latency) + " chain " + std::to_string (c.chainLength));
        StdGraph g;
        auto previous = g.in;

        for (int i = 0; i < c.chainLength; ++i)
        {
            // Reported, not applied: the processor itself does not delay.
            auto* processor = add (g.graph, effect (1, 1));
            // setLatencySamples only reports a latency. The processor does not delay its audio,
            // which is why effect gets no latency here.
            processor->setLatencySamples (c.latency);
            auto p = idOf (g.graph, processor);
            connect (g.graph, previous, 0, p, 0);
            previous = p;
        }

        connect (g.graph, previous, 0, g.out, 0);
        // Channel 1 skips the chain, so only compensation delays it. Channel 0 is not checked
        // because the chain applies no real delay.
        connect (g.graph, g.in, 1, g.out, 1);
        g.graph.prepareToPlay (44100.0, 256);

        EXPECT_EQ (g.graph.getLatencySamples(), c.expectedLatency);
        // The output node's input latency is the bounded value too, so the delay lines are sized
        // from it.
        EXPECT_EQ ((int) g.graph.getNodeForId (g.out)->properties["inputLatency"], c.expectedLatency);

        juce::MidiBuffer midi;
        // Running a block at all shows the graph still plays with those bounds. When the bound
        // exceeds 256, channel 1 is silent for the whole block.
        auto result = runBlock<float> (g.graph, 2, 256, 0, midi);
        const auto expectedStart = [&] (juce::int64 i) { return delayedInput (1, i, c.expectedLatency); };
        expectChannel (result, 1, 0, expectedStart);
    }
}

// A MIDI connection from a latent node delays the audio its destination receives.
TEST (GraphRender, MidiConnectionCarriesLatency)
{
    StdGraph g;
    auto midiIn = addIO (g.graph, IO::midiInputNode);
    // A MIDI-only node with no audio channels and 50 samples of latency, placed between the MIDI
    // input and dest.
    Options m = effect (0, 0, 1.0f, 50);
    m.acceptsMidi = m.producesMidi = true;
    auto latentMidi = idOf (g.graph, add (g.graph, m));
    Options d = effect (1, 1);
    d.acceptsMidi = true;
    auto dest = idOf (g.graph, add (g.graph, d));

    connectMidi (g.graph, midiIn, latentMidi);
    connectMidi (g.graph, latentMidi, dest);
    // dest's audio comes straight from the input. It is still delayed by 50 because its MIDI
    // source is latent, and the graph reports 50.
    connect (g.graph, g.in, 0, dest, 0);
    connect (g.graph, dest, 0, g.out, 0);
    g.graph.prepareToPlay (44100.0, 128);

    EXPECT_EQ (g.graph.getLatencySamples(), 50);

    // Two blocks of 128, so the 50-sample delay carries across a block boundary.
    for (juce::int64 start = 0; start < 256; start += 128)
    {
        juce::MidiBuffer midi;
        auto result = runBlock<double> (g.graph, 1, 128, start, midi);
        expectChannel (result, 0, start, [] (juce::int64 i) { return delayedInput (0, i, 50); });
    }
}

// Connection gains: applied when not 1 and not negative; a fan-out source keeps
// its signal unscaled for the other readers.
TEST (GraphRender, ConnectionGainsAndFanOut)
{
    struct Case { float gain; double expectedFactor; };
    // expectedFactor is the gain as applied: 0 mutes, a negative gain such as -1 leaves the signal
    // unscaled, and any other value multiplies.
    const std::vector<Case> cases { { 1.0f, 1.0 }, { 0.5f, 0.5 }, { 0.0f, 0.0 }, { -1.0f, 1.0 }, { 3.0f, 3.0 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("gain " + std::to_string (c.gain));

        // P feeds the output directly (scaled) and through Q, which runs later (unscaled).
        Graph graph;
        auto in = addIO (graph, IO::audioInputNode);
        // p doubles its input, so the direct path into out gives 2 * gain * x0.
        auto p = idOf (graph, add (graph, effect (1, 1, 2.0f)));
        auto out = addIO (graph, IO::audioOutputNode);
        auto q = idOf (graph, add (graph, effect (1, 1)));
        // A second output node; its channels sum with out's into the host output, as the expected
        // sums show.
        auto out2 = addIO (graph, IO::audioOutputNode);

        connect (graph, in, 0, p, 0);
        connect (graph, p, 0, out, 0, c.gain);
        // p's output is read twice. q must still get it unscaled, so channel 1 expects 2 * x0
        // whatever c.gain is.
        connect (graph, p, 0, q, 0);
        connect (graph, q, 0, out2, 1);

        // The same source into two channels of one node, one of them scaled.
        connect (graph, in, 1, out, 1, c.gain);
        connect (graph, in, 1, out2, 0);

        graph.prepareToPlay (44100.0, 64);

        // The same prepared graph runs a float and then a double block, both from 0. No node here
        // has latency, so nothing carries from one run into the next.
        for (bool useDouble : { false, true })
        {
            juce::MidiBuffer midi;

            if (useDouble)
            {
                auto result = runBlock<double> (graph, 2, 64, 0, midi);
                expectChannel (result, 0, 0, [&] (juce::int64 i) { return 2.0 * c.expectedFactor * inputSample (0, i) + inputSample (1, i); });
                expectChannel (result, 1, 0, [&] (juce::int64 i) { return 2.0 * inputSample (0, i) + c.expectedFactor * inputSample (1, i); });
            }
            else
            {
                auto result = runBlock<float> (graph, 2, 64, 0, midi);
                expectChannel (result, 0, 0, [&] (juce::int64 i) { return 2.0 * c.expectedFactor * inputSample (0, i) + inputSample (1, i); });
                expectChannel (result, 1, 0, [&] (juce::int64 i) { return 2.0 * inputSample (0, i) + c.expectedFactor * inputSample (1, i); });
            }
        }
    }
}

// Several sources into one input are summed, each with its gain and aligned by
// its delay, also when some of them are still read later.
TEST (GraphRender, SeveralSourcesSumIntoOneInput)
{
    StdGraph g;
    auto a = idOf (g.graph, add (g.graph, generator (0.1f)));
    // b's 10 samples of latency mean a and c must be delayed by 10 to line up with it at sum.
    auto b = idOf (g.graph, add (g.graph, generator (0.02f, 10)));
    auto c = idOf (g.graph, add (g.graph, generator (0.003f)));
    auto sum = idOf (g.graph, add (g.graph, effect (1, 1)));

    connect (g.graph, a, 0, sum, 0);
    connect (g.graph, b, 0, sum, 0, 0.5f);
    // Worked value at sum: 0.1 + 0.5 * 0.02 + 2.0 * 0.003 = 0.116, the expected channel 0 after
    // sample 10.
    connect (g.graph, c, 0, sum, 0, 2.0f);
    connect (g.graph, sum, 0, g.out, 0);
    // a's direct contribution is aligned to the output node's input latency of 10, so channel 1
    // reads 0 for the first 10 samples.
    connect (g.graph, a, 0, g.out, 1);          // a is still read after the sum
    // A zero gain adds nothing, so channel 1 is just a's 0.1.
    connect (g.graph, c, 0, g.out, 1, 0.0f);    // silent contribution
    g.graph.prepareToPlay (44100.0, 32);

    // The output node's inputs are aligned to b's 10 samples.
    for (juce::int64 start = 0; start < 64; start += 32)
    {
        juce::MidiBuffer midi;
        auto result = runBlock<float> (g.graph, 2, 32, start, midi);
        expectChannel (result, 0, start, [] (juce::int64 i) { return i < 10 ? 0.0 : 0.1 + 0.01 + 0.006; });
        expectChannel (result, 1, start, [] (juce::int64 i) { return i < 10 ? 0.0 : 0.1; });
    }
}

// A and B feed each other, A added first: B runs first and reads A as silence;
// A reads B's output of the same block.
TEST (GraphRender, FeedbackLoopReadsTheBackConnectionAsSilence)
{
    StdGraph g;
    Options a = effect (1, 1);
    // A and B both pass their input at unit gain plus a constant offset.
    a.offset = 1.0f;
    Options b = effect (1, 1);
    b.offset = 0.25f;
    auto nodeA = idOf (g.graph, add (g.graph, a));
    auto nodeB = idOf (g.graph, add (g.graph, b));

    connect (g.graph, nodeA, 0, nodeB, 0);
    // Closes the cycle. Trace per block: B reads A as silence and gives 0 + 0.25, then A reads
    // that and gives 0.25 + 1.0 = 1.25.
    connect (g.graph, nodeB, 0, nodeA, 0);
    connect (g.graph, nodeA, 0, g.out, 0);
    connect (g.graph, nodeB, 0, g.out, 1);
    g.graph.prepareToPlay (44100.0, 16);

    // Three blocks: if A's previous block were fed back, B would read 1.25 from the second block
    // on instead of staying at 0.25.
    for (int block = 0; block < 3; ++block)
    {
        juce::MidiBuffer midi;
        auto result = runBlock<float> (g.graph, 2, 16, block * 16, midi);
        expectChannel (result, 0, 0, [] (juce::int64) { return 1.25; });
        expectChannel (result, 1, 0, [] (juce::int64) { return 0.25; });
    }
}

// The wet share by "sendAmount": s * processed + (1 - s) * input, the input
// delayed by the node's own latency.
TEST (GraphRender, SendAmountMixesAgainstALatencyAlignedDryPath)
{
    struct Case { juce::var sendAmount; int latency; double wet; };
    // wet is the expected share. An unset property (void) means 1, and 1.5 behaves as 1.
    const std::vector<Case> cases {
        { juce::var(), 0, 1.0 }, { 1.0, 0, 1.0 }, { 0.0, 0, 0.0 }, { 0.5, 0, 0.5 },
        { 1.0, 32, 1.0 }, { 0.0, 32, 0.0 }, { 0.5, 32, 0.5 }, { 1.5, 32, 1.0 }, { 0.25, 7, 0.25 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("send " + c.sendAmount.toString().toStdString() + " latency " + std::to_string (c.latency));
        StdGraph g;
        // Gain 2 makes the two paths distinguishable: at s = 0.5 the output is 0.5 * 2x + 0.5 * x
        // = 1.5x.
        auto p = idOf (g.graph, add (g.graph, effect (2, 2, 2.0f, c.latency)));

        // The void case leaves the property absent instead of setting it.
        if (! c.sendAmount.isVoid())
            g.graph.getNodeForId (p)->properties.set ("sendAmount", c.sendAmount);

        for (int ch = 0; ch < 2; ++ch)
        {
            connect (g.graph, g.in, ch, p, ch);
            connect (g.graph, p, ch, g.out, ch);
        }

        g.graph.prepareToPlay (44100.0, 64);

        // Three blocks of 64, so the dry path's latency alignment is checked across block
        // boundaries.
        for (juce::int64 start = 0; start < 192; start += 64)
        {
            juce::MidiBuffer midi;
            auto result = runBlock<double> (g.graph, 2, 64, start, midi);

            for (int ch = 0; ch < 2; ++ch)
                expectChannel (result, ch, start, [&] (juce::int64 i) {
                    // The wet part of a latent effect is itself delayed by its latency, so both
                    // parts use the same delayed x.
                    const double x = delayedInput (ch, i, c.latency);
                    return c.wet * 2.0 * x + (1.0 - c.wet) * x;
                });
        }
    }
}

// A property set after prepare is picked up only by the next rebuild. The first block still gives
// the full wet 3x; once the async update is delivered, the same block gives dry x.
TEST (GraphRender, SendAmountChangeTakesEffectAfterTheRebuild)
{
    StdGraph g;
    auto p = idOf (g.graph, add (g.graph, effect (1, 1, 3.0f)));
    connect (g.graph, g.in, 0, p, 0);
    connect (g.graph, p, 0, g.out, 0);
    g.graph.prepareToPlay (44100.0, 16);

    g.graph.getNodeForId (p)->properties.set ("sendAmount", 0.0);
    juce::MidiBuffer midi;
    EXPECT_NEAR (runBlock<float> (g.graph, 1, 16, 0, midi).getSample (0, 3), 3.0 * inputSample (0, 3), 1e-6);

    g.graph.triggerAsyncUpdate();
    // The update must actually be delivered before the second block runs, or the old sequence
    // would be checked again.
    ASSERT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_NEAR (runBlock<float> (g.graph, 1, 16, 0, midi).getSample (0, 3), inputSample (0, 3), 1e-6);
}

// The wet/dry mix and a suspended node's silence touch the node's output
// channels only: an input-only channel that shares its buffer with a later
// reader stays intact.
TEST (GraphRender, InputOnlyChannelsStayIntact)
{
    // outputFactor at send 0.5 and gain 2: 0.5 * 2x + 0.5 * x = 1.5x. A suspended node gives
    // silence on its output channel.
    struct Case { const char* name; bool suspended; double outputFactor; };
    const std::vector<Case> cases {
        { "wet/dry mix at 0.5", false, 1.5 },
        { "suspended node",     true,  0.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StdGraph g;
        // Two inputs, one output, latency 16, so its input channel 1 is input-only.
        auto* processor = add (g.graph, effect (2, 1, 2.0f, 16));
        auto n = idOf (g.graph, processor);
        g.graph.getNodeForId (n)->properties.set ("sendAmount", 0.5);

        connect (g.graph, g.in, 0, n, 0);
        connect (g.graph, g.in, 1, n, 1);           // side-chain style input
        connect (g.graph, n, 0, g.out, 0);
        // Host input 1 feeds both n's second input and output channel 1, so n's mixing or
        // silencing must leave that signal intact.
        connect (g.graph, g.in, 1, g.out, 1);
        g.graph.prepareToPlay (44100.0, 64);
        // Suspension is set on the processor after prepare, with no rebuild.
        processor->suspendProcessing (c.suspended);

        for (juce::int64 start = 0; start < 192; start += 64)
        {
            juce::MidiBuffer midi;
            auto result = runBlock<float> (g.graph, 2, 64, start, midi);
            expectChannel (result, 0, start, [&] (juce::int64 i) { return c.outputFactor * delayedInput (0, i, 16); });
            // Channel 1 is delayed by 16 because the output node's inputs are aligned to n's
            // latency.
            expectChannel (result, 1, start, [] (juce::int64 i) { return delayedInput (1, i, 16); });
        }
    }
}

//==============================================================================
// The transport position a node sees is moved back by its input latency.
TEST (GraphRender, TransportShiftForDelayedInputs)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int latency;
        double bpm;
        juce::int64 samples;
        double seconds, ppq;
        bool playing, looping;
        double loopStart, loopEnd;
        juce::int64 expectedSamples;
        double expectedSeconds, expectedPpq;
    };

    // Plain shift: 256 samples at 48 kHz is 256 / 48000 s, and a quarter note at 120 bpm is 0.5 s,
    // so ppq moves back 0.0053333 / 0.5 = 0.0106666667.
    const std::vector<Case> cases {
        { "plain shift", 48000.0, 256, 120.0, 48000, 1.0, 2.0, true, false, 0, 0,
          47744, 1.0 - 256.0 / 48000.0, 2.0 - 0.0106666667 },
        { "wraps into the loop", 48000.0, 256, 120.0, 48000, 1.0, 2.005, true, true, 2.0, 6.0,
          48000 - 256 + 96000, 1.0 - 256.0 / 48000.0 + 2.0, 2.005 - 0.0106666667 + 4.0 },
        { "looping but stopped: no wrap", 48000.0, 256, 120.0, 48000, 1.0, 2.005, false, true, 2.0, 6.0,
          47744, 1.0 - 256.0 / 48000.0, 2.005 - 0.0106666667 },
        { "node at four times the host rate", 192000.0, 400, 120.0, 48000, 1.0, 2.0, true, false, 0, 0,
          48000 - 400, 1.0 - 400.0 / 192000.0, 2.0 - (400.0 / 192000.0) / 0.5 },
        { "tempo 0: quarter notes not shifted", 48000.0, 256, 0.0, 48000, 1.0, 2.0, true, true, 4.0, 8.0,
          47744, 1.0 - 256.0 / 48000.0, 2.0 },
    };

    for (bool useDouble : { false, true })
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + (useDouble ? ", double" : ", float"));

        MyAudioPlayHead host;
        auto& p = host.currentPosition;
        p.setBpm (c.bpm);
        p.setTimeInSamples (c.samples);
        p.setTimeInSeconds (c.seconds);
        p.setPpqPosition (c.ppq);
        p.setIsPlaying (c.playing);
        p.setIsLooping (c.looping);
        p.setLoopPoints (juce::AudioPlayHead::LoopPoints { c.loopStart, c.loopEnd });
        // Fields the shift must carry over unchanged, checked below.
        p.setPpqPositionOfLastBarStart (1.0);
        p.setEditOriginTime (0.5);

        StdGraph g;
        g.graph.setPlayHead (&host);
        auto* latent = add (g.graph, effect (1, 1, 1.0f, c.latency));
        auto* capture = add (g.graph, effect (1, 1));
        auto latentId = idOf (g.graph, latent);
        auto captureId = idOf (g.graph, capture);

        connect (g.graph, g.in, 0, latentId, 0);
        connect (g.graph, latentId, 0, captureId, 0);
        connect (g.graph, captureId, 0, g.out, 0);
        g.graph.prepareToPlay (c.sampleRate, 64);

        juce::MidiBuffer midi;
        // runBlockIn chooses the float or double path from useDouble at run time.
        runBlockIn (useDouble, g.graph, 1, 64, 0, midi);

        // The node without input latency sees the host's own play head.
        EXPECT_EQ (latent->lastPlayHead, &host);
        ASSERT_TRUE (latent->lastPosition.has_value());
        EXPECT_EQ (*latent->lastPosition, host.currentPosition);

        ASSERT_TRUE (capture->lastPosition.has_value());
        // capture has 256 or 400 samples of input latency, so it sees a different play head
        // reporting the shifted position.
        EXPECT_NE (capture->lastPlayHead, &host);
        const auto& seen = *capture->lastPosition;
        EXPECT_EQ (*seen.getTimeInSamples(), c.expectedSamples);
        EXPECT_NEAR (*seen.getTimeInSeconds(), c.expectedSeconds, 1e-9);
        EXPECT_NEAR (*seen.getPpqPosition(), c.expectedPpq, 1e-6);
        EXPECT_EQ (*seen.getBpm(), c.bpm);
        EXPECT_EQ (*seen.getPpqPositionOfLastBarStart(), 1.0);
        EXPECT_EQ (*seen.getEditOriginTime(), 0.5);
        EXPECT_EQ (seen.getIsLooping(), c.looping);

        // After the block the node has its usual play head again.
        EXPECT_EQ (capture->getPlayHead(), &host);
        // Detaches the stack-allocated play head before the iteration ends.
        g.graph.setPlayHead (nullptr);
    }
}

//==============================================================================
// Blocks longer than the prepared size run as chunks: the audio comes back
// complete and the graph's MIDI arrives at its place in the whole block.
TEST (GraphRender, LongBlocksAreSplitWithAudioAndMidiKept)
{
    for (bool useDouble : { false, true })
    for (bool withMidiPath : { true, false })
    {
        SCOPED_TRACE (std::string (withMidiPath ? "MIDI path" : "no MIDI path") + (useDouble ? ", double" : ", float"));
        StdGraph g;
        // Latency 100 on both channels; the expectation is the input delayed by 100 over all 5000
        // samples.
        auto p = idOf (g.graph, add (g.graph, effect (2, 2, 1.0f, 100)));
        connect (g.graph, g.in, 0, p, 0);
        connect (g.graph, g.in, 1, p, 1);
        connect (g.graph, p, 0, g.out, 0);
        connect (g.graph, p, 1, g.out, 1);

        auto midiIn = addIO (g.graph, IO::midiInputNode);
        auto midiOut = addIO (g.graph, IO::midiOutputNode);
        Options t = effect (0, 0);
        t.acceptsMidi = t.producesMidi = true;
        // Each note through the path goes up 12, so routed notes are recognisable.
        t.transposeMidi = 12;
        auto transposer = idOf (g.graph, add (g.graph, t));

        if (withMidiPath)
        {
            connectMidi (g.graph, midiIn, transposer);
            connectMidi (g.graph, transposer, midiOut);
        }

        // 5000 samples exceed the 2048 prepared, so the block is processed in chunks. The events
        // at 3000 and 4999 lie beyond the first chunk.
        g.graph.prepareToPlay (44100.0, 2048);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 100);
        midi.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), 3000);
        midi.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 100), 4999);

        auto result = runBlockIn (useDouble, g.graph, 2, 5000, 0, midi);

        for (int ch = 0; ch < 2; ++ch)
            expectChannel (result, ch, 0, [ch] (juce::int64 i) { return delayedInput (ch, i, 100); });

        // Notes come back at their original positions in the whole block, transposed by 12.
        // Without a MIDI path nothing reaches the MIDI output, and the buffer comes back empty.
        const auto expected = withMidiPath ? std::vector<std::pair<int, int>> { { 100, 52 }, { 3000, 62 }, { 4999, 67 } }
                                           : std::vector<std::pair<int, int>> {};
        EXPECT_EQ (notesOf (midi), expected);
    }
}

TEST (GraphRender, MidiInputReachesMidiOutputMerged)
{
    StdGraph g;
    auto midiIn = addIO (g.graph, IO::midiInputNode);
    auto midiOut = addIO (g.graph, IO::midiOutputNode);
    Options t = effect (0, 0);
    t.acceptsMidi = t.producesMidi = true;
    t.transposeMidi = 1;
    auto a = idOf (g.graph, add (g.graph, t));
    t.transposeMidi = 2;
    // b also emits a note of its own at sample 7, which the expected list holds as note 60.
    t.emitNotesAt = { 7 };
    auto b = idOf (g.graph, add (g.graph, t));

    connectMidi (g.graph, midiIn, a);
    connectMidi (g.graph, midiIn, b);
    connectMidi (g.graph, a, midiOut);
    connectMidi (g.graph, b, midiOut);
    // The direct connection adds the untransposed note 60 at 3 to the merge.
    connectMidi (g.graph, midiIn, midiOut);
    g.graph.prepareToPlay (44100.0, 32);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    // Sample 40 lies past the 32-sample block and appears in no output.
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), 40);   // beyond the block

    runBlock<double> (g.graph, 2, 32, 0, midi);

    auto notes = notesOf (midi);
    // Sorted so the check does not depend on the order the three paths merge in.
    std::sort (notes.begin(), notes.end());
    EXPECT_EQ (notes, (std::vector<std::pair<int, int>> { { 3, 60 }, { 3, 61 }, { 3, 62 }, { 7, 60 } }));
}

// Inputs without a connection read silence and no MIDI, even when the buffers
// they are given held another node's signal earlier in the block.
TEST (GraphRender, UnconnectedInputsReadSilence)
{
    StdGraph g;
    auto midiIn = addIO (g.graph, IO::midiInputNode);
    auto midiOut = addIO (g.graph, IO::midiOutputNode);
    // busy triples and transposes by 5, so its buffers hold non-zero audio and MIDI during the
    // block.
    Options t = effect (2, 2, 3.0f);
    t.acceptsMidi = t.producesMidi = true;
    t.transposeMidi = 5;
    auto busy = idOf (g.graph, add (g.graph, t));

    connect (g.graph, g.in, 0, busy, 0);
    connect (g.graph, g.in, 1, busy, 1);
    connect (g.graph, busy, 0, g.out, 0);
    connectMidi (g.graph, midiIn, busy);
    connectMidi (g.graph, busy, midiOut);

    // Added last: runs after the buffers above are free again.
    Options lone = effect (2, 2);
    lone.offset = 0.125f;
    lone.acceptsMidi = true;
    auto* loneProcessor = add (g.graph, lone);
    // Only lone's output 1 is connected, with no audio or MIDI input. Its output is therefore its
    // offset 0.125 alone.
    connect (g.graph, idOf (g.graph, loneProcessor), 1, g.out, 1);
    g.graph.prepareToPlay (44100.0, 32);

    for (int block = 0; block < 2; ++block)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 4);
        auto result = runBlock<float> (g.graph, 2, 32, block * 32, midi);

        expectChannel (result, 0, block * 32, [] (juce::int64 i) { return 3.0 * inputSample (0, i); });
        // Constant, so the start argument does not matter.
        expectChannel (result, 1, 0, [] (juce::int64) { return 0.125; });
        // The one note comes through busy transposed by 5, and nothing else reaches the MIDI
        // output.
        EXPECT_EQ (notesOf (midi), (std::vector<std::pair<int, int>> { { 4, 65 } }));
    }

    // lone accepts MIDI but has no MIDI connection, so across both blocks it must receive no
    // notes.
    EXPECT_TRUE (loneProcessor->receivedNotes.empty());
}

//==============================================================================
TEST (GraphRender, SuspendedAndBypassedNodes)
{
    // In parameterOffFlagIgnored the processor has a bypass parameter left untouched, and nothing
    // else is set.
    enum Mode { normal, suspended, bypassFlag, bypassParameter, parameterOffFlagIgnored };
    // factor is output over input: 2 when processing, 1 when bypassed, 0 when suspended.
    // expectBypassCall tells whether the processor counted bypassed blocks.
    struct Case { const char* name; Mode mode; double factor; bool expectBypassCall; };
    const std::vector<Case> cases {
        { "normal", normal, 2.0, false },
        { "suspended: silence", suspended, 0.0, false },
        { "bypass flag", bypassFlag, 1.0, true },
        { "bypass parameter on", bypassParameter, 1.0, true },
        { "bypass parameter off", parameterOffFlagIgnored, 2.0, false },
    };

    for (bool useDouble : { false, true })
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + (useDouble ? ", double" : ", float"));
        StdGraph g;
        Options o = effect (1, 1, 2.0f);
        o.withBypassParameter = c.mode == bypassParameter || c.mode == parameterOffFlagIgnored;
        auto* processor = add (g.graph, o);
        auto id = idOf (g.graph, processor);
        connect (g.graph, g.in, 0, id, 0);
        connect (g.graph, id, 0, g.out, 0);
        g.graph.prepareToPlay (44100.0, 32);

        auto node = g.graph.getNodeForId (id);

        switch (c.mode)
        {
            case suspended:               processor->suspendProcessing (true); break;
            case bypassFlag:              node->setBypassed (true); break;
            // Bypass through the processor's own parameter instead of the node flag. The case
            // expects the same unscaled signal and bypass call.
            case bypassParameter:         processor->bypassParameter->setValueNotifyingHost (1.0f); break;
            case parameterOffFlagIgnored: break;
            case normal:                  break;
        }

        juce::MidiBuffer midi;
        auto result = runBlockIn (useDouble, g.graph, 1, 32, 0, midi);
        expectChannel (result, 0, 0, [&] (juce::int64 i) { return c.factor * inputSample (0, i); });
        EXPECT_EQ (processor->bypassedBlocks > 0, c.expectBypassCall);
    }
}

// Precision: a float-only processor inside the double sequence and a
// double-precision processor inside the float sequence both process correctly.
TEST (GraphRender, MixedPrecisionProcessors)
{
    for (bool floatOnly : { true, false })
    {
        SCOPED_TRACE (floatOnly ? "float-only processor, double block" : "double processor, float block");
        StdGraph g;
        Options o = effect (2, 2, 2.0f, 3);
        // A float-only processor inside a double sequence, or a double-capable one inside a float
        // block.
        o.supportsDouble = ! floatOnly;
        auto* processor = add (g.graph, o);
        auto id = idOf (g.graph, processor);
        connect (g.graph, g.in, 0, id, 0);
        connect (g.graph, id, 1, g.out, 1);
        connect (g.graph, id, 0, g.out, 0);

        // Precision is set before prepare; the processor ends up in double only when it supports
        // it.
        g.graph.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
        g.graph.prepareToPlay (44100.0, 64);
        EXPECT_EQ (processor->isUsingDoublePrecision(), ! floatOnly);

        for (juce::int64 start = 0; start < 128; start += 64)
        {
            juce::MidiBuffer midi;

            // The float-only case runs double blocks and the other runs float blocks, so each case
            // crosses precisions.
            if (floatOnly)
            {
                auto result = runBlock<double> (g.graph, 2, 64, start, midi);
                expectChannel (result, 0, start, [] (juce::int64 i) { return 2.0 * delayedInput (0, i, 3); });
            }
            else
            {
                auto result = runBlock<float> (g.graph, 2, 64, start, midi);
                expectChannel (result, 0, start, [] (juce::int64 i) { return 2.0 * delayedInput (0, i, 3); });
            }
        }

        // The counters confirm which processBlock overload actually ran.
        EXPECT_EQ (processor->floatBlocks > 0, floatOnly);
        EXPECT_EQ (processor->doubleBlocks > 0, ! floatOnly);
    }
}

TEST (GraphRender, AddingANodeToAPreparedGraphPreparesOnlyThatNode)
{
    StdGraph g;
    auto* first = add (g.graph, effect (1, 1));
    connect (g.graph, g.in, 0, idOf (g.graph, first), 0);
    g.graph.prepareToPlay (44100.0, 64);
    // prepareToPlay prepared first exactly once.
    ASSERT_EQ (first->prepareCount, 1);

    auto* second = add (g.graph, effect (1, 1, 4.0f));
    connect (g.graph, idOf (g.graph, first), 0, idOf (g.graph, second), 0);
    connect (g.graph, idOf (g.graph, second), 0, g.out, 0);
    // The new node is prepared asynchronously. pumpUntil runs pending messages until second
    // reports a prepare, within the bound passed to it.
    testing_support::pumpUntil ([&] { return second->prepareCount > 0; }, 20000);

    // first is not prepared a second time by the rebuild.
    EXPECT_EQ (first->prepareCount, 1);
    EXPECT_EQ (second->prepareCount, 1);
    EXPECT_EQ (second->getSampleRate(), 44100.0);

    juce::MidiBuffer midi;
    auto result = runBlock<float> (g.graph, 1, 64, 0, midi);
    // first passes the input through and second multiplies by 4.
    expectChannel (result, 0, 0, [] (juce::int64 i) { return 4.0 * inputSample (0, i); });
}

// A sequence prepared for 0 samples, or an oversampling factor below 1, never
// loops forever: the block comes out silent.
TEST (GraphRender, DegenerateSettingsGiveSilence)
{
    StdGraph g;
    connect (g.graph, g.in, 0, g.out, 0);
    auto p = idOf (g.graph, add (g.graph, effect (1, 1, 1.0f, 10)));
    connect (g.graph, g.in, 1, p, 0);
    connect (g.graph, p, 0, g.out, 1);

    g.graph.oversamplingFactor = 0;
    // Oversampling factor 0 and block size 0 together; the latency is still taken from p's 10
    // samples.
    g.graph.prepareToPlay (44100.0, 0);
    EXPECT_EQ (g.graph.getLatencySamples(), 10);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1);
    // A 256-sample block into a sequence prepared for 0 samples: every sample is silent and the
    // MIDI buffer comes back empty.
    auto result = runBlock<float> (g.graph, 2, 256, 0, midi);
    EXPECT_EQ (result.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (midi.isEmpty());

    // Nothing connected to the output: silence on every channel.
    StdGraph unconnected;
    unconnected.graph.prepareToPlay (44100.0, 64);
    // midi was emptied above, so this block starts without events.
    auto silent = runBlock<double> (unconnected.graph, 2, 64, 0, midi);
    EXPECT_EQ (silent.getMagnitude (0, 64), 0.0);
}

TEST (GraphRender, DelayLineCarriesItsRingAcrossBlocks)
{
    // Delay of 3: the first three outputs are the ring's initial zeros, followed by the input
    // shifted by three.
    GraphRenderSequence<float>::DelayLine line (3);
    std::vector<float> first { 1, 2, 3, 4, 5 };
    line.process (first.data(), 5);
    EXPECT_EQ (first, (std::vector<float> { 0, 0, 0, 1, 2 }));

    std::vector<float> second { 6, 7, 8, 9 };
    line.process (second.data(), 4);
    // The ring kept 3, 4, 5 from the previous call, so the second block starts with them.
    EXPECT_EQ (second, (std::vector<float> { 3, 4, 5, 6 }));
}

//==============================================================================
// A channel that is only an output (an instrument's, or the second output of a
// mono-in/stereo-out effect) has no unprocessed signal: at a send amount below 1
// its dry part is silence, never what its buffer held before (the generator's
// previous block, or an unrelated host input channel).
TEST (GraphRender, OutputOnlyChannelsHaveASilentDryPath)
{
    struct Case { const char* name; int latency; };
    const std::vector<Case> cases { { "no latency", 0 }, { "latency 7", 7 } };

    for (bool useDouble : { false, true })
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + (useDouble ? ", double" : ", float"));
        StdGraph g;

        // A generator alone on output channel 0.
        auto gen = idOf (g.graph, add (g.graph, generator (0.25f, c.latency)));
        // At send 0.5 the generator's wet half is 0.5 * 0.25 once its latency has passed. It has
        // no input, so its dry half is silence.
        g.graph.getNodeForId (gen)->properties.set ("sendAmount", 0.5);
        connect (g.graph, gen, 0, g.out, 0);

        // A mono-in/stereo-out effect on host input 0; its second output goes out on channel 1,
        // while host input 1 (unconnected) is nobody's signal.
        Options o = effect (1, 2, 2.0f, c.latency);
        // Gain 2 and offset 0.125. Output 1 has no matching input channel, so its dry half must be
        // silence, not host input 1.
        o.offset = 0.125f;
        auto fx = idOf (g.graph, add (g.graph, o));
        g.graph.getNodeForId (fx)->properties.set ("sendAmount", 0.5);
        connect (g.graph, g.in, 0, fx, 0);
        connect (g.graph, fx, 0, g.out, 0);
        connect (g.graph, fx, 1, g.out, 1);
        g.graph.prepareToPlay (44100.0, 32);

        for (juce::int64 start = 0; start < 128; start += 32)
        {
            juce::MidiBuffer midi;
            auto result = runBlockIn (useDouble, g.graph, 2, 32, start, midi);
            // on marks samples from the latency onward, when the offsets appear.
            const auto on = [&] (juce::int64 i) { return i >= c.latency ? 1.0 : 0.0; };

            expectChannel (result, 0, start, [&] (juce::int64 i)
            {
                const double generated = 0.5 * 0.25 * on (i);
                const double processed = 2.0 * delayedInput (0, i, c.latency) + 0.125 * on (i);
                // Channel 0 sums the generator's wet half and fx's mix of 0.5 * processed plus 0.5
                // * the delayed input.
                return generated + 0.5 * processed + 0.5 * delayedInput (0, i, c.latency);
            });
            // Channel 1 is only fx's wet half of its offset: 0.5 * 0.125 = 0.0625.
            expectChannel (result, 1, start, [&] (juce::int64 i) { return 0.5 * 0.125 * on (i); });
        }
    }
}

// Audio output nodes with different input latencies are lined up to the largest
// of them, the latency the graph reports, before they sum into the host output.
TEST (GraphRender, AudioOutputNodesAreAlignedToTheReportedLatency)
{
    struct Case { int latencyA, latencyB; bool sameChannel; };
    const std::vector<Case> cases {
        { 64, 0, false }, { 0, 64, false }, { 10, 64, true }, { 64, 0, true }, { 0, 0, true },
    };

    // The output nodes' own latency (the oversampling filters' share, which the
    // processor declares on them) counts in the report but not in the signal.
    for (int ownLatency : { 0, 5 })
    for (bool useDouble : { false, true })
    for (auto& c : cases)
    {
        SCOPED_TRACE ("latencies " + std::to_string (c.latencyA) + "/" + std::to_string (c.latencyB)
                      + (c.sameChannel ? ", one channel" : ", two channels") + (useDouble ? ", double" : ", float")
                      + ", output nodes' own latency " + std::to_string (ownLatency));
        Graph graph;
        auto in = addIO (graph, IO::audioInputNode);
        auto outA = addIO (graph, IO::audioOutputNode);
        auto outB = addIO (graph, IO::audioOutputNode);
        auto a = idOf (graph, add (graph, effect (1, 1, 1.0f, c.latencyA)));
        auto b = idOf (graph, add (graph, effect (1, 1, 2.0f, c.latencyB)));

        connect (graph, in, 0, a, 0);
        connect (graph, a, 0, outA, 0);
        connect (graph, in, 0, b, 0);
        // With sameChannel, b reaches outB's channel 0, where the two output nodes sum.
        connect (graph, b, 0, outB, c.sameChannel ? 0 : 1);

        for (auto id : { outA, outB })
            graph.getNodeForId (id)->getProcessor()->setLatencySamples (ownLatency);

        graph.prepareToPlay (44100.0, 48);

        // Example: 10 and 64 give 64. With ownLatency 5 the graph reports 69, yet the audio is
        // delayed by 64 only.
        const int reported = juce::jmax (c.latencyA, c.latencyB);
        EXPECT_EQ (graph.getLatencySamples(), reported + ownLatency);
        EXPECT_EQ ((int) graph.getNodeForId (outA)->properties["inputLatency"], reported);
        EXPECT_EQ ((int) graph.getNodeForId (outB)->properties["inputLatency"], reported);

        for (juce::int64 start = 0; start < 192; start += 48)
        {
            juce::MidiBuffer midi;
            auto result = runBlockIn (useDouble, graph, 2, 48, start, midi);
            const auto x = [&] (juce::int64 i) { return delayedInput (0, i, reported); };

            if (c.sameChannel)
            {
                // a gives x and b gives 2x, both aligned to the larger latency: 3x on channel 0,
                // and channel 1 stays empty.
                expectChannel (result, 0, start, [&] (juce::int64 i) { return 3.0 * x (i); });
                expectChannel (result, 1, start, [] (juce::int64) { return 0.0; });
            }
            else
            {
                expectChannel (result, 0, start, x);
                expectChannel (result, 1, start, [&] (juce::int64 i) { return 2.0 * x (i); });
            }
        }
    }
}

// Two sources into one input that are both read again by a later node: the
// input is mixed in a fresh buffer (gain and delay applied on copies), and the
// later node still gets both sources untouched. The same for MIDI.
TEST (GraphRender, TwoSourcesBothStillNeededLater)
{
    for (bool useDouble : { false, true })
    {
        SCOPED_TRACE (useDouble ? "double" : "float");
        StdGraph g;
        auto a = idOf (g.graph, add (g.graph, generator (0.1f)));
        auto b = idOf (g.graph, add (g.graph, generator (0.02f, 10)));
        auto mix = idOf (g.graph, add (g.graph, effect (1, 1)));
        auto later = idOf (g.graph, add (g.graph, effect (1, 1)));

        connect (g.graph, a, 0, mix, 0, 0.5f);
        connect (g.graph, b, 0, mix, 0, 2.0f);
        connect (g.graph, a, 0, later, 0);
        // a and b feed mix with gains and later without. The gains and b's alignment delay must
        // not change what later reads.
        connect (g.graph, b, 0, later, 0);
        connect (g.graph, mix, 0, g.out, 0);
        connect (g.graph, later, 0, g.out, 1);

        auto midiIn = addIO (g.graph, IO::midiInputNode);
        auto midiOut = addIO (g.graph, IO::midiOutputNode);
        Options t = effect (0, 0);
        t.acceptsMidi = t.producesMidi = true;
        t.transposeMidi = 1;
        auto up1 = idOf (g.graph, add (g.graph, t));
        t.transposeMidi = 2;
        auto up2 = idOf (g.graph, add (g.graph, t));
        t.transposeMidi = 0;
        auto merge = idOf (g.graph, add (g.graph, t));
        t.transposeMidi = 10;
        // up1 and up2 both fan out to merge and up10. merge passes 61 and 62 on, and up10 turns
        // them into 71 and 72.
        auto up10 = idOf (g.graph, add (g.graph, t));

        connectMidi (g.graph, midiIn, up1);
        connectMidi (g.graph, midiIn, up2);
        connectMidi (g.graph, up1, merge);
        connectMidi (g.graph, up2, merge);
        connectMidi (g.graph, up1, up10);
        connectMidi (g.graph, up2, up10);
        connectMidi (g.graph, merge, midiOut);
        connectMidi (g.graph, up10, midiOut);
        g.graph.prepareToPlay (44100.0, 32);

        for (juce::int64 start = 0; start < 64; start += 32)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
            auto result = runBlockIn (useDouble, g.graph, 2, 32, start, midi);

            // 0.5 * 0.1 + 2.0 * 0.02 = 0.09, zero during b's first 10 samples.
            expectChannel (result, 0, start, [] (juce::int64 i) { return i < 10 ? 0.0 : 0.5 * 0.1 + 2.0 * 0.02; });
            // later sums a and b unscaled: 0.1 + 0.02 = 0.12.
            expectChannel (result, 1, start, [] (juce::int64 i) { return i < 10 ? 0.0 : 0.1 + 0.02; });

            auto notes = notesOf (midi);
            std::sort (notes.begin(), notes.end());
            EXPECT_EQ (notes, (std::vector<std::pair<int, int>> { { 5, 61 }, { 5, 62 }, { 5, 71 }, { 5, 72 } }));
        }
    }
}

TEST (GraphRender, ResetReachesEveryNodeOnce)
{
    StdGraph g;
    // Unconnected nodes of different shapes, so reset has to reach nodes that are not wired.
    std::vector<TestProcessor*> processors { add (g.graph, effect (1, 1)), add (g.graph, generator (0.5f)), add (g.graph, effect (2, 0)) };
    g.graph.prepareToPlay (44100.0, 32);

    g.graph.reset();

    // One graph reset gives exactly one reset per processor, none twice.
    for (auto* p : processors)
        EXPECT_EQ (p->resetCount, 1);
}

// Output nodes write the graph's output in place in the caller's buffer only
// when no audio input node runs after them; an input node that runs later still
// reads the caller's input, not what an output node wrote there.
TEST (GraphRender, InputNodesAfterAnOutputNodeStillReadTheInput)
{
    for (bool lateInputNode : { false, true })
    for (bool useDouble : { false, true })
    {
        SCOPED_TRACE (std::string (lateInputNode ? "an input node runs after the output node" : "inputs first")
                      + (useDouble ? ", double" : ", float"));
        StdGraph g;
        // swap crosses the channels and triples them: output 0 is 3 * input 1 and output 1 is 3 *
        // input 0.
        auto swap = idOf (g.graph, add (g.graph, effect (2, 2, 3.0f)));
        connect (g.graph, g.in, 0, swap, 1);
        connect (g.graph, g.in, 1, swap, 0);
        connect (g.graph, swap, 0, g.out, 0);
        connect (g.graph, swap, 1, g.out, 1);

        if (lateInputNode)
        {
            // Added last and feeding a second output node that is added before it.
            auto out2 = addIO (g.graph, IO::audioOutputNode);
            auto sink = idOf (g.graph, add (g.graph, effect (2, 2, 0.5f)));
            auto in2 = addIO (g.graph, IO::audioInputNode);
            connect (g.graph, sink, 0, out2, 0);
            connect (g.graph, in2, 0, sink, 0);
        }

        g.graph.prepareToPlay (44100.0, 32);

        for (juce::int64 start = 0; start < 64; start += 32)
        {
            juce::MidiBuffer midi;
            auto result = runBlockIn (useDouble, g.graph, 2, 32, start, midi);
            // With the late input node, channel 0 also carries 0.5 * input 0. It must come from
            // the caller's input, not from output already written into that buffer.
            expectChannel (result, 0, start, [&] (juce::int64 i) { return 3.0 * inputSample (1, i) + (lateInputNode ? 0.5 * inputSample (0, i) : 0.0); });
            expectChannel (result, 1, start, [&] (juce::int64 i) { return 3.0 * inputSample (0, i); });
        }
    }
}
