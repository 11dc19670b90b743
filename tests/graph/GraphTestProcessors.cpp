/*
 * Implements a configurable test processor and the helpers that build, wire and drive a graph of
 * them. TestProcessor takes its bus layout from its Options. Each block it computes input times
 * gain plus offset plus a ramp, passes that through one circular delay line per output channel,
 * and records note-ons and call counts. prepareToPlay clears the delay state and the running
 * sample index. run rebuilds the delay lines itself if it has more outputs than lines. The free
 * functions add nodes, connect pins, generate a predictable input and run one block through the
 * graph.
 */
#include "GraphTestProcessors.h"

namespace graph_testing
{
Graph::BusesProperties TestProcessor::busesFor (const Options& o)
{
    Graph::BusesProperties buses;

    // A channel count of zero or less creates no bus in that direction.
    if (o.ins > 0)
        buses = buses.withInput ("In", juce::AudioChannelSet::canonicalChannelSet (o.ins), true);

    if (o.outs > 0)
        buses = buses.withOutput ("Out", juce::AudioChannelSet::canonicalChannelSet (o.outs), true);

    return buses;
}

// The base is initialised before the options member, so busesFor still sees the unmoved o.
TestProcessor::TestProcessor (Options o)
    : StubProcessor (busesFor (o)), options (std::move (o))
{
    // The reported latency equals the delay that run applies.
    setLatencySamples (options.latency);

    if (options.withBypassParameter)
        addParameter (bypassParameter = new juce::AudioParameterBool ("bypass", "Bypass", false));
}

TestProcessor::~TestProcessor()
{
    *alive = false;
}

void TestProcessor::prepareToPlay (double, int)
{
    ++prepareCount;
    sampleIndex = 0;
    delayPos = 0;
    // Each output channel gets latency + 1 zeroed slots, so the first latency output samples are
    // zero.
    delayLines.assign ((size_t) juce::jmax (0, options.outs), std::vector<double> ((size_t) options.latency + 1, 0.0));
}

template <typename T>
void TestProcessor::run (juce::AudioBuffer<T>& buffer, juce::MidiBuffer& midi)
{
    lastPlayHead = getPlayHead();
    lastPosition.reset();

    if (lastPlayHead != nullptr)
        if (auto position = lastPlayHead->getPosition())
            lastPosition = *position;

    const int n = buffer.getNumSamples();
    const int outs = juce::jmin (options.outs, buffer.getNumChannels());

    // This assign replaces every line, so any delay history held so far is lost.
    if (delayLines.size() < (size_t) outs)
        delayLines.assign ((size_t) outs, std::vector<double> ((size_t) options.latency + 1, 0.0));

    const int lineSize = options.latency + 1;

    for (int i = 0; i < n; ++i)
    {
        // Take latency 2, so lineSize is 3. A sample written at block position i is read at i + 2,
        // because (d + i + 2 + 1) % 3 equals (d + i) % 3.
        const int writePos = (delayPos + i) % lineSize;
        const int readPos = (delayPos + i + 1) % lineSize;

        for (int ch = 0; ch < outs; ++ch)
        {
            // Output channels with no matching input start from zero. The ramp counts from
            // sampleIndex + 1, so the very first sample adds exactly rampStep.
            const double x = ch < options.ins ? (double) buffer.getSample (ch, i) : 0.0;
            const double y = x * options.gain + options.offset + options.rampStep * (double) (sampleIndex + i + 1);
            auto& line = delayLines[(size_t) ch];
            line[(size_t) writePos] = y;
            buffer.setSample (ch, i, (T) (options.latency > 0 ? line[(size_t) readPos] : y));
        }
    }

    // The write position and sample index carry across blocks, so the delay and the ramp run on
    // without a break.
    delayPos = (delayPos + n) % lineSize;
    sampleIndex += n;

    // Like a plug-in without MIDI, ignore whatever the MIDI buffer holds.
    if (! options.acceptsMidi && ! options.producesMidi && options.transposeMidi == 0 && options.emitNotesAt.empty())
        return;

    juce::MidiBuffer out;

    for (const auto m : midi)
    {
        const auto message = m.getMessage();

        if (message.isNoteOn())
        {
            // The note is recorded as it arrived, before any transpose.
            receivedNotes.push_back ({ m.samplePosition, message.getNoteNumber() });

            if (options.transposeMidi != 0)
            {
                // The transposed note always goes out on channel 1 with velocity 100, and the
                // original is not copied.
                out.addEvent (juce::MidiMessage::noteOn (1, message.getNoteNumber() + options.transposeMidi, (juce::uint8) 100), m.samplePosition);
                continue;
            }
        }

        out.addEvent (message, m.samplePosition);
    }

    // Positions at or past the block length are skipped.
    for (int position : options.emitNotesAt)
        if (position < n)
            out.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), position);

    // In every other case the incoming MIDI stays as it was, and out, including any emitted notes,
    // is discarded.
    if (options.producesMidi || options.transposeMidi != 0)
        midi.swapWith (out);
}

template void TestProcessor::run (juce::AudioBuffer<float>&, juce::MidiBuffer&);
template void TestProcessor::run (juce::AudioBuffer<double>&, juce::MidiBuffer&);

std::unique_ptr<TestProcessor> makeProcessor (TestProcessor::Options o)
{
    return std::make_unique<TestProcessor> (std::move (o));
}

TestProcessor* add (Graph& graph, TestProcessor::Options o, Graph::NodeID id)
{
    auto node = graph.addNode (makeProcessor (std::move (o)), id);
    // Returns null when the graph hands back no node.
    return node != nullptr ? static_cast<TestProcessor*> (node->getProcessor()) : nullptr;
}

Graph::NodeID addIO (Graph& graph, IO::IODeviceType type)
{
    auto node = graph.addNode (std::make_unique<IO> (type));
    // A default NodeID signals that the node was not added.
    return node != nullptr ? node->nodeID : Graph::NodeID();
}

Graph::NodeID idOf (Graph& graph, juce::AudioProcessor* processor)
{
    // Returns the first node whose processor matches, or a default id if none does.
    for (auto* node : graph.getNodes())
        if (node->getProcessor() == processor)
            return node->nodeID;

    return {};
}

bool connect (Graph& graph, Graph::NodeID src, int srcCh, Graph::NodeID dst, int dstCh, float gain)
{
    return graph.addConnection ({ { src, srcCh }, { dst, dstCh }, gain });
}

bool connectMidi (Graph& graph, Graph::NodeID src, Graph::NodeID dst)
{
    return graph.addConnection ({ { src, Graph::midiChannelIndex }, { dst, Graph::midiChannelIndex } });
}

double inputSample (int ch, juce::int64 i)
{
    // For ch 1, i 4 this gives 2 * 0.001 * 5 = 0.01. Every value is distinct per channel and
    // sample, and none is zero.
    return (ch + 1) * 0.001 * (double) (i + 1);
}

template <typename T>
juce::AudioBuffer<T> makeInput (int channels, int samples, juce::int64 start)
{
    juce::AudioBuffer<T> buffer (channels, samples);

    // Passing start makes consecutive blocks continue the same sequence.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, (T) inputSample (ch, start + i));

    return buffer;
}

template <typename T>
juce::AudioBuffer<T> runBlock (Graph& graph, int channels, int samples, juce::int64 start, juce::MidiBuffer& midi)
{
    auto buffer = makeInput<T> (channels, samples, start);
    // The graph processes in place, so the input buffer becomes the output.
    graph.processBlock (buffer, midi);
    return buffer;
}

template juce::AudioBuffer<float> makeInput (int, int, juce::int64);
template juce::AudioBuffer<double> makeInput (int, int, juce::int64);
template juce::AudioBuffer<float> runBlock (Graph&, int, int, juce::int64, juce::MidiBuffer&);
template juce::AudioBuffer<double> runBlock (Graph&, int, int, juce::int64, juce::MidiBuffer&);

juce::AudioBuffer<double> runBlockIn (bool useDouble, Graph& graph, int channels, int samples, juce::int64 start, juce::MidiBuffer& midi)
{
    if (useDouble)
        return runBlock<double> (graph, channels, samples, start, midi);

    const auto result = runBlock<float> (graph, channels, samples, start, midi);
    juce::AudioBuffer<double> widened (result.getNumChannels(), result.getNumSamples());
    // makeCopyOf converts the float samples to double.
    widened.makeCopyOf (result);
    return widened;
}

std::vector<std::pair<int, int>> notesOf (const juce::MidiBuffer& midi)
{
    std::vector<std::pair<int, int>> notes;

    // Only note-ons are kept, in the buffer's order, as (position, note) pairs.
    for (const auto m : midi)
        if (m.getMessage().isNoteOn())
            notes.push_back ({ m.samplePosition, m.getMessage().getNoteNumber() });

    return notes;
}
} // namespace graph_testing
