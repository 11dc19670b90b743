// A raw two-thread VST 2 host for the built plug-in: no plug-in library in
// between, only dlopen and the AEffect dispatcher, called from two host
// threads at once (and an audio thread while the plug-in is resumed).
//
//   raw_host_threads <plugin.so> <case> <seconds> [realtime|offline|toggle] [editor|lostdisplay]
//
// cases:
//   chunks  one thread reads the chunk while another sets it (default graph)
//   vst2    one thread suspends, changes the rate and block size and resumes
//           (under the host's own lock, between the audio thread's blocks) while
//           another sets chunks that host /usr/lib/vst/ZamComp-vst.so
//   vst3    the same with /usr/lib/vst3/ZamComp.vst3
//   close, resume, second, restores, restores10ms, dialog
//           with the editor open only: see RawHostEditorCases.cpp
//   automation
//           with the editor open only: see RawHostAutomation.cpp
//   vst3soak
//           without the editor: see RawHostSoak.cpp
//   closelast (with the editor open), twobuilds, twobuildsnested (losing
//           the display, <plugin.so> naming both builds' files, first:second):
//           see RawHostEntryCases.h
//
// The host answers audioMasterGetCurrentProcessLevel with realtime (the
// default), offline (4, as in an export: the first thread then neither
// suspends nor resumes, only the second one sets chunks; with the default graph
// the first one reads chunks), or switches between the two only while the
// plug-in is suspended (toggle: the first thread suspends and resumes, also with
// the default graph, and no block runs meanwhile).
//
// With "lostdisplay" (no editor) the library's own X connection is cut once
// both host threads are under way, as when the X server it opened goes away:
// the run must go on to its end, and both threads some way past the cut
// (Xlib's default is to exit the process from the library's message thread,
// under the host's running threads).
//
// With "editor" the plug-in's editor is open meanwhile, in a window of the
// host's on the X display, and the main thread (the host's GUI thread) calls
// the editor's idle every few milliseconds, as hosts do: the library then runs
// its messages only in those calls, and a thread setting a chunk stands in for
// the message thread between them.
//
// Exits 0 when every thread ran to the end, 2 when a thread made no progress
// for 30 s (a hang), 3 when the plug-in logged an assertion the test support's
// allow-list does not hold, 1 on a bad argument; a crash ends it with its signal.
// With QUILLARBOR_RAW_HOST_HOLD_HANG set (soak runs by hand), a hang leaves the
// process as it is for a debugger to attach, instead of ending it.
// The library is used only to write the chunks that name a hosted plug-in.
#include "support/Assertions.h"
#include "tests/rawhost/RawEffect.h"
#include "tests/rawhost/RawHostEditorCases.h"
#include "tests/rawhost/RawHostAutomation.h"
#include "tests/rawhost/RawHostEntryCases.h"
#include "support/XAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>


#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> currentBlockSize { 256 };
std::atomic<int> processLevel { 0 };   // 0 unknown (realtime), 4 offline

t_fstPtrInt hostCallback (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:      return 2400;
        case audioMasterGetSampleRate: return 44100;
        case audioMasterGetBlockSize: return currentBlockSize.load();
        case audioMasterGetCurrentProcessLevel: return processLevel.load();
        default:                      return 0;
    }
}
} // namespace

// The process's connections to an X server: Unix sockets whose peer is one.
std::set<int> xConnections()
{
    std::set<int> found;

    if (auto* folder = ::opendir ("/proc/self/fd"))
    {
        while (auto* entry = ::readdir (folder))
        {
            const int fd = std::atoi (entry->d_name);
            sockaddr_un peer {};
            auto length = (socklen_t) sizeof (peer);

            if (entry->d_name[0] == '.' || ::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) != 0
                || peer.sun_family != AF_UNIX || length <= offsetof (sockaddr_un, sun_path))
                continue;

            // An abstract address starts with a zero byte.
            const std::string path (peer.sun_path + 1, length - offsetof (sockaddr_un, sun_path) - 1);

            if (path.find ("/.X11-unix/X") != std::string::npos)
                found.insert (fd);
        }

        ::closedir (folder);
    }

    return found;
}

// Unloads the plug-in (its last instance closed, its threads gone): no X I/O
// error handler may be left pointing into it.
bool unloadLeavesNoIOErrorHandler (void* library, const char* pluginPath)
{
    const auto file = juce::File (pluginPath).getLinkedTarget().getFullPathName();
    juce::uint64 begin = ~(juce::uint64) 0, end = 0;

    for (auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
    {
        if (! line.endsWith (" " + file))
            continue;

        const auto range = line.upToFirstOccurrenceOf (" ", false, false);
        begin = std::min (begin, (juce::uint64) range.upToFirstOccurrenceOf ("-", false, false).getHexValue64());
        end = std::max (end, (juce::uint64) range.fromFirstOccurrenceOf ("-", false, false).getHexValue64());
    }

    ::dlclose (library);

    if (end == 0 || ::dlopen (pluginPath, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) != nullptr)
    {
        std::fprintf (stderr, "the plug-in was not unloaded\n");
        return false;
    }

    const auto current = XSetIOErrorHandler (nullptr);
    XSetIOErrorHandler (current);
    const auto address = (juce::uint64) reinterpret_cast<std::uintptr_t> (current);

    if (address >= begin && address < end)
    {
        std::fprintf (stderr, "an X I/O error handler inside the unloaded plug-in was left behind\n");
        return false;
    }

    return true;
}

void waitForPluginThreadsToEnd()
{
    const auto pluginThreadsRun = []
    {
        for (auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().startsWith ("JUCE"))
                return true;

        return false;
    };

    for (int waited = 0; pluginThreadsRun() && waited < 10000; waited += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

namespace
{
// The host's window holding the plug-in's editor, closed before the window goes.
class HostWindow
{
public:
    explicit HostWindow (RawEffect& effect) : e (effect), window (effect) {}

    ~HostWindow()
    {
        if (window.opened)
            e.dispatch (effEditClose);
    }

    bool isOpen() const { return window.opened; }

private:
    RawEffect& e;
    EditorWindow window;
};

int run (const char* pluginPath, const juce::String& which, double seconds, const juce::String& level, bool withEditor, bool loseDisplay)
{
    if (level != "realtime" && level != "offline" && level != "toggle")
    {
        std::fprintf (stderr, "unknown process level %s\n", level.toRawUTF8());
        return 1;
    }

    if (level == "offline")
        processLevel = 4;

    if (isEditorCase (which))
        return withEditor ? runEditorCase (pluginPath, which, seconds) : 1;

    if (isAutomationCase (which))
    {
        const int result = withEditor ? runAutomationCase (pluginPath, seconds) : 1;
        waitForPluginThreadsToEnd();
        return result;
    }
    if (isSoakCase (which))
    {
        const int result = withEditor || loseDisplay ? 1 : runSoakCase (pluginPath, seconds);
        waitForPluginThreadsToEnd();
        return result;
    }

    if (isLastCloseCase (which))
        return withEditor ? runLastCloseCase (pluginPath, seconds) : 1;

    if (isTwoBuildsCase (which))
        return loseDisplay ? runTwoBuildsCase (pluginPath, which, seconds) : 1;

    const auto hostConnections = xConnections();
    void* library = ::dlopen (pluginPath, RTLD_NOW | RTLD_LOCAL);
    auto entry = library != nullptr ? reinterpret_cast<PluginEntry> (::dlsym (library, "VSTPluginMain")) : nullptr;

    if (entry == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", pluginPath);
        return 1;
    }

    RawEffect e { entry (&hostCallback) };

    if (e.effect == nullptr)
        return 1;

    e.dispatch (effOpen);
    e.dispatch (effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e.dispatch (effSetBlockSize, 0, 256);
    e.dispatch (effMainsChanged, 0, 1);

    std::vector<std::vector<char>> chunks { e.getChunk() };

    if (which == "vst2" || which == "vst3")
    {
        const bool isVst3 = which == "vst3";
        auto hosting = chunkHosting (chunks[0], firstTypeIn (isVst3 ? "/usr/lib/vst3/ZamComp.vst3" : "/usr/lib/vst/ZamComp-vst.so"));

        if (hosting.empty())
        {
            std::fprintf (stderr, "no chunk with the hosted plug-in\n");
            return 1;
        }

        chunks.push_back (std::move (hosting));
    }
    else if (which != "chunks")
    {
        std::fprintf (stderr, "unknown case %s\n", which.toRawUTF8());
        return 1;
    }

    std::unique_ptr<HostWindow> editor;

    if (withEditor)
    {
        editor = std::make_unique<HostWindow> (e);

        if (! editor->isOpen())
        {
            std::fprintf (stderr, "the editor did not open (no X display?)\n");
            return 1;
        }
    }

    std::atomic<bool> stop { false };
    std::atomic<long> idleCalls { 0 };
    std::array<std::atomic<long>, 3> progress {};
    std::mutex engine;   // the host's own: no block while it suspends and resumes

    std::thread first ([&]
    {
        for (long i = 0; ! stop; ++i, ++progress[0])
        {
            // Offline with a hosted plug-in the host only sets chunks meanwhile.
            if (level == "offline" && which != "chunks")
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }

            if ((which == "chunks" && level == "realtime") || level == "offline")
            {
                e.getChunk();
                continue;
            }

            const std::lock_guard<std::mutex> lock (engine);
            e.dispatch (effMainsChanged, 0, 0);

            if (level == "toggle")
                processLevel = i % 4 < 2 ? 4 : 0;

            currentBlockSize = i % 2 == 0 ? 512 : 256;
            e.dispatch (effSetSampleRate, 0, 0, nullptr, i % 4 < 2 ? 44100.0f : 48000.0f);
            e.dispatch (effSetBlockSize, 0, currentBlockSize);
            e.dispatch (effMainsChanged, 0, 1);
        }
    });

    std::thread second ([&]
    {
        for (long i = 0; ! stop; ++i, ++progress[1])
        {
            e.setChunk (chunks[(size_t) i % chunks.size()]);

            // The library's idle call runs messages until none is left: a
            // restore posted the moment the last one ended would keep the
            // GUI thread in there. Hosts do not set chunks back to back: the
            // next one comes after the GUI thread's next idle call.
            if (editor != nullptr)
                for (const auto before = idleCalls.load(); ! stop && idleCalls == before;)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::thread audio ([&]
    {
        const int numChannels = std::max (e.effect->numInputs, e.effect->numOutputs);
        std::vector<std::vector<float>> buffers ((size_t) numChannels, std::vector<float> (64, 0.25f));
        std::vector<float*> pointers;

        for (auto& b : buffers)
            pointers.push_back (b.data());

        for (; ! stop; ++progress[2])
        {
            const std::lock_guard<std::mutex> lock (engine);
            e.effect->processReplacing (e.effect, pointers.data(), pointers.data(), 64);
        }
    });

    int cutConnections = 0;
    std::array<long, 2> progressAtCut {};
    const auto start = std::chrono::steady_clock::now();
    auto lastChange = start;
    std::array<long, 3> last { -1, -1, -1 };

    // Losing the display, the run also lasts until both host threads have gone
    // on for a while after the cut, however long that takes.
    const auto cutAndWentOn = [&]
    {
        return cutConnections < 0
            || (cutConnections > 0 && progress[0] >= progressAtCut[0] + 10 && progress[1] >= progressAtCut[1] + 10);
    };

    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double> (seconds)
           || (loseDisplay && ! cutAndWentOn()))
    {
        if (editor != nullptr)
        {
            // The host's GUI thread: idle calls every few milliseconds.
            for (int i = 0; i < 40; ++i)
            {
                e.dispatch (effEditIdle);
                ++idleCalls;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }

        if (loseDisplay && cutConnections == 0 && progress[0] >= 10 && progress[1] >= 10)
        {
            // The library's own: every connection the host did not have before it loaded the plug-in.
            progressAtCut = { progress[0].load(), progress[1].load() };

            for (int fd : xConnections())
                if (hostConnections.count (fd) == 0 && ::shutdown (fd, SHUT_RDWR) == 0)
                    ++cutConnections;

            if (cutConnections == 0)
            {
                std::fprintf (stderr, "the library has no X connection to cut (no X display?)\n");
                cutConnections = -1;
            }
        }

        const auto now = std::chrono::steady_clock::now();
        bool allMoved = true;

        for (size_t t = 0; t < progress.size(); ++t)
        {
            allMoved = allMoved && progress[t] != last[t];
            last[t] = progress[t];
        }

        if (allMoved)
            lastChange = now;
        else if (now - lastChange > std::chrono::seconds (30))
        {
            std::fprintf (stderr, "hang: a thread made no progress for 30 s (%ld %ld %ld)\n", last[0], last[1], last[2]);
            endHung();
        }
    }

    stop = true;

    // With the editor open the GUI thread idles on until the others have ended
    // (a hosted VST 3's preparation on a host thread waits for the message thread).
    std::atomic<int> ended { 0 };
    const auto endOf = [&ended] (std::thread& thread)
    {
        return std::thread ([&ended, &thread] { thread.join(); ++ended; });
    };

    // A thread that never comes back is a hang too.
    std::atomic<bool> joined { false };
    std::thread watchdog ([&]
    {
        for (int waited = 0; ! joined; waited += 100)
        {
            if (waited > 30000)
            {
                std::fprintf (stderr, "hang: a thread did not end within 30 s\n");
                endHung();
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    });

    std::array<std::thread, 3> joiners { endOf (first), endOf (second), endOf (audio) };

    while (ended < 3)
    {
        if (editor != nullptr)
            e.dispatch (effEditIdle);

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    for (auto& joiner : joiners)
        joiner.join();

    joined = true;
    watchdog.join();
    editor.reset();

    // The chunk naming the hosted plug-in did bring it in: it comes back in the chunk read now.
    if (chunks.size() > 1)
    {
        e.setChunk (chunks.back());
        const auto back = e.getChunk();
        auto state = juce::AudioProcessor::getXmlFromBinary (back.data(), (int) back.size());

        if (state == nullptr || ! state->toString().contains ("ZamComp"))
        {
            std::fprintf (stderr, "the hosted plug-in is not in the restored graph\n");
            return 1;
        }
    }

    e.dispatch (effMainsChanged, 0, 0);
    e.dispatch (effClose);
    std::printf ("%s %s: %ld / %ld / %ld calls in %.0f s\n", which.toRawUTF8(), level.toRawUTF8(), last[0], last[1], last[2], seconds);

    if (loseDisplay && cutConnections <= 0)
    {
        std::fprintf (stderr, "the library's X connection was not cut\n");
        return 1;
    }

    // The library stays loaded; its threads wind down after the last instance
    // has gone. The process ends once they have (its static objects go then).
    waitForPluginThreadsToEnd();

    if (loseDisplay && ! unloadLeavesNoIOErrorHandler (library, pluginPath))
        return 1;

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s <plugin.so> <chunks|vst2|vst3|close|resume|second|restores|restores10ms|closelast|twobuilds|twobuildsnested|automation|vst3soak> <seconds> [realtime|offline|toggle] [editor|lostdisplay]\n", argv[0]);
        return 1;
    }

    const bool withEditor = argc > 5 && juce::String (argv[5]) == "editor";
    const bool loseDisplay = argc > 5 && juce::String (argv[5]) == "lostdisplay";

    // Before the plug-in's library reads them: a bare X server lacks the
    // window-manager atoms until a client interns them.
    if (withEditor)
        internWindowManagerAtoms();

    // Named before the plug-in is loaded.
    testing_support::PluginAssertionLog assertions;
    const juce::ScopedJuceInitialiser_GUI library;
    const auto result = run (argv[1], argv[2], juce::jmax (0.1, std::atof (argv[3])), argc > 4 ? argv[4] : "realtime", withEditor, loseDisplay);
    const auto unexpected = assertions.takeUnexpected();

    for (auto& line : unexpected)
        std::fprintf (stderr, "in the plug-in: %s\n", line.toRawUTF8());

    return result == 0 && ! unexpected.isEmpty() ? 3 : result;
}
