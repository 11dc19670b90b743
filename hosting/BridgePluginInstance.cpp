#include "hosting/BridgePluginInstance.h"

#include "hosting/BridgeLog.h"
#include "hosting/BridgeMessage.h"
#include "hosting/BridgePlaceholderEditor.h"
#include "processor/variant/BuildVariant.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const char* const readerThreadName = "VOLQ IPC";

juce::String formatDecimal1 (double value) { return juce::String (value, 1); }

juce::String replyTextOfFirstChild (const juce::XmlElement& reply)
{
    auto* child = reply.getFirstChildElement();

    if (child == nullptr)
        return {};

    return child->isTextElement() ? child->getText() : child->getAllSubText();
}
} // namespace

//==============================================================================
BridgeEndpoint BridgeEndpoint::forThisBuild()
{
    BridgeEndpoint e;
    e.port = BuildVariant::current().bridgePort;
    e.application = defaultApplication();
    return e;
}

juce::File BridgeEndpoint::defaultApplication()
{
   #ifdef QUILLARBOR_BRIDGE_APP_DIR
    juce::File folder (QUILLARBOR_BRIDGE_APP_DIR);
   #else
    auto folder = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("VOLQ");
   #endif
    return folder.getChildFile ("Brondel");
}

bool launchBridgeApplication (const juce::File& application, int port)
{
    const auto path = application.getFullPathName().toStdString();

    if (! application.existsAsFile() || ::access (path.c_str(), X_OK) != 0)
        return false;

    // Everything the children use is prepared before fork: between fork and
    // exec only async-signal-safe calls are made.
    const auto portText = std::to_string (port);
    char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (portText.c_str()), nullptr };

    const pid_t child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The intermediate child starts the bridge in its own session and
        // leaves at once, so the bridge is nobody's zombie.
        ::setsid();

        if (::fork() == 0)
        {
            ::close_range (3, ~0u, 0);
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::execv (argv[0], argv);
            ::_exit (127);
        }

        ::_exit (0);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

//==============================================================================
// A parameter of the bridged plug-in; every call becomes a request.
class BridgePluginInstance::Parameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    Parameter (BridgePluginInstance& o, int i) : owner (o), index (i) {}

    float getValue() const override { return owner.askParameter (index); }
    void setValue (float newValue) override { owner.sendParameter (index, newValue); }
    float getDefaultValue() const override { return owner.askParameterDefaultValue (index); }

    juce::String getName (int maximumLength) const override
    {
        std::lock_guard<std::mutex> guard (nameLock);

        if (name.isEmpty())
            name = owner.askParameterName (index);

        return name.substring (0, maximumLength);
    }

    juce::String getLabel() const override { return {}; }

    juce::String getText (float value, int maximumLength) const override
    {
        return owner.askParameterText (index).substring (0, maximumLength);
    }

    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    bool isAutomatable() const override { return owner.askParameterAutomatable (index); }
    bool isMetaParameter() const override { return owner.askMetaParameter (index); }

    juce::String getParameterID() const override
    {
        std::lock_guard<std::mutex> guard (nameLock);

        if (identifier.isEmpty())
            identifier = owner.askParameterID (index);

        return identifier.isNotEmpty() ? identifier : juce::String (index);
    }

private:
    BridgePluginInstance& owner;
    const int index;
    mutable std::mutex nameLock;
    mutable juce::String name, identifier;
};

// Parameter and gesture news go to the message thread through this gate; the
// instance closes it when it is deleted, so late news reach nothing.
struct BridgePluginInstance::NewsGate
{
    std::mutex lock;
    BridgePluginInstance* instance = nullptr;
};

//==============================================================================
BridgePluginInstance::BridgePluginInstance (juce::PluginDescription& description, const juce::String& fileOrIdentifier)
    : BridgePluginInstance (description, fileOrIdentifier, BridgeEndpoint::forThisBuild())
{
}

BridgePluginInstance::BridgePluginInstance (juce::PluginDescription& description, const juce::String& fileOrIdentifier,
                                            const BridgeEndpoint& e)
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                     .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)
                                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      BridgeConnection (bridge_message::frameMagic, readerThreadName, bridge_message::maxFrameBytes),
      endpoint (e),
      newsGate (std::make_shared<NewsGate>())
{
    newsGate->instance = this;

    if (endpoint.requiredPeerUid.has_value())
        setRequiredPeerUid (*endpoint.requiredPeerUid);

    construct (fileOrIdentifier);
    description = pluginDescription;
}

BridgePluginInstance::~BridgePluginInstance()
{
    writeBridgeLog ("start deletion: " + juce::String (pluginIndex));

    {
        std::lock_guard<std::mutex> guard (newsGate->lock);
        newsGate->instance = nullptr;
    }

    stopTimer();
    disconnect();
    audioPipe.close();
}

int BridgePluginInstance::nextMessageId()
{
    static std::mutex lock;
    static juce::Random random;
    std::lock_guard<std::mutex> guard (lock);
    return random.nextInt() & 0x7fffffff;
}

//==============================================================================
void BridgePluginInstance::construct (const juce::String& fileOrIdentifier)
{
    applyBridgeLogSetting();

    if (! connectOrStartBridge() && creationError.isEmpty())
        creationError = "The bridge application is not running and could not be started";

    if (! handshake (fileOrIdentifier))
        return;

    openAudioPipe();

    const auto count = askNumParameters();
    cachedNumParameters = juce::jlimit (0, maxParameters, count);

    // The reader thread already runs: the cache is filled first and its size
    // published after, so the reader never sees entries that are not there.
    parameterValueCache.reset (new std::atomic<float>[(size_t) juce::jmax (1, cachedNumParameters)]);

    for (int i = 0; i < cachedNumParameters; ++i)
        parameterValueCache[(size_t) i].store (-1.0f);

    parameterCacheSize.store (cachedNumParameters, std::memory_order_release);

    for (int i = 0; i < cachedNumParameters; ++i)
        addHostedParameter (std::make_unique<Parameter> (*this, i));

    constructing = false;
}

bool BridgePluginInstance::connectOrStartBridge()
{
    if (connectToSocket (endpoint.port, endpoint.connectTimeoutMs))
    {
        writeBridgeLog ("Could reuse running Brondel, connected");
        return true;
    }

    if (! launchBridgeApplication (endpoint.application, endpoint.port))
    {
        writeBridgeLog ("Couldn't launch Brondel");
        return false;
    }

    writeBridgeLog ("New Brondel started");

    for (int attempt = 0; attempt < endpoint.connectAttempts; ++attempt)
    {
        if (connectToSocket (endpoint.port, endpoint.connectTimeoutMs))
        {
            writeBridgeLog ("connected to socket");

            double dpi = 96.0;

            if (juce::MessageManager::existsAndIsCurrentThread())
                if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                    dpi = display->dpi;

            juce::XmlElement sendDpi ("SendDPI");
            sendDpi.setAttribute ("DPI", dpi);
            sendXmlMessage (sendDpi);
            return true;
        }

        juce::Thread::sleep (endpoint.connectRetryPauseMs);
    }

    writeBridgeLog ("could not connect to socket");
    creationError = "Could not connect to the bridge application";
    return false;
}

void BridgePluginInstance::failCreation (const juce::String& reason)
{
    creationSucceeded = false;

    if (creationError.isEmpty())
        creationError = reason;
}

bool BridgePluginInstance::handshake (const juce::String& fileOrIdentifier)
{
    juce::XmlElement request ("SendPluginName");
    request.setAttribute ("PluginName", fileOrIdentifier);
    request.setAttribute ("fromQuillarbor", 1);
    writeBridgeLog ("send plugin name: " + fileOrIdentifier);

    if (! sendStamped (request, true))
    {
        writeBridgeLog ("bridge not initiated");
        failCreation ("The bridge application could not be reached");
        return false;
    }

    if (! replyEvent.wait (endpoint.replyTimeoutMs))
    {
        writeBridgeLog ("Timeout in constructor");
        markBridgeLost();
        failCreation ("The bridge application did not answer");
        return false;
    }

    writeBridgeLog ("message rec. in const.");

    std::unique_ptr<juce::XmlElement> reply;
    {
        std::lock_guard<std::mutex> guard (replySlotLock);
        reply = std::move (replySlot);
        awaitedMessageId = -1;
    }

    if (reply == nullptr)
    {
        writeBridgeLog ("Brondel probably crashed");
        failCreation ("The bridge application closed the connection");
        return false;
    }

    auto parsed = bridge_message::readHandshakeReply (*reply);

    if (parsed.creationFailed)
    {
        failCreation ("The bridge application could not load the plug-in");
        return false;
    }

    if (! parsed.valid)
    {
        writeBridgeLog ("handshake reply refused: " + parsed.failure);
        failCreation (parsed.failure);
        return false;
    }

    creationSucceeded = true;
    creationError.clear();
    writeBridgeLog ("received plugin index");

    pluginIndex = parsed.pluginIndex;
    setLatencySamples (parsed.latency);
    numInputBuses = parsed.numInputBuses;
    numMainInputChannels = parsed.numMainInputChannels;
    numMainOutputChannels = parsed.numMainOutputChannels;
    numSideInputChannels = parsed.numSideInputChannels;
    pluginName = parsed.name;
    pluginManufacturer = parsed.manufacturer;
    pluginAcceptsMidi = parsed.acceptsMidi;
    pluginProducesMidi = parsed.producesMidi;

    bool isInstrument = false;

    if (parsed.hasDescription)
    {
        pluginDescription = parsed.description;
        isInstrument = pluginDescription.isInstrument;

        if (isInstrument && getBusCount (true) == 2)
        {
            removeBus (true);
            removeBus (true);
        }
        else if (numInputBuses == 1)
        {
            removeBus (true);
        }
    }

    BusesLayout layout;

    if (! isInstrument)
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numMainInputChannels));

    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numMainOutputChannels));

    if (numInputBuses >= 2)
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numSideInputChannels));

    if (! setBusesLayout (layout))
        writeBridgeLog ("failed to set new layout");

    return true;
}

void BridgePluginInstance::openAudioPipe()
{
    const auto name = getAudioPipeName();
    juce::String failure;

    if (audioPipe.openExisting (name, failure))
    {
        writeBridgeLog ("AudioPipe opened: " + name);
        audioPipeLost = false;
    }
    else
    {
        writeBridgeLog ("Couldn't open AudioPipe");
        writeBridgeLog (failure);
        audioPipeLost = true;
    }
}

void BridgePluginInstance::markBridgeLost()
{
    bridgeLost = true;
    abandonConnection();
    replyEvent.signal();
}

//==============================================================================
bool BridgePluginInstance::sendXmlMessage (juce::XmlElement& message)
{
    return sendStamped (message, false);
}

bool BridgePluginInstance::sendStamped (juce::XmlElement& message, bool awaitReply)
{
    if (isCurrentThreadNamed (readerThreadName))
    {
        writeBridgeLog ("attempt to send XML message from IPC thread for " + message.getTagName());
        return false;
    }

    // One sender at a time: the id, the awaited id and the frame belong together.
    std::lock_guard<std::mutex> guard (sendLock);

    const auto id = nextMessageId();
    message.setAttribute ("messageID", id);
    const auto payload = bridge_message::encode (message);

    if (! isConnected() || bridgeLost)
    {
        writeBridgeLog ("message not sent, no connection");
        return false;
    }

    if (awaitReply)
    {
        // The slot is emptied and the event cleared before the request leaves,
        // so only the reply to this request can end the wait.
        {
            std::lock_guard<std::mutex> slotGuard (replySlotLock);
            replySlot.reset();
            awaitedMessageId = id;
        }

        replyEvent.reset();
    }

    lastSentMessageId = id;

    if (sendMessage (payload))
        return true;

    if (awaitReply)
        awaitedMessageId = -1;

    return false;
}

std::unique_ptr<juce::XmlElement> BridgePluginInstance::waitForReply (const juce::String& tag)
{
    if (! replyEvent.wait (endpoint.replyTimeoutMs))
    {
        writeBridgeLog ("no answer from wrapper for " + tag);
        awaitedMessageId = -1;
        // An unanswered request means the bridge cannot be trusted to answer
        // the next one either: later requests fail at once.
        markBridgeLost();
        return {};
    }

    std::lock_guard<std::mutex> guard (replySlotLock);
    awaitedMessageId = -1;
    return std::move (replySlot);
}

std::unique_ptr<juce::XmlElement> BridgePluginInstance::sendRequestAndWait (juce::XmlElement& request)
{
    if (isBridgeLost())
        return {};

    if (! sendStamped (request, true))
        return {};

    return waitForReply (request.getTagName());
}

std::unique_ptr<juce::XmlElement> BridgePluginInstance::sendRequestAndWait (const juce::String& tag)
{
    juce::XmlElement request (tag);
    return sendRequestAndWait (request);
}

std::unique_ptr<juce::XmlElement> BridgePluginInstance::sendRequestAndWait (const juce::String& tag, int index)
{
    juce::XmlElement request (tag);
    request.setAttribute ("index", index);
    return sendRequestAndWait (request);
}

//==============================================================================
void BridgePluginInstance::connectionMade()
{
    writeBridgeLog ("connection made");
}

void BridgePluginInstance::connectionLost()
{
    writeBridgeLog ("connection lost");
    replyEvent.signal();
}

void BridgePluginInstance::peerRefused (const juce::String& reason)
{
    writeBridgeLog ("connection refused: " + reason);
}

void BridgePluginInstance::streamRejected (const juce::String& reason)
{
    writeBridgeLog ("connection dropped: " + reason);
}

void BridgePluginInstance::messageReceived (const juce::MemoryBlock& payload)
{
    auto message = bridge_message::decode (payload);

    if (message == nullptr)
    {
        writeBridgeLog ("received no xml");

        // Unreadable bytes in place of the awaited reply: the request gives
        // its fallback now instead of waiting.
        if (awaitedMessageId.load() >= 0)
        {
            {
                std::lock_guard<std::mutex> guard (replySlotLock);
                replySlot.reset();
                awaitedMessageId = -1;
            }
            replyEvent.signal();
        }

        return;
    }

    using Kind = bridge_message::Notification::Kind;
    const auto notice = bridge_message::readNotification (*message);

    switch (notice.kind)
    {
        case Kind::parameterChanged:
        {
            const auto index = notice.parameterIndex;
            const int cacheSize = parameterCacheSize.load (std::memory_order_acquire);
            const float cached = (index >= 0 && index < cacheSize) ? parameterValueCache[(size_t) index].load() : 0.0f;

            if (! (notice.newValue == cached))
                postParameterNews (0, index, notice.newValue);

            return;
        }
        case Kind::gestureBegin:
            postParameterNews (1, notice.parameterIndex, 0.0f);
            return;
        case Kind::gestureEnd:
            postParameterNews (2, notice.parameterIndex, 0.0f);
            return;
        case Kind::bridgeInFocus:
            writeBridgeLog ("BridgeInFocus");
            bridgeInFocus = notice.inFocus;
            return;
        case Kind::none:
            break;
    }

    const auto id = bridge_message::readInt (*message, "messageID");

    {
        std::lock_guard<std::mutex> guard (replySlotLock);

        if (id >= 0 && id == awaitedMessageId.load())
        {
            replySlot = std::move (message);
            awaitedMessageId = -1;
        }
    }

    if (message != nullptr)
    {
        // Not the reply that is awaited (late, stale or wrong): dropped.
        writeBridgeLog ("Oh-oh! Sent " + juce::String (lastSentMessageId.load()) + ", received " + juce::String (id));
        return;
    }

    replyEvent.signal();
}

void BridgePluginInstance::postParameterNews (int kind, int index, float value)
{
    std::weak_ptr<NewsGate> gate = newsGate;

    juce::MessageManager::callAsync ([gate, kind, index, value]
    {
        auto g = gate.lock();
        if (g == nullptr)
            return;

        std::lock_guard<std::mutex> guard (g->lock);
        auto* instance = g->instance;

        if (instance == nullptr)
            return;

        auto* parameter = instance->getParameters()[index];

        if (parameter == nullptr)
            return;

        if (kind == 0)
            parameter->sendValueChangedMessageToListeners (value);
        else if (kind == 1)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    });
}

//==============================================================================
void BridgePluginInstance::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    writeBridgeLog ("prepareToPlay started with " + formatDecimal1 (sampleRate) + " Hz and " + juce::String (samplesPerBlock)
                    + " samples");

    returnedMidi.resize (bridgePipeMaxMidiBytes);
    returnedAudio.setSize (juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels()), juce::jmax (1, samplesPerBlock));

    const juce::ScopedLock sl (callLock);
    juce::XmlElement request ("prepareToPlay");
    request.setAttribute ("sampleRate", sampleRate);
    request.setAttribute ("samplesPerBlock", samplesPerBlock);
    request.setAttribute ("numChans", juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));

    const bool wasLost = isBridgeLost();
    auto reply = sendRequestAndWait (request);

    if (reply == nullptr)
    {
        if (! wasLost && bridgeLost)
            writeBridgeLog ("prepareToPlay not possible, no connection");
        return;
    }

    setLatencySamples (juce::jmax (0, bridge_message::readInt (*reply, "latencySamples")));
    writeBridgeLog ("prepareToPlay completed");
}

void BridgePluginInstance::releaseResources()
{
    writeBridgeLog ("releaseResources");
    juce::XmlElement request ("releaseResources");
    sendXmlMessage (request);
}

double BridgePluginInstance::getTailLengthSeconds() const
{
    auto& self = const_cast<BridgePluginInstance&> (*this);
    writeBridgeLog ("getTailLenghtSeconds");
    const juce::ScopedLock sl (self.callLock);

    if (auto reply = self.sendRequestAndWait ("getTailLengthSeconds"))
        return bridge_message::readDouble (*reply, "tailLengthSeconds");

    return 0.0;
}

int BridgePluginInstance::getNumPrograms()
{
    if (cachedNumPrograms.load() >= 0)
        return cachedNumPrograms.load();

    writeBridgeLog ("getNumPrograms");
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getNumPrograms"))
    {
        const auto count = juce::jmax (0, bridge_message::readInt (*reply, "numPrograms"));
        cachedNumPrograms = count;
        return count;
    }

    return 1;
}

int BridgePluginInstance::getCurrentProgram()
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getCurrentProgram"))
        return (int) bridge_message::readDouble (*reply, "currentProgram");

    return 0;
}

void BridgePluginInstance::setCurrentProgram (int index)
{
    writeBridgeLog ("setCurrentProgram: " + juce::String (index));
    juce::XmlElement request ("setCurrentProgram");
    request.setAttribute ("index", index);
    sendXmlMessage (request);
}

const juce::String BridgePluginInstance::getProgramName (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getProgramName", index))
        return bridge_message::readText (*reply, "programName");

    return {};
}

void BridgePluginInstance::changeProgramName (int index, const juce::String& newName)
{
    juce::XmlElement request ("changeProgramName");
    request.setAttribute ("index", index);
    request.setAttribute ("newName", newName);
    sendXmlMessage (request);
}

void BridgePluginInstance::getStateInformation (juce::MemoryBlock& destData)
{
    writeBridgeLog ("getStateInfo: " + juce::String (pluginIndex));
    const juce::ScopedLock sl (callLock);

    auto reply = sendRequestAndWait ("getStateInformation");

    if (reply == nullptr || reply->getFirstChildElement() == nullptr)
    {
        writeBridgeLog ("getStateInfo: not received proper info");
        return;
    }

    juce::MemoryBlock state;

    if (! bridge_message::decodeMemoryBlockText (replyTextOfFirstChild (*reply), state))
    {
        writeBridgeLog ("getStateInfo: not received proper info");
        return;
    }

    destData = std::move (state);
    writeBridgeLog ("getStateInfo: " + juce::String (pluginIndex) + " received size " + juce::String ((juce::int64) destData.getSize()));
}

void BridgePluginInstance::setStateInformation (const void* data, int sizeInBytes)
{
    writeBridgeLog ("setStateInfo: " + juce::String (pluginIndex));
    juce::XmlElement request ("setStateInformation");
    request.addTextElement (juce::MemoryBlock (data, (size_t) juce::jmax (0, sizeInBytes)).toBase64Encoding());
    sendXmlMessage (request);
}

bool BridgePluginInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const int inputBuses = layout.inputBuses.size();
    const int inputChannels = inputBuses > 0 ? layout.inputBuses.getReference (0).size() : 0;
    const int outputChannels = layout.outputBuses.size() > 0 ? layout.outputBuses.getReference (0).size() : 0;

    if (inputBuses > numInputBuses || inputChannels > numMainInputChannels || outputChannels > numMainOutputChannels)
        return false;

    writeBridgeLog ("bus layout with " + juce::String (inputBuses) + " input buses, " + juce::String (inputChannels)
                    + " input chans and " + juce::String (outputChannels) + " output chans accepted");
    return true;
}

void BridgePluginInstance::fillInPluginDescription (juce::PluginDescription& description) const
{
    description = pluginDescription;
}

//==============================================================================
int BridgePluginInstance::askNumParameters()
{
    if (cachedNumParameters >= 0)
        return cachedNumParameters;

    writeBridgeLog ("getNumParameters");
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getNumParameters"))
    {
        const auto count = juce::jlimit (0, maxParameters, bridge_message::readInt (*reply, "numParameters"));
        cachedNumParameters = count;
        writeBridgeLog ("set numParameters to " + juce::String (count));
        return count;
    }

    return 0;
}

juce::String BridgePluginInstance::askParameterName (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getParameterName", index))
        return bridge_message::readText (*reply, "parameterName");

    return {};
}

juce::String BridgePluginInstance::askParameterID (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getParameterID", index))
        return bridge_message::readText (*reply, "parameterID");

    return {};
}

float BridgePluginInstance::askParameter (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getParameter", index))
        return (float) bridge_message::readDouble (*reply, "parameter");

    return 0.0f;
}

juce::String BridgePluginInstance::askParameterText (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getParameterText", index))
        return bridge_message::readText (*reply, "parameterText");

    return {};
}

float BridgePluginInstance::askParameterDefaultValue (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("getParameterDefaultValue", index))
        return (float) bridge_message::readDouble (*reply, "parameterDefaultValue");

    return 0.0f;
}

bool BridgePluginInstance::askParameterAutomatable (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("isParameterAutomatable", index))
        return bridge_message::readFlag (*reply, "parameterAutomatable");

    return true;
}

bool BridgePluginInstance::askMetaParameter (int index)
{
    const juce::ScopedLock sl (callLock);

    if (auto reply = sendRequestAndWait ("isMetaParameter", index))
        return bridge_message::readFlag (*reply, "metaParameter");

    return false;
}

void BridgePluginInstance::sendParameter (int index, float value)
{
    // Remembered for echo suppression before the bridge can answer with the
    // echo; indexes outside the cache are ignored.
    if (index >= 0 && index < parameterCacheSize.load (std::memory_order_acquire))
        parameterValueCache[(size_t) index].store (value);

    juce::XmlElement request ("setParameter");
    request.setAttribute ("index", index);
    request.setAttribute ("value", (double) value);
    sendXmlMessage (request);
}

//==============================================================================
juce::AudioProcessorEditor* BridgePluginInstance::createEditor()
{
    writeBridgeLog ("createEditor");
    juce::XmlElement request ("createEditor");
    sendXmlMessage (request);
    startTimer (1000);
    return new BridgePluginAudioProcessorEditor (*this);
}

void BridgePluginInstance::timerCallback()
{
    stopTimer();
    const juce::ScopedLock sl (callLock);
    writeBridgeLog ("getEditorSize");

    if (isBridgeLost())
    {
        writeBridgeLog ("getEditorSize not received");
        return;
    }

    auto reply = sendRequestAndWait ("getEditorSize");

    if (reply == nullptr)
    {
        writeBridgeLog (bridgeLost ? "getEditorSize not received" : "no xml in getEditorSize");
        return;
    }

    const auto width = bridge_message::readInt (*reply, "width");
    const auto height = bridge_message::readInt (*reply, "height");
    writeBridgeLog ("received width: " + juce::String (width) + ", height: " + juce::String (height));

    if (width > 0 && height > 0 && width <= 16384 && height <= 16384)
        if (auto* editor = getActiveEditor())
            editor->setSize (width, height);
}
