// Heap use of the render path, counted by HeapCounter (every allocation,
// malloc included).

#include "GraphTestProcessors.h"
#include "HeapCounter.h"
#include "support/TestSupport.h"

using namespace graph_testing;

namespace
{
using Options = TestProcessor::Options;

Options effect (int channels, float gain, int latency = 0)
{
    Options o;
    o.ins = o.outs = channels;
    o.gain = gain;
    o.latency = latency;
    return o;
}

// Allocations made by the graph while it runs blocks of these sizes (the
// buffer is made beforehand).
template <typename T>
int allocationsForBlocks (Graph& graph, int channels, const std::vector<int>& blockSizes)
{
    juce::AudioBuffer<T> buffer (channels, 4096);
    juce::MidiBuffer midi;
    int total = 0;

    for (int size : blockSizes)
    {
        buffer.setSize (channels, size, false, false, true);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), size - 1);

        total += heap_counter::allocationsDuring ([&] { graph.processBlock (buffer, midi); });
        EXPECT_EQ (midi.getNumEvents(), 2) << "block of " << size;
    }

    return total;
}
} // namespace

// Once prepared, a block never touches the heap: not with changing block sizes,
// not when a long block is split, not for nodes of 32 channels or more, not for
// gains, delays, the wet/dry mix, the shifted play head, a precision change or
// MIDI passing through.
TEST (GraphAllocation, PreparedGraphRendersWithoutHeapUse)
{
    struct Case { const char* name; int channels; bool useDouble; bool floatOnlyNode; };
    const std::vector<Case> cases {
        { "stereo, float",                        2,  false, false },
        { "stereo, double, float-only node",      2,  true,  true },
        { "32 channels, float",                   32, false, false },
        { "32 channels, double",                  32, true,  false },
        { "40 channels, double, float-only node", 40, true,  true },
    };

    // Within the prepared size (128), then longer blocks that are split.
    const std::vector<int> blockSizes { 128, 17, 64, 1, 128, 100, 300, 129, 128, 1000, 5 };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        Graph graph (Graph::BusesProperties()
                         .withInput ("Input", juce::AudioChannelSet::discreteChannels (c.channels), true)
                         .withOutput ("Output", juce::AudioChannelSet::discreteChannels (c.channels), true));
        auto in = addIO (graph, IO::audioInputNode);
        auto out = addIO (graph, IO::audioOutputNode);
        connectMidi (graph, addIO (graph, IO::midiInputNode), addIO (graph, IO::midiOutputNode));

        MyAudioPlayHead head;
        head.currentPosition.setIsPlaying (true);
        head.currentPosition.setTimeInSamples (48000);
        head.currentPosition.setPpqPosition (2.0);
        graph.setPlayHead (&head);

        Options latentOptions = effect (c.channels, 2.0f, 16);
        latentOptions.supportsDouble = ! c.floatOnlyNode;
        auto latent = idOf (graph, add (graph, latentOptions));
        auto wide = idOf (graph, add (graph, effect (c.channels, 0.5f)));
        graph.getNodeForId (latent)->properties.set ("sendAmount", 0.25);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            connect (graph, in, ch, latent, ch);
            connect (graph, latent, ch, wide, ch, 0.75f);
            connect (graph, in, ch, out, ch);          // delayed to line up with the latent path
            connect (graph, wide, ch, out, ch);
        }

        graph.setProcessingPrecision (c.useDouble ? juce::AudioProcessor::doublePrecision
                                                  : juce::AudioProcessor::singlePrecision);
        graph.prepareToPlay (48000.0, 128);
        ASSERT_EQ (graph.getLatencySamples(), 16);

        const int allocations = c.useDouble ? allocationsForBlocks<double> (graph, c.channels, blockSizes)
                                            : allocationsForBlocks<float> (graph, c.channels, blockSizes);

        EXPECT_EQ (allocations, 0);

        // The audio is right as well: the input delayed by 16 plus the latent
        // path, (0.25 * 2 + 0.75) * 0.75 * 0.5 of it. The first 16 samples still
        // come from the blocks above.
        juce::MidiBuffer midi;
        auto result = runBlock<float> (graph, c.channels, 64, 0, midi);
        graph.setPlayHead (nullptr);

        for (int ch = 0; ch < c.channels; ch += 7)
            for (int i = 16; i < 64; ++i)
                ASSERT_NEAR (result.getSample (ch, i), 1.46875 * inputSample (ch, i - 16), 1.0e-4)
                    << "channel " << ch << " sample " << i;
    }
}
