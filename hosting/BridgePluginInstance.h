#pragma once

#include "graph/VendorName.h"
#include "hosting/BridgeAudioPipe.h"
#include "hosting/BridgeConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Where the bridge application is and how long the instance waits for it.
// The product uses forThisBuild(); tests change the port, the application,
// the time-outs and the pipe-name prefix so that they can run side by side.
struct BridgeEndpoint
{
    int port = 8005;
    juce::File application;
    int connectTimeoutMs = 500;
    int connectAttempts = 101;
    int connectRetryPauseMs = 10;
    int replyTimeoutMs = 60000;
    juce::String pipeNamePrefix = "AudioPipe";
    int pipeTimeoutMs = 500;
    int pipeWriteAttempts = 10;

    // The user the bridge must run as; unset means this process's user.
    std::optional<uid_t> requiredPeerUid;

    // The build's port (8006 instrument, 8005 effect) and the installed
    // bridge application.
    static BridgeEndpoint forThisBuild();

    // The bridge application's file: "Brondel" in the folder fixed at build
    // time (by default the common application data folder + "VOLQ").
    static juce::File defaultApplication();
};

// Starts the bridge application directly (no shell) with the port as its
// only argument, with no inherited file descriptors. False when the file is
// missing or not executable, or the start failed.
bool launchBridgeApplication (const juce::File& application, int port);

// A hosted plug-in that runs inside the outside bridge application. Every
// request goes to the bridge over the instance's own socket connection; every
// audio block over its audio pipe.
class BridgePluginInstance : public juce::AudioPluginInstance,
                             public BridgeConnection,
                             public VendorNameProvider,
                             private juce::Timer
{
public:
    // Finds or starts the bridge, asks it to load fileOrIdentifier and fills
    // description from its answer (empty when the handshake failed). The
    // creator keeps the instance only when creationSucceeded is set.
    BridgePluginInstance (juce::PluginDescription& description, const juce::String& fileOrIdentifier);
    BridgePluginInstance (juce::PluginDescription& description, const juce::String& fileOrIdentifier,
                          const BridgeEndpoint& endpoint);
    ~BridgePluginInstance() override;

    bool creationSucceeded = false;

    // A short reason when the handshake failed.
    const juce::String& getCreationError() const noexcept { return creationError; }

    //==============================================================================
    const juce::String getName() const override { return pluginName; }
    juce::String getVendorName() const override { return pluginManufacturer; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioPluginInstance::processBlock;
    bool canAddBus (bool isInput) const override { return constructing; }
    bool canRemoveBus (bool isInput) const override { return constructing; }
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return pluginAcceptsMidi; }
    bool producesMidi() const override { return pluginProducesMidi; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void fillInPluginDescription (juce::PluginDescription& description) const override;

    //==============================================================================
    // Parameter requests; the instance's parameter objects forward to them.
    int askNumParameters();
    juce::String askParameterName (int index);
    juce::String askParameterID (int index);
    float askParameter (int index);
    juce::String askParameterText (int index);
    float askParameterDefaultValue (int index);
    bool askParameterAutomatable (int index);
    bool askMetaParameter (int index);
    void sendParameter (int index, float value);

    //==============================================================================
    // Stamps the message with a fresh "messageID" and writes it. Refused (false)
    // from a reader thread "VOLQ IPC" and when there is no connection.
    bool sendXmlMessage (juce::XmlElement& message);

    // Sends a request and waits for the reply carrying its "messageID"; null
    // when it cannot be sent, times out, or the connection is lost meanwhile.
    std::unique_ptr<juce::XmlElement> sendRequestAndWait (juce::XmlElement& request);
    std::unique_ptr<juce::XmlElement> sendRequestAndWait (const juce::String& tag);
    std::unique_ptr<juce::XmlElement> sendRequestAndWait (const juce::String& tag, int index);

    // Flags read by the placeholder editor (any thread).
    bool isAudioPipeLost() const noexcept { return audioPipeLost.load(); }
    bool isBridgeInFocus() const noexcept { return bridgeInFocus.load(); }

    // True once a request went unanswered or the connection failed: every
    // later request gives its fallback at once.
    bool isBridgeLost() const noexcept { return bridgeLost.load() || ! isConnected(); }

    int getPluginIndex() const noexcept { return pluginIndex; }
    int getLastSentMessageId() const noexcept { return lastSentMessageId.load(); }
    const BridgeEndpoint& getEndpoint() const noexcept { return endpoint; }
    juce::String getAudioPipeName() const { return endpoint.pipeNamePrefix + juce::String (pluginIndex); }

    // The process-wide message-id generator: thread-safe, never negative.
    static int nextMessageId();

    // Largest parameter count taken from the bridge.
    static constexpr int maxParameters = 16384;

    class Parameter;

private:
    struct NewsGate;

    void construct (const juce::String& fileOrIdentifier);
    bool connectOrStartBridge();
    bool handshake (const juce::String& fileOrIdentifier);
    void applyHandshake (const juce::XmlElement& reply);
    void openAudioPipe();
    void failCreation (const juce::String& reason);
    void markBridgeLost();

    bool sendStamped (juce::XmlElement& message, bool awaitReply);
    std::unique_ptr<juce::XmlElement> waitForReply (const juce::String& tag);
    void postParameterNews (int kind, int index, float value);

    void exchangeBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    bool writeOrLose (const void* data, size_t numBytes, const char* failureLine);

    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;
    void peerRefused (const juce::String& reason) override;
    void streamRejected (const juce::String& reason) override;
    void timerCallback() override;

    const BridgeEndpoint endpoint;

    int pluginIndex = 0;
    std::atomic<int> cachedNumPrograms { -1 };
    int cachedNumParameters = -1;
    int numInputBuses = 0;
    int numMainInputChannels = 0;
    int numSideInputChannels = 0;
    int numMainOutputChannels = 0;
    std::atomic<int> lastSentMessageId { 0 };
    std::atomic<int> awaitedMessageId { -1 };
    bool constructing = true;
    std::atomic<bool> bridgeLost { false };
    BridgeAudioPipe audioPipe;
    juce::WaitableEvent replyEvent;
    std::mutex sendLock;
    std::mutex replySlotLock;
    std::unique_ptr<juce::XmlElement> replySlot;
    juce::CriticalSection callLock;
    juce::PluginDescription pluginDescription;
    std::atomic<bool> bridgeInFocus { false };
    std::atomic<bool> audioPipeLost { false };
    bool pluginAcceptsMidi = false;
    bool pluginProducesMidi = false;
    juce::String pluginName;
    juce::String pluginManufacturer;
    juce::String creationError;
    std::unique_ptr<std::atomic<float>[]> parameterValueCache;
    std::atomic<int> parameterCacheSize { 0 };   // published once the cache is filled
    std::shared_ptr<NewsGate> newsGate;

    // Audio exchange storage, sized when prepared so blocks allocate nothing.
    std::vector<juce::uint8> returnedMidi;
    juce::AudioBuffer<float> returnedAudio;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgePluginInstance)
};
