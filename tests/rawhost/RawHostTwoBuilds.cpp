// The raw host's cases with both builds in one process, as a host with the
// effect and the instrument in one session (the plug-in argument names both
// files, first:second, loaded in that order), losing the X server
// ("lostdisplay" only):
//
//   twobuilds        an instance of each build, each driven by a host thread
//                    that sets and reads its chunk and by an audio thread;
//                    once all four are under way, every X connection the host
//                    did not open (each library's own) is cut, and all four
//                    must go on past the cut (Xlib's default is to exit the
//                    process). With every instance closed, the first loaded
//                    build is unloaded: the process's X I/O error handler may
//                    not point into it. The other build then makes an
//                    instance again and runs the same way through a cut of
//                    its new connection (it is still protected); closed and
//                    unloaded, it leaves Xlib's own handler in place.
//   twobuildsnested  the same, the second loaded build unloaded first.
#include "tests/rawhost/RawEffect.h"
#include "tests/rawhost/RawHostEditorCases.h"
#include "tests/rawhost/RawHostEntryCases.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct Build
{
    juce::String path;
    void* library = nullptr;
    PluginEntry entry = nullptr;
};

// A thread that made no progress for this long hangs. One chunk set may wait
// 5 s for the message thread to start its restore and 30 s for it to end (a
// busy machine's message thread takes that long), and a read 2 s more: the
// bound lies past those waits.
constexpr auto hangAfter = std::chrono::seconds (60);

// Runs one instance of each build, each with a host thread setting and reading
// its chunk and an audio thread; once every thread is under way, cuts every X
// connection the host did not have (hostConnections), and goes on until the
// seconds asked have passed and every thread went on past the cut. Closes the
// instances; false (said) when one did not open or nothing was cut.
bool runThroughCut (const std::vector<Build*>& builds, const std::set<int>& hostConnections, double seconds)
{
    std::vector<RawEffect> effects;

    for (auto* build : builds)
    {
        RawEffect e { build->entry (&plainHost) };

        if (e.effect == nullptr)
        {
            std::fprintf (stderr, "no instance of %s\n", build->path.toRawUTF8());
            return false;
        }

        e.openAndResume();
        effects.push_back (e);
    }

    std::atomic<bool> stop { false };
    std::vector<std::atomic<long>> progress (2 * effects.size());
    std::vector<std::thread> threads;

    for (size_t i = 0; i < effects.size(); ++i)
    {
        threads.emplace_back ([&, i]
        {
            auto chunk = effects[i].getChunk();

            for (; ! stop; ++progress[2 * i])
            {
                effects[i].setChunk (chunk);
                effects[i].getChunk();
            }
        });

        threads.emplace_back ([&, i]
        {
            auto* effect = effects[i].effect;
            std::vector<std::vector<float>> buffers ((size_t) std::max (effect->numInputs, effect->numOutputs), std::vector<float> (64, 0.25f));
            std::vector<float*> pointers;

            for (auto& b : buffers)
                pointers.push_back (b.data());

            for (; ! stop; ++progress[2 * i + 1])
                effect->processReplacing (effect, pointers.data(), pointers.data(), 64);
        });
    }

    const auto underWay = [&] (const std::vector<long>& from)
    {
        for (size_t t = 0; t < progress.size(); ++t)
            if (progress[t] < from[t] + 10)
                return false;

        return true;
    };

    const auto start = Clock::now();
    std::vector<long> last (progress.size(), -1), atCut;
    std::vector<Clock::time_point> moved (progress.size(), start);
    int cut = 0;

    while (cut == 0 || Clock::now() - start < std::chrono::duration<double> (seconds) || ! underWay (atCut))
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const auto now = Clock::now();

        for (size_t t = 0; t < progress.size(); ++t)
        {
            if (progress[t] != last[t])
                moved[t] = now;
            else if (now - moved[t] > hangAfter)
            {
                std::fprintf (stderr, "hang: thread %zu made no progress for %d s (at %ld)\n", t, (int) hangAfter.count(), last[t]);
                endHung();
            }

            last[t] = progress[t];
        }

        if (cut == 0 && underWay (std::vector<long> (progress.size(), 0)))
        {
            atCut = last;

            for (int fd : xConnections())
                if (hostConnections.count (fd) == 0 && ::shutdown (fd, SHUT_RDWR) == 0)
                    ++cut;

            if (cut == 0)
            {
                std::fprintf (stderr, "the libraries have no X connection to cut (no X display?)\n");
                break;
            }
        }
    }

    stop = true;
    auto joined = std::async (std::launch::async, [&threads] { for (auto& thread : threads) thread.join(); });

    if (joined.wait_for (hangAfter) != std::future_status::ready)
    {
        std::fprintf (stderr, "hang: a host thread did not end within %d s\n", (int) hangAfter.count());
        endHung();
    }

    for (auto& e : effects)
    {
        e.dispatch (effMainsChanged, 0, 0);
        e.dispatch (effClose);
    }

    std::printf ("%d instance(s): %d X connection(s) cut, every host thread went on past the cut\n", (int) effects.size(), cut);
    return cut > 0;
}

bool xlibHandlesIOErrors()
{
    using IOErrorHandler = int (*) (Display*);
    const auto xlibDefault = reinterpret_cast<IOErrorHandler> (::dlsym (RTLD_DEFAULT, "_XDefaultIOError"));
    const auto current = XSetIOErrorHandler (nullptr);
    XSetIOErrorHandler (current);
    return xlibDefault != nullptr && current == xlibDefault;
}
} // namespace

bool isTwoBuildsCase (const juce::String& which)
{
    return which == "twobuilds" || which == "twobuildsnested";
}

int runTwoBuildsCase (const juce::String& pluginPaths, const juce::String& which, double seconds)
{
    const auto paths = juce::StringArray::fromTokens (pluginPaths, ":", {});

    if (paths.size() != 2)
    {
        std::fprintf (stderr, "%s needs both builds' files, first:second\n", which.toRawUTF8());
        return 1;
    }

    const auto hostConnections = xConnections();
    Build builds[2];

    for (int i = 0; i < 2; ++i)
    {
        builds[i].path = paths[i];
        builds[i].library = ::dlopen (paths[i].toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        builds[i].entry = builds[i].library != nullptr ? reinterpret_cast<PluginEntry> (::dlsym (builds[i].library, "VSTPluginMain")) : nullptr;

        if (builds[i].entry == nullptr)
        {
            std::fprintf (stderr, "cannot load %s\n", paths[i].toRawUTF8());
            return 1;
        }
    }

    if (! runThroughCut ({ &builds[0], &builds[1] }, hostConnections, seconds))
        return 1;

    auto& unloadedFirst = which == "twobuildsnested" ? builds[1] : builds[0];
    auto& left = &unloadedFirst == &builds[0] ? builds[1] : builds[0];
    waitForPluginThreadsToEnd();

    if (! unloadLeavesNoIOErrorHandler (unloadedFirst.library, unloadedFirst.path.toRawUTF8()))
        return 1;

    if (! runThroughCut ({ &left }, hostConnections, 0.0))
        return 1;

    waitForPluginThreadsToEnd();

    if (! unloadLeavesNoIOErrorHandler (left.library, left.path.toRawUTF8()))
        return 1;

    if (! xlibHandlesIOErrors())
    {
        std::fprintf (stderr, "with both builds unloaded, the process's X I/O error handler is not Xlib's own\n");
        return 1;
    }

    std::printf ("%s: %s unloaded first, then %s\n", which.toRawUTF8(), unloadedFirst.path.toRawUTF8(), left.path.toRawUTF8());
    return 0;
}
