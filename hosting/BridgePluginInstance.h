#pragma once

#include "graph/VendorName.h"
#include "hosting/BridgeAudioPipe.h"
#include "hosting/BridgeConnection.h"
#include "hosting/BridgeLauncher.h"
#include "hosting/BridgeRequestChannel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    // Values and texts come from the cache and never wait: the bridge's
    // answers to asks sent earlier (at creation, after state and program
    // changes, on each text read) and its change notifications fill it.
    int askNumParameters();
    juce::String askParameterName (int index);
    juce::String askParameterID (int index);
    float cachedParameter (int index) const;
    juce::String cachedParameterText (int index);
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
    bool isBridgeLost() const noexcept { return requests.isLost(); }

    int getPluginIndex() const noexcept { return pluginIndex; }
    juce::String getAudioPipeName() const { return endpoint.pipeNamePrefix + juce::String (pluginIndex); }

    // The process-wide message-id generator: thread-safe, never negative.
    static int nextMessageId() { return BridgeRequestChannel::nextMessageId(); }

    class Parameter;

private:
    struct NewsGate;

    void construct (const juce::String& fileOrIdentifier);
    bool connectOrStartBridge();
    bool handshake (const juce::String& fileOrIdentifier);
    void openAudioPipe();
    void failCreation (const juce::String& reason);

    // A request whose reply the reader thread takes whenever it arrives;
    // the sender never waits for it.
    using LateReply = BridgeRequestChannel::LateReply;

    void askLater (const juce::String& tag, LateReply expected);
    void takeLateReply (const LateReply& expected, const juce::XmlElement& reply);
    void refreshParameterValues();

    // Asks and waits; the reply's value, or the fallback without one.
    template <typename T, typename Read>
    T askFor (const char* tag, int index, T fallback, Read read) const
    {
        juce::XmlElement request (tag);

        if (index >= 0)
            request.setAttribute ("index", index);

        if (auto reply = requests.ask (request))
            return read (*reply);

        return fallback;
    }
    void postNews (std::function<void (BridgePluginInstance&)> action);
    void postParameterNews (int index, std::function<void (juce::AudioProcessorParameter&)> action);

    void exchangeBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;
    void peerRefused (const juce::String& reason) override;
    void streamRejected (const juce::String& reason) override;
    void peerStoppedReading() override;
    void timerCallback() override;

    const BridgeEndpoint endpoint;
    mutable BridgeRequestChannel requests;

    int pluginIndex = 0;
    std::atomic<int> cachedNumPrograms { -1 };
    int cachedNumParameters = -1;
    int numInputBuses = 0;
    int numMainInputChannels = 0;
    int numSideInputChannels = 0;
    int numMainOutputChannels = 0;
    bool constructing = true;
    BridgeAudioPipe audioPipe;
    juce::PluginDescription pluginDescription;
    std::atomic<bool> bridgeInFocus { false };
    std::atomic<bool> audioPipeLost { false };
    bool pluginAcceptsMidi = false;
    bool pluginProducesMidi = false;
    juce::String pluginName;
    juce::String pluginManufacturer;
    juce::String creationError;
    std::unique_ptr<std::atomic<float>[]> parameterValueCache;   // what the host reads; NaN until known
    std::unique_ptr<std::atomic<float>[]> lastSentValues;        // for echo suppression; -1 until sent
    std::unique_ptr<std::atomic<bool>[]> parameterValueAsked;   // cleared when the host sets one
    std::unique_ptr<std::atomic<bool>[]> parameterTextAsked;
    std::atomic<int> parameterCacheSize { 0 };   // published once the cache is filled
    // Values sent and not yet reported back, oldest first, per parameter. The
    // bridge answers in order, so the report of one of them while a later
    // one is still on its way is older than the value the host set last.
    // A fixed ring per parameter, sized when the cache is filled: sending
    // (possibly on the host's audio thread) never allocates. When the host
    // sends more than it holds before the bridge reports, the oldest go.
    struct UnechoedRing
    {
        static constexpr int capacity = 32;
        std::array<float, capacity> values {};
        int first = 0, count = 0;
        int dropped = 0;   // sent values pushed out unreported, older than all in the ring

        void push (float value) noexcept;
        bool takeUpTo (float value) noexcept;   // drops it and everything older; false if absent
        bool isOldEcho (float value) noexcept;
    };
    std::mutex unechoedLock;   // around ring operations only; lock order: innermost
    std::vector<UnechoedRing> unechoedValues;
    bool isOldEcho (int index, float value);
    std::mutex textLock;       // parameterTexts; lock order: innermost
    juce::StringArray parameterTexts;
    static constexpr double maxTailSeconds = 3600.0;
    static constexpr int maxEditorSide = 16384;
    std::shared_ptr<NewsGate> newsGate;

    // Audio exchange storage, sized when prepared so blocks allocate nothing.
    std::vector<juce::uint8> returnedMidi;
    juce::AudioBuffer<float> returnedAudio;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgePluginInstance)
};
