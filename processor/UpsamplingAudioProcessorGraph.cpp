/*
 * Runs the hosted graph at an oversampled rate inside the host's processing. prepareToPlay picks
 * the realtime or offline factor, builds up- and down-sampling chains of at most four halving
 * stages (a second chain covers factors past 16), and prepares the graph at factor times the host
 * rate. Each block runs in pieces: input is upsampled, MIDI positions are scaled, the graph
 * renders straight into the down-sampler's top-rate buffer, and the result is filtered back into
 * the host buffer. Filter latency is rounded to whole host samples and set on the graph's audio
 * output nodes.
 */
#include "processor/UpsamplingAudioProcessorGraph.h"

// Any factor that is not a power of two within 1..maximumFactor becomes 1: with maximum 64, 32
// stays 32, while 24, 0 or 128 give 1.
int OversamplingFactor::validated (int factor, int maximumFactor) noexcept
{
    return (factor >= 1 && factor <= maximumFactor && juce::isPowerOfTwo (factor)) ? factor : 1;
}

//==============================================================================
template <typename Sample>
void UpsamplingAudioProcessorGraph::StageDelay<Sample>::prepare (int numChannels, int delaySamples)
{
    // A negative delay counts as none. The ring keeps at least one channel and one sample, though
    // process() does nothing while length is 0.
    length = juce::jmax (0, delaySamples);
    position = 0;
    ring.setSize (juce::jmax (1, numChannels), juce::jmax (1, length));
    ring.clear();
}

template <typename Sample>
void UpsamplingAudioProcessorGraph::StageDelay<Sample>::process (juce::dsp::AudioBlock<Sample> block) noexcept
{
    if (length <= 0)
        return;

    const int numChannels = juce::jmin ((int) block.getNumChannels(), ring.getNumChannels());
    const int numSamples = (int) block.getNumSamples();
    int endPosition = position;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = block.getChannelPointer ((size_t) ch);
        auto* line = ring.getWritePointer (ch);
        int pos = position;

        for (int i = 0; i < numSamples; ++i)
        {
            // Each sample swaps with the one written length samples earlier, delaying the channel
            // by length. With length 3, the first three outputs are the ring's cleared zeros.
            const auto delayed = line[pos];
            line[pos] = samples[i];
            samples[i] = delayed;

            if (++pos == length)
                pos = 0;
        }

        // Every channel advances by the same numSamples, so the last channel's end position serves
        // all of them. Block channels past the ring's count pass through undelayed.
        endPosition = pos;
    }

    position = endPosition;
}

//==============================================================================
UpsamplingAudioProcessorGraph::UpsamplingAudioProcessorGraph (const juce::AudioProcessor::BusesProperties& buses)
    : AudioProcessorGraph (buses)
{
}

UpsamplingAudioProcessorGraph::~UpsamplingAudioProcessorGraph() = default;

int UpsamplingAudioProcessorGraph::numStagesForFactor (int factor) noexcept
{
    // Counts the halvings down to 1: 16 gives 4 and 256 gives 8. A factor of 1 or below gives 0,
    // and a non-power of two counts its floor, so 24 gives 4.
    int stages = 0;

    while (factor > 1)
    {
        factor >>= 1;
        ++stages;
    }

    return stages;
}

int UpsamplingAudioProcessorGraph::getDownStageFactor (int stage, bool doublePrecision) const noexcept
{
    // 0 stands for a stage whose oversampler has not been built.
    auto factorOf = [] (const auto& oversampler) { return oversampler != nullptr ? (int) oversampler->getOversamplingFactor() : 0; };

    if (doublePrecision)
        return factorOf (stage == 0 ? firstStageDouble : secondStageDouble);

    return factorOf (stage == 0 ? firstStageFloat : secondStageFloat);
}

namespace
{
template <typename Sample>
std::unique_ptr<juce::dsp::Oversampling<Sample>> makeOversampler (int numChannels, int stages, bool useFIR, int blockSize)
{
    using Filter = typename juce::dsp::Oversampling<Sample>::FilterType;
    const auto type = useFIR ? Filter::filterHalfBandFIREquiripple : Filter::filterHalfBandPolyphaseIIR;
    // Uses maximum-quality filters with integer latency, which prepareToPlay relies on when it
    // rounds the latency to whole samples.
    auto oversampler = std::make_unique<juce::dsp::Oversampling<Sample>> ((size_t) numChannels, (size_t) stages, type, true, true);
    oversampler->initProcessing ((size_t) blockSize);
    return oversampler;
}

// The top-rate buffer that processSamplesDown reads is the one processSamplesUp
// fills: one silent sample up finds it, and reset() forgets that sample.
template <typename Sample>
std::vector<Sample*> topRateChannels (juce::dsp::Oversampling<Sample>& oversampler, int numChannels)
{
    const Sample silence = 0;
    std::vector<const Sample*> inputs ((size_t) numChannels, &silence);
    // Every channel reads the same single zero. The returned block points into the oversampler's
    // top-rate storage, which the graph later renders into directly.
    auto block = oversampler.processSamplesUp (juce::dsp::AudioBlock<const Sample> (inputs.data(), (size_t) numChannels, 1));
    oversampler.reset();

    std::vector<Sample*> channels;

    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        channels.push_back (block.getChannelPointer (ch));

    return channels;
}

// A buffer that refers to the given channels, remade only when they change.
template <typename Sample>
void referTo (juce::AudioBuffer<Sample>& buffer, Sample* const* channels, int numChannels, int numSamples)
{
    // Skips setDataToReferTo when the shape and first channel are unchanged, as they are on each
    // piece after the first. With numChannels 0, the shape alone decides.
    if (buffer.getNumChannels() == numChannels && buffer.getNumSamples() == numSamples
        && (numChannels == 0 || buffer.getReadPointer (0) == channels[0]))
        return;

    buffer.setDataToReferTo (const_cast<Sample**> (channels), numChannels, numSamples);
}
}

template <typename Sample>
UpsamplingAudioProcessorGraph::Paths<Sample>
UpsamplingAudioProcessorGraph::makePaths (int numInputs, int numOutputs, int firstStages, int secondStages, bool useFIR,
                                          int blockSize,
                                          std::unique_ptr<juce::dsp::Oversampling<Sample>>& firstDown,
                                          std::unique_ptr<juce::dsp::Oversampling<Sample>>& secondDown)
{
    Paths<Sample> paths;
    // Down-samplers are always built, with numOutputs channels (at least one); up-samplers are
    // built only when there are inputs.
    firstDown = makeOversampler<Sample> (numOutputs, firstStages, useFIR, blockSize);

    if (numInputs > 0)
        paths.firstUp = makeOversampler<Sample> (numInputs, firstStages, useFIR, blockSize);

    if (secondStages > 0)
    {
        // The second chain's input rate is 16 times the host rate, because the first chain has at
        // most four stages, so its prepared block is 16 times as long.
        secondDown = makeOversampler<Sample> (numOutputs, secondStages, useFIR, 16 * blockSize);

        if (numInputs > 0)
            paths.secondUp = makeOversampler<Sample> (numInputs, secondStages, useFIR, 16 * blockSize);

        // With two chains, the graph renders into the second down-sampler's top-rate buffer. That
        // buffer feeds the first down-sampler's top-rate buffer (middleOutput), which in turn
        // feeds the host buffer. With one chain, the graph renders into the first down-sampler's
        // buffer.
        paths.middleOutput = topRateChannels (*firstDown, numOutputs);
        paths.graphOutput = topRateChannels (*secondDown, numOutputs);
    }
    else
    {
        paths.graphOutput = topRateChannels (*firstDown, numOutputs);
    }

    return paths;
}

void UpsamplingAudioProcessorGraph::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Written as a negation so that a NaN rate also falls back to 44100.
    if (! (sampleRate > 0.0))
        sampleRate = 44100.0;

    maximumExpectedSamplesPerBlock = juce::jmax (1, maximumExpectedSamplesPerBlock);

    const int numInputs = getTotalNumInputChannels();
    // Keeps at least one output so the down-samplers have a channel even when the output buses
    // have none.
    const int numOutputs = juce::jmax (1, getTotalNumOutputChannels());

    int factor;
    bool useFIR;

    if (isNonRealtime())
    {
        sendChangeMessage();
        factor = offlineOversampling;
        useFIR = useOfflineFIROversampling;
    }
    else
    {
        factor = realtimeOversampling;
        useFIR = useRealtimeFIROversampling;
    }

    const int stages = numStagesForFactor (factor);
    // The first chain takes up to four stages (16x) and the second takes the rest: 64 gives 6
    // stages split 4 and 2, and 8 gives 3 and 0.
    const int firstStages = juce::jmin (stages, 4);
    const int secondStages = stages - firstStages;

    // Build the new oversamplers and delays outside the callback lock, swap them in under it.
    std::unique_ptr<juce::dsp::Oversampling<double>> newFirstDouble, newSecondDouble;
    std::unique_ptr<juce::dsp::Oversampling<float>> newFirstFloat, newSecondFloat;
    auto newPathsDouble = makePaths<double> (numInputs, numOutputs, firstStages, secondStages, useFIR,
                                             maximumExpectedSamplesPerBlock, newFirstDouble, newSecondDouble);
    auto newPathsFloat = makePaths<float> (numInputs, numOutputs, firstStages, secondStages, useFIR,
                                           maximumExpectedSamplesPerBlock, newFirstFloat, newSecondFloat);

    // With integer latency switched on, each stage's latency (up and down) is a
    // whole number of samples at its own input rate.
    int newLatency = juce::roundToInt (newFirstDouble->getLatencyInSamples());
    int alignment = 0;   // extra delay at the graph's rate that makes the total whole host samples

    if (secondStages > 0)
    {
        // The second stage's latency counts samples at 16 times the host rate.
        const int secondLatency = juce::roundToInt (newSecondDouble->getLatencyInSamples());
        // Pads the second chain's latency to a multiple of 16 so that it is whole host samples. A
        // latency of 21 needs 11 more, making 32, which adds 2 host samples. At factor 64, those
        // 11 samples at 16x are 44 samples at the graph's rate.
        const int padding = (16 - secondLatency % 16) % 16;
        alignment = padding * (factor / 16);
        newLatency += (secondLatency + padding) / 16;
    }

    // Both precisions take the alignment computed from the double chains.
    newPathsDouble.alignDelay.prepare (numOutputs, alignment);
    newPathsFloat.alignDelay.prepare (numOutputs, alignment);

    {
        // The message thread reads the settings under this lock when it creates plug-ins.
        const juce::ScopedLock sl (getCallbackLock());
        lastHostSampleRate = sampleRate;
        lastHostBlockSize = maximumExpectedSamplesPerBlock;
        // The replaced oversamplers and paths end up in the new locals and are freed when the
        // function returns, after the lock is released.
        std::swap (firstStageDouble, newFirstDouble);
        std::swap (firstStageFloat, newFirstFloat);

        // With a single chain, the earlier second-stage oversamplers stay in place; processing
        // passes them on only when the factor is above 16.
        if (secondStages > 0)
        {
            std::swap (secondStageDouble, newSecondDouble);
            std::swap (secondStageFloat, newSecondFloat);
        }

        oversamplingFactor = factor;
        // A factor of 1 runs the graph directly, so no filter latency is reported.
        oversamplingLatency = factor > 1 ? newLatency : 0;
        numUpChannels = numInputs;
        numDownChannels = numOutputs;
        preparedBlockSize = maximumExpectedSamplesPerBlock;
        std::swap (pathsDouble, newPathsDouble);
        std::swap (pathsFloat, newPathsFloat);
        // Reserves MIDI storage here so that events added in the callback have room.
        graphMidi.ensureSize (4096);
        hostMidiOut.ensureSize (4096);
    }

    {
        const juce::ScopedLock sl (connectionLock);

        // Output nodes whose latency changed need the graph rebuilt; the async update re-applies
        // the latency and then hands on to the graph's own update.
        if (applyLatencyToAudioOutputs())
            triggerAsyncUpdate();
    }

    {
        const juce::ScopedLock sl (getCallbackLock());
        // The processor's rate and block size become the graph's, so hosted nodes see factor times
        // the host values: 48000 Hz and 512 samples at factor 4 give 192000 and 2048.
        setRateAndBufferSizeDetails (factor * sampleRate, factor * maximumExpectedSamplesPerBlock);
    }

    AudioProcessorGraph::prepareToPlay (factor * sampleRate, factor * maximumExpectedSamplesPerBlock);
}

bool UpsamplingAudioProcessorGraph::applyLatencyToAudioOutputs()
{
    // The filters' latency goes to the graph's audio output node(s), so that
    // the latency the graph reports includes it.
    const int sinkLatency = oversamplingFactor * oversamplingLatency;
    bool changed = false;

    for (auto* node : getNodes())
        if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()))
            if (io->getType() == AudioGraphIOProcessor::audioOutputNode && io->getLatencySamples() != sinkLatency)
            {
                io->setLatencySamples (sinkLatency);
                changed = true;
            }

    return changed;
}

void UpsamplingAudioProcessorGraph::handleAsyncUpdate()
{
    // Output nodes added since the last preparation (an added node, a loaded
    // graph) take the filters' latency before the rebuild. Graph edits run on
    // the message thread; another thread (one that rebuilds for it) reads the
    // node list only when connectionLock is free at once.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyLatencyToAudioOutputs();
    }
    else if (connectionLock.tryEnter())
    {
        applyLatencyToAudioOutputs();
        connectionLock.exit();
    }

    AudioProcessorGraph::handleAsyncUpdate();
}

//==============================================================================
void UpsamplingAudioProcessorGraph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processAtFactor (buffer, midi, firstStageFloat.get(), secondStageFloat.get(), pathsFloat);
}

void UpsamplingAudioProcessorGraph::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processAtFactor (buffer, midi, firstStageDouble.get(), secondStageDouble.get(), pathsDouble);
}

template <typename Sample>
void UpsamplingAudioProcessorGraph::processAtFactor (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                                                     juce::dsp::Oversampling<Sample>* firstDown,
                                                     juce::dsp::Oversampling<Sample>* secondDown,
                                                     Paths<Sample>& paths)
{
    // While suspended, the buffer is left as the host gave it.
    if (isSuspended())
        return;

    updateTempoPlayHead();

    // Factor 1, or no down-sampler built yet, runs the graph at the host rate. The second
    // down-sampler is passed on only when the factor needs it.
    if (oversamplingFactor < 2 || firstDown == nullptr)
        AudioProcessorGraph::processBlock (buffer, midi);
    else
        processOversampled (buffer, midi, firstDown, oversamplingFactor > 16 ? secondDown : nullptr, paths);
}

template <typename Sample>
void UpsamplingAudioProcessorGraph::processOversampled (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                                                        juce::dsp::Oversampling<Sample>* firstDown,
                                                        juce::dsp::Oversampling<Sample>* secondDown,
                                                        Paths<Sample>& paths)
{
    const int factor = oversamplingFactor;
    const int numSamples = buffer.getNumSamples();
    // Channels are limited to what the paths were prepared for; host channels past the outputs are
    // cleared after processing.
    const int numInputs = paths.firstUp != nullptr ? juce::jmin (buffer.getNumChannels(), numUpChannels) : 0;
    const int numOutputs = juce::jmin (buffer.getNumChannels(), numDownChannels, (int) paths.graphOutput.size());
    const int chunkSize = juce::jmax (1, preparedBlockSize);
    const bool twoStages = factor > 16;

    // Shapes the paths cannot serve (no outputs, an empty block, or a second chain that is missing
    // or too narrow) fall back to running the graph at the host rate.
    if (numOutputs <= 0 || numSamples <= 0
        || (twoStages && (secondDown == nullptr || paths.middleOutput.size() < (size_t) numOutputs
                          || (numInputs > 0 && paths.secondUp == nullptr))))
    {
        AudioProcessorGraph::processBlock (buffer, midi);
        return;
    }

    juce::dsp::AudioBlock<Sample> hostBlock (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(), (size_t) numSamples);
    hostMidiOut.clear();

    // Blocks longer than the prepared size run in pieces of the prepared size.
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int length = juce::jmin (chunkSize, numSamples - start);
        // With a prepared size of 512 and factor 8, a 1200-sample block runs as 512, 512 and 176
        // host samples, and the graph sees 4096, 4096 and 1408.
        const int upSamples = length * factor;
        auto hostPart = hostBlock.getSubBlock ((size_t) start, (size_t) length);

        if (numInputs > 0)
        {
            auto middle = paths.firstUp->processSamplesUp (hostPart.getSubsetChannelBlock (0, (size_t) numInputs));
            auto up = twoStages ? paths.secondUp->processSamplesUp (middle) : middle;

            // At most 64 input channels reach the graph; any further channels are upsampled but
            // not passed on.
            Sample* channels[64] = {};
            const int referred = juce::jmin (numInputs, (int) juce::numElementsInArray (channels));

            for (int ch = 0; ch < referred; ++ch)
                channels[ch] = up.getChannelPointer ((size_t) ch);

            referTo (paths.graphIn, channels, referred, upSamples);
        }

        // The graph writes its output straight into the down-sampler's top-rate storage, so
        // nothing is copied before filtering down.
        referTo (paths.graphOut, paths.graphOutput.data(), numOutputs, upSamples);

        scaleMidiIntoGraph (midi, factor, start, length);
        // graphMidi holds only this piece's events, while the MIDI the graph emits is gathered
        // into hostMidiOut across all pieces.
        AudioProcessorGraph::processBlockInto (numInputs > 0 ? paths.graphIn : paths.noInput, paths.graphOut, graphMidi);
        scaleMidiBackToHost (factor, start, length);

        if (twoStages)
        {
            // The alignment delay runs at the graph's rate. The second chain then brings the
            // output down to 16 times the host rate, into the first chain's top-rate buffer.
            paths.alignDelay.process (juce::dsp::AudioBlock<Sample> (paths.graphOutput.data(), (size_t) numOutputs, (size_t) upSamples));
            juce::dsp::AudioBlock<Sample> middle (paths.middleOutput.data(), (size_t) numOutputs, (size_t) (length * 16));
            secondDown->processSamplesDown (middle);
        }

        auto outputPart = hostPart.getSubsetChannelBlock (0, (size_t) numOutputs);
        // The first chain filters its top-rate buffer down into the host buffer's output channels
        // for this piece.
        firstDown->processSamplesDown (outputPart);
    }

    // Channels past the outputs carry nothing out of the graph.
    for (int ch = numOutputs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    // The host's MIDI is replaced by what the graph emitted, moved back to host positions.
    midi.swapWith (hostMidiOut);
}

void UpsamplingAudioProcessorGraph::scaleMidiIntoGraph (const juce::MidiBuffer& hostMidi, int factor, int start, int length)
{
    graphMidi.clear();

    // Keeps only the events inside this piece, moved to its start and scaled: with start 512 and
    // factor 4, an event at 600 goes to 352.
    for (const auto metadata : hostMidi)
        if (metadata.samplePosition >= start && metadata.samplePosition < start + length)
            graphMidi.addEvent (metadata.data, metadata.numBytes, (metadata.samplePosition - start) * factor);
}

void UpsamplingAudioProcessorGraph::scaleMidiBackToHost (int factor, int start, int length)
{
    for (const auto metadata : graphMidi)
    {
        // Integer division undoes the scaling: 353 at factor 4 gives 88, which is 600 in the host
        // block. Events past the piece's end are pinned to its last sample.
        const int position = juce::jlimit (0, length - 1, metadata.samplePosition / factor);
        hostMidiOut.addEvent (metadata.data, metadata.numBytes, start + position);
    }
}

namespace
{
// The library's default position with every field that the host gives
// taken over: a hosted plug-in sees a full position even from a host that
// reports only some fields.
juce::AudioPlayHead::PositionInfo overDefaultPosition (const juce::AudioPlayHead::PositionInfo& host)
{
    auto position = MyAudioPlayHead::defaultPosition();

    auto takeGiven = [] (const auto& value, auto&& set) { if (value.hasValue()) set (value); };

    takeGiven (host.getTimeInSamples(),             [&] (const auto& v) { position.setTimeInSamples (v); });
    takeGiven (host.getTimeInSeconds(),             [&] (const auto& v) { position.setTimeInSeconds (v); });
    takeGiven (host.getEditOriginTime(),            [&] (const auto& v) { position.setEditOriginTime (v); });
    takeGiven (host.getHostTimeNs(),                [&] (const auto& v) { position.setHostTimeNs (v); });
    takeGiven (host.getBpm(),                       [&] (const auto& v) { position.setBpm (v); });
    takeGiven (host.getTimeSignature(),             [&] (const auto& v) { position.setTimeSignature (v); });
    takeGiven (host.getLoopPoints(),                [&] (const auto& v) { position.setLoopPoints (v); });
    takeGiven (host.getBarCount(),                  [&] (const auto& v) { position.setBarCount (v); });
    takeGiven (host.getPpqPosition(),               [&] (const auto& v) { position.setPpqPosition (v); });
    takeGiven (host.getPpqPositionOfLastBarStart(), [&] (const auto& v) { position.setPpqPositionOfLastBarStart (v); });
    takeGiven (host.getFrameRate(),                 [&] (const auto& v) { position.setFrameRate (v); });
    position.setIsPlaying (host.getIsPlaying());
    position.setIsRecording (host.getIsRecording());
    position.setIsLooping (host.getIsLooping());
    return position;
}
}

void UpsamplingAudioProcessorGraph::updateTempoPlayHead() noexcept
{
    auto* host = getPlayHead();

    // setPlayHead is what creates tempoPlayHead; until it exists there is nothing to update.
    if (host == nullptr || tempoPlayHead == nullptr)
        return;

    // Without an answer from the host the default position stands.
    const auto hostPosition = host->getPosition();
    auto position = hostPosition.hasValue() ? overDefaultPosition (*hostPosition) : MyAudioPlayHead::defaultPosition();

    // The host tempo is multiplied by tempoRatio in float: a ratio of 0.5 at 140 bpm gives 70,
    // while a result of 1 or less, as with ratio 0, falls back to 120.
    const auto scaledTempo = (float) (tempoRatio.load() * *position.getBpm());
    position.setBpm (scaledTempo > 1.0f ? (double) scaledTempo : 120.0);
    tempoPlayHead->currentPosition = position;
}

//==============================================================================
void UpsamplingAudioProcessorGraph::setNonRealtime (bool isNonRealtime) noexcept
{
    if (isNonRealtime == this->isNonRealtime())
        return;

    // Also hands the flag to every hosted processor.
    AudioProcessorGraph::setNonRealtime (isNonRealtime);
    // Re-preparing with the last host rate and block size switches to the other mode's factor and
    // filter type.
    prepareToPlay (lastHostSampleRate, lastHostBlockSize);
}

void UpsamplingAudioProcessorGraph::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    juce::AudioProcessor::setPlayHead (newPlayHead);

    // Created once and kept for later play heads; updateTempoPlayHead fills its position on each
    // block.
    if (tempoPlayHead == nullptr)
        tempoPlayHead = std::make_unique<MyAudioPlayHead>();
}
