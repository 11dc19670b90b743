#include "processor/MessageThreadStandIn.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace message_thread_stand_in
{
namespace
{
std::atomic<Runner> installedRunner { nullptr };
}

void install (Runner runner) noexcept
{
    installedRunner.store (runner);
}

Outcome tryRun (const std::function<void()>& function)
{
    auto* runner = installedRunner.load();

    if (runner == nullptr)
        return Outcome::notNeeded;

    return runner ([] (void* context) { (*static_cast<const std::function<void()>*> (context))(); },
                   const_cast<std::function<void()>*> (&function));
}

void runOnMessageThread (const std::function<void()>& function, int waitLimitMs)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();

    // A thread holding the message manager's lock keeps the message thread
    // waiting for it: the library's own calls then run here too.
    if (messages == nullptr || messages->currentThreadHasLockedMessageManager() || installedRunner.load() == nullptr)
    {
        function();
        return;
    }

    // Whoever claims the job runs it: the message thread, this thread standing
    // in, or this thread past the limit. The posted message may come after this
    // call has returned; it touches function only when it claims the job.
    struct Job
    {
        std::atomic<bool> claimed { false };
        juce::WaitableEvent done;

        bool claim() { return ! claimed.exchange (true); }
    };

    auto job = std::make_shared<Job>();
    const auto* callee = &function;

    const auto runIfUnclaimed = [job, callee]
    {
        if (job->claim())
        {
            (*callee)();
            job->done.signal();
        }
    };

    if (! juce::MessageManager::callAsync (runIfUnclaimed))
    {
        runIfUnclaimed();
        return;
    }

    constexpr int retryMs = 5;
    const auto waitEnds = juce::Time::getMillisecondCounterHiRes() + waitLimitMs;

    for (;;)
    {
        if (! job->claimed.load())
            tryRun (runIfUnclaimed);

        if (job->done.wait (retryMs))
            return;

        if (juce::Time::getMillisecondCounterHiRes() >= waitEnds && job->claim())
        {
            juce::Logger::writeToLog ("The message thread did not run a call for " + juce::String (waitLimitMs)
                                      + " ms; it runs on the waiting thread");
            function();
            return;
        }
    }
}
} // namespace message_thread_stand_in
