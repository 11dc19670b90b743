// The node-box processors and the mid/side converter as nodes of a processing graph.

#include "InternalTestHelpers.h"

#include "graph/AudioProcessorGraph.h"
#include "internal/ABSwitch.h"
#include "internal/MidSideFilter.h"
#include "internal/MidiFilter.h"
#include "internal/Multiplier.h"
#include "internal/VolumeSlider.h"

using namespace internal_test;

namespace
{
using Graph = AudioProcessorGraph;
using IO = Graph::AudioGraphIOProcessor;

// A stereo graph with its four I/O nodes.
struct TestGraph
{
    // Adds the four graph I/O nodes first and keeps the IDs the graph assigns, so tests can wire
    // test nodes to the graph's inputs and outputs at once.
    TestGraph()
    {
        audioIn = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
        audioOut = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
        midiIn = graph.addNode (std::make_unique<IO> (IO::midiInputNode))->nodeID;
        midiOut = graph.addNode (std::make_unique<IO> (IO::midiOutputNode))->nodeID;
    }

    // Adds a default-constructed T and writes its assigned ID to the out-parameter. Returns the
    // processor the graph owns, valid while the node stays in the graph.
    template <typename T>
    T& add (Graph::NodeID& id)
    {
        auto node = graph.addNode (std::make_unique<T>());
        id = node->nodeID;
        return *dynamic_cast<T*> (node->getProcessor());
    }

    // An ASSERT failure here records a failure but returns only from this helper, so the calling
    // test carries on.
    void connect (Graph::NodeID from, int fromChannel, Graph::NodeID to, int toChannel)
    {
        ASSERT_TRUE (graph.addConnection ({ { from, fromChannel }, { to, toChannel } }));
    }

    // Sets the precision, then prepares at 44100 Hz with 64-sample blocks, matching stereoBlock's
    // length. The EXPECT confirms the graph took the requested precision.
    void prepare (bool doublePrecision = false)
    {
        graph.setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                      : juce::AudioProcessor::singlePrecision);
        graph.prepareToPlay (44100.0, 64);
        EXPECT_EQ (graph.isUsingDoublePrecision(), doublePrecision);
    }

    Graph graph;
    Graph::NodeID audioIn, audioOut, midiIn, midiOut;
};

template <typename Sample>
juce::AudioBuffer<Sample> stereoBlock (Sample left, Sample right)
{
    // 64 samples, the block size passed to prepareToPlay above.
    juce::AudioBuffer<Sample> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, left);
        buffer.setSample (1, i, right);
    }
    return buffer;
}
}

// Out_A spans switch channels 0–1 and Out_B spans 2–3, so channels 0 and 2 are each bus's left.
// Output left then carries A and output right carries B. The third case switches back to A.
TEST (InGraph, ABSwitchFeedsOnlyTheChosenOutput)
{
    TestGraph g;
    Graph::NodeID ab;
    auto& abSwitch = g.add<ABSwitch> (ab);
    g.connect (g.audioIn, 0, ab, 0);
    g.connect (g.audioIn, 1, ab, 1);
    g.connect (ab, 0, g.audioOut, 0);  // Out_A left
    g.connect (ab, 2, g.audioOut, 1);  // Out_B left
    g.prepare();

    struct Case { bool onB; float outA, outB; };
    for (auto c : { Case { false, 0.5f, 0.0f }, Case { true, 0.0f, 0.5f }, Case { false, 0.5f, 0.0f } })
    {
        abSwitch.abButton.setToggleState (c.onB, juce::sendNotificationSync);
        auto block = stereoBlock (0.5f, 0.25f);
        juce::MidiBuffer midi;
        g.graph.processBlock (block, midi);
        // Left input is 0.5, so the chosen output carries 0.5 and the other carries 0.
        EXPECT_FLOAT_EQ (block.getSample (0, 10), c.outA) << (c.onB ? "B" : "A");
        EXPECT_FLOAT_EQ (block.getSample (1, 10), c.outB) << (c.onB ? "B" : "A");
    }
}

// Two converters in series, the second decoding. Input (0.75, −0.25) encodes to (0.5, 1.0).
// Decoding gives ((0.5+1.0)/2, (0.5−1.0)/2) = (0.75, −0.25).
TEST (InGraph, EncodeAndDecodeNodesGiveTheInputBack)
{
    TestGraph g;
    Graph::NodeID enc, dec;
    g.add<MidSideFilter> (enc);
    // A value of exactly 1.0 selects decoding, as OnlyExactlyOneSelectsDecoding in the mid/side
    // tests shows.
    g.add<MidSideFilter> (dec).setParameter (0, 1.0f);
    for (int ch : { 0, 1 })
    {
        g.connect (g.audioIn, ch, enc, ch);
        g.connect (enc, ch, dec, ch);
        g.connect (dec, ch, g.audioOut, ch);
    }
    g.prepare();

    auto block = stereoBlock (0.75f, -0.25f);
    juce::MidiBuffer midi;
    g.graph.processBlock (block, midi);
    EXPECT_FLOAT_EQ (block.getSample (0, 5), 0.75f);
    EXPECT_FLOAT_EQ (block.getSample (1, 5), -0.25f);
}

template <typename Sample>
class InGraphPrecision : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, double>;
// Runs each typed test once with float and once with double.
TYPED_TEST_SUITE (InGraphPrecision, SampleTypes);

// Left goes through the volume knob. Right is left times right through the multiplier. MIDI goes
// through the channel filter. The whole graph runs in the precision under test.
TYPED_TEST (InGraphPrecision, KnobMultiplierAndMidiFilterNodes)
{
    TestGraph g;
    Graph::NodeID knobId, mulId, filterId;
    auto& knob = g.add<VolumeSlider> (knobId);
    g.add<Multiplier> (mulId);
    auto& filter = g.add<MidiFilter> (filterId);

    // Left: through the knob. Right: left times right through the multiplier.
    g.connect (g.audioIn, 0, knobId, 0);
    g.connect (knobId, 0, g.audioOut, 0);
    g.connect (g.audioIn, 0, mulId, 0);
    g.connect (g.audioIn, 1, mulId, 1);
    g.connect (mulId, 0, g.audioOut, 1);
    g.connect (g.midiIn, Graph::midiChannelIndex, filterId, Graph::midiChannelIndex);
    g.connect (filterId, Graph::midiChannelIndex, g.midiOut, Graph::midiChannelIndex);
    // Double precision only when TypeParam is double, so the graph's mode matches the buffer type
    // processed below.
    g.prepare (std::is_same_v<TypeParam, double>);

    // The expected gain 0.501187233627 equals 10^(−6/20), so left 0.5 becomes about 0.2506.
    knob.knob.setValue (-6.0, juce::sendNotificationSync);
    // With id 3 selected, the channel-3 note is kept and the channel-4 note is dropped, as the
    // MIDI checks below require.
    filter.channelChooser.setSelectedId (3, juce::sendNotificationSync);

    auto block = stereoBlock<TypeParam> (0.5, -0.5);
    juce::MidiBuffer midi;
    // The kept event must leave the filter at its original sample position 2.
    midi.addEvent (juce::MidiMessage::noteOn (3, 60, 0.5f), 2);
    midi.addEvent (juce::MidiMessage::noteOn (4, 61, 0.5f), 3);
    g.graph.processBlock (block, midi);

    // The 1e-6 tolerance absorbs float rounding of the gain.
    EXPECT_NEAR ((double) block.getSample (0, 7), 0.5 * 0.501187233627, 1.0e-6);
    // 0.5 × −0.5 = −0.25 is exact in both precisions, so the tolerance is tight.
    EXPECT_NEAR ((double) block.getSample (1, 7), -0.25, 1.0e-9);
    ASSERT_EQ (midi.getNumEvents(), 1);
    const auto event = *midi.begin();
    EXPECT_EQ (event.getMessage().getChannel(), 3);
    EXPECT_EQ (event.samplePosition, 2);
}
