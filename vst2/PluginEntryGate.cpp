// The plug-in's VST 2 entry points, and a gate in front of every instance's
// dispatcher.
//
// The library's entry is compiled under another name (the plug-in targets
// define VSTPluginMain as quillarbor_library_entry) and the link binds "main"
// to VSTPluginMain, so every instance is made here.
//
// While an editor of the plug-in exists, the library on Linux stops its own
// message thread and runs messages only inside the host's editor calls (idle
// above all), on the thread that makes them. A host thread that needs the
// message thread then waits until the host idles again: for ever, if the
// host's GUI thread waits for that thread meanwhile. The gate lets such a
// thread stand in for the message thread while no call that runs on the
// message thread is inside the plug-in, and holds those calls back while it
// does (an idle call is skipped instead). The thread that stood in stays the
// message thread until the thread it displaced calls in again (or another
// takes it); its own calls meanwhile are stand-ins too.
//
// Turns: while a host thread's chunk set is inside the plug-in, idle calls
// are skipped (its restore runs on that thread, standing in, not inside an
// idle call), and after an idle call was skipped a host thread's next chunk
// waits until an idle call has run (or the GUI thread has stopped idling for
// a while: it may be waiting for that thread); a chunk also waits while an
// idle call runs. The gate runs the idle call itself: it runs the pending
// messages as the library does, but starts none after a short budget. So an
// idle call runs no restore and stays short, and idle calls keep running the
// editor's messages between restores. A thread that stood in, still the
// message thread, lets another thread that waits to stand in (a preparation
// or restore on the GUI thread, say) have its turn before its own next call.
// A call that waits for a stand-in to end never takes the message thread from it.
//
// A close runs where the message thread runs, with the editor (when open)
// closed first: on the calling thread when it is the message thread or may
// stand in for it, else on the library's own message thread while the calling
// thread waits. The library, its message thread and the host-driven loop are
// held meanwhile, so the close never starts, stops or shuts down any of them
// under the instance being torn down: that happens after, on the calling
// thread, which after the last instance's close shuts the library down as
// its message thread. The wrapper's own close deletes the editor and lets
// the library's message thread start again before the editor's window is
// gone, and deletes the processor (with its hosted plug-ins) on whichever
// thread calls.
//
// The gate also hands out the chunks itself. The library's wrapper returns its
// one chunk buffer, which the next chunk call on any thread (or its timer)
// frees while the host may still be copying it; here each thread's chunk stays
// until that thread reads the instance's chunk again, or the instance closes.
#undef VSTPluginMain

#include "processor/MessageThreadStandIn.h"
#include "processor/PluginEntry.h"

#include "processor/PluginLogger.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

extern "C" AEffect* quillarbor_library_entry (audioMasterCallback host);

// vst2/LibraryMessageThread.cpp
bool libraryMessageThreadRuns();
void libraryInstanceComing();
void libraryInstanceGone();
std::shared_ptr<void> holdLibrary (bool hostDrivesMessages);
void runPendingMessagesFor (double budgetMs);

// vst2/LibraryDisplay.cpp
void surviveLossOfLibraryDisplay();

namespace
{
using ThreadId = juce::Thread::ThreadID;

using Clock = std::chrono::steady_clock;

// A call that waits for a stand-in to end logs each time it has waited this long.
constexpr auto standInWaitNote = std::chrono::seconds (30);

// After an idle call was skipped, a host thread's next chunk waits until an
// idle call has run, or for at most this long (the GUI thread may have stopped
// idling to wait for that thread).
constexpr auto idleTurn = std::chrono::milliseconds (100);

// An idle call starts no message after this long (it ends with the last one it started).
constexpr double idleBudgetMs = 10.0;

// A thread that wants to stand in asks again at least this often while it waits
// (message_thread_stand_in's callers ask every 5 ms).
constexpr auto standInRetry = std::chrono::milliseconds (25);

// How long a chunk set waits at most for an idle call to end (an idle call
// starts no message after its budget; the limit is for a message that waits
// for the host, whose thread may be the one held back).
constexpr auto idleHoldBack = std::chrono::seconds (5);

// Stands for the entry, which makes its thread the message thread like the editor calls.
constexpr int entryCall = -1;

// Calls that run on the message thread whichever thread makes them: the
// editor calls (the library makes their thread the message thread), opening
// and closing an instance, and the vendor requests (which may be editor calls).
bool runsOnMessageSide (int opcode) noexcept
{
    switch (opcode)
    {
        case entryCall:
        case effOpen:
        case effClose:
        case effEditGetRect:
        case effEditOpen:
        case effEditClose:
        case effEditIdle:
        case effVendorSpecific:
            return true;
        default:
            return false;
    }
}

// Calls a host makes on its audio thread with every block: they never run on
// the message thread and pass the gate without asking anything.
bool isBlockCall (int opcode) noexcept
{
    return opcode == effProcessEvents || opcode == effSetTotalSampleToProcess;
}

class Gate
{
public:
    static Gate& get()
    {
        static auto* gate = new Gate();   // never destroyed: a late host call still finds it
        return *gate;
    }

    enum class Entry { messageSide, idle, standIn, chunkSet, other, skipped };

    Entry enter (int opcode)
    {
        auto* messages = juce::MessageManager::getInstance();

        // Most calls (the audio thread's among them) pass without the lock: no
        // thread holds the message thread from a stand-in, this one is not it,
        // and the call sets no chunk.
        if (! runsOnMessageSide (opcode) && opcode != effSetChunk && ! anyStaleHolder.load()
            && ! messages->isThisTheMessageThread())
            return Entry::other;

        const auto me = juce::Thread::getCurrentThreadId();
        std::unique_lock<std::mutex> lock (mutex);
        forgetStaleHolderIfReplaced (*messages);
        const bool hostThreadSetsChunk = opcode == effSetChunk && (me == staleHolder || ! messages->isThisTheMessageThread());

        if (hostThreadSetsChunk)
            waitForIdleTurn (lock, *messages);

        // A thread that stood in would take every turn with its next call:
        // another thread waiting to stand in has its turn first.
        if (me == staleHolder)
            waitForOthersToStandIn (lock, *messages, me);

        if (me == staleHolder)
        {
            // Still the message thread since it stood in: its calls are stand-ins too.
            waitUntil (lock, [&] { return messageSideCalls == 0 && (standInDepth == 0 || standIn == me); });
            beginStandIn (me);
            return Entry::standIn;
        }

        const auto standInElsewhere = [&] { return standInDepth > 0 && standIn != me; };

        if (! standInElsewhere())
            takeBackIfDisplaced (*messages, me);

        if (! runsOnMessageSide (opcode) && ! messages->isThisTheMessageThread())
        {
            // Only while the host drives the messages do idle calls run them,
            // and give way to the restore (asked when no call may be starting
            // or stopping the library's thread; else taken as driven).
            const bool hostDriven = messageSideCalls > 0 || standInDepth > 0 || (instances > 0 && hostDrivesMessages());

            if (! hostThreadSetsChunk || ! hostDriven)
                return Entry::other;

            ++chunkSetsInFlight;
            return Entry::chunkSet;
        }

        if (opcode == effEditIdle && (standInElsewhere() || chunkSetsInFlight > 0))
        {
            // The restore runs on the thread that set the chunk, standing in;
            // the host idles again soon, and then has its turn.
            idleOwed = true;
            idleSkippedAt = Clock::now();
            return Entry::skipped;
        }

        if (standInElsewhere())
        {
            // Counted, so a thread that stood in and calls again lets this one in first.
            ++messageSideWaiting;
            waitUntil (lock, [&] { return standInDepth == 0; });
            --messageSideWaiting;
            forgetStaleHolderIfReplaced (*messages);
            takeBackIfDisplaced (*messages, me);
        }

        ++messageSideCalls;

        if (opcode == effEditIdle)
        {
            // Running from here on: a chunk set arriving now waits until this
            // idle call has left, else its restore, unable to stand in beside
            // it, would be posted and run inside it.
            idleOwed = false;
            ++idlesRunning;
            changed.notify_all();
            return Entry::idle;
        }

        return Entry::messageSide;
    }

    // The host's idle call, entered on the message side: while the host drives
    // the library's messages, runs them within the budget; else the library's.
    bool runIdle()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (instances == 0 || ! hostDrivesMessages())
                return false;
        }

        runPendingMessagesFor (idleBudgetMs);
        return true;
    }

    void editorOpened (AEffect* effect, bool open)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (open)
            openEditors.insert (effect);
        else
            openEditors.erase (effect);
    }

    // The host's effClose: see the top of this file.
    t_fstPtrInt close (AEffect* effect, int index, t_fstPtrInt value, void* ptr, float opt)
    {
        const auto me = juce::Thread::getCurrentThreadId();
        auto* messages = juce::MessageManager::getInstance();
        enum class Road { here, standingIn, posted };
        Road road = Road::here;
        bool editorOpen = false, hostDriven = false;

        {
            std::unique_lock<std::mutex> lock (mutex);
            forgetStaleHolderIfReplaced (*messages);

            // Other threads' calls on the message side end first (the message
            // thread's own may be the one the host closes us from).
            ++messageSideWaiting;
            waitUntil (lock, [&] { return (messageSideCalls == 0 || messages->isThisTheMessageThread())
                                          && (standInDepth == 0 || standIn == me); });
            --messageSideWaiting;
            forgetStaleHolderIfReplaced (*messages);
            takeBackIfDisplaced (*messages, me);

            editorOpen = openEditors.erase (effect) > 0;
            hostDriven = hostDrivesMessages();

            if (messages->isThisTheMessageThread())
            {
                road = Road::here;
            }
            else if (hostDriven)
            {
                road = Road::standingIn;
                const auto before = staleHolder != ThreadId() ? displaced : messages->getCurrentMessageThread();
                messages->setCurrentThreadAsMessageThread();
                setStaleHolder (me, before);
            }
            else
            {
                road = Road::posted;
            }

            // Calls on the message side and stand-ins wait meanwhile.
            if (road == Road::standingIn)
                beginStandIn (me);
            else
                ++messageSideCalls;
        }

        auto hold = holdLibrary (hostDriven);
        t_fstPtrInt result = 0;
        auto* library = libraryDispatcher.load();

        const std::function<void()> closeInstance = [&]
        {
            if (editorOpen && hostDriven)
                library (effect, effEditClose, 0, 0, nullptr, 0.0f);

            result = library (effect, effClose, index, value, ptr, opt);
        };

        if (road == Road::posted)
            message_thread_stand_in::runOnMessageThread (closeInstance, 60000);
        else
            closeInstance();

        libraryInstanceGone();

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (road == Road::standingIn)
                endStandIn();
            else
                --messageSideCalls;

            forgetInstance (effect);
        }

        hold.reset();   // may start or stop the library's message thread, here

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (auto* remaining = juce::MessageManager::getInstanceWithoutCreating())
                forgetStaleHolderIfReplaced (*remaining);
        }

        changed.notify_all();
        return result;
    }

    void leave (Entry entry)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (entry == Entry::messageSide || entry == Entry::idle)
                --messageSideCalls;

            if (entry == Entry::idle)
                --idlesRunning;
            else if (entry == Entry::standIn)
                endStandIn();
            else if (entry == Entry::chunkSet)
                --chunkSetsInFlight;

            if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
                forgetStaleHolderIfReplaced (*messages);
        }

        changed.notify_all();
    }

    message_thread_stand_in::Outcome standInFor (void (*function) (void*), void* context)
    {
        const auto me = juce::Thread::getCurrentThreadId();
        auto* messages = juce::MessageManager::getInstance();

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (! (standInDepth > 0 && standIn == me))
            {
                // A call on the message side may be starting or stopping the library's message thread.
                if (messageSideCalls > 0 || standInDepth > 0)
                {
                    standInWaiters[me] = Clock::now();
                    return message_thread_stand_in::Outcome::busy;
                }

                standInWaiters.erase (me);

                if (instances == 0 || ! hostDrivesMessages())
                    return message_thread_stand_in::Outcome::notNeeded;


                if (! messages->isThisTheMessageThread())
                {
                    // Several stand-ins in a row give the message thread back to the first one's displaced thread.
                    const auto before = staleHolder != ThreadId() ? displaced : messages->getCurrentMessageThread();
                    messages->setCurrentThreadAsMessageThread();
                    setStaleHolder (me, before);
                }
            }

            beginStandIn (me);
        }

        function (context);
        leave (Entry::standIn);
        return message_thread_stand_in::Outcome::ran;
    }

    void instanceMade (AEffect* effect, juce::AudioProcessor* processor)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++instances;

        if (processor != nullptr)
            processors[effect] = processor;
    }


    juce::AudioProcessor* processorOf (AEffect* effect)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = processors.find (effect);
        return found != processors.end() ? found->second : nullptr;
    }

    // Keeps this thread's chunk of the instance (dropping the one before) and hands it out.
    t_fstPtrInt handOut (AEffect* effect, juce::MemoryBlock block, void* destination)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto& kept = chunks[{ effect, juce::Thread::getCurrentThreadId() }];
        kept = std::move (block);
        *static_cast<void**> (destination) = kept.getData();
        return (t_fstPtrInt) kept.getSize();
    }

    std::atomic<AEffectDispatcherProc> libraryDispatcher { nullptr };   // the same for every instance

private:
    Gate() = default;

    // Whether the library's own message thread is stopped (an editor exists),
    // so that messages run only in the host's editor calls. Asked only while
    // an instance exists, which holds the thread's object, and while no call
    // that starts or stops it is inside the plug-in.
    static bool hostDrivesMessages()
    {
        return ! libraryMessageThreadRuns();
    }

    void setStaleHolder (ThreadId holder, ThreadId before)
    {
        staleHolder = holder;
        displaced = before;
        anyStaleHolder.store (holder != ThreadId());
    }

    void forgetStaleHolderIfReplaced (const juce::MessageManager& messages)
    {
        if (staleHolder != ThreadId() && messages.getCurrentMessageThread() != staleHolder)
            setStaleHolder ({}, {});
    }

    // The thread a stand-in displaced takes the message thread back at its next call.
    void takeBackIfDisplaced (juce::MessageManager& messages, ThreadId me)
    {
        if (staleHolder != ThreadId() && me == displaced)
        {
            messages.setCurrentThreadAsMessageThread();
            setStaleHolder ({}, {});
        }
    }

    // Under the mutex, once the library has deleted the instance.
    void forgetInstance (AEffect* effect)
    {
        --instances;
        processors.erase (effect);
        openEditors.erase (effect);

        for (auto it = chunks.begin(); it != chunks.end();)
            it = it->first.first == effect ? chunks.erase (it) : std::next (it);
    }

    void beginStandIn (ThreadId me)
    {
        standIn = me;
        ++standInDepth;
    }

    void endStandIn()
    {
        if (--standInDepth == 0)
            standIn = ThreadId();
    }

    // A host thread's chunk waits while an idle call runs the messages (it
    // would run the restore posted meanwhile too, and the next one), and after
    // an idle call was skipped for a restore until the next one has run: up to
    // idleTurn after the skip (the GUI thread may have stopped idling to wait
    // for this thread), and never longer than idleHoldBack in all.
    void waitForIdleTurn (std::unique_lock<std::mutex>& lock, const juce::MessageManager& messages)
    {
        const auto giveUp = Clock::now() + idleHoldBack;

        for (;;)
        {
            const auto now = Clock::now();
            const bool owed = idleOwed && now < idleSkippedAt + idleTurn;

            if ((idlesRunning == 0 && ! owed) || now >= giveUp)
                break;

            changed.wait_until (lock, owed ? std::min (giveUp, idleSkippedAt + idleTurn) : giveUp);
        }

        forgetStaleHolderIfReplaced (messages);
    }

    // The thread that stood in last waits while a call on the message side
    // waits for its stand-ins to end, or another thread has asked to stand in
    // within the last standInRetry (such threads ask again that often until
    // they get in), at most idleHoldBack in all. Without it a host thread
    // restoring back to back takes every turn from the GUI thread's calls.
    void waitForOthersToStandIn (std::unique_lock<std::mutex>& lock, const juce::MessageManager& messages, ThreadId me)
    {
        const auto giveUp = Clock::now() + idleHoldBack;

        const auto othersWait = [&]
        {
            if (messageSideWaiting > 0)
                return true;

            const auto now = Clock::now();

            for (auto it = standInWaiters.begin(); it != standInWaiters.end();)
            {
                if (now - it->second > standInRetry)
                    it = standInWaiters.erase (it);
                else if (it->first != me)
                    return true;
                else
                    ++it;
            }

            return false;
        };

        while (staleHolder == me && othersWait() && Clock::now() < giveUp)
            changed.wait_for (lock, std::chrono::milliseconds (2));

        forgetStaleHolderIfReplaced (messages);
    }

    // Never goes ahead while the condition fails: two threads acting as the
    // message thread at once would tear the library's windows apart. A stand-in
    // runs one restore, preparation or close; one that long is noted.
    template <typename Condition>
    void waitUntil (std::unique_lock<std::mutex>& lock, Condition condition)
    {
        while (! changed.wait_for (lock, standInWaitNote, condition))
            juce::Logger::writeToLog ("A host call has waited "
                                      + juce::String ((int) std::chrono::duration_cast<std::chrono::seconds> (standInWaitNote).count())
                                      + " s for another thread's use of the message thread");
    }

    std::mutex mutex;
    std::condition_variable changed;
    int instances = 0;
    int messageSideCalls = 0;
    int standInDepth = 0;
    ThreadId standIn {};
    ThreadId staleHolder {};   // stood in and is still the message thread
    ThreadId displaced {};     // the message thread before the first of those stand-ins
    std::atomic<bool> anyStaleHolder { false };
    bool idleOwed = false;     // an idle call was skipped and none has run since
    int idlesRunning = 0;      // idle calls inside the plug-in (Entry::idle)
    int chunkSetsInFlight = 0; // host threads' chunk sets past the gate (Entry::chunkSet)
    int messageSideWaiting = 0; // calls on the message side (and closes) waiting for a stand-in to end
    std::map<ThreadId, Clock::time_point> standInWaiters;   // when each last found the message thread busy
    Clock::time_point idleSkippedAt;
    std::set<AEffect*> openEditors;
    std::map<AEffect*, juce::AudioProcessor*> processors;
    std::map<std::pair<AEffect*, ThreadId>, juce::MemoryBlock> chunks;
};

// With QUILLARBOR_GATE_TRACE naming a file, every host call but the audio
// thread's per-block ones is appended to it as it enters and leaves the gate:
// its thread and the message thread's, for a fault seen only inside a host.
void traceCall (const char* what, AEffect* effect, int opcode, t_fstPtrInt result = 0)
{
    static const auto* path = std::getenv ("QUILLARBOR_GATE_TRACE");

    if (path == nullptr || *path == 0)
        return;

    const auto line = juce::String (juce::Time::getMillisecondCounterHiRes(), 1) + " " + what + " " + juce::String (opcode)
                      + " effect " + juce::String::toHexString ((juce::pointer_sized_int) effect)
                      + " result " + juce::String ((juce::int64) result) + " " + plugin_logger::describeThread();

    const int fd = ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        plugin_logger::writeLine (fd, line);
        ::close (fd);
    }
}

message_thread_stand_in::Outcome runAsMessageThread (void (*function) (void*), void* context)
{
    return Gate::get().standInFor (function, context);
}

struct GatedCall
{
    explicit GatedCall (int opcode) : entry (Gate::get().enter (opcode)) {}
    ~GatedCall() { if (entry != Gate::Entry::skipped) Gate::get().leave (entry); }

    const Gate::Entry entry;
};

t_fstPtrInt gatedCall (AEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt);

t_fstPtrInt gatedDispatcher (AEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    if (isBlockCall (opcode))
        return Gate::get().libraryDispatcher.load() (effect, opcode, index, value, ptr, opt);

    traceCall ("enter", effect, opcode);
    const auto result = gatedCall (effect, opcode, index, value, ptr, opt);
    traceCall ("leave", effect, opcode, result);
    return result;
}

t_fstPtrInt gatedCall (AEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    auto& gate = Gate::get();

    if (opcode == effClose)
        return gate.close (effect, index, value, ptr, opt);

    const GatedCall call (opcode);

    if (call.entry == Gate::Entry::skipped)
        return 0;

    if (opcode == effGetChunk && ptr != nullptr)
    {
        if (auto* processor = gate.processorOf (effect))
        {
            juce::MemoryBlock block;

            if (index != 0)
                processor->getCurrentProgramStateInformation (block);
            else
                processor->getStateInformation (block);

            return gate.handOut (effect, std::move (block), ptr);
        }
    }

    // The library's idle call runs messages until none is left; this one
    // starts none after its budget.
    if (opcode == effEditIdle && gate.runIdle())
        return 0;

    const auto result = gate.libraryDispatcher.load() (effect, opcode, index, value, ptr, opt);

    if (opcode == effEditOpen || opcode == effEditClose)
        gate.editorOpened (effect, opcode == effEditOpen && result != 0);

    return result;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback host)
{
    auto& gate = Gate::get();
    AEffect* effect = nullptr;

    {
        const GatedCall call (entryCall);
        processorMadeOnThisThread() = nullptr;
        libraryInstanceComing();
        effect = quillarbor_library_entry (host);
        auto* processor = std::exchange (processorMadeOnThisThread(), nullptr);

        if (effect == nullptr)
        {
            libraryInstanceGone();
        }
        else
        {
            gate.libraryDispatcher.store (effect->dispatcher);
            effect->dispatcher = gatedDispatcher;
            gate.instanceMade (effect, processor);
            surviveLossOfLibraryDisplay();
        }
    }

    message_thread_stand_in::install (runAsMessageThread);
    return effect;
}
