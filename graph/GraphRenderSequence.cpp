/*
 * Runs a graph as a flat list of rendering steps that address a shared working buffer of channels
 * and a list of MIDI buffers by number, through a Context built for each chunk. Builders append
 * steps: clear, copy, add, gain and delay lambdas for audio and MIDI, and one ProcessOp per node.
 * prepareBuffers must size every buffer and step for a block size before perform runs, and
 * releaseBuffers shrinks them again, after which blocks come out silent. perform splits a block
 * longer than the prepared size into chunks. performChunk exposes the caller's input, output and
 * MIDI through member pointers while the steps run, then silences every output channel no step
 * marked as written. ProcessOp handles one node: it shifts the playhead by the node's input
 * latency, converts precision, applies bypass and suspension, and mixes a latency-aligned dry
 * signal.
 */
#include "graph/GraphRenderSequence.h"

#include <algorithm>

namespace
{
// Bytes reserved in each MIDI buffer by prepareBuffers, so short event lists fit without growing a
// buffer during a block.
constexpr int midiBufferReserveBytes = 512;

template <typename FloatType>
void multiplyOrClear (FloatType* data, FloatType factor, int numSamples) noexcept
{
    // A factor of 0 clears instead of multiplying, so the result is exact silence even when the
    // data holds infinities or NaNs (0 times those gives NaN); a factor of 1 skips the work.
    if (factor == FloatType (0))
        juce::FloatVectorOperations::clear (data, numSamples);
    else if (factor != FloatType (1))
        juce::FloatVectorOperations::multiply (data, factor, numSamples);
}

// Shifts a transport position back by the latency of a node's input, wrapping
// into the loop when the shift leaves it before the loop start.
juce::AudioPlayHead::PositionInfo shiftPosition (juce::AudioPlayHead::PositionInfo p, int latency, double sampleRate)
{
    // Latency in seconds; for example 480 samples at 48000 Hz gives 0.01 s.
    const double seconds = latency / sampleRate;

    // Only fields the host supplied are shifted; absent ones stay absent.
    if (auto samples = p.getTimeInSamples())
        p.setTimeInSamples (*samples - latency);

    if (auto secs = p.getTimeInSeconds())
        p.setTimeInSeconds (*secs - seconds);

    const auto bpm = p.getBpm();

    // Rejects a missing, zero, negative, NaN (the negated comparison catches it) or infinite tempo
    // before anything divides by it.
    if (! bpm.hasValue() || ! (*bpm > 0.0) || ! std::isfinite (*bpm))
        return p;   // no usable tempo: quarter-note positions stay as they are

    // At 120 bpm this is 0.5 s per quarter note, so 0.01 s becomes 0.02 quarters.
    const double secondsPerQuarter = 60.0 / *bpm;

    if (auto ppq = p.getPpqPosition())
    {
        const double shifted = *ppq - seconds / secondsPerQuarter;
        p.setPpqPosition (shifted);

        const auto loop = p.getLoopPoints();

        // A single wrap by one loop length, only while playing and looping with known loop points.
        // For example, with a loop from 4 to 8 and ppq 4.01 shifted by 0.02 to 3.99, the result is
        // 7.99; the times move forward by the same duration.
        if (p.getIsPlaying() && p.getIsLooping() && loop.hasValue() && loop->ppqStart > shifted)
        {
            const double length = loop->ppqEnd - loop->ppqStart;
            p.setPpqPosition (shifted + length);

            if (auto secs = p.getTimeInSeconds())
                p.setTimeInSeconds (*secs + length * secondsPerQuarter);

            if (auto samples = p.getTimeInSamples())
                p.setTimeInSamples (*samples + (juce::int64) (sampleRate * length * secondsPerQuarter + 0.5));
        }
    }

    return p;
}
} // namespace

//==============================================================================
template <typename FloatType>
GraphRenderSequence<FloatType>::DelayLine::DelayLine (int delaySamples)
    : line ((size_t) juce::jmax (0, delaySamples) + 1, FloatType()),
      lineSize ((int) line.size()),
      writePos (lineSize - 1)
{
}

// Each sample is stored at writePos before the slot at readPos is read out, and both advance and
// wrap at lineSize together. Their distance stays fixed and is the delay, and the ring carries its
// contents from one block to the next.
template <typename FloatType>
void GraphRenderSequence<FloatType>::DelayLine::process (FloatType* data, int numSamples) noexcept
{
    auto* ring = line.data();

    for (int i = 0; i < numSamples; ++i)
    {
        ring[writePos] = data[i];
        data[i] = ring[readPos];

        if (++writePos == lineSize) writePos = 0;
        if (++readPos == lineSize)  readPos = 0;
    }
}

//==============================================================================
template <typename FloatType>
struct GraphRenderSequence<FloatType>::ProcessOp : public RenderingOp
{
    // Clamps its inputs: at least one channel, latencies of 0 or more, and output channels between
    // 0 and the channel count. Dry delays exist only when the node has latency and some dry signal
    // is mixed in, one per output channel, so that the dry copy lines up with the delayed wet
    // output.
    ProcessOp (Node::Ptr n, const std::vector<int>& buffers, int totalChans, int midiIndex,
               float wet, int latency, int inLatency, int numIns, int numOuts)
        : node (std::move (n)),
          processor (*node->getProcessor()),
          bypassParameter (processor.getBypassParameter()),
          channelBufferNumbers (buffers),
          totalChannels (juce::jmax (1, totalChans)),
          midiBufferIndex (midiIndex),
          wetAmount (wet),
          nodeLatency (juce::jmax (0, latency)),
          inputLatency (juce::jmax (0, inLatency)),
          numInputChannels (juce::jmax (0, numIns)),
          numOutputChannels (juce::jlimit (0, juce::jmax (1, totalChans), numOuts))
    {
        // A short channel list is padded with buffer 0, the silent buffer, which addProcessOp has
        // already flagged.
        channelBufferNumbers.resize ((size_t) totalChannels, 0);
        channelPointers.resize ((size_t) totalChannels, nullptr);

        if (nodeLatency > 0 && wetAmount < 1.0f)
            for (int i = 0; i < numOutputChannels; ++i)
                dryDelays.emplace_back (nodeLatency);
    }

    ~ProcessOp() override
    {
        // The dry-path delays go last first.
        while (! dryDelays.empty())
            dryDelays.pop_back();
    }

    // Allocates here so that perform only resizes within existing storage. The conversion buffer
    // for the other precision is always sized, because the processor's precision is checked on
    // every block.
    void prepare (int maxSamples) override
    {
        const int size = juce::jmax (1, maxSamples);

        if (wetAmount < 1.0f)
            dryBuffer.setSize (totalChannels, size, false, true, false);

        if (usesOwnBuffer())
            ownBuffer.setSize (totalChannels, size, false, true, false);

        if constexpr (std::is_same_v<FloatType, float>)
            doubleConversion.setSize (totalChannels, size, false, true, false);
        else
            floatConversion.setSize (totalChannels, size, false, true, false);
    }

    // Order per block: pick a buffer, install a shifted playhead, capture the dry signal, process,
    // mix, restore the playhead, then copy back when using an own buffer.
    void perform (const Context& c) override
    {
        const int n = c.numSamples;
        auto& buffer = usesOwnBuffer() ? copyIn (c) : getView (c);

        juce::AudioPlayHead* previousHead = nullptr;
        bool headInstalled = false;

        // Only a node whose input lags sees a shifted playhead, and only when the processor has a
        // playhead, a known sample rate and a position from the host.
        if (inputLatency >= 1)
        {
            if (auto* head = processor.getPlayHead())
            {
                const double sampleRate = processor.getSampleRate();

                if (sampleRate > 0.0)
                {
                    if (auto position = head->getPosition())
                    {
                        shiftedHead.currentPosition = shiftPosition (*position, inputLatency, sampleRate);
                        previousHead = head;
                        processor.setPlayHead (&shiftedHead);
                        headInstalled = true;
                    }
                }
            }
        }

        // A suspended processor is not called; its output channels are zeroed.
        if (processor.isSuspended())
        {
            // Silence on the outputs; input-only channels may be read by later steps.
            for (int ch = 0; ch < numOutputChannels; ++ch)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), n);
        }
        else
        {
            // The dry signal must be captured before processing, because processing overwrites the
            // channels in place.
            const bool mix = wetAmount < 1.0f;

            if (mix)
            {
                // Resizing with avoidReallocating keeps the storage allocated in prepare.
                dryBuffer.setSize (totalChannels, n, false, false, true);

                // A channel that is only an output has no unprocessed signal: its
                // buffer holds whatever it last held.
                for (int ch = 0; ch < numOutputChannels; ++ch)
                {
                    if (ch < numInputChannels)
                        juce::FloatVectorOperations::copy (dryBuffer.getWritePointer (ch), buffer.getReadPointer (ch), n);
                    else
                        juce::FloatVectorOperations::clear (dryBuffer.getWritePointer (ch), n);
                }
            }

            // Bypass is read on every block through the parameter cached at build time.
            process (buffer, c.midi[midiBufferIndex], node->isBypassed (bypassParameter));

            if (mix)
                mixDry (buffer, n);
        }

        // Restores the host's playhead, so the processor never keeps pointing at shiftedHead after
        // the block.
        if (headInstalled)
            processor.setPlayHead (previousHead);

        if (usesOwnBuffer())
            copyOut (c);
    }

    // A buffer that refers to 32 or more channels allocates its channel list
    // whenever it is made, so such nodes work on a buffer of their own, sized
    // when the sequence is prepared. Only output channels are copied back: the
    // buffers of input-only channels may still be read by later steps.
    bool usesOwnBuffer() const noexcept { return totalChannels >= 32; }

    // Copies every channel in, input-only ones included, from the working buffer by buffer number.
    juce::AudioBuffer<FloatType>& copyIn (const Context& c)
    {
        ownBuffer.setSize (totalChannels, c.numSamples, false, false, true);

        for (int i = 0; i < totalChannels; ++i)
            juce::FloatVectorOperations::copy (ownBuffer.getWritePointer (i), c.channels[channelBufferNumbers[(size_t) i]], c.numSamples);

        return ownBuffer;
    }

    void copyOut (const Context& c)
    {
        for (int i = 0; i < numOutputChannels; ++i)
            juce::FloatVectorOperations::copy (c.channels[channelBufferNumbers[(size_t) i]], ownBuffer.getReadPointer (i), c.numSamples);
    }

    // Checks whether any channel pointer or the block size differs from the last call; either one
    // forces the view to be rebuilt.
    juce::AudioBuffer<FloatType>& getView (const Context& c)
    {
        bool changed = c.numSamples != viewSamples;

        for (int i = 0; i < totalChannels; ++i)
        {
            auto* p = c.channels[channelBufferNumbers[(size_t) i]];

            if (p != channelPointers[(size_t) i])
            {
                channelPointers[(size_t) i] = p;
                changed = true;
            }
        }

        // The channel pointers stay the same from block to block, so the view is
        // only remade when the block size changes (no allocation in steady state).
        if (changed)
        {
            // The view refers to the working buffer's channels without copying them.
            view = juce::AudioBuffer<FloatType> (channelPointers.data(), totalChannels, c.numSamples);
            viewSamples = c.numSamples;
        }

        view.getArrayOfWritePointers();   // forget a clear-flag a processor left behind
        return view;
    }

    // A node whose precision differs from the sequence runs on a converted copy that is copied
    // back afterwards; the MIDI buffer is passed through as it is.
    void process (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi, bool bypassed)
    {
        if constexpr (std::is_same_v<FloatType, float>)
        {
            if (processor.isUsingDoublePrecision())
            {
                doubleConversion.makeCopyOf (buffer, true);
                callProcessor (doubleConversion, midi, bypassed);
                buffer.makeCopyOf (doubleConversion, true);
                return;
            }
        }
        else
        {
            if (! processor.isUsingDoublePrecision())
            {
                floatConversion.makeCopyOf (buffer, true);
                callProcessor (floatConversion, midi, bypassed);
                buffer.makeCopyOf (floatConversion, true);
                return;
            }
        }

        callProcessor (buffer, midi, bypassed);
    }

    template <typename SampleType>
    void callProcessor (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi, bool bypassed)
    {
        // A bypassed node goes through processBlockBypassed, leaving the processor to decide what
        // bypass means.
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }

    // Computes out = wet * out + (1 - wet) * dry per output channel; for example wet 0.25 keeps a
    // quarter of the processed signal and three quarters of the delayed dry one.
    void mixDry (juce::AudioBuffer<FloatType>& buffer, int n)
    {
        const auto wet = (FloatType) wetAmount;
        const auto dry = FloatType (1) - wet;

        for (int ch = 0; ch < numOutputChannels; ++ch)
        {
            auto* out = buffer.getWritePointer (ch);
            auto* dryData = dryBuffer.getWritePointer (ch);

            // The dry delays are either empty (no latency) or hold one line per output channel, so
            // indexing by channel stays in range.
            if (! dryDelays.empty())
                dryDelays[(size_t) ch].process (dryData, n);

            multiplyOrClear (out, wet, n);
            multiplyOrClear (dryData, dry, n);
            juce::FloatVectorOperations::add (out, dryData, n);
        }
    }

    Node::Ptr node;
    juce::AudioProcessor& processor;
    const juce::AudioProcessorParameter* const bypassParameter;   // looked up when the sequence is built
    std::vector<int> channelBufferNumbers;
    std::vector<FloatType*> channelPointers;
    juce::AudioBuffer<FloatType> view, ownBuffer;
    // -1 matches no block size, so the first getView always builds the view.
    int viewSamples = -1;
    // Holds the shifted position that the processor reads while the step runs.
    MyAudioPlayHead shiftedHead;
    juce::AudioBuffer<float> floatConversion;
    juce::AudioBuffer<double> doubleConversion;
    juce::AudioBuffer<FloatType> dryBuffer;
    const int totalChannels;
    const int midiBufferIndex;
    std::vector<DelayLine> dryDelays;
    const float wetAmount;
    const int nodeLatency;
    const int inputLatency;
    const int numInputChannels;
    const int numOutputChannels;
};

//==============================================================================
template <typename FloatType>
GraphRenderSequence<FloatType>::~GraphRenderSequence()
{
    // Operations (and the nodes their process steps hold) go last to first.
    while (! operations.empty())
        operations.pop_back();
}

// Wraps any callable into a step, storing a decayed copy of it.
template <typename FloatType>
template <typename Fn>
void GraphRenderSequence<FloatType>::addLambda (Fn&& fn)
{
    struct LambdaOp : public RenderingOp
    {
        explicit LambdaOp (Fn&& f) : function (std::forward<Fn> (f)) {}
        void perform (const Context& c) override { function (c); }
        std::decay_t<Fn> function;
    };

    add (std::make_unique<LambdaOp> (std::forward<Fn> (fn)));
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addClearChannelOp (int buffer)
{
    // Buffer numbers index context.channels, the working buffer's channel pointers.
    addLambda ([buffer] (const Context& c) { juce::FloatVectorOperations::clear (c.channels[buffer], c.numSamples); });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addCopyChannelOp (int from, int to)
{
    addLambda ([to, from] (const Context& c) { juce::FloatVectorOperations::copy (c.channels[to], c.channels[from], c.numSamples); });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addAddChannelOp (int from, int to)
{
    addLambda ([to, from] (const Context& c) { juce::FloatVectorOperations::add (c.channels[to], c.channels[from], c.numSamples); });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addSumChannelsOp (int a, int b, int to)
{
    // Writes the sum of channels a and b into channel to in one pass.
    addLambda ([to, a, b] (const Context& c) { juce::FloatVectorOperations::add (c.channels[to], c.channels[a], c.channels[b], c.numSamples); });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addGainChannelOp (int buffer, float gain)
{
    // The gain is converted to the sequence's sample type once, when the step is built.
    addLambda ([buffer, g = (FloatType) gain] (const Context& c) { juce::FloatVectorOperations::multiply (c.channels[buffer], g, c.numSamples); });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addDelayChannelOp (int buffer, int delaySamples)
{
    // Each delay step owns its own line, so its state persists across blocks.
    struct DelayChannelOp : public RenderingOp
    {
        DelayChannelOp (int b, int d) : line (d), bufferNumber (b) {}
        void perform (const Context& c) override { line.process (c.channels[bufferNumber], c.numSamples); }

        DelayLine line;
        int bufferNumber;
    };

    add (std::make_unique<DelayChannelOp> (buffer, delaySamples));
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addClearMidiBufferOp (int buffer)
{
    addLambda ([buffer] (const Context& c) { c.midi[buffer].clear(); });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addCopyMidiBufferOp (int from, int to)
{
    addLambda ([to, from] (const Context& c)
    {
        // Copying a buffer onto itself is skipped, because clearing the destination would also
        // erase the source.
        if (to != from)
        {
            c.midi[to].clear();
            // A length of -1 copies every event regardless of its position.
            c.midi[to].addEvents (c.midi[from], 0, -1, 0);
        }
    });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addAddMidiBufferOp (int from, int to)
{
    // Merges only the events inside the current block, from sample 0 up to numSamples.
    addLambda ([to, from] (const Context& c) { c.midi[to].addEvents (c.midi[from], 0, c.numSamples, 0); });
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addProcessOp (Node::Ptr node, const std::vector<int>& channelBuffers, int totalChannels,
                                                   int midiBuffer, float sendAmount, int nodeLatency, int inputLatency,
                                                   int numInputChannels, int numOutputChannels)
{
    // A step that reads or writes buffer 0 (a channel list padded with it, too).
    if (juce::jmax (1, totalChannels) > (int) channelBuffers.size()
        || std::find (channelBuffers.begin(), channelBuffers.end(), 0) != channelBuffers.end())
        usesSilentBuffer = true;

    add (std::make_unique<ProcessOp> (std::move (node), channelBuffers, totalChannels, midiBuffer,
                                      sendAmount, nodeLatency, inputLatency, numInputChannels, numOutputChannels));
}

//==============================================================================
template <typename FloatType>
void GraphRenderSequence<FloatType>::prepareBuffers (int blockSize, int numIOChannels)
{
    // A negative block size becomes 0, while buffers always hold at least one sample.
    preparedBlockSize = juce::jmax (0, blockSize);
    const int size = juce::jmax (1, preparedBlockSize);

    workingBuffer.setSize (numBuffersNeeded + 1, size);
    workingBuffer.clear();

    // The output staging buffer covers the working channels and the I/O channels, and has at least
    // one channel.
    outputBuffer.setSize (juce::jmax (numBuffersNeeded + 1, numIOChannels, 1), size);
    outputBuffer.clear();
    outputChannelWritten.assign ((size_t) outputBuffer.getNumChannels(), 0);
    chunkBuffer.setSize (juce::jmax (numIOChannels, 1), size);
    chunkOutput.setSize (juce::jmax (numIOChannels, 1), size);

    inputBuffer = nullptr;
    directOutput = nullptr;
    inputMidi = nullptr;

    outputMidi.clear();
    outputMidi.ensureSize (midiBufferReserveBytes);
    splitOutputMidi.clear();
    splitOutputMidi.ensureSize (midiBufferReserveBytes);
    chunkMidi.clear();
    chunkMidi.ensureSize (midiBufferReserveBytes);

    midiBufferList.clear();
    // Always at least one MIDI buffer, so an empty list in perform means the sequence is
    // unprepared.
    midiBufferList.resize ((size_t) juce::jmax (1, numMidiBuffersNeeded));

    for (auto& m : midiBufferList)
        m.ensureSize (midiBufferReserveBytes);

    // Steps are prepared with the unclamped size; each of them clamps to at least 1.
    for (auto& op : operations)
        op->prepare (preparedBlockSize);
}

// Leaves preparedBlockSize at 0 and the MIDI list empty, so perform outputs silence until
// prepareBuffers runs again.
template <typename FloatType>
void GraphRenderSequence<FloatType>::releaseBuffers()
{
    workingBuffer.setSize (1, 1);
    outputBuffer.setSize (1, 1);
    outputChannelWritten.assign (1, 0);
    chunkBuffer.setSize (1, 1);
    chunkOutput.setSize (1, 1);
    inputBuffer = nullptr;
    directOutput = nullptr;
    inputMidi = nullptr;
    outputMidi.clear();
    midiBufferList.clear();
    preparedBlockSize = 0;
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::perform (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead)
{
    // The in-place form passes the same buffer as both input and output.
    perform (buffer, buffer, midi, playHead);
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::perform (const juce::AudioBuffer<FloatType>& input, juce::AudioBuffer<FloatType>& output,
                                              juce::MidiBuffer& midi, juce::AudioPlayHead* playHead)
{
    const int numSamples = output.getNumSamples();
    const int maxSamples = preparedBlockSize;

    // An unprepared sequence clears both audio and MIDI.
    if (maxSamples < 1 || midiBufferList.empty())
    {
        // Prepared for nothing: a block can only come out silent.
        output.clear();
        midi.clear();
        return;
    }

    // A block that fits runs directly on the caller's buffers.
    if (numSamples <= maxSamples)
    {
        performChunk (input, output, midi, playHead);
        return;
    }

    // Split into chunks of the prepared size, each run in chunkBuffer (a buffer
    // that refers to the caller's channels would allocate for 32 or more
    // channels); the MIDI that the graph produces is gathered at its position
    // in the whole block.
    const bool separate = &input != &output;
    const int numInputChannels = input.getNumChannels();
    const int numOutputChannels = output.getNumChannels();
    // In place, chunkBuffer serves as both input and output; otherwise each chunk's output goes to
    // chunkOutput.
    auto& chunkOut = separate ? chunkOutput : chunkBuffer;
    splitOutputMidi.clear();

    // For example, 1000 samples with a prepared size of 256 run as chunks of 256, 256, 256 and 232
    // starting at 0, 256, 512 and 768.
    for (int start = 0; start < numSamples; start += maxSamples)
    {
        const int chunkSize = juce::jmin (maxSamples, numSamples - start);
        chunkBuffer.setSize (numInputChannels, chunkSize, false, false, true);

        for (int ch = 0; ch < numInputChannels; ++ch)
            chunkBuffer.copyFrom (ch, 0, input, ch, start, chunkSize);

        if (separate)
            chunkOutput.setSize (numOutputChannels, chunkSize, false, false, true);

        chunkMidi.clear();
        // Takes the events in [start, start + chunkSize) and moves them to chunk-relative times.
        chunkMidi.addEvents (midi, start, chunkSize, -start);

        performChunk (chunkBuffer, chunkOut, chunkMidi, playHead);

        for (int ch = 0; ch < numOutputChannels; ++ch)
            output.copyFrom (ch, start, chunkOut, ch, 0, chunkSize);

        // Moves the graph's MIDI output for the chunk back to its position within the whole block.
        splitOutputMidi.addEvents (chunkMidi, 0, chunkSize, start);
    }

    // Copied rather than swapped, so that each buffer keeps its own storage.
    midi.clear();
    midi.addEvents (splitOutputMidi, 0, -1, 0);
    splitOutputMidi.clear();
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::performChunk (const juce::AudioBuffer<FloatType>& input, juce::AudioBuffer<FloatType>& output,
                                                   juce::MidiBuffer& midi, juce::AudioPlayHead* playHead)
{
    const int numSamples = output.getNumSamples();
    const int numChannels = output.getNumChannels();

    inputBuffer = &input;
    // With separate buffers, or when outputsInPlace allows it, output steps write straight into
    // the caller's buffer. Otherwise they write into outputBuffer, which is copied over only after
    // every step has read the shared input.
    directOutput = (outputsInPlace || &input != &output) ? &output : nullptr;
    // Resizes within the prepared storage to match this block's channels and length.
    outputBuffer.setSize (juce::jmax (1, numChannels), numSamples, false, false, true);

    if (outputChannelWritten.size() < (size_t) outputBuffer.getNumChannels())
        outputChannelWritten.resize ((size_t) outputBuffer.getNumChannels());

    // Every written flag is reset on each chunk, so only this chunk's output steps count.
    std::fill (outputChannelWritten.begin(), outputChannelWritten.end(), 0);
    inputMidi = &midi;
    outputMidi.clear();

    // Buffer 0 is the silence that unconnected inputs read (when any step uses it).
    if (usesSilentBuffer)
        juce::FloatVectorOperations::clear (workingBuffer.getWritePointer (0), numSamples);

    Context context;
    // The context is rebuilt on each chunk, so steps see this chunk's length.
    context.channels = workingBuffer.getArrayOfWritePointers();
    context.midi = midiBufferList.data();
    context.playHead = playHead;
    context.numSamples = numSamples;

    for (auto& op : operations)
        op->perform (context);

    // A channel into which no output node wrote is silent.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Unwritten channels are cleared; written ones need copying only when they were staged in
        // outputBuffer.
        if (ch >= (int) outputChannelWritten.size() || outputChannelWritten[(size_t) ch] == 0)
            output.clear (ch, 0, numSamples);
        else if (directOutput == nullptr)
            output.copyFrom (ch, 0, outputBuffer, ch, 0, numSamples);
    }

    // The caller's MIDI is replaced by the graph's output, limited to events inside the block.
    midi.clear();
    midi.addEvents (outputMidi, 0, numSamples, 0);

    // Clears the pointers so that no member refers to the caller's buffers once the call returns.
    inputBuffer = nullptr;
    directOutput = nullptr;
    inputMidi = nullptr;
}

// Explicit instantiation for both precisions, because the template's members are defined in this
// file.
template class GraphRenderSequence<float>;
template class GraphRenderSequence<double>;
