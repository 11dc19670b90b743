#pragma once

// The internal plug-in "SendIt": sends the stereo signal at its input into one
// of the 128 process-wide channels, or receives a channel and mixes it into
// (passThru on) or puts it in place of (passThru off) its input.

#include "internal/InternalPlugin.h"
#include "internal/SendItChannels.h"

class SendItAudioProcessor : public InternalPlugin,
                             public juce::ChangeBroadcaster,
                             public juce::AudioProcessorParameter::Listener,
                             private juce::Timer
{
public:
    // Parameter positions; the state block and the graph panel address them by position.
    enum ParameterIndex { sendModeIndex = 0, channelIndex = 1, passThruIndex = 2, numParameters = 3 };

    SendItAudioProcessor();
    ~SendItAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioPluginInstance::processBlock;

    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;
    bool isInputChannelStereoPair (int) const override { return true; }
    bool isOutputChannelStereoPair (int) const override { return true; }
    bool silenceInProducesSilenceOut() const override { return false; }

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioParameterBool& getSendModeParameter() const noexcept { return *sendMode; }
    juce::AudioParameterInt& getChannelParameter() const noexcept { return *channel; }
    juce::AudioParameterBool& getPassThruParameter() const noexcept { return *passThru; }

    // The mode and channel under which this instance's registration is counted.
    // Processing sends or receives under the registration, so it always owns
    // the side of the channel it uses.
    int getRegisteredChannel() const noexcept;
    bool isRegisteredAsSender() const noexcept;

    // Moves the registration to the mode and channel the parameters hold, for
    // values written without notification (host automation through a parameter
    // mapping). Runs on the message thread several times a second; true when
    // something moved.
    bool followParameters();

    static constexpr int followIntervalMs = 20;

private:
    juce::AudioParameterBool* sendMode = nullptr;
    juce::AudioParameterInt* channel = nullptr;
    juce::AudioParameterBool* passThru = nullptr;

    // Writers hold registrationLock; the audio thread reads the packed value
    // (channel * 2, plus 1 for a sender) without a lock. Lock order: before
    // SendIt's table locks.
    juce::CriticalSection registrationLock;
    std::atomic<int> registration { 3 };

    static int pack (int channel, bool sender) noexcept { return channel * 2 + (sender ? 1 : 0); }
    void setRegistration (int channel, bool sender) noexcept { registration.store (pack (channel, sender)); }

    bool moveMode (bool toSender);
    bool moveChannel (int newChannel);
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SendItAudioProcessor)
};
