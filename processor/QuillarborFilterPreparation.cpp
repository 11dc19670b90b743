// The preparation road: host preparations and releases, re-preparations for a
// changed setting, and the rebuild that a preparation or a restore finishes.
#include "processor/QuillarborFilter.h"
#include "processor/MessageThreadStandIn.h"

#include <algorithm>
#include <typeinfo>

namespace
{
// The library's VST 3 instance: its preparation, release and bus calls belong
// on the message thread. Told by its class, which asks the plug-in nothing.
bool isHostedVst3 (const juce::AudioProcessor& processor)
{
    return juce::String (typeid (processor).name()).contains ("VST3PluginInstance");
}
} // namespace

void QuillarborFilter::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const PreparationScope scope (*this, PreparationScope::wait);
    preparationRequested = false;
    hostPrepared = true;
    prepareNow (sampleRate, maximumExpectedSamplesPerBlock);
}

void QuillarborFilter::releaseResources()
{
    // A re-preparation asked for from now on (also one waiting for this
    // scope) only applies its change: the host's next preparation takes it.
    const PreparationScope scope (*this, PreparationScope::wait);
    hostPrepared = false;
    UpsamplingAudioProcessorGraph::releaseResources();
}

void QuillarborFilter::prepareNow (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    UpsamplingAudioProcessorGraph::prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    reportFixedLatency();
}

void QuillarborFilter::reportFixedLatency()
{
    const auto fixed = getFixedLatency();

    if (fixed.on)
        setLatencySamples (fixed.samples);
}

void QuillarborFilter::prepareAgain (bool releaseFirst, const std::function<void()>& change)
{
    {
        const PreparationScope scope (*this, entryForThisThread());

        if (scope.owns())
        {
            prepareAgainNow (releaseFirst, change);
            return;
        }
    }

    // Another thread prepares: it prepares again, with this change, before it lets go.
    if (change)
        change();

    if (releaseFirst)
        releaseRequested = true;

    preparationRequested = true;
    const PreparationScope scope (*this, PreparationScope::onlyWhenFree);   // runs it, if that thread has let go
}

bool QuillarborFilter::prepareAgainAround (const std::function<void()>& change)
{
    const PreparationScope scope (*this, entryForThisThread());

    if (! scope.owns())
        return false;

    prepareAgainNow (true, {}, change);
    return true;
}

void QuillarborFilter::prepareAgainNow (bool releaseFirst, const std::function<void()>& change,
                                        const std::function<void()>& whileReleased)
{
    // While the host has us released no hosted plug-in is prepared (resumed):
    // the changes are made and the host's next preparation takes them.
    const bool prepare = hostPrepared.load();

    suspendProcessing (true);

    if (change)
        change();

    if (releaseFirst)
        UpsamplingAudioProcessorGraph::releaseResources();

    if (whileReleased)
        whileReleased();

    if (prepare)
        prepareNow (getLastHostSampleRate(), getLastHostBlockSize());

    suspendProcessing (false);
}

void QuillarborFilter::runRequestedPreparations()
{
    if (preparationRequested.exchange (false))
        prepareAgainNow (releaseRequested.exchange (false), {});

    UpsamplingAudioProcessorGraph::runRequestedPreparations();
}

bool QuillarborFilter::anyPreparationRequested() const noexcept
{
    return preparationRequested.load() || UpsamplingAudioProcessorGraph::anyPreparationRequested();
}

void QuillarborFilter::setNonRealtime (bool isNonRealtime) noexcept
{
    if (isNonRealtime == this->isNonRealtime())
        return;

    // Also hands the flag to every hosted processor.
    AudioProcessorGraph::setNonRealtime (isNonRealtime);

    // Usually the audio thread: it never waits for a preparation in progress.
    preparationRequested = true;
    const PreparationScope scope (*this, PreparationScope::onlyWhenFree);   // prepares on leaving
}

void QuillarborFilter::callHostedProcessors (const std::vector<Node::Ptr>& nodes, const std::function<void()>& calls)
{
    const auto needsMessageThread = std::any_of (nodes.begin(), nodes.end(), [] (const Node::Ptr& node)
    {
        return node->getProcessor() != nullptr && isHostedVst3 (*node->getProcessor());
    });

    // Holding preparationLock only, which the message thread never waits for.
    if (needsMessageThread)
        message_thread_stand_in::runOnMessageThread (calls);
    else
        calls();
}

void QuillarborFilter::handleAsyncUpdate()
{
    UpsamplingAudioProcessorGraph::handleAsyncUpdate();
    reportFixedLatency();
}

void QuillarborFilter::finishPendingRebuild()
{
    if (isUpdatePending())
    {
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
}
