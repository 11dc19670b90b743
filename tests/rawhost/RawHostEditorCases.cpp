// Cases of raw_host_threads in which the host's GUI thread holds the plug-in's
// editor open while host calls come as real hosts make them:
//
//   close     ten instances in turn, each opened, its editor open and idled
//             three times, suspended and closed without effEditClose (a quick
//             session close); every third one suspended and closed from a
//             worker thread that the GUI thread joins without idling, every
//             second one hosting ZamComp.vst3; then two resumed instances
//             hosting it, without an editor, closed without a suspend
//   resume    ZamComp.vst3 in the graph; six times a worker suspends, changes
//             the block size, rate, precision or process level and resumes,
//             while the GUI thread joins it without idling (an engine restart)
//   second    a worker sets the first instance's chunks back to back while the
//             GUI thread makes a second instance, sets its chunk (hosting
//             ZamComp.vst3), opens, idles and closes its editor, suspends and
//             closes it, again and again (a host's GUI making and restoring
//             instances while its engine restores another)
//   dialog    (by hand, no CTest row: a soak for a fault seen once inside
//             Audacity) an instance kept beside a dialog's, as Audacity's
//             effect dialog keeps one; again and again a dialog's instance
//             is made, set a chunk hosting ZamComp.vst3 with its generic
//             window marked open (twice, as Audacity sets it), its editor's
//             size asked, its editor opened and idled until the window is up,
//             both set the chunk, its editor closed, its chunk read and set
//             into the kept one, suspended and closed
//   restores  a worker sets chunks (the default graph with a probe node,
//             and that hosting ZamComp.vst3 too, in turn) back to back while
//             the GUI thread idles every 5 ms; "restores10ms" leaves 10 ms
//             between restores
//
// A join that does not end within 30 s is a hang (exit 2). The restore cases
// count the restores that ran inside each idle call (a probe node in both
// chunks, made anew by every restore on the thread that runs it), time each
// idle call's work (its processor time), and count the display updates
// (audioMasterUpdateDisplay, which a restore asks for through a message) that
// the idle calls delivered; they fail (exit 4) when an idle call ran a
// restore, worked longer than its bound, or the idle calls stopped running
// the plug-in's messages.
#include "tests/rawhost/RawHostEditorCases.h"
#include "tests/rawhost/RawEffect.h"
#include "support/XWindowTree.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

std::atomic<int> blockSize { 256 };
std::atomic<int> sampleRate { 44100 };
std::atomic<int> processLevel { 0 };
std::atomic<std::thread::id> guiThread {};
std::atomic<long> displayUpdatesOnGuiThread { 0 };

t_fstPtrInt hostCallback (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:                return 2400;
        case audioMasterGetSampleRate:          return sampleRate.load();
        case audioMasterGetBlockSize:           return blockSize.load();
        case audioMasterGetCurrentProcessLevel: return processLevel.load();
        case audioMasterUpdateDisplay:
            if (std::this_thread::get_id() == guiThread.load())
                ++displayUpdatesOnGuiThread;

            return 0;
        default:                                return 0;
    }
}

// Runs work on a worker thread while this (the GUI) thread waits for it
// without idling, as a host's GUI thread joins its engine thread; false when
// the worker has not ended within 30 s (it is left hanging: the process ends).
template <typename Work>
bool joinWithoutIdling (Work work)
{
    std::atomic<bool> done { false };
    std::thread worker ([&] { work(); done = true; });

    for (const auto start = Clock::now(); ! done;)
    {
        if (Clock::now() - start > std::chrono::seconds (30))
        {
            worker.detach();
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    worker.join();
    return true;
}

[[noreturn]] int hang (const char* what)
{
    std::fprintf (stderr, "hang: %s did not end within 30 s\n", what);
    endHung();
}

// Stops the restoring worker and joins it while the GUI thread idles the
// editor on (its last restore may wait for an idle call); a hang past 30 s.
void stopWhileIdling (std::atomic<bool>& stop, std::thread& worker, RawEffect& e)
{
    stop = true;
    std::atomic<bool> joined { false };
    std::thread joiner ([&] { worker.join(); joined = true; });

    for (const auto start = Clock::now(); ! joined;)
    {
        if (Clock::now() - start > std::chrono::seconds (30))
            hang ("the restoring worker");

        e.dispatch (effEditIdle);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    joiner.join();
}

struct Plugin
{
    PluginEntry entry = nullptr;

    RawEffect open()
    {
        RawEffect e { entry (&hostCallback) };

        if (e.effect != nullptr)
        {
            e.dispatch (effOpen);
            e.dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate.load());
            e.dispatch (effSetBlockSize, 0, blockSize.load());
            e.dispatch (effMainsChanged, 0, 1);
        }

        return e;
    }
};

// Read once, before any instance: the test's own reading of the VST 3 file
// after the plug-in has loaded and unloaded the same module crashes in it.
const juce::PluginDescription& zamCompVst3()
{
    static const auto description = firstTypeIn ("/usr/lib/vst3/ZamComp.vst3");
    return description;
}

// Sets a chunk that hosts ZamComp.vst3 (on this thread, the GUI thread).
bool hostVst3 (RawEffect& e)
{
    auto chunk = chunkHosting (e.getChunk(), zamCompVst3());

    if (chunk.empty())
        return false;

    e.setChunk (chunk);
    return true;
}

int closeWithEditorOpen (Plugin& plugin)
{
    for (int i = 0; i < 10; ++i)
    {
        auto e = plugin.open();

        if (e.effect == nullptr)
            return 1;

        if (i % 2 == 1 && ! hostVst3 (e))
            return 1;

        EditorWindow window (e);

        if (! window.opened)
            return 1;

        for (int idle = 0; idle < 3; ++idle)
        {
            e.dispatch (effEditIdle);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        if (i % 3 == 2)
        {
            if (! joinWithoutIdling ([&e] { e.dispatch (effMainsChanged, 0, 0); e.dispatch (effClose); }))
                return hang ("a worker's suspend and close with the editor open");
        }
        else
        {
            e.dispatch (effMainsChanged, 0, 0);
            e.dispatch (effClose);
        }
    }

    // Without an editor, hosting ZamComp.vst3 and resumed: closed without a
    // suspend, from the GUI thread and from a worker (a host removing an
    // instance): the hosted VST 3 is released and deleted on the library's
    // message thread.
    for (int i = 0; i < 2; ++i)
    {
        auto e = plugin.open();

        if (e.effect == nullptr || ! hostVst3 (e))
            return 1;

        if (i == 0)
            e.dispatch (effClose);
        else if (! joinWithoutIdling ([&e] { e.dispatch (effClose); }))
            return hang ("a worker's close");
    }

    std::printf ("close: 10 instances closed with their editors open, 2 resumed ones without an editor\n");
    return 0;
}

int resumeWhileGuiJoins (Plugin& plugin)
{
    auto e = plugin.open();

    if (e.effect == nullptr)
        return 1;

    if (! hostVst3 (e))
        return 1;

    EditorWindow window (e);

    if (! window.opened)
        return 1;

    e.dispatch (effEditIdle);

    for (int round = 0; round < 6; ++round)
    {
        const bool done = joinWithoutIdling ([&e, round]
        {
            e.dispatch (effMainsChanged, 0, 0);

            switch (round % 3)
            {
                case 0:
                    blockSize = blockSize == 256 ? 512 : 256;
                    e.dispatch (effSetBlockSize, 0, blockSize);
                    break;
                case 1:
                    sampleRate = sampleRate == 44100 ? 48000 : 44100;
                    e.dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
                    e.dispatch (effSetProcessPrecision, 0, round % 2 == 0 ? kVstProcessPrecision64 : kVstProcessPrecision32);
                    break;
                default:
                    processLevel = processLevel == 0 ? 4 : 0;   // offline, then realtime again
                    break;
            }

            e.dispatch (effMainsChanged, 0, 1);
        });

        if (! done)
            return hang ("a worker's suspend and resume with ZamComp.vst3");

        e.dispatch (effEditIdle);
    }

    e.dispatch (effEditClose);
    e.dispatch (effMainsChanged, 0, 0);
    e.dispatch (effClose);
    std::printf ("resume: 6 suspends and resumes returned while the GUI thread joined them\n");
    return 0;
}

// This thread's processor time so far.
Clock::duration threadTime()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<Clock::duration> (std::chrono::seconds (now.tv_sec) + std::chrono::nanoseconds (now.tv_nsec));
}

// The recording fixture (tests/vst2_recorder) as a probe: the same module the
// plug-in's graph loads, which counts the instances made on each thread. Every
// restore of a chunk that hosts it makes one, on the thread that runs the
// restore's work (a restore replaces the graph's nodes).
struct RestoreProbe
{
    RestoreProbe()
        : handle (::dlopen (QB_OPCODE_RECORDER, RTLD_NOW)),
          madeOnThisThread (handle != nullptr ? reinterpret_cast<int (*)()> (::dlsym (handle, "qbInstancesMadeOnThisThread")) : nullptr)
    {
    }

    ~RestoreProbe()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }

    bool loaded() const { return madeOnThisThread != nullptr; }

    // The restores whose work has run on the calling thread so far.
    int restoresRunHere() const { return madeOnThisThread(); }

    // Read once, before any instance (as the VST 3's).
    static const juce::PluginDescription& type()
    {
        static const auto description = firstTypeIn (QB_OPCODE_RECORDER);
        return description;
    }

    void* handle;
    int (*madeOnThisThread)();

    RestoreProbe (const RestoreProbe&) = delete;
    RestoreProbe& operator= (const RestoreProbe&) = delete;
};

int restoresWhileIdling (Plugin& plugin, double seconds, int pauseMs)
{
    constexpr int minimumRestores = 20;
    constexpr int probeUid = 101;

    const RestoreProbe probe;

    if (! probe.loaded() || RestoreProbe::type().name.isEmpty())
    {
        std::fprintf (stderr, "the recording fixture %s did not load\n", QB_OPCODE_RECORDER);
        return 1;
    }

    auto e = plugin.open();

    if (e.effect == nullptr)
        return 1;

    std::vector<std::vector<char>> chunks { chunkHosting (e.getChunk(), RestoreProbe::type(), probeUid) };
    chunks.push_back (chunkHosting (chunks[0], zamCompVst3()));

    if (chunks.front().empty() || chunks.back().empty())
        return 1;

    EditorWindow window (e);

    if (! window.opened)
        return 1;

    // This machine's measure, before and after the run, in the GUI thread's
    // processor time (which a busy machine does not stretch): restores set on
    // the GUI thread itself (applied there at once) and the idle calls after
    // each (which run what a restore leaves for the editor: its panel
    // rebuilt), the longest of either. Each of those restores runs here: the
    // probe sees every one.
    Clock::duration reference {};
    bool probeSeesRestores = true;

    const auto measureMachine = [&]
    {
        for (int i = 0; i < 4; ++i)
        {
            const auto runBefore = probe.restoresRunHere();
            auto start = threadTime();
            e.setChunk (chunks[(size_t) i % chunks.size()]);
            reference = std::max (reference, threadTime() - start);
            probeSeesRestores = probeSeesRestores && probe.restoresRunHere() == runBefore + 1;

            for (int k = 0; k < 3; ++k)
            {
                start = threadTime();
                e.dispatch (effEditIdle);
                reference = std::max (reference, threadTime() - start);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }
    };

    measureMachine();

    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };
    int restoresRunByWorker = 0;   // worker's, read after the join
    Clock::duration longestRestore {};

    std::thread worker ([&]
    {
        for (size_t i = 0; ! stop; ++i)
        {
            const auto start = Clock::now();
            e.setChunk (chunks[i % chunks.size()]);
            longestRestore = std::max (longestRestore, Clock::now() - start);
            ++restores;

            if (pauseMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
        }

        restoresRunByWorker = probe.restoresRunHere();
    });

    struct IdleCall { Clock::duration took, worked; int restoresRun; };
    std::vector<IdleCall> idleCalls;
    long idleCallsWithUpdates = 0;

    // At least the seconds asked for and enough restores to judge, however
    // slow the machine (up to a minute).
    const auto runLongEnough = [&, start = Clock::now()]
    {
        const auto elapsed = Clock::now() - start;
        return elapsed < std::chrono::minutes (1)
            && (elapsed < std::chrono::duration<double> (seconds) || restores < minimumRestores);
    };

    while (runLongEnough())
    {
        const auto updatesBefore = displayUpdatesOnGuiThread.load();
        const auto runBefore = probe.restoresRunHere();
        const auto idleStart = Clock::now();
        const auto workStart = threadTime();
        e.dispatch (effEditIdle);
        idleCalls.push_back ({ Clock::now() - idleStart, threadTime() - workStart, probe.restoresRunHere() - runBefore });

        if (displayUpdatesOnGuiThread.load() != updatesBefore)
            ++idleCallsWithUpdates;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    stopWhileIdling (stop, worker, e);
    measureMachine();
    e.dispatch (effEditClose);
    e.dispatch (effMainsChanged, 0, 0);
    e.dispatch (effClose);

    Clock::duration longestIdle {}, mostIdleWork {};
    int mostRestoresInOneIdle = 0, restoresInIdleCalls = 0, idleCallsWithRestores = 0;

    for (auto& call : idleCalls)
    {
        longestIdle = std::max (longestIdle, call.took);
        mostIdleWork = std::max (mostIdleWork, call.worked);
        mostRestoresInOneIdle = std::max (mostRestoresInOneIdle, call.restoresRun);
        restoresInIdleCalls += call.restoresRun;
        idleCallsWithRestores += call.restoresRun > 0 ? 1 : 0;
    }

    const auto ms = [] (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); };
    std::printf ("restores every %d ms: %d restores, %d run by the worker standing in, %d inside idle calls (at most %d in one), "
                 "%zu idle calls, longest idle call %.1f ms (at most %.1f ms of processor time), longest restore %.1f ms, "
                 "%ld idle calls delivered display updates; a restore or idle call on the GUI thread alone took up to %.1f ms "
                 "of processor time\n",
                 pauseMs, restores.load(), restoresRunByWorker, restoresInIdleCalls, mostRestoresInOneIdle, idleCalls.size(),
                 ms (longestIdle), ms (mostIdleWork), ms (longestRestore), idleCallsWithUpdates, ms (reference));

    // A restore from a host thread runs on that thread, standing in for the
    // message thread, while idle calls are skipped; each skipped idle call
    // has its turn before the next chunk is set (which waits while an idle
    // call runs), and starts messages only within a short budget. So no idle
    // call runs a restore (only one that could not stand in for seconds stays
    // posted for an idle call), and an idle call's work is the editor's own
    // messages of one budget: what an idle call does after a restore on the
    // GUI thread alone. Which thread ran a restore's work is counted by the
    // probe on that thread, not told by the time. An idle call's work is its
    // processor time, judged against 100 ms or, on a machine slow enough that
    // the GUI thread's own restore or idle call took longer than 25 ms, four
    // times that; its time on the clock only against the gate's own hold-back
    // (a chunk set waits at most 5 s for an idle call), which only a hang
    // reaches. The worker's restores are no measure: they include their wait
    // for an idle call's turn.
    int status = 0;

    if (! probeSeesRestores)
    {
        std::fprintf (stderr, "a restore on the GUI thread did not make one probe there: the restores are not counted\n");
        status = 1;
    }

    if (restoresInIdleCalls > 0)
    {
        std::fprintf (stderr, "%d idle calls ran %d restores (at most %d in one)\n", idleCallsWithRestores, restoresInIdleCalls,
                      mostRestoresInOneIdle);
        status = 4;
    }

    if (ms (mostIdleWork) > std::max (100.0, 4.0 * ms (reference)))
    {
        std::fprintf (stderr, "an idle call worked %.1f ms\n", ms (mostIdleWork));
        status = 4;
    }

    if (longestIdle >= std::chrono::seconds (5))
    {
        std::fprintf (stderr, "an idle call lasted %.1f ms\n", ms (longestIdle));
        status = 4;
    }

    // Every restore asks for a display update through a message; while the
    // idle calls run the plug-in's messages, they deliver them.
    if (restores < minimumRestores || idleCallsWithUpdates * 4 < (long) std::min ((size_t) restores.load(), idleCalls.size()))
    {
        std::fprintf (stderr, "the idle calls ran the plug-in's messages too seldom\n");
        status = 4;
    }

    return status;
}
} // namespace

int secondInstanceWhileRestoring (Plugin& plugin, double seconds)
{
    auto first = plugin.open();

    if (first.effect == nullptr)
        return 1;

    std::vector<std::vector<char>> chunks { first.getChunk() };
    chunks.push_back (chunkHosting (chunks[0], zamCompVst3()));
    EditorWindow window (first);

    if (! window.opened)
        return 1;

    std::atomic<bool> stop { false };
    std::thread worker ([&] { for (size_t i = 0; ! stop; ++i) first.setChunk (chunks[i % chunks.size()]); });
    const auto idle = [] (std::initializer_list<RawEffect*> effects)
    {
        for (auto* e : effects)
            e->dispatch (effEditIdle);

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    };

    int rounds = 0;

    for (const auto start = Clock::now(); rounds < 2 || Clock::now() - start < std::chrono::duration<double> (seconds); ++rounds)
    {
        for (int i = 0; i < 5; ++i)
            idle ({ &first });

        auto second = plugin.open();

        if (second.effect == nullptr)
            return 1;

        second.setChunk (chunks[1]);

        {
            EditorWindow secondWindow (second);

            if (! secondWindow.opened)
                return 1;

            for (int i = 0; i < 5; ++i)
                idle ({ &first, &second });

            second.dispatch (effEditClose);
        }

        second.dispatch (effMainsChanged, 0, 0);
        second.dispatch (effClose);
    }

    stopWhileIdling (stop, worker, first);
    first.dispatch (effEditClose);
    first.dispatch (effMainsChanged, 0, 0);
    first.dispatch (effClose);
    std::printf ("second: %d instances made, restored, shown and closed on the GUI thread while a worker restored the first\n", rounds);
    return 0;
}

namespace
{
// The chunk with the hosted node's generic window marked open.
std::vector<char> withGenericWindowOpen (const std::vector<char>& chunk, int hostedUid = 100)
{
    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.data(), (int) chunk.size());
    auto* graph = state != nullptr ? state->getChildByName ("FILTERGRAPH") : nullptr;

    if (graph == nullptr)
        return {};

    for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
    {
        if (filter->getIntAttribute ("uid") == hostedUid)
        {
            filter->setAttribute ("uiopen_Generic", 1);
            filter->setAttribute ("uiLastX_Generic", 40);
            filter->setAttribute ("uiLastY_Generic", 40);
        }
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state, block);
    return std::vector<char> ((const char*) block.getData(), (const char*) block.getData() + block.getSize());
}

bool viewableWindowNamed (Display* display, Window window, const char* name)
{
    XWindowAttributes attributes {};

    if (testing_support::windowName (display, window) == name && XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable)
        return true;

    for (auto child : testing_support::childWindowsOf (display, window))
        if (viewableWindowNamed (display, child, name))
            return true;

    return false;
}

// An effect dialog as Audacity's: an instance kept beside the dialog's, set
// the same chunk, whose editor never shows; the dialog's instance made, set
// the chunk (the hosted ZamComp.vst3 with its generic window marked open),
// its editor opened and idled until the window is up, closed, its chunk read
// and handed to the kept one, suspended and closed; over and over.
int dialogsWithAHostedWindow (Plugin& plugin, double seconds)
{
    auto kept = plugin.open();

    if (kept.effect == nullptr)
        return 1;

    auto chunk = withGenericWindowOpen (chunkHosting (kept.getChunk(), zamCompVst3()));

    if (chunk.empty())
        return 1;

    kept.setChunk (chunk);
    int rounds = 0, withWindow = 0;

    for (const auto start = Clock::now(); rounds < 3 || Clock::now() - start < std::chrono::duration<double> (seconds); ++rounds)
    {
        auto dialog = plugin.open();

        if (dialog.effect == nullptr)
            return 1;

        // Set twice and its editor's size asked first, as Audacity does.
        dialog.setChunk (chunk);
        dialog.setChunk (chunk);
        ERect* rect = nullptr;
        dialog.dispatch (effEditGetRect, 0, 0, &rect);

        {
            EditorWindow window (dialog);

            if (! window.opened)
                return 1;

            for (int i = 0; i < 400 && ! viewableWindowNamed (window.display, DefaultRootWindow (window.display), "ZamComp"); ++i)
            {
                dialog.dispatch (effEditIdle);
                kept.dispatch (effEditIdle);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }

            withWindow += viewableWindowNamed (window.display, DefaultRootWindow (window.display), "ZamComp") ? 1 : 0;

            kept.setChunk (chunk);
            dialog.setChunk (chunk);
            dialog.dispatch (effEditClose);
        }

        auto read = dialog.getChunk();

        if (! read.empty())
            kept.setChunk (read);

        dialog.dispatch (effMainsChanged, 0, 0);
        dialog.dispatch (effClose);
    }

    kept.dispatch (effMainsChanged, 0, 0);
    kept.dispatch (effClose);
    std::printf ("dialog: %d dialogs opened and closed beside a kept instance, %d with the hosted window up\n", rounds, withWindow);
    return 0;
}
} // namespace

bool isEditorCase (const juce::String& which)
{
    return which == "close" || which == "second" || which == "dialog" || which == "resume" || which == "restores" || which == "restores10ms";
}

int runEditorCase (const char* pluginPath, const juce::String& which, double seconds)
{
    void* library = ::dlopen (pluginPath, RTLD_NOW | RTLD_LOCAL);
    Plugin plugin { library != nullptr ? reinterpret_cast<PluginEntry> (::dlsym (library, "VSTPluginMain")) : nullptr };

    if (plugin.entry == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", pluginPath);
        return 1;
    }

    guiThread = std::this_thread::get_id();

    if (zamCompVst3().name.isEmpty())
    {
        std::fprintf (stderr, "ZamComp.vst3 did not load\n");
        return 1;
    }

    if (which == "close")
        return closeWithEditorOpen (plugin);

    if (which == "second")
        return secondInstanceWhileRestoring (plugin, seconds);

    if (which == "dialog")
        return dialogsWithAHostedWindow (plugin, seconds);

    if (which == "resume")
        return resumeWhileGuiJoins (plugin);

    return restoresWhileIdling (plugin, seconds, which == "restores10ms" ? 10 : 0);
}

void endHung()
{
    std::fflush (stderr);

    if (std::getenv ("QUILLARBOR_RAW_HOST_HOLD_HANG") != nullptr)
    {
        std::fprintf (stderr, "held for a debugger: pid %d\n", (int) ::getpid());
        std::fflush (stderr);

        for (;;)
            ::pause();
    }

    std::_Exit (2);
}
