#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "graph/AudioProcessorGraph.h"
#include "graph/MyAudioPlayHead.h"

#include <atomic>
#include <memory>
#include <vector>

// An oversampling factor that only ever holds a valid value. Realtime factors
// are 1, 2, 4, 8 and 16; offline factors are powers of two up to 64. Anything
// else that is assigned (from a state, a preset, a graph file or a setter)
// becomes 1. Reads and writes are atomic: the message thread writes while the
// audio thread may read.
class OversamplingFactor
{
public:
    explicit OversamplingFactor (int maximumFactor) noexcept : maximum (maximumFactor) {}

    OversamplingFactor& operator= (int factor) noexcept
    {
        value.store (validated (factor, maximum));
        return *this;
    }

    operator int() const noexcept { return value.load(); }
    int get() const noexcept { return value.load(); }

    // factor when it is a power of two from 1 to maximumFactor, else 1.
    static int validated (int factor, int maximumFactor) noexcept;

    static constexpr int maxRealtime = 16;
    static constexpr int maxOffline = 64;

private:
    std::atomic<int> value { 1 };
    const int maximum;

    JUCE_DECLARE_NON_COPYABLE (OversamplingFactor)
};

// The processing graph run at a multiple of the host's rate: the host block is
// up-sampled, the graph processes the longer block, the result is down-sampled.
// The up half filters the input channels only and the down half the output
// channels only; the graph reads the up half's buffer and writes the buffer
// that the down half reads.
// MIDI event positions are multiplied by the factor on the way in and divided
// (kept inside the host block) on the way out. The filters' latency, in whole
// host samples, is given to the graph's audio output node(s) so that the graph
// reports it. It also owns the play head that every hosted plug-in reads: the
// host's position with the tempo scaled by tempoRatio (120 bpm when the scaled
// tempo is not above 1), copied at the start of every block.
class UpsamplingAudioProcessorGraph : public AudioProcessorGraph
{
public:
    explicit UpsamplingAudioProcessorGraph (const juce::AudioProcessor::BusesProperties& buses);
    ~UpsamplingAudioProcessorGraph() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    void setNonRealtime (bool isNonRealtime) noexcept override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void handleAsyncUpdate() override;

    // Whole host samples of delay that the oversampling filters add at the
    // factor in use (0 at factor 1); part of the latency reported to the host.
    int getOversamplingLatency() const noexcept { return oversamplingLatency; }

    // Number of 2x stages for a valid factor (0 for 1, 6 for 64).
    static int numStagesForFactor (int factor) noexcept;

    // The oversampling settings the next preparation uses. These setters only
    // store the choice; QuillarborFilter's setters also prepare again.
    int getRealtimeOversampling() const noexcept { return realtimeOversampling.get(); }
    int getOfflineOversampling() const noexcept { return offlineOversampling.get(); }
    bool getRealtimeFirFilter() const noexcept { return useRealtimeFIROversampling.load(); }
    bool getOfflineFirFilter() const noexcept { return useOfflineFIROversampling.load(); }
    void setNextRealtimeOversampling (int factor) noexcept { realtimeOversampling = factor; }
    void setNextOfflineOversampling (int factor) noexcept { offlineOversampling = factor; }
    void setNextRealtimeFirFilter (bool useFir) noexcept { useRealtimeFIROversampling = useFir; }
    void setNextOfflineFirFilter (bool useFir) noexcept { useOfflineFIROversampling = useFir; }

    // Tempo factor for the hosted plug-ins' play head, read by the audio thread
    // at every block. QuillarborFilter keeps its own copy (bpmratio) in step.
    float getPlayHeadTempoRatio() const noexcept { return tempoRatio.load(); }
    void setPlayHeadTempoRatio (float ratio) noexcept { tempoRatio = ratio; }

    // The host's rate and maximum block size of the last preparation (44100 and
    // 2048 before the first); every re-preparation uses them. A preparation
    // writes them under the callback lock.
    double getLastHostSampleRate() const noexcept { return lastHostSampleRate; }
    int getLastHostBlockSize() const noexcept { return lastHostBlockSize; }

    // The play head every hosted plug-in reads; null before the first setPlayHead.
    MyAudioPlayHead* getTempoPlayHead() const noexcept { return tempoPlayHead.get(); }

    // Factor of the prepared down half's first stage (0) or second stage (1),
    // in single or double precision; 0 when that stage does not exist.
    int getDownStageFactor (int stage, bool doublePrecision) const noexcept;

private:
    template <typename Sample>
    struct StageDelay
    {
        void prepare (int numChannels, int delaySamples);
        void process (juce::dsp::AudioBlock<Sample> block) noexcept;

        juce::AudioBuffer<Sample> ring;
        int length = 0, position = 0;
    };

    // The up halves (input channels; none without inputs), the buffers the
    // down halves read, and the graph's views of both, for one sample type.
    template <typename Sample>
    struct Paths
    {
        std::unique_ptr<juce::dsp::Oversampling<Sample>> firstUp, secondUp;
        std::vector<Sample*> graphOutput;    // the top-rate buffer of the last down stage
        std::vector<Sample*> middleOutput;   // the first down stage's buffer, with a second stage
        StageDelay<Sample> alignDelay;
        juce::AudioBuffer<Sample> graphIn, graphOut, noInput;
    };

    template <typename Sample>
    static Paths<Sample> makePaths (int numInputs, int numOutputs, int firstStages, int secondStages, bool useFIR,
                                    int blockSize,
                                    std::unique_ptr<juce::dsp::Oversampling<Sample>>& firstDown,
                                    std::unique_ptr<juce::dsp::Oversampling<Sample>>& secondDown);

    template <typename Sample>
    void processAtFactor (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                          juce::dsp::Oversampling<Sample>* firstDown, juce::dsp::Oversampling<Sample>* secondDown,
                          Paths<Sample>& paths);

    template <typename Sample>
    void processOversampled (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                             juce::dsp::Oversampling<Sample>* firstDown, juce::dsp::Oversampling<Sample>* secondDown,
                             Paths<Sample>& paths);

    // Gives every audio output node the filters' latency at the graph's rate;
    // true when one of them changed.
    bool applyLatencyToAudioOutputs();
    void updateTempoPlayHead() noexcept;
    void scaleMidiIntoGraph (const juce::MidiBuffer& hostMidi, int factor, int start, int length);
    void scaleMidiBackToHost (int factor, int start, int length);

    std::atomic<float> tempoRatio { 1.0f };
    std::atomic<bool> useRealtimeFIROversampling { false };
    std::atomic<bool> useOfflineFIROversampling { false };
    OversamplingFactor realtimeOversampling { OversamplingFactor::maxRealtime };
    OversamplingFactor offlineOversampling { OversamplingFactor::maxOffline };

    // The down halves (output channels); factors of 32 and 64 add a second
    // stage at 16 times the host rate. The up halves live in the Paths.
    std::unique_ptr<juce::dsp::Oversampling<double>> firstStageDouble;
    std::unique_ptr<juce::dsp::Oversampling<float>> firstStageFloat;
    std::unique_ptr<juce::dsp::Oversampling<double>> secondStageDouble;
    std::unique_ptr<juce::dsp::Oversampling<float>> secondStageFloat;

    double lastHostSampleRate = 44100.0;
    int lastHostBlockSize = 2048;

    // Created by the first setPlayHead and kept until destruction.
    std::unique_ptr<MyAudioPlayHead> tempoPlayHead;

    std::atomic<int> oversamplingLatency { 0 };
    int numUpChannels = 0, numDownChannels = 0;
    int preparedBlockSize = 0;   // the host block size the oversamplers are set up for
    Paths<float> pathsFloat;
    Paths<double> pathsDouble;
    juce::MidiBuffer graphMidi, hostMidiOut;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpsamplingAudioProcessorGraph)
};
