/*
 * Connects the host to a plug-in that runs inside a separate bridge application. Construction
 * connects to the bridge (or launches it), sends a handshake naming the plug-in, shapes the buses
 * from the reply, opens the audio pipe and builds the parameter cache. Requests go through a
 * request channel that either waits for the reply or registers a LateReply, which the reader
 * thread later hands to takeLateReply. The reader thread decodes each frame in messageReceived and
 * handles notifications itself; anything that touches parameters or the editor moves to the
 * message thread through postNews, which the shared NewsGate shuts off once the instance is
 * deleted. Parameter values live in atomic arrays whose size is published last, so every reader
 * checks parameterCacheSize before indexing.
 */
#include "hosting/BridgePluginInstance.h"

#include "hosting/BridgeLog.h"
#include "hosting/BridgeMessage.h"
#include "hosting/BridgePlaceholderEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The same name is given to both the connection and the request channel in the constructor.
const char* const readerThreadName = "VOLQ IPC";

// Formats with one decimal place for the log, e.g. 44100 becomes "44100.0".
juce::String formatDecimal1 (double value) { return juce::String (value, 1); }

// Gives the text of the reply's first child: a text node's own text, or all text nested inside a
// child element. A reply with no child gives an empty string.
juce::String replyTextOfFirstChild (const juce::XmlElement& reply)
{
    auto* child = reply.getFirstChildElement();

    if (child == nullptr)
        return {};

    return child->isTextElement() ? child->getText() : child->getAllSubText();
}
} // namespace

//==============================================================================
// A parameter of the bridged plug-in: values and texts from the cache, the
// rest asked of the bridge.
class BridgePluginInstance::Parameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    Parameter (BridgePluginInstance& o, int i) : owner (o), index (i) {}

    // Reads the cache, which reports 0 until the bridge has sent a value.
    float getValue() const override { return owner.cachedParameter (index); }
    // Updates the cache and the echo ring before the value goes to the bridge; see sendParameter.
    void setValue (float newValue) override { owner.sendParameter (index, newValue); }
    float getDefaultValue() const override { return owner.askParameterDefaultValue (index); }

    // The name is asked of the bridge at most once while the answer is non-empty. The lock is held
    // across that blocking ask, so concurrent callers wait for it instead of asking too.
    juce::String getName (int maximumLength) const override
    {
        std::lock_guard<std::mutex> guard (nameLock);

        if (name.isEmpty())
            name = owner.askParameterName (index);

        return name.substring (0, maximumLength);
    }

    juce::String getLabel() const override { return {}; }

    // The bridge knows only the text of the current value.
    juce::String getText (float, int maximumLength) const override
    {
        // The value argument is ignored. This returns the last text received and starts an ask for
        // a newer one, so the first call for a parameter usually shows an empty text.
        return owner.cachedParameterText (index).substring (0, maximumLength);
    }

    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    bool isAutomatable() const override { return owner.askParameterAutomatable (index); }
    bool isMetaParameter() const override { return owner.askMetaParameter (index); }

    // An empty answer is not kept, so it is asked again on the next call. Meanwhile the index
    // serves as the ID, e.g. parameter 7 gives "7".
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
    mutable std::mutex nameLock;   // lock order: innermost
    mutable juce::String name, identifier;
};

// Parameter and gesture news go to the message thread through this gate; the
// instance closes it when it is deleted, so late news reach nothing.
struct BridgePluginInstance::NewsGate
{
    // Held while news runs: parameter listeners take their locks after it.
    std::mutex lock;
    // Set in the constructor and cleared first thing in the destructor; news that find it null do
    // nothing.
    BridgePluginInstance* instance = nullptr;
};

//==============================================================================
BridgePluginInstance::BridgePluginInstance (juce::PluginDescription& description, const juce::String& fileOrIdentifier,
                                            const BridgeEndpoint& e)
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                     .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)
                                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      BridgeConnection (bridge_message::frameMagic, readerThreadName, bridge_message::maxFrameBytes),
      endpoint (e),
      requests (*this, readerThreadName, e.replyTimeoutMs),
      newsGate (std::make_shared<NewsGate>())
{
    // Opened before construct() so that news posted during construction can already reach this
    // instance.
    newsGate->instance = this;

    if (endpoint.requiredPeerUid.has_value())
        setRequiredPeerUid (*endpoint.requiredPeerUid);

    setSendTimeout (endpoint.sendTimeoutMs);

    // Creation can fail at any step; creationSucceeded and creationError record the outcome.
    construct (fileOrIdentifier);
    // Copied even after a failure. pluginDescription is only filled from a handshake reply that
    // carries a description.
    description = pluginDescription;
}

BridgePluginInstance::~BridgePluginInstance()
{
    writeBridgeLog ("start deletion: " + juce::String (pluginIndex));

    {
        // Taking the gate's lock waits for any news action already running. Every action after
        // this point sees null, so none runs against a half-destroyed instance.
        std::lock_guard<std::mutex> guard (newsGate->lock);
        newsGate->instance = nullptr;
    }

    // The editor-size timer and the connection are stopped only after the gate is closed.
    stopTimer();
    disconnect();
    audioPipe.close();
}

//==============================================================================
void BridgePluginInstance::construct (const juce::String& fileOrIdentifier)
{
    applyBridgeLogSetting();

    // A failed connection does not stop construction here: the handshake then fails as well.
    // failCreation keeps the first reason, so this message or the one set in connectOrStartBridge
    // is the one reported.
    if (! connectOrStartBridge() && creationError.isEmpty())
        creationError = "The bridge application is not running and could not be started";

    // On failure nothing else is built: no audio pipe, no parameters.
    if (! handshake (fileOrIdentifier))
        return;

    openAudioPipe();

    // Blocks on the bridge; an invalid or missing reply gives 0 parameters.
    cachedNumParameters = askNumParameters();

    // The reader thread already runs: the cache is filled first and its size
    // published after, so the reader never sees entries that are not there.
    const auto slots = (size_t) juce::jmax (1, cachedNumParameters);
    // At least one slot, so the arrays are never empty; with 0 parameters the single slot is never
    // read, since parameterCacheSize stays 0.
    parameterValueCache.reset (new std::atomic<float>[slots]);
    lastSentValues.reset (new std::atomic<float>[slots]);
    parameterValueAsked.reset (new std::atomic<bool>[slots]);
    parameterTextAsked.reset (new std::atomic<bool>[slots]);

    for (size_t i = 0; i < slots; ++i)
    {
        // NaN marks a value not yet known; cachedParameter turns it into 0.
        parameterValueCache[i].store (std::numeric_limits<float>::quiet_NaN());
        // -1 lies outside 0..1, which every accepted notification value is inside. So the first
        // report for a parameter always differs from it and always reaches the listeners.
        lastSentValues[i].store (-1.0f);
        parameterValueAsked[i].store (false);
        parameterTextAsked[i].store (false);
    }

    {
        std::lock_guard<std::mutex> guard (unechoedLock);
        // One empty echo ring per slot, under the same lock that isOldEcho and sendParameter use.
        unechoedValues.assign (slots, {});
    }

    {
        std::lock_guard<std::mutex> guard (textLock);
        parameterTexts.clear();
        for (int i = 0; i < cachedNumParameters; ++i)
            parameterTexts.add ({});
    }

    // The release store pairs with the acquire loads on the reader thread. Once the size is seen,
    // every slot below it is initialised.
    parameterCacheSize.store (cachedNumParameters, std::memory_order_release);

    // Parameters are added only after the cache is published, since their getters read it.
    for (int i = 0; i < cachedNumParameters; ++i)
        addHostedParameter (std::make_unique<Parameter> (*this, i));

    constructing = false;
    // Asks every value without waiting; the replies fill the cache through takeLateReply.
    refreshParameterValues();
}

// Tries a bridge that is already running first. Otherwise it launches one and retries
// connectAttempts times, pausing between tries. Only a freshly launched bridge is sent the display
// DPI.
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

            // 96 is kept whenever this runs off the message thread or no primary display is found;
            // Desktop is only queried on the message thread.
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
    // A launch failure returns without setting creationError; construct then supplies its own
    // message.
    creationError = "Could not connect to the bridge application";
    return false;
}

void BridgePluginInstance::failCreation (const juce::String& reason)
{
    creationSucceeded = false;

    // The first reason wins. For example, a failed connection followed by a handshake that was not
    // sent keeps the connection's reason.
    if (creationError.isEmpty())
        creationError = reason;
}

bool BridgePluginInstance::handshake (const juce::String& fileOrIdentifier)
{
    juce::XmlElement request ("SendPluginName");
    request.setAttribute ("PluginName", fileOrIdentifier);
    request.setAttribute ("fromQuillarbor", 1);
    writeBridgeLog ("send plugin name: " + fileOrIdentifier);

    std::unique_ptr<juce::XmlElement> reply;
    // The outcome tells apart a request that was never sent and one that timed out. A sent request
    // whose reply is null means the connection closed.
    const auto outcome = requests.askTellingWhy (request, reply);

    if (outcome == BridgeRequestChannel::Outcome::notSent)
    {
        writeBridgeLog ("bridge not initiated");
        failCreation ("The bridge application could not be reached");
        return false;
    }

    if (outcome == BridgeRequestChannel::Outcome::timedOut)
    {
        writeBridgeLog ("Timeout in constructor");
        failCreation ("The bridge application did not answer");
        return false;
    }

    writeBridgeLog ("message rec. in const.");

    if (reply == nullptr)
    {
        writeBridgeLog ("Brondel probably crashed");
        failCreation ("The bridge application closed the connection");
        return false;
    }

    // readHandshakeReply has already range-checked every count and the latency; an invalid reply
    // carries a short reason in failure.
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
    // A successful handshake clears any reason recorded earlier.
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

    // Buses are only trimmed when the reply carries a description. Without one, isInstrument stays
    // false and both declared input buses remain.
    if (parsed.hasDescription)
    {
        pluginDescription = parsed.description;
        isInstrument = pluginDescription.isInstrument;

        // An instrument drops both the main input and the sidechain, so it keeps outputs only.
        if (isInstrument && getBusCount (true) == 2)
        {
            removeBus (true);
            removeBus (true);
        }
        else if (numInputBuses == 1)
        {
            // A plug-in with one input bus loses the sidechain, which is the last input bus.
            removeBus (true);
        }
    }

    // For an effect reporting 2 input buses with 2, 2 and 2 channels, this asks for a stereo main
    // input, a stereo output and a stereo sidechain, in that order.
    BusesLayout layout;

    if (! isInstrument)
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numMainInputChannels));

    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numMainOutputChannels));

    if (numInputBuses >= 2)
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numSideInputChannels));

    // A layout the processor refuses is only logged; construction goes on with the layout it had.
    if (! setBusesLayout (layout))
        writeBridgeLog ("failed to set new layout");

    return true;
}

void BridgePluginInstance::openAudioPipe()
{
    const auto name = getAudioPipeName();
    juce::String failure;

    // audioPipeLost follows the result. The placeholder editor shows "Lost bridged connection..."
    // while it is set.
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

//==============================================================================
bool BridgePluginInstance::sendXmlMessage (juce::XmlElement& message)
{
    // Returns whether the message went out. setCurrentProgram and setStateInformation refresh
    // parameter values only when it did.
    return requests.send (message);
}

void BridgePluginInstance::askLater (const juce::String& tag, LateReply expected)
{
    juce::XmlElement request (tag);

    // Only value and text asks carry an index; prepare and editor-size asks have none.
    if (expected.kind == LateReply::Kind::value || expected.kind == LateReply::Kind::text)
        request.setAttribute ("index", expected.index);

    // The expected reply is registered with the request; the reader thread later matches it in
    // messageReceived.
    requests.sendForLater (request, expected);
}

void BridgePluginInstance::refreshParameterValues()
{
    for (int i = 0; i < parameterCacheSize.load (std::memory_order_acquire); ++i)
    {
        // The flag is set before asking, so a reply is taken only if no host set cleared it in the
        // meantime.
        parameterValueAsked[(size_t) i].store (true);
        askLater ("getParameter", { LateReply::Kind::value, i });
    }
}

// Reader thread: a reply to a request nobody waits for.
void BridgePluginInstance::takeLateReply (const LateReply& expected, const juce::XmlElement& reply)
{
    // Negative indexes, and indexes beyond a cache that is not yet published, are never used to
    // touch the arrays.
    const auto index = expected.index;
    const bool inCache = index >= 0 && index < parameterCacheSize.load (std::memory_order_acquire);

    switch (expected.kind)
    {
        case LateReply::Kind::prepare:
        {
            // A latency outside 0..maxLatencySamples is refused, and the latency from the
            // handshake or an earlier reply stays.
            const auto latency = bridge_message::readIntIn (reply, "latencySamples", 0, bridge_message::maxLatencySamples);

            if (! latency)
            {
                writeBridgeLog ("prepareToPlay reply refused: latency " + reply.getStringAttribute ("latencySamples"));
                return;
            }

            // setLatencySamples runs on the message thread through the news gate.
            postNews ([samples = *latency] (BridgePluginInstance& instance) { instance.setLatencySamples (samples); });
            writeBridgeLog ("prepareToPlay completed");
            return;
        }
        case LateReply::Kind::value:
        {
            // Values outside 0..1 or not finite are refused and only logged.
            const auto value = bridge_message::readNumberIn (reply, "parameter", 0.0, 1.0);

            if (! value)
                writeBridgeLog ("parameter value refused: " + reply.getStringAttribute ("parameter"));
            else if (inCache && parameterValueAsked[(size_t) index].exchange (false))
                parameterValueCache[(size_t) index].store ((float) *value);   // unless the host set one since

            return;
        }
        case LateReply::Kind::editorSize:
        {
            // Both sides must lie in 1..maxEditorSide; otherwise the editor keeps its current
            // size.
            const auto width = bridge_message::readIntIn (reply, "width", 1, maxEditorSide);
            const auto height = bridge_message::readIntIn (reply, "height", 1, maxEditorSide);
            writeBridgeLog ("received width: " + reply.getStringAttribute ("width") + ", height: " + reply.getStringAttribute ("height"));

            if (width && height)
                postNews ([w = *width, h = *height] (BridgePluginInstance& instance)
                {
                    // No editor may be open by the time the news runs; then nothing happens.
                    if (auto* editor = instance.getActiveEditor())
                        editor->setSize (w, h);
                });
            return;
        }
        case LateReply::Kind::text:
        {
            // Text for an unknown index is dropped; its asked flag, if any, is not touched.
            if (! inCache)
                return;

            {
                std::lock_guard<std::mutex> guard (textLock);
                parameterTexts.set (index, bridge_message::readText (reply, "parameterText"));
            }

            // Cleared only after the text is stored, so the next getText call asks again and finds
            // this text.
            parameterTextAsked[(size_t) index].store (false);
            return;
        }
    }
}

std::unique_ptr<juce::XmlElement> BridgePluginInstance::sendRequestAndWait (juce::XmlElement& request)
{
    return requests.ask (request);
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
    // Nothing to set up on connecting; the handshake in construct drives the first exchange.
    writeBridgeLog ("connection made");
}

// Text flags are cleared because the only other place that clears them is a text reply. A reply
// that never arrives would otherwise stop that parameter's text from ever being asked again.
void BridgePluginInstance::connectionLost()
{
    writeBridgeLog ("connection lost");
    requests.connectionLost();

    for (int i = 0; i < parameterCacheSize.load (std::memory_order_acquire); ++i)
        parameterTextAsked[(size_t) i].store (false);
}

// The placeholder editor then shows the lost-connection text.
void BridgePluginInstance::peerStoppedReading()
{
    // As with a lost audio pipe, blocks pass through from now on.
    audioPipeLost = true;
    writeBridgeLog ("bridge stopped reading, connection given up");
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
        // Lets the request channel account for a frame that could not be read.
        requests.takeUndecodable();
        return;
    }

    using Kind = bridge_message::Notification::Kind;
    // Unsolicited messages are handled here; only Kind::none falls through to reply matching.
    const auto notice = bridge_message::readNotification (*message);

    switch (notice.kind)
    {
        case Kind::parameterChanged:
        {
            const auto index = notice.parameterIndex;

            // readNotification has already refused any value that is not an index. This check
            // keeps the index below the published cache size.
            if (index >= parameterCacheSize.load (std::memory_order_acquire))
                return;

            // The echo of a value the host has set again since changes
            // nothing. A reply to a value asked since is newer than this and
            // still lands. The echo of the value last sent is not news.
            if (isOldEcho (index, notice.newValue))
                return;

            // Example: the host sends 0.5 and the bridge echoes 0.5. The ring consumes it with
            // nothing later pending, so it is not old; the cache holds 0.5, and because it equals
            // lastSentValues no listener news is posted.
            parameterValueCache[(size_t) index].store (notice.newValue);

            // Only values the host did not send itself are passed on as listener news.
            if (lastSentValues[(size_t) index].load() != notice.newValue)
                postParameterNews (index, [value = notice.newValue] (juce::AudioProcessorParameter& p)
                                   { p.sendValueChangedMessageToListeners (value); });

            return;
        }
        // Gestures are not checked against the cache. postParameterNews finds no parameter for an
        // unknown index and then does nothing.
        case Kind::gestureBegin:
            postParameterNews (notice.parameterIndex, [] (juce::AudioProcessorParameter& p) { p.beginChangeGesture(); });
            return;
        case Kind::gestureEnd:
            postParameterNews (notice.parameterIndex, [] (juce::AudioProcessorParameter& p) { p.endChangeGesture(); });
            return;
        case Kind::refused:
            writeBridgeLog ("notification refused: " + message->getTagName());
            return;
        case Kind::bridgeInFocus:
            writeBridgeLog ("BridgeInFocus");
            // Read by the placeholder editor each tick to decide the window's visibility.
            bridgeInFocus = notice.inFocus;
            return;
        case Kind::none:
            break;
    }

    // Any other message is a reply; a match with a pending late request is applied here on the
    // reader thread.
    if (const auto late = requests.take (message))
        takeLateReply (*late, *message);
}

void BridgePluginInstance::postNews (std::function<void (BridgePluginInstance&)> action)
{
    // A weak pointer, so queued callbacks do not keep the gate alive; a gate already freed drops
    // the news.
    std::weak_ptr<NewsGate> gate = newsGate;

    juce::MessageManager::callAsync ([gate, action = std::move (action)]
    {
        auto g = gate.lock();
        if (g == nullptr)
            return;

        // Held while the action runs, so the destructor's close of the gate waits for it to
        // finish.
        std::lock_guard<std::mutex> guard (g->lock);

        if (g->instance != nullptr)
            action (*g->instance);
    });
}

void BridgePluginInstance::postParameterNews (int index, std::function<void (juce::AudioProcessorParameter&)> action)
{
    postNews ([index, action = std::move (action)] (BridgePluginInstance& instance)
    {
        // The parameter is looked up when the news runs, on the message thread.
        if (auto* parameter = instance.getParameters()[index])
            action (*parameter);
    });
}

//==============================================================================
void BridgePluginInstance::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    writeBridgeLog ("prepareToPlay started with " + formatDecimal1 (sampleRate) + " Hz and " + juce::String (samplesPerBlock)
                    + " samples");

    // Room for MIDI returned by the bridge, at the pipe's largest MIDI size.
    returnedMidi.resize (bridgePipeMaxMidiBytes);
    // At least one channel and one sample, even for a layout with no channels or a block size of
    // 0.
    returnedAudio.setSize (juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels()), juce::jmax (1, samplesPerBlock));

    // Never waits for the bridge (the graph prepares nodes under the lock
    // that audio needs): the latency stays as the handshake or the last
    // reply reported it until the reply arrives.
    juce::XmlElement request ("prepareToPlay");
    request.setAttribute ("sampleRate", sampleRate);
    request.setAttribute ("samplesPerBlock", samplesPerBlock);
    // The bridge is told the wider of the two sides, e.g. 2 inputs and 6 outputs give 6.
    request.setAttribute ("numChans", juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));

    // Registers the prepare reply, whose latency takeLateReply applies later.
    if (! requests.sendForLater (request, { LateReply::Kind::prepare, 0 }))
        writeBridgeLog ("prepareToPlay not possible, no connection");
}

void BridgePluginInstance::releaseResources()
{
    writeBridgeLog ("releaseResources");
    juce::XmlElement request ("releaseResources");
    sendXmlMessage (request);
}

double BridgePluginInstance::getTailLengthSeconds() const
{
    writeBridgeLog ("getTailLenghtSeconds");

    return askFor ("getTailLengthSeconds", -1, 0.0, [] (const juce::XmlElement& reply)
    {
        // A tail outside 0..maxTailSeconds, or a missing one, counts as 0.
        return bridge_message::readNumberIn (reply, "tailLengthSeconds", 0.0, maxTailSeconds).value_or (0.0);
    });
}

int BridgePluginInstance::getNumPrograms()
{
    // Cached only after a valid reply. A failed ask returns 1 and is asked again on the next call.
    if (cachedNumPrograms.load() >= 0)
        return cachedNumPrograms.load();

    writeBridgeLog ("getNumPrograms");

    if (auto reply = sendRequestAndWait ("getNumPrograms"))
    {
        if (const auto count = bridge_message::readIntIn (*reply, "numPrograms", 0, bridge_message::maxPrograms))
        {
            cachedNumPrograms = *count;
            return *count;
        }

        writeBridgeLog ("numPrograms refused: " + reply->getStringAttribute ("numPrograms"));
    }

    return 1;
}

int BridgePluginInstance::getCurrentProgram()
{
    return askFor ("getCurrentProgram", -1, 0, [] (const juce::XmlElement& reply)
    {
        // Read as a number within 0..maxPrograms and truncated; a missing or out-of-range value
        // gives 0.
        return (int) bridge_message::readNumberIn (reply, "currentProgram", 0.0, bridge_message::maxPrograms).value_or (0.0);
    });
}

void BridgePluginInstance::setCurrentProgram (int index)
{
    writeBridgeLog ("setCurrentProgram: " + juce::String (index));
    juce::XmlElement request ("setCurrentProgram");
    request.setAttribute ("index", index);

    // A new program changes parameter values, so all of them are asked again.
    if (sendXmlMessage (request))
        refreshParameterValues();
}

const juce::String BridgePluginInstance::getProgramName (int index)
{
    return askFor ("getProgramName", index, juce::String(), [] (const juce::XmlElement& reply)
    {
        return bridge_message::readText (reply, "programName");
    });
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

    // Blocks until the bridge answers or the request fails.
    auto reply = sendRequestAndWait ("getStateInformation");

    // On any failure destData is left exactly as the caller passed it.
    if (reply == nullptr || reply->getFirstChildElement() == nullptr)
    {
        writeBridgeLog ("getStateInfo: not received proper info");
        return;
    }

    juce::MemoryBlock state;

    // The state arrives as memory-block text in the reply's first child. Its declared size must
    // match its text and stay within maxStateBytes.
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
    // The state goes as base64 text; a negative size sends an empty block.
    request.addTextElement (juce::MemoryBlock (data, (size_t) juce::jmax (0, sizeInBytes)).toBase64Encoding());

    // Loading a state changes parameter values, so they are asked again.
    if (sendXmlMessage (request))
        refreshParameterValues();
}

bool BridgePluginInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const int inputBuses = layout.inputBuses.size();
    const int inputChannels = inputBuses > 0 ? layout.inputBuses.getReference (0).size() : 0;
    const int outputChannels = layout.outputBuses.size() > 0 ? layout.outputBuses.getReference (0).size() : 0;

    // Only bus count and the main buses' channel counts are compared with the handshake. Any
    // layout not larger than those is accepted.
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
    // A count of 0 or more means it is already known; construct calls this before the cache
    // exists.
    if (cachedNumParameters >= 0)
        return cachedNumParameters;

    writeBridgeLog ("getNumParameters");

    if (auto reply = sendRequestAndWait ("getNumParameters"))
    {
        const auto count = bridge_message::readIntIn (*reply, "numParameters", 0, bridge_message::maxParameters);

        // A reply outside 0..maxParameters gives 0 and is not cached, so a later call asks again.
        if (! count)
        {
            writeBridgeLog ("numParameters refused: " + reply->getStringAttribute ("numParameters"));
            return 0;
        }

        cachedNumParameters = *count;
        writeBridgeLog ("set numParameters to " + juce::String (*count));
        return *count;
    }

    return 0;
}

juce::String BridgePluginInstance::askParameterName (int index)
{
    return askFor ("getParameterName", index, juce::String(), [] (const juce::XmlElement& reply)
    {
        return bridge_message::readText (reply, "parameterName");
    });
}

juce::String BridgePluginInstance::askParameterID (int index)
{
    return askFor ("getParameterID", index, juce::String(), [] (const juce::XmlElement& reply)
    {
        return bridge_message::readText (reply, "parameterID");
    });
}

// Reader thread: true for the report of a value sent before the one the
// host set last (the later one's report is still to come).
bool BridgePluginInstance::isOldEcho (int index, float value)
{
    // The lock is shared with sendParameter's push, which runs on the host's thread.
    std::lock_guard<std::mutex> guard (unechoedLock);
    return unechoedValues[(size_t) index].isOldEcho (value);
}

// The bridge reports in order: a report found in the ring passes every older
// value, and a later one still to come makes it old; a report not found while
// values were pushed out unreported is the report of the oldest of those.
bool BridgePluginInstance::UnechoedRing::isOldEcho (float value) noexcept
{
    // Example: the host sent 0.2, 0.4 and 0.6. The report of 0.2 leaves 2 pending and is old; 0.4
    // leaves 1 and is old; 0.6 leaves none and is taken as the value.
    if (takeUpTo (value))
    {
        // A found value means every older value has passed, including any pushed out.
        dropped = 0;
        return count > 0;
    }

    // A report not in the ring with nothing pushed out is a change made in the plug-in itself, so
    // it is news.
    if (dropped > 0)
    {
        --dropped;
        return true;
    }

    return false;
}

void BridgePluginInstance::UnechoedRing::push (float value) noexcept
{
    // When full, the oldest value is pushed out and counted in dropped, so its later report is
    // still recognised.
    if (count == capacity)
    {
        first = (first + 1) % capacity;
        --count;
        ++dropped;
    }

    // The slot after the newest one, wrapping at capacity.
    values[(size_t) ((first + count) % capacity)] = value;
    ++count;
}

bool BridgePluginInstance::UnechoedRing::takeUpTo (float value) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // Matches the oldest equal value first, so repeated values are consumed in the order they
        // were sent.
        if (values[(size_t) ((first + i) % capacity)] == value)
        {
            // Removes the match and everything older than it.
            first = (first + i + 1) % capacity;
            count -= i + 1;
            return true;
        }
    }

    return false;
}

float BridgePluginInstance::cachedParameter (int index) const
{
    // Out-of-range indexes, and any index before the cache is published, read as 0.
    if (index < 0 || index >= parameterCacheSize.load (std::memory_order_acquire))
        return 0.0f;

    const auto value = parameterValueCache[(size_t) index].load();
    return std::isnan (value) ? 0.0f : value;
}

juce::String BridgePluginInstance::cachedParameterText (int index)
{
    if (index < 0 || index >= parameterCacheSize.load (std::memory_order_acquire))
        return {};

    // One ask at a time per parameter; the text shown is the last one known.
    if (! parameterTextAsked[(size_t) index].exchange (true))
        askLater ("getParameterText", { LateReply::Kind::text, index });

    // Returns the last text known, which stays empty until the first reply arrives.
    std::lock_guard<std::mutex> guard (textLock);
    return parameterTexts[index];
}

float BridgePluginInstance::askParameterDefaultValue (int index)
{
    // Each call asks the bridge; a value outside 0..1 or a missing one gives 0.
    return askFor ("getParameterDefaultValue", index, 0.0f, [] (const juce::XmlElement& reply)
    {
        return (float) bridge_message::readNumberIn (reply, "parameterDefaultValue", 0.0, 1.0).value_or (0.0);
    });
}

bool BridgePluginInstance::askParameterAutomatable (int index)
{
    // true is passed as the fallback here, whereas isMetaParameter passes false.
    return askFor ("isParameterAutomatable", index, true, [] (const juce::XmlElement& reply)
    {
        return bridge_message::readFlag (reply, "parameterAutomatable");
    });
}

bool BridgePluginInstance::askMetaParameter (int index)
{
    return askFor ("isMetaParameter", index, false, [] (const juce::XmlElement& reply)
    {
        return bridge_message::readFlag (reply, "metaParameter");
    });
}

void BridgePluginInstance::sendParameter (int index, float value)
{
    // Remembered for echo suppression before the bridge can answer with the
    // echo; indexes outside the cache are ignored.
    if (index >= 0 && index < parameterCacheSize.load (std::memory_order_acquire) && std::isfinite (value))
    {
        // A refresh reply still pending for this index is then dropped in takeLateReply, so it
        // cannot overwrite the value set here.
        parameterValueAsked[(size_t) index].store (false);
        // getValue returns the host's value at once, before the bridge confirms it.
        parameterValueCache[(size_t) index].store (value);
        // messageReceived compares against this to skip telling listeners of the host's own value.
        lastSentValues[(size_t) index].store (value);

        std::lock_guard<std::mutex> guard (unechoedLock);
        unechoedValues[(size_t) index].push (value);
    }

    // Called for every value the host sets, whether or not it was recorded above.
    requests.sendParameterValue (index, value);
}

//==============================================================================
juce::AudioProcessorEditor* BridgePluginInstance::createEditor()
{
    // The bridge opens the real editor; this side returns a placeholder at once. The placeholder
    // sends deleteEditor when it is destroyed.
    writeBridgeLog ("createEditor");
    juce::XmlElement request ("createEditor");
    sendXmlMessage (request);
    // The editor's size is asked one second later, from timerCallback.
    startTimer (1000);
    return new BridgePluginAudioProcessorEditor (*this);
}

// Runs once: the timer stops itself before asking.
void BridgePluginInstance::timerCallback()
{
    // The message thread asks and goes on; the answer sizes the editor later.
    stopTimer();
    writeBridgeLog ("getEditorSize");

    // A lost bridge could not answer, so no ask is registered.
    if (isBridgeLost())
    {
        writeBridgeLog ("getEditorSize not received");
        return;
    }

    // The reply resizes the active editor through takeLateReply and postNews.
    askLater ("getEditorSize", { LateReply::Kind::editorSize, 0 });
}
