/*
 * Tests the IO nodes that stand in for a Graph's own audio and MIDI ports. It checks which buses
 * each node type copies from its parent graph, the plug-in description each reports, the change
 * notice sent by setParentGraph, and how audio flows through a prepared graph. The effect-style
 * layout has a 7.1 input, a stereo sidechain and a 7.1 output; the instrument-style layout has
 * sixteen stereo outputs and no inputs. shapeOf reduces a processor to channel counts per bus, so
 * expected layouts compare as plain int vectors. MyAudioPlayHead's position round trip and the
 * vendor-name lookup are also covered.
 */
#include "GraphTestProcessors.h"
#include "support/TestSupport.h"

#include "graph/GraphRenderSequence.h"

using namespace graph_testing;

namespace
{
// sidechainOn only sets whether the sidechain bus starts enabled. The cases below expect the same
// input-node shape {8, 2} either way.
Graph::BusesProperties effectBuses (bool sidechainOn = true)
{
    return Graph::BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::create7point1(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), sidechainOn)
        .withOutput ("Output", juce::AudioChannelSet::create7point1(), true);
}

// withOutput returns a new BusesProperties rather than changing this one, so each of the sixteen
// stereo outputs is added by reassigning buses.
Graph::BusesProperties instrumentBuses()
{
    Graph::BusesProperties buses;

    for (int i = 1; i <= 16; ++i)
        buses = buses.withOutput ("OutputBus" + juce::String (i), juce::AudioChannelSet::stereo(), true);

    return buses;
}

// Lets a whole bus layout be checked in one EXPECT_EQ per side instead of a loop over buses.
struct BusShape
{
    std::vector<int> inputBuses, outputBuses;   // channels of every bus (0 = switched off)
};

// Counts are recorded in bus index order. A side with no buses gives an empty vector, which
// differs from {0}, a single bus with zero channels.
BusShape shapeOf (juce::AudioProcessor& p)
{
    BusShape shape;

    for (int i = 0; i < p.getBusCount (true); ++i)
        shape.inputBuses.push_back (p.getChannelCountOfBus (true, i));

    for (int i = 0; i < p.getBusCount (false); ++i)
        shape.outputBuses.push_back (p.getChannelCountOfBus (false, i));

    return shape;
}

// The id must name a node in graph, since the node pointer is dereferenced. The result is null
// when that node's processor is not an IO.
IO* ioNode (Graph& graph, Graph::NodeID id)
{
    return dynamic_cast<IO*> (graph.getNodeForId (id)->getProcessor());
}

// Only audioProcessorChanged matters here. onlyNonParameterState describes the most recent call
// alone, so it is meaningful only together with calls.
struct ListenerCounter : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // The flag is true only when the non-parameter-state bit is the sole one of the four checked
    // bits that is set.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        ++calls;
        onlyNonParameterState = d.nonParameterStateChanged && ! d.latencyChanged && ! d.parameterInfoChanged && ! d.programChanged;
    }

    int calls = 0;
    bool onlyNonParameterState = false;
};
} // namespace

// Buses mirrored from the parent graph, for both builds' default bus sets.
TEST (GraphIO, NodesMirrorTheGraphBuses)
{
    struct Case
    {
        const char* name;
        Graph::BusesProperties buses;
        IO::IODeviceType type;
        BusShape expected;
    };

    // An input node turns the graph's inputs into its outputs: 7.1 gives 8 and the sidechain gives
    // 2. It keeps one zero-channel input bus. An output node does the reverse. With no graph
    // inputs (instrument), the input node still exposes one stereo output. MIDI nodes have one
    // zero-channel bus on each side.
    const std::vector<Case> cases {
        { "effect: audio input",      effectBuses(),      IO::audioInputNode,  { { 0 }, { 8, 2 } } },
        { "effect: audio output",     effectBuses(),      IO::audioOutputNode, { { 8 }, { 0 } } },
        { "effect: sidechain off",    effectBuses (false), IO::audioInputNode, { { 0 }, { 8, 2 } } },
        { "instrument: audio output", instrumentBuses(),  IO::audioOutputNode, { std::vector<int> (16, 2), { 0 } } },
        { "instrument: audio input",  instrumentBuses(),  IO::audioInputNode,  { { 0 }, { 2 } } },
        { "effect: MIDI input",       effectBuses(),      IO::midiInputNode,   { { 0 }, { 0 } } },
        { "instrument: MIDI output",  instrumentBuses(),  IO::midiOutputNode,  { { 0 }, { 0 } } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Graph graph (c.buses);
        // addIO returns the new node's id; ioNode then fetches its processor as an IO.
        auto* io = ioNode (graph, addIO (graph, c.type));

        const auto shape = shapeOf (*io);
        EXPECT_EQ (shape.inputBuses, c.expected.inputBuses);
        EXPECT_EQ (shape.outputBuses, c.expected.outputBuses);
        // Adding the node to the graph is enough to set its parent graph.
        EXPECT_EQ (io->getParentGraph(), &graph);

        // Mirroring again (as a preparation does) gives the same shape.
        io->setParentGraph (&graph);
        EXPECT_EQ (shapeOf (*io).outputBuses, c.expected.outputBuses);
    }
}

TEST (GraphIO, DescriptionsAndNames)
{
    // The ids are the 31-based hash of the name over its code points, as stored in saved graphs.
    struct Case { IO::IODeviceType type; const char* name; bool acceptsMidi, producesMidi; int uid; };
    // uniqueId and deprecatedUid are expected to hold the same value. Only the MIDI nodes report
    // MIDI, each in one direction only.
    const std::vector<Case> cases {
        { IO::audioInputNode,  "Audio Input",  false, false, 610272960 },
        { IO::audioOutputNode, "Audio Output", false, false, 1916946635 },
        { IO::midiInputNode,   "MIDI Input",   false, true,  -1444611605 },
        { IO::midiOutputNode,  "MIDI Output",  true,  false, -1654932736 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IO io (c.type);
        const auto d = io.getPluginDescription();

        EXPECT_EQ (d.name, c.name);
        EXPECT_EQ (d.category, "I/O devices");
        EXPECT_EQ (d.pluginFormatName, "Internal");
        EXPECT_EQ (d.manufacturerName, "JUCE");
        EXPECT_EQ (d.version, "1.0");
        EXPECT_FALSE (d.isInstrument);
        EXPECT_EQ (d.uniqueId, c.uid);
        EXPECT_EQ (d.deprecatedUid, c.uid);
        // A node created outside a graph has no buses to mirror, so its description reports zero
        // channels.
        EXPECT_EQ (d.numInputChannels, 0);
        EXPECT_EQ (d.numOutputChannels, 0);
        EXPECT_EQ (io.acceptsMidi(), c.acceptsMidi);
        EXPECT_EQ (io.producesMidi(), c.producesMidi);
        // getVendorName falls back to the default vendor for processors that do not supply their
        // own.
        EXPECT_EQ (getVendorName (io), "VOLQ");
    }

    // A type value outside the four named ones gives an empty name.
    EXPECT_EQ (IO ((IO::IODeviceType) 7).getName(), juce::String());

    // An audio output node in a graph with 10 input channels reports 10 inputs.
    Graph graph (Graph::BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::discreteChannels (10), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true));
    auto* out = ioNode (graph, addIO (graph, IO::audioOutputNode));
    EXPECT_EQ (out->getPluginDescription().numInputChannels, 10);
}

TEST (GraphIO, SetParentGraphTellsListenersAndSkipsAMissingBus)
{
    Graph graph (effectBuses());
    IO* io = nullptr;

    {
        // The returned node reference is dropped at the end of the block. The graph still owns the
        // node, so io stays valid afterwards.
        auto node = graph.addNode (std::make_unique<IO> (IO::audioInputNode));
        io = dynamic_cast<IO*> (node->getProcessor());
    }

    ListenerCounter listener;
    io->addListener (&listener);
    // One explicit setParentGraph produces exactly one change callback. Its details flag only
    // non-parameter state, not latency, parameter info or programs.
    io->setParentGraph (&graph);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_TRUE (listener.onlyNonParameterState);

    // The bus-configuration window may remove the input bus that gets switched off.
    ASSERT_TRUE (io->removeBus (true));
    ASSERT_EQ (io->getBusCount (true), 0);
    // With the input bus gone, mirroring still rebuilds the outputs as {8, 2} rather than failing
    // on the absent bus.
    io->setParentGraph (&graph);
    EXPECT_EQ (shapeOf (*io).outputBuses, (std::vector<int> { 8, 2 }));
    io->removeListener (&listener);

    // A process call without a graph leaves the block as it is.
    IO orphan (IO::audioOutputNode);
    // One channel of four samples. The 0.5 at sample 1 marks whether processBlock writes anything
    // when the node has no parent graph.
    juce::AudioBuffer<float> buffer (1, 4);
    buffer.clear();
    buffer.setSample (0, 1, 0.5f);
    juce::MidiBuffer midi;
    orphan.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 1), 0.5f);
}

// A host block with fewer channels than the input node: the node's extra channels
// carry silence, never what the working buffer held before.
TEST (GraphIO, InputNodeChannelsBeyondTheHostBlockAreSilent)
{
    // The graph has 10 channels each way, but runBlock below feeds it only 2 host channels. The
    // input node's channels 2 to 9 therefore have no host data.
    Graph graph (Graph::BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::discreteChannels (10), true)
                     .withOutput ("Output", juce::AudioChannelSet::discreteChannels (10), true));
    auto in = addIO (graph, IO::audioInputNode);
    auto out = addIO (graph, IO::audioOutputNode);

    // The generator writes a constant 0.7 into a sink that goes nowhere. This leaves a working
    // channel holding non-zero data that must not leak into the input node's extra channels.
    TestProcessor::Options generator;
    generator.ins = 0;
    generator.outs = 1;
    generator.offset = 0.7f;
    auto gen = idOf (graph, add (graph, generator));
    TestProcessor::Options sink;
    sink.ins = 1;
    sink.outs = 0;
    auto sinkId = idOf (graph, add (graph, sink));

    connect (graph, gen, 0, sinkId, 0);
    connect (graph, in, 0, out, 0);
    connect (graph, in, 1, out, 1);
    // Channel 5 of the input node lies beyond the 2-channel host block. If it carried anything but
    // silence, output channel 0 would no longer equal the host's channel 0.
    connect (graph, in, 5, out, 0);

    graph.prepareToPlay (44100.0, 64);

    // A second block runs too, so buffers that the first block has already used are checked as
    // well.
    for (int block = 0; block < 2; ++block)
    {
        juce::MidiBuffer midi;
        // Two host channels of 64 samples each, with the block's start sample at block * 64;
        // inputSample gives the expected host value at each absolute position.
        auto result = runBlock<float> (graph, 2, 64, block * 64, midi);

        for (int i = 0; i < 64; ++i)
        {
            ASSERT_FLOAT_EQ (result.getSample (0, i), (float) inputSample (0, block * 64 + i));
            ASSERT_FLOAT_EQ (result.getSample (1, i), (float) inputSample (1, block * 64 + i));
        }
    }
}

TEST (GraphIO, PlayHeadRoundTrip)
{
    juce::MyAudioPlayHead head;
    // A new play head reports 120 BPM, 4/4, position zero and not playing, looping or recording.
    auto fresh = head.getPosition();
    ASSERT_TRUE (fresh.hasValue());
    EXPECT_EQ (*fresh->getBpm(), 120.0);
    EXPECT_EQ (fresh->getTimeSignature()->numerator, 4);
    EXPECT_EQ (fresh->getTimeSignature()->denominator, 4);
    EXPECT_EQ (*fresh->getTimeInSamples(), 0);
    EXPECT_EQ (*fresh->getPpqPosition(), 0.0);
    EXPECT_FALSE (fresh->getIsPlaying());
    EXPECT_FALSE (fresh->getIsLooping());
    EXPECT_FALSE (fresh->getIsRecording());

    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = 97.5;
    info.timeSigNumerator = 7;
    info.timeSigDenominator = 8;
    info.timeInSamples = 123456;
    info.timeInSeconds = 2.8;
    info.editOriginTime = 1.25;
    info.ppqPosition = 3.5;
    info.ppqPositionOfLastBarStart = 3.0;
    info.frameRate = juce::AudioPlayHead::fps25;
    info.isPlaying = true;
    info.isRecording = true;
    info.isLooping = true;
    info.ppqLoopStart = 8.0;
    info.ppqLoopEnd = 16.0;

    // CurrentPositionInfo has no fields for bar count or host time, so those two are set on the
    // converted position afterwards.
    head.currentPosition = MyAudioPlayHead::fromCurrentPositionInfo (info);
    head.currentPosition.setBarCount (2);
    head.currentPosition.setHostTimeNs (987654321u);

    auto position = head.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position, head.currentPosition);
    EXPECT_EQ (position->getLoopPoints()->ppqStart, 8.0);
    EXPECT_EQ (position->getLoopPoints()->ppqEnd, 16.0);
    EXPECT_TRUE (position->getIsLooping());
    EXPECT_EQ (*position->getPpqPosition(), 3.5);
    EXPECT_EQ (*position->getBarCount(), 2);
    EXPECT_EQ (*position->getHostTimeNs(), 987654321u);
    EXPECT_EQ (*position->getFrameRate(), juce::AudioPlayHead::FrameRate (juce::AudioPlayHead::fps25));

    // The old-style record comes back exactly as it went in.
    juce::AudioPlayHead::CurrentPositionInfo back;
    // Converting back must return every field of info unchanged, including the loop points and
    // frame rate.
    EXPECT_TRUE (head.getCurrentPosition (back));
    EXPECT_EQ (back, info);
}

TEST (GraphIO, VendorNameDefaultsAndOverride)
{
    // A processor that also implements VendorNameProvider has its own name returned by
    // getVendorName. A plain processor gets defaultVendorName.
    struct Bridged : public TestProcessor, public VendorNameProvider
    {
        Bridged() : TestProcessor ({}) {}
        juce::String getVendorName() const override { return "Other Maker"; }
    };

    Bridged bridged;
    TestProcessor plain ({});
    EXPECT_EQ (getVendorName (plain), "VOLQ");
    EXPECT_EQ (getVendorName (bridged), "Other Maker");
    EXPECT_EQ (defaultVendorName(), "VOLQ");
}

// A bus change of the graph reaches its I/O nodes at the next preparation, even
// with unchanged settings.
TEST (GraphIO, BusChangeIsMirroredAtTheNextPreparation)
{
    Graph graph (effectBuses());
    auto in = addIO (graph, IO::audioInputNode);
    auto out = addIO (graph, IO::audioOutputNode);
    connect (graph, in, 1, out, 1);
    // The first preparation mirrors the 7.1 layout into both IO nodes.
    graph.prepareToPlay (44100.0, 32);

    ASSERT_TRUE (graph.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::stereo()));
    ASSERT_TRUE (graph.setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::stereo()));
    // The rate and block size are the same as before, yet this preparation must still copy the new
    // stereo main buses into the IO nodes.
    graph.prepareToPlay (44100.0, 32);

    // The input node's outputs are now the stereo main bus and the unchanged stereo sidechain.
    EXPECT_EQ (shapeOf (*ioNode (graph, in)).outputBuses, (std::vector<int> { 2, 2 }));
    EXPECT_EQ (shapeOf (*ioNode (graph, out)).inputBuses, (std::vector<int> { 2 }));
    EXPECT_TRUE (ioNode (graph, in)->mirrorsParentBuses());

    juce::MidiBuffer midi;
    // Channel 1 reaches the output through the in 1 to out 1 connection made before the bus
    // change. This shows the connection survived the new layout.
    auto result = runBlock<float> (graph, 4, 32, 0, midi);

    for (int i = 0; i < 32; ++i)
        ASSERT_FLOAT_EQ (result.getSample (1, i), (float) inputSample (1, i));
}
