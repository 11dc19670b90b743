// Processor state, programs and A/B compare.
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/MessageThreadStandIn.h"
#include "processor/ProcessStores.h"
#include "processor/StateXml.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <mutex>
#include <optional>

namespace
{
// Host threads and the message thread save at the same time; the library's
// time text finds the time zone through the C library's mktime, whose shared
// time zone state is not ours to race on. Held only around the formatting.
juce::String formatSaveTime (juce::int64 millis)
{
    static std::mutex formatting;
    const std::lock_guard<std::mutex> guard (formatting);
    return juce::Time (millis).toISO8601 (false);
}
} // namespace

namespace
{
const char* const stateTag = "AllData";

// How long a host thread waits for its chunk to be applied on the message thread.
constexpr int restoreWaitMs = 5000;
// How long a host thread waits for a restore the message thread has started.
constexpr int startedRestoreWaitMs = 30000;
// How often a waiting host thread asks again whether it may stand in for the message thread.
constexpr int standInRetryMs = 5;
// How long a host thread's save waits for hosted states to be read on the message thread.
constexpr int stateReadWaitMs = 2000;

// An A/B state that a chunk carries: a block that parses as a state.
bool isUsableStoredState (const juce::MemoryBlock& block)
{
    auto xml = safe_xml::parseBinary (block.getData(), block.getSize());
    return xml != nullptr && safe_xml::hasTag (*xml, stateTag);
}

constexpr int minEditorSide = 250;
constexpr int maxEditorSide = 16384;
} // namespace

double QuillarborFilter::getTailLengthSeconds() const { return 5.0; }
bool QuillarborFilter::acceptsMidi() const { return true; }
bool QuillarborFilter::producesMidi() const { return false; }

int QuillarborFilter::getNumPrograms() { return numProgramSlots; }
int QuillarborFilter::getCurrentProgram() { return programs.getCurrent(); }
void QuillarborFilter::setCurrentProgram (int index) { programs.select (index); }
const juce::String QuillarborFilter::getProgramName (int index) { return programs.getName (index); }
void QuillarborFilter::changeProgramName (int index, const juce::String& newName) { programs.rename (index, newName); }

const juce::String QuillarborFilter::getInputChannelName (int channelIndex) const { return juce::String (channelIndex + 1); }
const juce::String QuillarborFilter::getOutputChannelName (int channelIndex) const { return juce::String (channelIndex + 1); }
bool QuillarborFilter::isInputChannelStereoPair (int) const { return true; }
bool QuillarborFilter::isOutputChannelStereoPair (int) const { return true; }

//==============================================================================
void QuillarborFilter::readChangedHostedStates()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (filterGraph == nullptr || messageManager == nullptr || messageManager->isThisTheMessageThread()
        || filterGraph->cachedStatesAreCurrent())
        return;

    // Read on the message thread, or on this one standing in for it; this
    // thread holds nothing of ours meanwhile.
    auto document = documentForRestores;
    auto finished = std::make_shared<juce::WaitableEvent>();
    auto started = std::make_shared<std::atomic<bool>> (false);

    auto readIfNotStarted = [document, finished, started]
    {
        if (started->exchange (true))
            return;

        if (auto* graph = document.get())
            graph->refreshCachedStates();

        finished->signal();
    };

    if (! juce::MessageManager::callAsync (readIfNotStarted))
        return;

    const auto waitEnds = juce::Time::getMillisecondCounterHiRes() + stateReadWaitMs;

    while (! finished->wait (standInRetryMs))
    {
        if (! started->load())
            message_thread_stand_in::tryRun (readIfNotStarted);

        if (juce::Time::getMillisecondCounterHiRes() < waitEnds)
            continue;

        // Not started in time (the host holds the message thread): the save
        // writes the copies it has, and the log names each one that may be
        // older than its plug-in's state. Started: it ends on the message thread.
        if (started->exchange (true))
            finished->wait (stateReadWaitMs);

        return;
    }
}

void QuillarborFilter::getStateInformation (juce::MemoryBlock& destData)
{
    // A hosted VST 3's state changed since the message thread read it (its
    // parameters are written as it holds them now, whatever the copy).
    readChangedHostedStates();

    // While the message thread restores a chunk, that chunk is the state: what the
    // graph holds meanwhile is half the old and half the new one. A restore that
    // begins while the graph is read makes that reading void.
    std::optional<StateSnapshot> snapshot;   // a void one ends through its own destructor

    for (int attempt = 0;; ++attempt)
    {
        const auto restoresBefore = restoreCounter.load();

        if (auto pending = getPendingRestore())
        {
            destData = juce::MemoryBlock (*pending);
            return;
        }

        // The graph and the mappings from one moment; the plug-ins are asked for
        // their states afterwards, without our locks.
        snapshot.reset();
        snapshot.emplace (takeStateSnapshot());

        if (restoreCounter.load() == restoresBefore || attempt >= 3)
            break;
    }

    juce::XmlElement xml (stateTag);

    if (filterGraph != nullptr)
        xml.addChildElement (filterGraph->exportGraphXml (snapshot->graph).release());

    writeStoredSettings (xml, stored_settings::stateChunk);
    // Host restores and the editor write these on the message thread.
    const auto compared = compare.read();
    xml.setAttribute ("currentState", compared.shown);

    if (! compared.stored.isEmpty())
    {
        if (auto stored = safe_xml::parseBinary (compared.stored.getData(), compared.stored.getSize()))
        {
            // Only one level of A/B state is kept.
            stored->removeAttribute ("storedState");
            juce::MemoryBlock block;
            copyXmlToBinary (*stored, block);
            xml.setAttribute ("storedState", block.toBase64Encoding());
        }
    }

    const auto savedAt = juce::Time::currentTimeMillis();
    pluginTime = savedAt;
    xml.setAttribute ("pluginTime", formatSaveTime (savedAt));

    xml.setAttribute ("lastUIWidth", compared.editorSize.width);
    xml.setAttribute ("lastUIHeight", compared.editorSize.height);

    writeMappingAttributes (xml, numHostParameters, snapshot->mappings);

    juce::MemoryBlock block;
    copyXmlToBinary (xml, block);
    destData = std::move (block);
}

void QuillarborFilter::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Anything but a state with a graph is refused before anything changes.
    auto xml = safe_xml::parseBinary (data, (size_t) sizeInBytes);

    if (xml == nullptr || ! safe_xml::hasTag (*xml, stateTag) || state_xml::firstChildElement (*xml) == nullptr)
        return;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const auto number = ++restoreCounter;

    // Until it has been applied, the host reads this chunk back; it replaces any
    // restore still on its way, which is dropped.
    {
        const juce::ScopedLock sl (pendingRestoreLock);
        pendingRestore = { std::make_shared<const juce::MemoryBlock> (data, (size_t) sizeInBytes), number };
    }

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        applyPendingRestore (*xml, number);
        return;
    }

    // Plug-ins are created on the message thread: the restore goes there, and
    // this thread waits for it, holding nothing of ours. While the host drives
    // the message loop (an editor is open), this thread takes the message
    // thread's part as soon as no host call runs on it.

    // The restore finds the processor through its document, which is gone once
    // the processor is being destroyed.
    std::shared_ptr<const juce::XmlElement> state (std::move (xml));
    auto document = documentForRestores;
    auto finished = std::make_shared<juce::WaitableEvent>();
    // pending until the message thread (or this thread standing in for it) starts it.
    enum { pending, running };
    auto progress = std::make_shared<std::atomic<int>> (pending);

    auto restoreIfPending = [state, number, document, progress]
    {
        int expected = pending;

        if (! progress->compare_exchange_strong (expected, running))
            return false;

        if (auto* graph = document.get())
            graph->getProcessor().applyPendingRestore (*state, number);

        return true;
    };

    const bool posted = juce::MessageManager::callAsync ([restoreIfPending, finished]
    {
        restoreIfPending();
        finished->signal();
    });

    if (! posted)
    {
        // No message loop to run it: the previous state stays, and the host reads it back.
        const juce::ScopedLock sl (pendingRestoreLock);

        if (pendingRestore.number == number)
            pendingRestore = {};

        return;
    }

    const auto waitEnds = juce::Time::getMillisecondCounterHiRes() + restoreWaitMs;

    for (;;)
    {
        if (progress->load() == pending)
        {
            const auto outcome = message_thread_stand_in::tryRun ([&restoreIfPending, &finished]
            {
                if (restoreIfPending())
                    finished->signal();
            });

            if (outcome == message_thread_stand_in::Outcome::ran && finished->wait (0))
                break;
        }

        if (finished->wait (standInRetryMs))
            break;

        if (juce::Time::getMillisecondCounterHiRes() < waitEnds)
            continue;

        // Not started in time (the message thread is held by the host, or waits
        // for it): the restore stays posted and lands when the message thread
        // runs again, and until then the host reads this chunk back. The wrapper
        // cannot report a failed chunk call, so dropping it would lose the
        // host's state at its next save. Started: it ends on the message
        // thread, which waits for nothing this thread holds.
        if (progress->load() == pending)
            return;

        // Started: a restore may call back into the host (parameter news),
        // so even this wait has an end; past it the restore still lands.
        if (! finished->wait (startedRestoreWaitMs))
            return;

        break;
    }

    // The restored graph's sequence is in place when this returns: a rebuild that
    // another thread's preparation took over ends before that thread lets go, and
    // one the message thread could not finish is finished here.
    const PreparationScope scope (*this, PreparationScope::wait);
    finishPendingRebuild();
}

std::shared_ptr<const juce::MemoryBlock> QuillarborFilter::getPendingRestore() const
{
    const juce::ScopedLock sl (pendingRestoreLock);
    return pendingRestore.chunk;
}

void QuillarborFilter::applyPendingRestore (const juce::XmlElement& state, juce::uint64 number)
{
    // A later restore (posted or direct) replaces this one.
    if (restoreCounter.load() != number)
        return;

    applyStateElement (state, true);

    const juce::ScopedLock sl (pendingRestoreLock);

    if (pendingRestore.number == number)
        pendingRestore = {};
}

bool QuillarborFilter::applyStateElement (const juce::XmlElement& state, bool isHostRestore)
{
    if (isHostRestore && (! safe_xml::hasTag (state, stateTag) || state_xml::firstChildElement (state) == nullptr))
        return false;

    if (auto* graphXml = state_xml::firstChildElement (state))
        getFilterGraph().importGraphXml (*graphXml);

    // A missing fixed latency keeps the one set (written on this thread only).
    const auto stored = stored_settings::read (state, stored_settings::stateChunk,
                                               storedSettingsWith ({ fixedLatencyOn, fixedLatencySamples }));

    setRealtimeOversampling (stored.realtimeOversampling);
    setNextOfflineOversampling (stored.offlineOversampling);
    applyTempoRatio ((float) stored.tempoRatio);

    if (const bool realtimeFir = stored.realtimeFir; realtimeFir != getRealtimeFirFilter())
        prepareAgain (true, [this, realtimeFir] { setNextRealtimeFirFilter (realtimeFir); });

    setNextOfflineFirFilter (stored.offlineFir);

    applyFixedLatency (stored.fixedLatencyOn, stored.fixedLatencySamples);

    applyMappingAttributes (state, numHostParameters, false);

    if (isHostRestore)
    {
        juce::MemoryBlock stored;
        const bool storedUsable = state_xml::decodeBlock (state.getStringAttribute ("storedState"), stored) && isUsableStoredState (stored);

        // An editor side as given, within the limits; none when the state has none.
        auto editorSide = [&state] (const char* key) -> std::optional<int>
        {
            if (! state.hasAttribute (key))
                return std::nullopt;

            return juce::jlimit (minEditorSide, maxEditorSide, state_xml::readInt (state, key));
        };

        compare.restore (state_xml::readInt (state, "currentState") == 1 ? 1 : 0,
                         storedUsable ? std::optional<juce::MemoryBlock> (std::move (stored)) : std::nullopt,
                         editorSide ("lastUIWidth"), editorSide ("lastUIHeight"));
    }

    // The next block renders what was applied (the rebuild is left to a thread
    // that prepares meanwhile, which runs it before it lets go).
    finishPendingRebuild();

    sendChangeMessage();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
    return true;
}

QuillarborFilter::StateSnapshot QuillarborFilter::takeStateSnapshot() const
{
    StateSnapshot snapshot;
    const juce::ScopedLock sl (connectionLock);

    if (filterGraph != nullptr)
        snapshot.graph.read (*this);

    snapshot.mappings = getParameterMappings();
    return snapshot;
}

stored_settings::Values QuillarborFilter::getStoredSettings() const
{
    return storedSettingsWith (getFixedLatency());
}

stored_settings::Values QuillarborFilter::storedSettingsWith (FixedLatency fixed) const
{
    stored_settings::Values values;
    values.fixedLatencyOn = fixed.on;
    values.fixedLatencySamples = fixed.samples;
    values.realtimeOversampling = getRealtimeOversampling();
    values.offlineOversampling = getOfflineOversampling();
    values.tempoRatio = (double) getPlayHeadTempoRatio();   // bpmratio's twin, safe on any thread
    values.realtimeFir = getRealtimeFirFilter();
    values.offlineFir = getOfflineFirFilter();
    values.scanInBackground = scanInBackground.load();
    return values;
}

void QuillarborFilter::writeStoredSettings (juce::XmlElement& xml, stored_settings::Form form) const
{
    stored_settings::write (xml, form, getStoredSettings());
}

void QuillarborFilter::applyTempoRatio (float ratio)
{
    // A ratio that is not a positive number would give the plug-ins no usable tempo.
    if (! (std::isfinite (ratio) && ratio > 0.0f))
        ratio = 1.0f;

    setPlayHeadTempoRatio (ratio);
    bpmratio = ratio;

    programs.setCurrentTempoRatio (ratio);
}

QuillarborFilter::FixedLatency QuillarborFilter::getFixedLatency() const
{
    const juce::ScopedLock sl (getCallbackLock());
    return { fixedLatencyOn, fixedLatencySamples };
}

void QuillarborFilter::applyFixedLatency (bool on, int samples)
{
    {
        // Host threads read them under this lock when they prepare and save.
        const juce::ScopedLock sl (getCallbackLock());
        fixedLatencyOn = on;
        fixedLatencySamples = juce::jmax (0, samples);
    }

    if (on)
        setLatencySamples (juce::jmax (0, samples));
    else if (isGraphPrepared())
        triggerAsyncUpdate();   // the graph's own latency again
}

void QuillarborFilter::setFixedLatency (bool on, int samples)
{
    applyFixedLatency (on, samples);

    for (auto* node : getNodes())
        if (auto* hosted = node->getProcessor())
            if (hosted->getTotalNumInputChannels() > 0 && hosted->getTotalNumOutputChannels() == 0)
                hosted->setLatencySamples (samples);

    if (isGraphPrepared())
        triggerAsyncUpdate();
}

float QuillarborFilter::getProgramTempoRatio (int program) const
{
    return programs.getTempoRatio (program);
}

void QuillarborFilter::swapStoredState()
{
    juce::MemoryBlock live;
    getStateInformation (live);
    const auto stored = compare.getStored();

    if (auto storedXml = safe_xml::parseBinary (stored.getData(), stored.getSize()))
        applyStateElement (*storedXml, false);

    compare.swapIn (std::move (live));
}

void QuillarborFilter::copyStateToStored()
{
    juce::MemoryBlock state;
    getStateInformation (state);
    setStoredState (std::move (state));
}

int QuillarborFilter::getShownState() const { return compare.getShown(); }
juce::MemoryBlock QuillarborFilter::getStoredState() const { return compare.getStored(); }
void QuillarborFilter::setStoredState (juce::MemoryBlock state) { compare.setStored (std::move (state)); }
QuillarborFilter::EditorSize QuillarborFilter::getEditorSize() const { return compare.getEditorSize(); }
void QuillarborFilter::setEditorSize (int width, int height) { compare.setEditorSize (width, height); }

//==============================================================================
void QuillarborFilter::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == filterGraph.get())
    {
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    }
}

// On any thread the plug-in reports from, the audio thread included.
void QuillarborFilter::HostedStateListener::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.nonParameterStateChanged)
        if (auto* document = owner.filterGraph.get())
            document->hostedStateChanged();
}

void QuillarborFilter::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    // Only a prepared graph is rebuilt; the first preparation builds it anyway.
    if (details.latencyChanged && isGraphPrepared())
        triggerAsyncUpdate();

    updateHostDisplay (details);
}
