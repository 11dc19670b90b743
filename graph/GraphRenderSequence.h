#pragma once

#include "graph/AudioProcessorGraph.h"

#include <memory>
#include <type_traits>
#include <vector>

// The compiled form of a graph for one sample type: a flat list of operations
// over numbered audio channels (of workingBuffer) and numbered MIDI buffers.
// Built by the graph's rebuild, run once per block on the audio thread.
template <typename FloatType>
class GraphRenderSequence
{
public:
    using Node = AudioProcessorGraph::Node;

    struct Context
    {
        FloatType* const* channels = nullptr;
        juce::MidiBuffer* midi = nullptr;
        juce::AudioPlayHead* playHead = nullptr;
        int numSamples = 0;
    };

    struct RenderingOp
    {
        virtual ~RenderingOp() = default;
        // Called once with the prepared block size before the sequence runs.
        virtual void prepare (int /*maxSamples*/) {}
        virtual void perform (const Context&) = 0;
    };

    // A delay of a fixed number of samples that keeps its ring from block to block.
    class DelayLine
    {
    public:
        explicit DelayLine (int delaySamples);
        void process (FloatType* data, int numSamples) noexcept;

    private:
        std::vector<FloatType> line;
        int lineSize, readPos = 0, writePos;
    };

    GraphRenderSequence() = default;
    ~GraphRenderSequence();

    // Runs one block; blocks longer than the prepared size are split into chunks.
    void perform (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead);

    // Runs one block that reads its input from one buffer and writes its output
    // into another of the same length (the output nodes write straight into it).
    // input may have fewer channels (or none); output must not share its storage.
    void perform (const juce::AudioBuffer<FloatType>& input, juce::AudioBuffer<FloatType>& output,
                  juce::MidiBuffer& midi, juce::AudioPlayHead* playHead);

    // numIOChannels: channels the caller's buffers may have (sizes the output buffer).
    void prepareBuffers (int blockSize, int numIOChannels = 0);
    void releaseBuffers();

    void addClearChannelOp (int buffer);
    void addCopyChannelOp (int from, int to);
    void addAddChannelOp (int from, int to);
    void addSumChannelsOp (int a, int b, int to);   // to = a + b
    void addGainChannelOp (int buffer, float gain);
    void addDelayChannelOp (int buffer, int delaySamples);
    void addClearMidiBufferOp (int buffer);
    void addCopyMidiBufferOp (int from, int to);
    void addAddMidiBufferOp (int from, int to);

    // The process step of one node. channelBuffers is padded with buffer 0 up to
    // totalChannels (at least 1). numOutputChannels limits the wet/dry mix; the
    // dry signal of an output channel at or above numInputChannels is silence.
    // inputLatency shifts the transport position the node sees.
    void addProcessOp (Node::Ptr node, const std::vector<int>& channelBuffers, int totalChannels,
                       int midiBuffer, float sendAmount, int nodeLatency, int inputLatency,
                       int numInputChannels, int numOutputChannels);

    // The audio output nodes hand their signal to the graph's output here: the
    // first one to reach a channel in a block copies, later ones add, and a
    // channel nobody reached comes out silent. When no audio input node runs
    // after an audio output node (outputsInPlace, set by the builder), or the
    // caller gave a separate output buffer, they write straight into the
    // caller's output (directOutput); otherwise into outputBuffer, which is
    // copied out at the end of the block.
    template <typename Source>
    void addToOutputChannel (int channel, const Source* source, int numSamples) noexcept
    {
        auto& target = directOutput != nullptr ? *directOutput : outputBuffer;

        if (! juce::isPositiveAndBelow (channel, (int) outputChannelWritten.size())
            || channel >= target.getNumChannels())
            return;

        auto* dest = target.getWritePointer (channel);
        const bool first = ! outputChannelWritten[(size_t) channel];
        outputChannelWritten[(size_t) channel] = 1;

        if constexpr (std::is_same_v<Source, FloatType>)
        {
            if (first)
                juce::FloatVectorOperations::copy (dest, source, numSamples);
            else
                juce::FloatVectorOperations::add (dest, source, numSamples);
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                dest[i] = first ? static_cast<FloatType> (source[i]) : dest[i] + static_cast<FloatType> (source[i]);
        }
    }

    int numBuffersNeeded = 0;
    int numMidiBuffersNeeded = 0;
    bool outputsInPlace = false;
    bool usesSilentBuffer = false;   // some process step reads (or writes) buffer 0

    juce::AudioBuffer<FloatType> workingBuffer;
    juce::AudioBuffer<FloatType> outputBuffer;
    const juce::AudioBuffer<FloatType>* inputBuffer = nullptr;
    juce::AudioBuffer<FloatType>* directOutput = nullptr;
    juce::MidiBuffer* inputMidi = nullptr;
    juce::MidiBuffer outputMidi;
    std::vector<juce::MidiBuffer> midiBufferList;
    juce::MidiBuffer chunkMidi;

private:
    struct ProcessOp;

    void performChunk (const juce::AudioBuffer<FloatType>& input, juce::AudioBuffer<FloatType>& output,
                       juce::MidiBuffer&, juce::AudioPlayHead*);
    void add (std::unique_ptr<RenderingOp> op) { operations.push_back (std::move (op)); }

    template <typename Fn>
    void addLambda (Fn&& fn);

    int preparedBlockSize = 0;
    juce::AudioBuffer<FloatType> chunkBuffer, chunkOutput;
    juce::MidiBuffer splitOutputMidi;
    std::vector<char> outputChannelWritten;   // per channel of outputBuffer, this block
    std::vector<std::unique_ptr<RenderingOp>> operations;

    JUCE_DECLARE_NON_COPYABLE (GraphRenderSequence)
};

extern template class GraphRenderSequence<float>;
extern template class GraphRenderSequence<double>;
