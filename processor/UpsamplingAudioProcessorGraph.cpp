#include "processor/UpsamplingAudioProcessorGraph.h"

int OversamplingFactor::validated (int factor, int maximumFactor) noexcept
{
    return (factor >= 1 && factor <= maximumFactor && juce::isPowerOfTwo (factor)) ? factor : 1;
}

//==============================================================================
template <typename Sample>
void UpsamplingAudioProcessorGraph::StageDelay<Sample>::prepare (int numChannels, int delaySamples)
{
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
            const auto delayed = line[pos];
            line[pos] = samples[i];
            samples[i] = delayed;

            if (++pos == length)
                pos = 0;
        }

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
    int stages = 0;

    while (factor > 1)
    {
        factor >>= 1;
        ++stages;
    }

    return stages;
}

void UpsamplingAudioProcessorGraph::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (! (sampleRate > 0.0))
        sampleRate = 44100.0;

    maximumExpectedSamplesPerBlock = juce::jmax (1, maximumExpectedSamplesPerBlock);

    const int numChannels = juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels());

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
    const int firstStages = juce::jmin (stages, 4);
    const int secondStages = stages - firstStages;
    const auto filterType = useFIR ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                                   : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR;
    const auto filterTypeDouble = static_cast<juce::dsp::Oversampling<double>::FilterType> (filterType);

    // Build the new oversamplers and delays outside the callback lock, swap them in under it.
    auto newFirstDouble = std::make_unique<juce::dsp::Oversampling<double>> ((size_t) numChannels, (size_t) firstStages, filterTypeDouble, true, true);
    auto newFirstFloat  = std::make_unique<juce::dsp::Oversampling<float>>  ((size_t) numChannels, (size_t) firstStages, filterType, true, true);
    newFirstDouble->initProcessing ((size_t) maximumExpectedSamplesPerBlock);
    newFirstFloat->initProcessing ((size_t) maximumExpectedSamplesPerBlock);

    std::unique_ptr<juce::dsp::Oversampling<double>> newSecondDouble;
    std::unique_ptr<juce::dsp::Oversampling<float>> newSecondFloat;
    int alignment = 0;   // extra delay at the graph's rate that makes the total whole host samples

    // With integer latency switched on, each stage's latency is a whole number
    // of samples at its own input rate.
    int newLatency = juce::roundToInt (newFirstDouble->getLatencyInSamples());

    if (secondStages > 0)
    {
        newSecondDouble = std::make_unique<juce::dsp::Oversampling<double>> ((size_t) numChannels, (size_t) secondStages, filterTypeDouble, true, true);
        newSecondFloat  = std::make_unique<juce::dsp::Oversampling<float>>  ((size_t) numChannels, (size_t) secondStages, filterType, true, true);
        newSecondDouble->initProcessing ((size_t) (16 * maximumExpectedSamplesPerBlock));
        newSecondFloat->initProcessing ((size_t) (16 * maximumExpectedSamplesPerBlock));

        // The second stage's latency counts samples at 16 times the host rate.
        const int secondLatency = juce::roundToInt (newSecondDouble->getLatencyInSamples());
        const int padding = (16 - secondLatency % 16) % 16;
        alignment = padding * (factor / 16);
        newLatency += (secondLatency + padding) / 16;
    }

    StageDelay<float> newAlignFloat;
    StageDelay<double> newAlignDouble;
    newAlignFloat.prepare (numChannels, alignment);
    newAlignDouble.prepare (numChannels, alignment);

    {
        // The message thread reads the settings under this lock when it creates plug-ins.
        const juce::ScopedLock sl (getCallbackLock());
        lastHostSampleRate = sampleRate;
        lastHostBlockSize = maximumExpectedSamplesPerBlock;
        std::swap (firstStageDouble, newFirstDouble);
        std::swap (firstStageFloat, newFirstFloat);

        if (secondStages > 0)
        {
            std::swap (secondStageDouble, newSecondDouble);
            std::swap (secondStageFloat, newSecondFloat);
        }

        oversamplingFactor = factor;
        oversamplingLatency = factor > 1 ? newLatency : 0;
        numOversamplingChannels = numChannels;
        preparedBlockSize = maximumExpectedSamplesPerBlock;
        std::swap (alignDelayFloat, newAlignFloat);
        std::swap (alignDelayDouble, newAlignDouble);

        // The graph buffers referred to the old oversamplers' memory; the next
        // block refers them to the new ones.
        graphBufferFloat = {};
        graphBufferDouble = {};
        graphMidi.ensureSize (4096);
        hostMidiOut.ensureSize (4096);
    }

    {
        const juce::ScopedLock sl (connectionLock);

        if (applyLatencyToAudioOutputs())
            triggerAsyncUpdate();
    }

    {
        const juce::ScopedLock sl (getCallbackLock());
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
    processAtFactor (buffer, midi, firstStageFloat.get(), secondStageFloat.get(), alignDelayFloat, graphBufferFloat);
}

void UpsamplingAudioProcessorGraph::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processAtFactor (buffer, midi, firstStageDouble.get(), secondStageDouble.get(), alignDelayDouble, graphBufferDouble);
}

template <typename Sample>
void UpsamplingAudioProcessorGraph::processAtFactor (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                                                     juce::dsp::Oversampling<Sample>* first,
                                                     juce::dsp::Oversampling<Sample>* second,
                                                     StageDelay<Sample>& alignDelay,
                                                     juce::AudioBuffer<Sample>& graphBuffer)
{
    if (isSuspended())
        return;

    updateTempoPlayHead();

    if (oversamplingFactor < 2 || first == nullptr)
        AudioProcessorGraph::processBlock (buffer, midi);
    else
        processOversampled (buffer, midi, first, oversamplingFactor > 16 ? second : nullptr, alignDelay, graphBuffer);
}

template <typename Sample>
void UpsamplingAudioProcessorGraph::processOversampled (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                                                        juce::dsp::Oversampling<Sample>* first,
                                                        juce::dsp::Oversampling<Sample>* second,
                                                        StageDelay<Sample>& alignDelay,
                                                        juce::AudioBuffer<Sample>& graphBuffer)
{
    const int factor = oversamplingFactor;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = juce::jmin (buffer.getNumChannels(), numOversamplingChannels);
    const int chunkSize = juce::jmax (1, preparedBlockSize);

    if (numChannels <= 0 || numSamples <= 0 || (factor > 16 && second == nullptr))
    {
        AudioProcessorGraph::processBlock (buffer, midi);
        return;
    }

    juce::dsp::AudioBlock<Sample> hostBlock (buffer.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
    hostMidiOut.clear();

    // Blocks longer than the prepared size run in pieces of the prepared size.
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int length = juce::jmin (chunkSize, numSamples - start);
        auto hostPart = hostBlock.getSubBlock ((size_t) start, (size_t) length);

        auto middle = first->processSamplesUp (hostPart);
        auto up = second != nullptr ? second->processSamplesUp (middle) : middle;

        const int upSamples = (int) up.getNumSamples();
        const int upChannels = (int) up.getNumChannels();

        if (graphBuffer.getNumChannels() != upChannels || graphBuffer.getNumSamples() != upSamples
            || graphBuffer.getReadPointer (0) != up.getChannelPointer (0))
        {
            Sample* channels[64] = {};
            const int referred = juce::jmin (upChannels, (int) juce::numElementsInArray (channels));

            for (int ch = 0; ch < referred; ++ch)
                channels[ch] = up.getChannelPointer ((size_t) ch);

            graphBuffer.setDataToReferTo (channels, referred, upSamples);
        }

        scaleMidiIntoGraph (midi, factor, start, length);
        AudioProcessorGraph::processBlock (graphBuffer, graphMidi);
        scaleMidiBackToHost (factor, start, length);

        if (second != nullptr)
        {
            alignDelay.process (up);
            second->processSamplesDown (middle);
        }

        first->processSamplesDown (hostPart);
    }

    midi.swapWith (hostMidiOut);
}

void UpsamplingAudioProcessorGraph::scaleMidiIntoGraph (const juce::MidiBuffer& hostMidi, int factor, int start, int length)
{
    graphMidi.clear();

    for (const auto metadata : hostMidi)
        if (metadata.samplePosition >= start && metadata.samplePosition < start + length)
            graphMidi.addEvent (metadata.data, metadata.numBytes, (metadata.samplePosition - start) * factor);
}

void UpsamplingAudioProcessorGraph::scaleMidiBackToHost (int factor, int start, int length)
{
    for (const auto metadata : graphMidi)
    {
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

    if (host == nullptr || tempoPlayHead == nullptr)
        return;

    // Without an answer from the host the default position stands.
    const auto hostPosition = host->getPosition();
    auto position = hostPosition.hasValue() ? overDefaultPosition (*hostPosition) : MyAudioPlayHead::defaultPosition();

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
    prepareToPlay (lastHostSampleRate, lastHostBlockSize);
}

void UpsamplingAudioProcessorGraph::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    juce::AudioProcessor::setPlayHead (newPlayHead);

    if (tempoPlayHead == nullptr)
        tempoPlayHead = std::make_unique<MyAudioPlayHead>();
}
