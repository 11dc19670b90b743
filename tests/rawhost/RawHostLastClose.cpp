// The raw host's case "closelast" (with the editor open): again and again
// (at least twelve times, and for the seconds asked), the build's only
// instance is made, its editor opened in a host window and idled none to two
// times, and the instance suspended and closed without effEditClose, as a
// host ends a session quickly; every second close comes from a worker thread
// that the GUI thread joins without idling (see closeFromWorker). Each of
// those closes is the last instance's, so the plug-in's library shuts down in
// it every time.
//
// Every assertion line the process writes to standard error counts (exit 3
// unless the test support's allow-list holds it): also those the library
// raises after the last instance went, while it shuts down, which reach the
// assertion log only while the plug-in keeps its logger in use.
#include "tests/rawhost/RawEffect.h"
#include "tests/rawhost/RawHostEditorCases.h"
#include "tests/rawhost/RawHostEntryCases.h"
#include "support/Assertions.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace
{
using Clock = std::chrono::steady_clock;

// Standard error read through a pipe while it lives: every byte goes on to
// the standard error it replaced, and the assertion lines are kept.
class StandardErrorTap
{
public:
    StandardErrorTap()
    {
        int ends[2];
        original = ::dup (STDERR_FILENO);

        if (original < 0 || ::pipe2 (ends, O_CLOEXEC) != 0)
            return;

        ::dup2 (ends[1], STDERR_FILENO);
        ::close (ends[1]);
        reader = std::thread ([this, in = ends[0]] { readUntilClosed (in); });
    }

    ~StandardErrorTap() { finish(); }

    bool isOn() const { return reader.joinable(); }

    // Standard error is the original again; the assertion lines written meanwhile.
    juce::StringArray finish()
    {
        if (reader.joinable())
        {
            ::dup2 (original, STDERR_FILENO);   // closes the pipe's last write end
            reader.join();
        }

        if (original >= 0)
            ::close (std::exchange (original, -1));

        const std::lock_guard<std::mutex> lock (linesLock);
        return assertionLines;
    }

private:
    void readUntilClosed (int in)
    {
        std::string pending;
        char buffer[4096];

        for (;;)
        {
            const auto got = ::read (in, buffer, sizeof (buffer));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            for (ssize_t written = 0; written < got;)
            {
                const auto w = ::write (original, buffer + written, (size_t) (got - written));

                if (w <= 0)
                    break;

                written += w;
            }

            pending.append (buffer, (size_t) got);

            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                keepIfAssertion (pending.substr (0, end));
                pending.erase (0, end + 1);
            }
        }

        keepIfAssertion (pending);
        ::close (in);
    }

    void keepIfAssertion (const std::string& line)
    {
        // The library stops a thread that does not end in time by force (the
        // line after its assertion): say which threads there are, with each
        // one's state, what it waits in and its cores, while that one may
        // still be there.
        if (line.find ("killing thread by force") != std::string::npos)
            writeThreads();

        if (line.find ("JUCE Assertion failure") == std::string::npos)
            return;

        const std::lock_guard<std::mutex> lock (linesLock);
        assertionLines.add (juce::String::fromUTF8 (line.c_str()));
    }

    // Each thread of the process: its name, its state, its kernel wait
    // channel and the cores it may run on, to the standard error this tap
    // replaced.
    void writeThreads()
    {
        std::string text = "threads when the library stopped one by force:\n";

        for (auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto stat = task.getChildFile ("stat").loadFileAsString();
            text += (task.getFileName() + " " + task.getChildFile ("comm").loadFileAsString().trim()
                     + " state " + stat.fromLastOccurrenceOf (")", false, false).trim().upToFirstOccurrenceOf (" ", false, false)
                     + " waits in " + task.getChildFile ("wchan").loadFileAsString().trim()
                     + " on cores " + task.getChildFile ("status").loadFileAsString()
                                          .fromFirstOccurrenceOf ("Cpus_allowed_list:", false, false)
                                          .upToFirstOccurrenceOf ("\n", false, false).trim()
                     + "\n").toStdString();
        }

        for (size_t written = 0; written < text.size();)
        {
            const auto w = ::write (original, text.data() + written, text.size() - written);

            if (w <= 0)
                break;

            written += (size_t) w;
        }
    }

    int original = -1;
    std::thread reader;
    std::mutex linesLock;
    juce::StringArray assertionLines;
};

// Keeps this thread, and the threads it starts from now on, to the core it
// runs on.
bool keepToThisCore()
{
    const int cpu = ::sched_getcpu();
    cpu_set_t one;
    CPU_ZERO (&one);

    if (cpu < 0)
        return false;

    CPU_SET (cpu, &one);
    return ::sched_setaffinity (0, sizeof (one), &one) == 0;
}

// Suspends and closes e on a worker thread that this (the GUI) thread joins
// without idling; a close that does not end within 30 s is a hang. The worker
// keeps to one core: the library's message thread, which the close starts
// again (from the worker) as the last instance goes, then competes with it
// for that core, as on a busy machine (where the fault this case was made
// for shows in most such closes; on idle cores in few).
void closeFromWorker (RawEffect& e)
{
    auto closed = std::async (std::launch::async, [&e]
    {
        if (! keepToThisCore())
            std::fprintf (stderr, "the closing worker could not keep to one core\n");

        e.dispatch (effMainsChanged, 0, 0);
        e.dispatch (effClose);
    });

    if (closed.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        std::fprintf (stderr, "hang: a worker's close with the editor open did not end within 30 s\n");
        endHung();
    }
}
} // namespace

bool isLastCloseCase (const juce::String& which)
{
    return which == "closelast";
}

int runLastCloseCase (const char* pluginPath, double seconds)
{
    constexpr int minimumCloses = 12;
    StandardErrorTap tap;

    if (! tap.isOn())
    {
        std::fprintf (stderr, "standard error could not be read\n");
        return 1;
    }

    void* library = ::dlopen (pluginPath, RTLD_NOW | RTLD_LOCAL);
    auto entry = library != nullptr ? reinterpret_cast<PluginEntry> (::dlsym (library, "VSTPluginMain")) : nullptr;

    if (entry == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", pluginPath);
        return 1;
    }

    int closes = 0;

    for (const auto start = Clock::now(); closes < minimumCloses || Clock::now() - start < std::chrono::duration<double> (seconds); ++closes)
    {
        RawEffect e { entry (&plainHost) };

        if (e.effect == nullptr)
            return 1;

        e.openAndResume();

        EditorWindow window (e);

        if (! window.opened)
            return 1;

        for (int idle = 0; idle < closes % 3; ++idle)
        {
            e.dispatch (effEditIdle);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        if (closes % 2 == 1)
        {
            closeFromWorker (e);
        }
        else
        {
            e.dispatch (effMainsChanged, 0, 0);
            e.dispatch (effClose);
        }
    }

    const auto unexpected = testing_support::unexpectedAssertions (tap.finish().joinIntoString ("\n"));
    std::printf ("closelast: %d last instances closed with their editors open, %d assertion lines not allowed\n",
                 closes, unexpected.size());

    for (auto& line : unexpected)
        std::fprintf (stderr, "on standard error: %s\n", line.toRawUTF8());

    return unexpected.isEmpty() ? 0 : 3;
}
