// The built effect in Debian's Audacity 3.2.4, a host that deep-binds VST 2
// plug-ins and renders offline: Audacity runs on the test's X server under
// openbox, with a home of its own (its scripting module switched on, a null
// sound device, plug-ins only from our folder, the effect's last used
// settings a saved graph that runs the input through a hosted VST 2
// compressor and a -1 dB VolumeKnob). The module's named pipes generate a
// tone and export every result, which must hold the tone at the level the
// graph's passes so far give it, in every tenth of a second. The effect is
//  - applied by script, by name, eleven times (each application makes a new
//    instance that gets the saved chunk and renders the whole selection at once);
//  - applied from its Effect menu entry: its dialog opens (the script names
//    the entry by its command id) and Return presses Apply; Audacity then
//    offers "Repeat Quillarbor", and its "Repeat Last Effect" command (what
//    Ctrl+R runs) repeats it ten times. An effect applied by name is never
//    remembered as the one to repeat;
//  - added to the track as a realtime effect, with clicks and keys in its
//    panel (no script adds one), then exported twice, powered off (the tone
//    as it is) and on again;
//  - with a hosted VST 3 compressor instead, applied from its dialog after
//    the compressor's parameter was dragged in that dialog's instance, its
//    parameter window counted while the dialog is open and after it ends.
// Input Audacity handles in its own time is followed by exports until the
// result changes, at most for 30 s.
#include "tests/ardour/ArdourHost.h"
#include "tests/ardour/GraphChunks.h"
#include "editor/PluginWindow.h"
#include "processor/NodeWindows.h"
#include "processor/PluginLogger.h"
#include "support/Assertions.h"
#include "support/ScreenPixels.h"
#include "tests/support/XWindowTree.h"
#include "tests/windows/OpenboxSession.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

using namespace ardour_tests;

namespace
{
constexpr const char* audacityProgram = "/usr/bin/audacity";
constexpr const char* compressorPath = "/usr/lib/vst/ZamComp-vst.so";
constexpr double toneSeconds = 2.0;
constexpr double toneAmplitude = 0.1;   // below the compressor's threshold: it passes the tone as it is
constexpr double knobDecibels = -1.0;
constexpr int repeats = 10;

// Input 1 -> ZamComp -> VolumeKnob at -1 dB -> output 1.
juce::MemoryBlock compressorAndKnobChunk()
{
    GraphChunkBuilder graph;
    EXPECT_TRUE (wireThroughPluginAndKnob (graph, compressorPath, knobDecibels));
    return graph.chunk();
}

// The scripting module's pipes (named by user id, so one Audacity at a time).
class ScriptPipe
{
public:
    ~ScriptPipe()
    {
        for (auto fd : { toAudacity, fromAudacity })
            if (fd >= 0)
                ::close (fd);
    }

    static juce::File fifo (const char* direction)
    {
        return juce::File ("/tmp/audacity_script_pipe." + juce::String (direction) + "." + juce::String ((int) ::getuid()));
    }

    // The module makes its pipes anew when it starts: old ones (no Audacity
    // runs) would take commands nobody reads.
    static bool removeOld()
    {
        return fifo ("to").deleteFile() && fifo ("from").deleteFile();
    }

    // Opens both ends once Audacity's module listens, while Audacity runs
    // and for at most the given time (a guard against a hang).
    bool open (int timeoutMilliseconds, const std::function<bool()>& audacityRuns)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        // A writer's open without waiting succeeds only while the module has the pipe open for reading.
        while (toAudacity < 0 && juce::Time::getMillisecondCounterHiRes() < deadline && audacityRuns())
        {
            if (fifo ("from").exists())
                toAudacity = ::open (fifo ("to").getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            if (toAudacity < 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        if (toAudacity < 0)
            return false;

        ::fcntl (toAudacity, F_SETFL, 0);
        fromAudacity = ::open (fifo ("from").getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fromAudacity >= 0;
    }

    // Until Audacity's project window is up the module answers every command
    // with an empty line: asks until a command is carried out.
    bool waitUntilReady (int timeoutMilliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        for (;;)
        {
            const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
            const auto answer = remaining > 0 ? command ("GetInfo: Type=Tracks", remaining) : juce::String();

            if (answer != "\n")
                return answer.contains ("BatchCommand finished: OK");

            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }
    }

    // Sends one command without waiting for the answer. Once Audacity has
    // ended the write fails (the signal a closed pipe raises is taken here,
    // where it would end the test).
    bool send (const juce::String& text)
    {
        const auto line = text + "\n";
        sigset_t brokenPipe, previous;
        sigemptyset (&brokenPipe);
        sigaddset (&brokenPipe, SIGPIPE);
        ::pthread_sigmask (SIG_BLOCK, &brokenPipe, &previous);
        const bool written = ::write (toAudacity, line.toRawUTF8(), line.getNumBytesAsUTF8()) == (ssize_t) line.getNumBytesAsUTF8();
        if (! written && errno == EPIPE)
        {
            const timespec none {};
            ::sigtimedwait (&brokenPipe, nullptr, &none);
        }
        ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        return written;
    }

    // Audacity's answer to the command sent ("\n" when it was not ready for
    // commands), empty when none came in time.
    juce::String answer (int timeoutMilliseconds)
    {
        juce::MemoryOutputStream answer;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        while (answer.toString() != "\n"
               && (! answer.toString().contains ("BatchCommand finished:") || ! answer.toString().endsWith ("\n\n")))
        {
            const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
            pollfd fds { fromAudacity, POLLIN, 0 };
            if (remaining <= 0 || ::poll (&fds, 1, remaining) <= 0)
                return {};

            char buffer[4096];
            const auto n = ::read (fromAudacity, buffer, sizeof (buffer));
            if (n > 0)
                answer.write (buffer, (size_t) n);
            else if (n == 0 || errno != EINTR)
                return {};
        }

        return answer.toString();
    }

    // Whether an answer has begun to come, waiting at most the given time.
    bool answerComing (int timeoutMilliseconds)
    {
        pollfd fds { fromAudacity, POLLIN, 0 };
        return ::poll (&fds, 1, timeoutMilliseconds) > 0;
    }

    juce::String command (const juce::String& text, int timeoutMilliseconds = 30000)
    {
        return send (text) ? answer (timeoutMilliseconds) : juce::String();
    }

private:
    int toAudacity = -1, fromAudacity = -1;
};

// The stack of the thread that took a signal (Audacity's crash dialog keeps
// the process alive), or all of them when none did.
juce::String crashedThreadOf (const juce::String& stacks)
{
    const auto signalFrame = stacks.indexOf ("<signal handler called>");
    if (signalFrame < 0)
        return stacks;

    const auto start = stacks.substring (0, signalFrame).lastIndexOf ("\nThread ");
    const auto end = stacks.indexOf (signalFrame, "\nThread ");
    return stacks.substring (juce::jmax (0, start), end < 0 ? stacks.length() : end);
}

// Another Audacity of this user: the scripting pipe is named after the user,
// so that one would answer this test's commands.
bool anotherAudacityRuns()
{
    for (auto& process : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        struct stat info {};
        if (process.getFileName().containsOnly ("0123456789")
            && ::stat (process.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid == ::getuid()
            && process.getChildFile ("comm").loadFileAsString().trim() == "audacity")
            return true;
    }

    return false;
}

// Audacity tells a second start of itself from the first by System V IPC
// objects (a shared memory segment, a server and a lock semaphore) whose keys
// come from the low bits of its data folder's inode (ftok). Audacity never
// removes them, and a new folder can get an old folder's keys: its start then
// waits for a lock nobody releases (a lock semaphore left at 0), stops at a
// message box (another user's objects), or hands over to the Audacity that
// holds them, and its scripting pipe never opens.
struct AudacityInstanceKeys
{
    explicit AudacityInstanceKeys (const juce::File& dataFolder)
    {
        for (int id = 0; id < 3; ++id)
            keys[(size_t) id] = ::ftok (dataFolder.getFullPathName().toRawUTF8(), id);
    }

    bool valid() const
    {
        return std::all_of (keys.begin(), keys.end(), [] (key_t key) { return key != (key_t) -1; });
    }

    // Whether no segment or semaphore set of any user has one of the keys.
    bool unused() const
    {
        return valid() && ::shmget (keys[0], 0, 0) < 0 && errno == ENOENT
               && ::semget (keys[1], 0, 0) < 0 && errno == ENOENT
               && ::semget (keys[2], 0, 0) < 0 && errno == ENOENT;
    }

    // Removes what an Audacity that has ended made with the keys.
    void remove() const
    {
        if (! valid())
            return;
        if (const auto segment = ::shmget (keys[0], 0, 0); segment >= 0)
            ::shmctl (segment, IPC_RMID, nullptr);
        for (auto key : { keys[1], keys[2] })
            if (const auto set = ::semget (key, 0, 0); set >= 0)
                ::semctl (set, 0, IPC_RMID);
    }

    std::array<key_t, 3> keys {};
};

// One Audacity installation below a folder: home (configuration, plug-in
// settings, sound device), the plug-in folder and Audacity's temporary folder.
// Its data folder is one whose IPC keys nothing uses (see above); Audacity's
// objects are removed once it has ended.
class AudacityHost
{
public:
    explicit AudacityHost (const juce::File& folder)
        : root (folder), home (folder.getChildFile ("home")), plugins (folder.getChildFile ("vst")),
          dataHome (freeDataHome (home))
    {
        for (auto f : { home.getChildFile (".config/audacity"), plugins, root.getChildFile ("tmp") })
            f.createDirectory();
    }

    ~AudacityHost()
    {
        stop (false);
    }

    // The configuration: the scripting module on, no first-start screens, our
    // temporary folder; the effect's last used settings are the given chunk.
    ::testing::AssertionResult prepare (const juce::File& builtPlugin, const juce::MemoryBlock& chunk)
    {
        if (! builtPlugin.copyFileTo (plugins.getChildFile (builtPlugin.getFileName())))
            return ::testing::AssertionFailure() << "cannot copy " << builtPlugin.getFullPathName();

        const auto config = home.getChildFile (".config/audacity");
        // Audacity asks about a module again unless its file's time is the one recorded.
        const auto module = juce::File ("/usr/lib/audacity/modules/mod-script-pipe.so");
        const auto escaped = [] (const juce::String& text) { return text.replace ("=", "\\="); };
        const auto effectGroup = "pluginsettings/base64\\:" + escaped (juce::Base64::toBase64 ("Effect_VST_VOLQ_Quillarbor"));
        const auto settings = "UniqueID=" + juce::String (0x51624678) + "\nVersion=" + juce::String (0x40305)
                              + "\nElements=256\nChunk=" + juce::Base64::toBase64 (chunk.getData(), chunk.getSize()) + "\n";

        // The first time Audacity makes an instance of an effect whose factory
        // defaults are not marked as written, it writes that fresh instance's
        // settings (here the default graph) as the defaults and as the last used
        // settings; marked, it takes the last used settings as they are.
        const bool written =
            config.getChildFile ("audacity.cfg").replaceWithText (
                "PrefsVersion=1.1.1r1\n[Version]\nMajor=3\nMinor=2\nMicro=4\n[GUI]\nShowSplashScreen=0\n"
                "[Directories]\nTempDir=" + root.getChildFile ("tmp").getFullPathName() + "\n"
                "[Module]\nmod-script-pipe=1\n[ModulePath]\nmod-script-pipe=" + module.getFullPathName() + "\n"
                "[ModuleDateTime]\nmod-script-pipe=" + module.getLastModificationTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n")
            && config.getChildFile ("pluginsettings.cfg").replaceWithText (
                "[" + effectGroup + "/private/FactoryDefaults]\n" + settings + "Initialized=1\n"
                "[" + effectGroup + "/private/CurrentSettings]\n" + settings)
            && home.getChildFile (".asoundrc").replaceWithText ("pcm.!default { type null }\nctl.!default { type hw card 0 }\n");

        return written ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write " << config.getFullPathName();
    }

    juce::StringPairArray environment() const
    {
        juce::StringPairArray env;
        env.set ("HOME", home.getFullPathName());
        env.set ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
        env.set ("XDG_DATA_HOME", dataHome.getFullPathName());
        env.set ("PATH", "/usr/bin:/bin");
        env.set ("LANG", "C.UTF-8");
        env.set ("DISPLAY", std::getenv ("DISPLAY"));
        // Plug-ins only from our folder: no scan of the system's.
        env.set ("VST_PATH", plugins.getFullPathName());
        for (auto* variable : { "LADSPA_PATH", "LV2_PATH", "VST3_PATH" })
            env.set (variable, root.getChildFile ("none").getFullPathName());
        env.set (plugin_logger::assertionLogVariable, assertionLog().getFullPathName());
        // A trace of the plug-in's host calls, when asked for (vst2/PluginEntryGate.cpp).
        if (const char* trace = std::getenv ("QUILLARBOR_GATE_TRACE"))
            env.set ("QUILLARBOR_GATE_TRACE", trace);
        return env;
    }

    // Starts Audacity in a process group of its own (at most fifteen
    // minutes: a guard against a hang, far beyond any case's run).
    void start()
    {
        startedAt = juce::Time::getMillisecondCounterHiRes();
        runner = std::thread ([this]
        {
            result = runInOwnProcessGroup ({ audacityProgram }, environment(), root, 900000, &group);
            ended = true;
        });
    }

    // Whether Audacity was started and has not ended yet (an ended process
    // stays a zombie until the runner has reaped its group).
    bool running() const
    {
        if (startedAt <= 0 || ended.load())
            return false;
        const int leader = group.load();
        if (leader <= 0)
            return true;
        const auto stat = juce::File ("/proc/" + juce::String (leader) + "/stat").loadFileAsString();
        return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (") ", false, false).startsWithChar ('Z');
    }

    // Ends Audacity's group. When Audacity is still there but stopped
    // answering (its crash dialog holds a crashed process), its threads'
    // stacks are read first. Its output is kept in the folder.
    RunResult stop (bool readStacks)
    {
        if (! runner.joinable())
            return result;

        const int leader = group.load();
        juce::String stacks;

        if (readStacks && leader > 0 && running())
        {
            juce::StringPairArray gdbEnvironment;
            gdbEnvironment.set ("PATH", "/usr/bin:/bin");
            stacks = runInOwnProcessGroup ({ "/usr/bin/gdb", "-batch", "-nx", "-q", "-ex", "set pagination off",
                                             "-ex", "thread apply all bt", "-p", juce::String (leader) },
                                           gdbEnvironment, root, 120000).output;
        }

        if (leader > 0 && ! ended.load())
        {
            endedByUs = running();
            ::kill (-leader, SIGKILL);
        }

        if (runner.joinable())
            runner.join();

        if (result.signal != 0 && result.signal != SIGKILL)
            result.stack = stackFromCore (audacityProgram, root);
        else if (stacks.contains ("#0 "))
            result.stack = stacks;

        AudacityInstanceKeys (dataHome.getChildFile ("audacity")).remove();
        outputFile().replaceWithText (result.output);
        return result;
    }

    // How Audacity is: running (for how long), or how it ended, with the end
    // of its output (all of it in outputFile() once it has been stopped).
    juce::String state()
    {
        if (startedAt <= 0)
            return "Audacity was not started";
        if (running())
            return "Audacity is running (" + juce::String ((juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0, 1)
                   + " s since its start)";
        const auto run = stop (false);
        return juce::String (endedByUs ? "Audacity was ended by the test: " : "Audacity has ended by itself: ")
               + describe (run) + "\nits output: " + outputFile().getFullPathName();
    }

    juce::File assertionLog() const { return root.getChildFile ("assertions.log"); }
    juce::File outputFile() const { return root.getChildFile ("audacity-output.txt"); }

    const juce::File root, home, plugins, dataHome;

private:
    // The first of home/.local/share, share-1, ... whose "audacity" folder
    // has IPC keys that nothing uses.
    static juce::File freeDataHome (const juce::File& home)
    {
        for (int n = 0;; ++n)
        {
            const auto folder = home.getChildFile (".local/share" + (n == 0 ? juce::String() : "-" + juce::String (n)));
            folder.getChildFile ("audacity").createDirectory();
            if (AudacityInstanceKeys (folder.getChildFile ("audacity")).unused() || n == 99)
                return folder;
        }
    }

    std::thread runner;
    std::atomic<int> group { 0 };
    std::atomic<bool> ended { false };
    double startedAt = 0;
    bool endedByUs = false;
    RunResult result;
};

// Audacity's windows on the test's X server, and input as a user gives it (XTest).
namespace screen
{
Display* display()
{
    static Display* d = XOpenDisplay (nullptr);
    return d;
}

juce::String nameOf (Window window)
{
    return testing_support::windowName (display(), window);
}

bool isViewable (Window window, bool* overrideRedirect = nullptr)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display(), window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    if (overrideRedirect != nullptr)
        *overrideRedirect = attributes.override_redirect != 0 && attributes.width > 20 && attributes.height > 20;
    return true;
}

// Another client's windows may go at any moment: queries on them are made
// with errors trapped.
template <typename Fn>
auto queried (Fn&& fn)
{
    testing_support::ScopedXErrorTrap trap;
    XSync (display(), False);
    auto result = fn();
    XSync (display(), False);
    return result;
}

// The viewable window of that name (Audacity's project window is "Audacity"), 0 when there is none.
Window viewableNamed (const juce::String& name)
{
    return queried ([&]
    {
        std::function<Window (Window)> search = [&] (Window parent) -> Window
        {
            for (auto child : testing_support::childWindowsOf (display(), parent))
            {
                if (nameOf (child) == name && isViewable (child))
                    return child;
                if (auto found = search (child))
                    return found;
            }
            return (Window) 0;
        };
        return search (DefaultRootWindow (display()));
    });
}

// How many viewable windows have that name.
int viewableCount (const juce::String& name)
{
    return queried ([&]
    {
        std::function<int (Window)> count = [&] (Window parent)
        {
            int found = 0;
            for (auto child : testing_support::childWindowsOf (display(), parent))
            {
                if (! isViewable (child))
                    continue;
                found += (nameOf (child) == name ? 1 : 0) + count (child);
            }
            return found;
        };
        return count (DefaultRootWindow (display()));
    });
}

// Open pop-up menus: viewable override-redirect windows on the root.
int popUps()
{
    return queried ([]
    {
        int count = 0;
        for (auto child : testing_support::childWindowsOf (display(), DefaultRootWindow (display())))
        {
            bool popUp = false;
            count += isViewable (child, &popUp) && popUp ? 1 : 0;
        }
        return count;
    });
}

Window activeWindow()
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    XGetWindowProperty (display(), DefaultRootWindow (display()), XInternAtom (display(), "_NET_ACTIVE_WINDOW", False),
                        0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data);
    if (data != nullptr && items == 1)
        active = *reinterpret_cast<const Window*> (data);
    if (data != nullptr)
        XFree (data);
    return active;
}

juce::Point<int> originOf (Window window)
{
    return queried ([&]
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates (display(), window, DefaultRootWindow (display()), 0, 0, &x, &y, &child);
        return juce::Point<int> (x, y);
    });
}

// A click paced as a hand gives it: the pointer rests on the spot before
// the button goes down, and the button is held a moment (GTK buttons take a
// press and release in one instant, before they saw the pointer come in, for
// no click at all).
void click (juce::Point<int> p)
{
    XTestFakeMotionEvent (display(), DefaultScreen (display()), p.x, p.y, CurrentTime);
    XSync (display(), False);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    XTestFakeButtonEvent (display(), 1, True, CurrentTime);
    XSync (display(), False);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    XTestFakeButtonEvent (display(), 1, False, CurrentTime);
    XSync (display(), False);
}

void press (KeySym key, KeySym modifier = NoSymbol)
{
    auto* d = display();
    if (modifier != NoSymbol)
        XTestFakeKeyEvent (d, XKeysymToKeycode (d, modifier), True, CurrentTime);
    XTestFakeKeyEvent (d, XKeysymToKeycode (d, key), True, CurrentTime);
    XTestFakeKeyEvent (d, XKeysymToKeycode (d, key), False, CurrentTime);
    if (modifier != NoSymbol)
        XTestFakeKeyEvent (d, XKeysymToKeycode (d, modifier), False, CurrentTime);
    XSync (d, False);
}

// Waits (without pumping this program's messages) until the condition holds, at most the given time.
bool waitFor (const std::function<bool()>& condition, int timeoutMilliseconds, int pollMilliseconds = 20)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (pollMilliseconds));
    }
    return true;
}

// Whether openbox has handled everything sent to it so far (it answers a
// frame-extents request in order).
bool windowManagerCaughtUp()
{
    return testing_support::windowManagerCaughtUp (display(), [] (const std::function<bool()>& done) { return waitFor (done, 20000); });
}

// Waits until the screen's area shows something else than before and has
// stopped changing (the same in two readings a tenth of a second apart).
bool drawnAnew (juce::Rectangle<int> area, const std::vector<unsigned long>& before)
{
    auto last = testing_support::pixelsOf (display(), area);
    return waitFor ([&]
    {
        auto now = testing_support::pixelsOf (display(), area);
        const bool settled = now == last && testing_support::differingPixels (now, before) > 0;
        last = std::move (now);
        return settled;
    }, 20000, 100);
}
} // namespace screen

// Where Audacity 3.2.4 draws the realtime effects panel of the first track,
// from the project window's top left, with the toolbars of a fresh configuration.
const juce::Point<int> addEffectButton { 127, 145 };
const juce::Point<int> firstEffectPowerButton { 26, 156 };

juce::Rectangle<int> around (juce::Point<int> p)
{
    return juce::Rectangle<int> (16, 8).withCentre (p);
}

class EffectInAudacity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::File (audacityProgram).existsAsFile()) << "scripts/deps.sh installs the package audacity";
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "Audacity needs an X server";
        ASSERT_NE (screen::display(), nullptr) << "cannot open the X display";
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        ASSERT_TRUE (XTestQueryExtension (screen::display(), &eventBase, &errorBase, &major, &minor)) << "no XTest";
        ASSERT_TRUE (testing_support::OpenboxSession::isInstalled()) << "scripts/deps.sh installs openbox";
        ASSERT_FALSE (anotherAudacityRuns()) << "another Audacity runs: its scripting pipe would be this test's";

        // Audacity's dialogs get the keyboard focus from a window manager.
        windowManager = std::make_unique<testing_support::OpenboxSession>();
        ASSERT_TRUE (windowManager->running) << "openbox did not start";

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = testing_support::outputDirectory().getChildFile ("audacity").getChildFile (info->name());
        folder.deleteRecursively();
        host = std::make_unique<AudacityHost> (folder);

        const auto chunk = seedChunk();
        ASSERT_GT (chunk.getSize(), 0u);
        // Kept beside the exports, for trying the graph in another host after a failure.
        folder.getChildFile ("graph.chunk").replaceWithData (chunk.getData(), chunk.getSize());
        ASSERT_TRUE (host->prepare (testing_support::pluginDirectory().getChildFile ("Quillarbor.so"), chunk));
        ASSERT_TRUE (ScriptPipe::removeOld()) << "cannot remove " << ScriptPipe::fifo ("to").getFullPathName();

        host->start();
        // Only a guard against a hang: a first start in a fresh home takes long
        // on a busy machine. Once Audacity has ended nothing more is awaited.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 300000;
        const auto left = [deadline] { return juce::jmax (1, (int) (deadline - juce::Time::getMillisecondCounterHiRes())); };
        answering = pipe.open (left(), [this] { return host->running(); }) && pipe.waitUntilReady (left());
        if (! answering)
            startFailure = whyNoAnswer();
    }

    // Whether Audacity still runs (then its threads' stacks are read and it
    // is ended) or how it ended, with the end of its output.
    juce::String whyNoAnswer()
    {
        if (host == nullptr)
            return {};
        const bool wasRunning = host->running();
        auto text = host->state();
        stopped = true;
        if (wasRunning)
            text << "; ended now: " << describe (host->stop (true)) << "\nits output: " << host->outputFile().getFullPathName();
        return text;
    }

    // The effect's last used settings when Audacity starts.
    virtual juce::MemoryBlock seedChunk() { return compressorAndKnobChunk(); }

    void TearDown() override
    {
        if (host != nullptr && ! stopped)
            host->stop (false);
        host.reset();
        windowManager.reset();
    }

    // Sends a command and waits for its answer; false when it failed. After
    // Audacity stopped answering nothing more is sent.
    bool send (const juce::String& command, int timeoutMilliseconds = 30000)
    {
        return answering && answered (command, pipe.send (command) ? pipe.answer (timeoutMilliseconds) : juce::String());
    }

    bool answered (const juce::String& command, const juce::String& answer)
    {
        transcript.add (juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 2) + " s: " + command + " -> "
                        + answer.trim());
        answering = answer.isNotEmpty();
        return answer.contains ("BatchCommand finished: OK");
    }

    // A steady tone on a new mono track, all of it selected, exported as the first result.
    void makeTone()
    {
        EXPECT_TRUE (send ("NewMonoTrack:"));
        EXPECT_TRUE (send ("SelectTime: Start=0 End=" + juce::String (toneSeconds)));
        EXPECT_TRUE (send ("SelectTracks: Track=0 TrackCount=1 Mode=Set"));
        // Audacity's scripted "Tone" fades its amplitude towards a stored end value.
        const auto amplitude = juce::String (toneAmplitude);
        EXPECT_TRUE (send ("Chirp: StartFreq=440 EndFreq=440 StartAmp=" + amplitude + " EndAmp=" + amplitude + " Waveform=Sine"));
        exportAs ("the tone", 0);
    }

    // Exports the project (realtime effects applied) and keeps the result with the level
    // it should have: the tone's, lowered by the given number of passes through the graph.
    void exportAs (const juce::String& what, int passes)
    {
        const auto file = folder.getChildFile ("export" + juce::String (exports.size()) + ".wav");
        EXPECT_TRUE (send ("Export2: Filename=\"" + file.getFullPathName() + "\" NumChannels=1")) << what;
        exports.push_back ({ what, passes, readWav (file) });
    }

    // After input that Audacity handles in its own time: exports until the
    // result sounds different from the last export (a tenth of a second 0.1 dB
    // or more away: each export is dithered anew), at most for 30 s, and keeps
    // the first that does.
    void exportOnceChanged (const juce::String& what, int passes)
    {
        const auto previous = exports.empty() ? std::optional<Recording>() : exports.back().recording;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000;
        const auto soundsAsBefore = [&]
        {
            const auto& latest = exports.back().recording;
            if (! latest.has_value() || ! previous.has_value() || latest->numSamples() != previous->numSamples())
                return false;
            for (double from = 0; from + 0.1 <= latest->numSamples() / latest->sampleRate + 1.0e-9; from += 0.1)
                if (std::abs (latest->rmsDecibels (from, from + 0.1) - previous->rmsDecibels (from, from + 0.1)) >= 0.1)
                    return false;
            return true;
        };

        exportAs (what, passes);
        for (int polls = 2; answering && soundsAsBefore() && juce::Time::getMillisecondCounterHiRes() < deadline; ++polls)
        {
            exports.pop_back();
            transcript.removeRange (transcript.size() - 1, 1);
            exportAs (what, passes);
            transcript.set (transcript.size() - 1, transcript[transcript.size() - 1] + " (export " + juce::String (polls) + ")");
        }

        EXPECT_FALSE (soundsAsBefore()) << what << ": the export stayed as it was for 30 s; " << screenshot (what) << "\n" << log();
    }

    // The menus as Audacity lists them ("GetInfo: Type=Menus"): label and
    // command id of every item that has one.
    std::vector<std::pair<juce::String, juce::String>> menuItems()
    {
        std::vector<std::pair<juce::String, juce::String>> items;
        const auto answer = answering && pipe.send ("GetInfo: Type=Menus") ? pipe.answer (30000) : juce::String();
        answered ("GetInfo: Type=Menus", answer.upToFirstOccurrenceOf ("\n", false, false) + "...");
        const auto parsed = juce::JSON::parse (answer.upToLastOccurrenceOf ("BatchCommand finished:", false, false));
        if (auto* list = parsed.getArray())
            for (auto& item : *list)
                items.emplace_back (item["label"].toString(), item["id"].toString());
        return items;
    }

    juce::String menuLabelOf (const juce::String& id)
    {
        for (auto& [label, itemId] : menuItems())
            if (itemId == id)
                return label;
        return {};
    }

    // Captures the screen beside the exports (for reading after a failure) and says where.
    juce::String screenshot (const juce::String& name)
    {
        const auto file = folder.getChildFile (name + ".png");
        const juce::Rectangle<int> area (0, 0, DisplayWidth (screen::display(), 0), DisplayHeight (screen::display(), 0));
        testing_support::writeScreenPng (screen::display(), area, file);
        return "screen: " + file.getFullPathName();
    }

    juce::String log() const { return transcript.joinIntoString ("\n"); }

    // The command id of the effect's Effect menu entry; empty when there is none.
    juce::String effectEntry()
    {
        for (auto& [label, id] : menuItems())
            if (label == "Quillarbor..." && id.startsWith ("Effect_VST_"))
                return id;
        return {};
    }

    // Runs the effect's Effect menu entry (its command id) and waits for its
    // dialog; 0 when none opened. One retry: after an earlier dialog of the
    // effect has closed, Audacity now and then answers the command without
    // showing the dialog (none is mapped, and its main thread is idle after;
    // seen in one of five whole runs on an idle machine, and at most later
    // openings on two loaded cores), and the same command sent again opens it.
    Window openDialogFrom (const juce::String& entry)
    {
        Window dialog = 0;
        for (int sends = 0; sends < 2 && dialog == 0 && answering; ++sends)
        {
            if (! pipe.send (entry + ":"))
                break;
            bool answeredWithout = false;
            screen::waitFor ([&]
            {
                dialog = screen::viewableNamed ("Quillarbor");
                answeredWithout = dialog == 0 && pipe.answerComing (0);
                return dialog != 0 || answeredWithout;
            }, 60000);
            if (answeredWithout)
            {
                answered (entry + ": (no dialog)", pipe.answer (1000));
                std::printf ("Audacity answered the effect's menu entry without opening its dialog\n");
            }
        }
        return dialog;
    }

    // Opens the effect's dialog from its Effect menu entry (a script names the
    // entry by its command id; the command's answer comes once the dialog is
    // closed), runs inDialog while it is open, then presses its Apply button
    // with Return (again while the dialog is still there and has the focus,
    // as a hand would, if nothing happened).
    void applyFromDialog (const std::function<void (Window dialog)>& inDialog = {})
    {
        const auto entry = effectEntry();
        ASSERT_TRUE (entry.isNotEmpty()) << "no Effect menu entry for Quillarbor\n" << log();

        const Window dialog = openDialogFrom (entry);
        ASSERT_NE (dialog, 0u) << "the effect's dialog did not open; " << screenshot ("dialog") << "\n" << log() << "\n" << whyNoAnswer();

        // A plug-in window that the graph opens with the dialog's instance may take the focus first.
        if (inDialog)
        {
            inDialog (dialog);
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
        }
        else
        {
            ASSERT_TRUE (screen::waitFor ([&] { return screen::activeWindow() == dialog; }, 60000))
                << "the effect's dialog did not take the focus; " << screenshot ("dialog") << "\n" << whyNoAnswer();
        }

        for (int presses = 0; presses < 10 && ! pipe.answerComing (presses == 0 ? 0 : 3000); ++presses)
            if (screen::viewableNamed ("Quillarbor") == dialog && screen::activeWindow() == dialog)
                screen::press (XK_Return);
        EXPECT_TRUE (answered (entry + ": (Apply)", pipe.answer (60000)));
    }

    // Ends Audacity (reading its stacks if it stopped answering: its crash
    // dialog keeps a crashed process alive), then checks that it ran until
    // then, raised no assertion of ours, and that every export holds the tone
    // at its level in every tenth of a second.
    void finishAndCheckExports (size_t expectedExports)
    {
        stopped = true;
        const auto state = host->running() ? juce::String ("it still ran") : host->state();
        const auto run = host->stop (! answering);
        const auto crashed = crashedThreadOf (run.stack);
        ASSERT_TRUE (answering) << "Audacity stopped answering (" << (crashed.isEmpty() ? "no stack" : stackHasOurFrames (crashed)
                                                                      ? "a stack with our frames" : "a stack without our frames")
                                << "), " << state << ":\n" << log() << "\n" << describe (run)
                                << "\nits output: " << host->outputFile().getFullPathName();
        EXPECT_TRUE (run.signal == SIGKILL) << "Audacity ended before the test ended it:\n" << describe (run);

        for (auto& assertion : testing_support::unexpectedAssertions (run.output + host->assertionLog().loadFileAsString()))
            ADD_FAILURE() << "in Audacity: " << assertion;

        ASSERT_EQ (exports.size(), expectedExports) << log();

        const auto toneLevel = juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0));
        for (auto& [what, passes, recording] : exports)
        {
            ASSERT_TRUE (recording.has_value()) << what << ": the export is missing or unreadable\n" << log();
            EXPECT_NEAR (recording->numSamples() / recording->sampleRate, toneSeconds, 0.01) << what;

            const auto expected = toneLevel + passes * knobDecibels;
            juce::StringArray wrong;
            for (double from = 0; from + 0.1 <= toneSeconds + 1.0e-9; from += 0.1)
            {
                const auto level = recording->rmsDecibels (from, from + 0.1);
                if (! (std::abs (level - expected) < 0.25))
                    wrong.add (juce::String (from, 1) + " s: " + juce::String (level, 2) + " dB");
            }

            EXPECT_TRUE (wrong.isEmpty()) << what << " should be at " << expected
                                          << " dB; tenths of a second that are not:\n" << wrong.joinIntoString ("\n");
        }
    }

    struct Export
    {
        juce::String what;
        int passes = 0;
        std::optional<Recording> recording;
    };

    std::unique_ptr<testing_support::OpenboxSession> windowManager;
    juce::File folder;
    std::unique_ptr<AudacityHost> host;
    ScriptPipe pipe;
    bool answering = false, stopped = false;
    juce::String startFailure;   // why Audacity's pipe did not answer at the start
    const double started = juce::Time::getMillisecondCounterHiRes();
    juce::StringArray transcript;   // the commands sent, each with its time and answer
    std::vector<Export> exports;
};
} // namespace

// Applied by script, by name, eleven times: each application makes a new
// instance that gets the saved chunk and renders the whole selection at once.
TEST_F (EffectInAudacity, AppliedByScriptElevenTimesWithAHostedCompressor)
{
    ASSERT_TRUE (answering) << "Audacity's scripting pipe did not answer: " << startFailure;
    makeTone();
    EXPECT_TRUE (send ("Quillarbor:"));
    exportAs ("the first application", 1);

    for (int i = 1; i <= repeats && answering; ++i)
    {
        EXPECT_TRUE (send ("Quillarbor:"));
        exportAs ("application " + juce::String (i + 1), i + 1);
    }

    finishAndCheckExports (repeats + 2);
}

// Applied from its Effect menu entry (its dialog, with the editor inside,
// applied with Return), which Audacity remembers as the effect to repeat;
// then "Repeat Last Effect" ten times.
TEST_F (EffectInAudacity, AppliedFromItsDialogThenRepeatedTenTimes)
{
    ASSERT_TRUE (answering) << "Audacity's scripting pipe did not answer: " << startFailure;
    makeTone();

    applyFromDialog();
    exportAs ("the application from the dialog", 1);

    ASSERT_EQ (menuLabelOf ("RepeatLastEffect"), "Repeat Quillarbor") << "Audacity does not offer to repeat the effect\n" << log();

    // "Repeat Last Effect" by its command id: what Ctrl+R and the Effect menu
    // entry run (Ctrl+R typed on the project window is dropped now and then
    // while the last application is ending).
    for (int i = 1; i <= repeats && answering; ++i)
    {
        EXPECT_TRUE (send ("RepeatLastEffect:"));
        exportAs ("repeat " + juce::String (i), i + 1);
    }

    finishAndCheckExports (repeats + 2);
}

// Added to the track as a realtime effect from its panel's "Add effect" menu
// (the effect's settings are the saved graph's): the export is the processed
// tone, again on a second export; with the effect powered off the tone as it
// is, and processed again once it is on.
TEST_F (EffectInAudacity, ExportedAsARealtimeEffectPoweredOffAndOn)
{
    ASSERT_TRUE (answering) << "Audacity's scripting pipe did not answer: " << startFailure;
    makeTone();
    const auto project = screen::viewableNamed ("Audacity");
    ASSERT_NE (project, 0u) << screenshot ("project");
    const auto origin = screen::originOf (project);

    // The panel opens beside the tracks; its button is clicked once it is drawn.
    const auto beforePanel = testing_support::pixelsOf (screen::display(), around (origin + addEffectButton));
    const auto beforeEffect = testing_support::pixelsOf (screen::display(), around (origin + firstEffectPowerButton));
    ASSERT_TRUE (send ("AddRealtimeEffects:")) << log();
    ASSERT_TRUE (screen::drawnAnew (around (origin + addEffectButton), beforePanel))
        << "the realtime effects panel did not open; " << screenshot ("panel");

    // Its menu lists the effects by maker; ours is the only one of the last maker.
    // One retry: on a busy machine Audacity draws the panel before its button
    // takes clicks, and a click that comes meanwhile is dropped.
    bool menuOpened = false;
    for (int clicks = 0; clicks < 2 && ! menuOpened; ++clicks)
    {
        screen::click (origin + addEffectButton);
        menuOpened = screen::waitFor ([] { return screen::popUps() == 1; }, 10000);
    }
    ASSERT_TRUE (menuOpened) << "no menu from the panel's \"Add effect\" button; " << screenshot ("add-effect");
    screen::press (XK_Up);      // "Get more effects..."
    screen::press (XK_Up);      // the last maker
    screen::press (XK_Right);   // its effects
    ASSERT_TRUE (screen::waitFor ([] { return screen::popUps() == 2; }, 10000))
        << "the menu of the last maker did not open; " << screenshot ("maker-menu");
    screen::press (XK_Return);
    ASSERT_TRUE (screen::waitFor ([] { return screen::popUps() == 0; }, 10000)) << screenshot ("menu-left-open");

    exportOnceChanged ("the export with the realtime effect", 1);
    exportAs ("a second export with the realtime effect", 1);
    ASSERT_TRUE (screen::drawnAnew (around (origin + firstEffectPowerButton), beforeEffect))
        << "the panel does not show the effect; " << screenshot ("panel-with-effect");

    screen::click (origin + firstEffectPowerButton);
    exportOnceChanged ("the export with the realtime effect off", 0);
    screen::click (origin + firstEffectPowerButton);
    exportOnceChanged ("the export with the realtime effect on again", 1);

    finishAndCheckExports (5);
}

//==============================================================================
// The graph runs the tone through ZamComp.vst3, whose parameter window the
// graph opens with it: one window while the dialog is open (none for the
// instance Audacity keeps beside the dialog's), none once Apply or the
// window manager's close request has ended the dialog. In the dialog's own
// instance the compressor's
// Threshold is dragged to its lowest, then to its highest, then to its
// lowest again, each time before Apply: the dialog hands Audacity our chunk
// when it closes, and the instance that renders gets it. The compressor does
// not take a change into its state before it processes, and the dialog's
// instance processes nothing.
namespace
{
constexpr const char* vst3CompressorPath = "/usr/lib/vst3/ZamComp.vst3";
const juce::Point<int> parameterWindowAt { 640, 120 };

juce::MemoryBlock vst3CompressorAndKnobChunk()
{
    GraphChunkBuilder graph;
    EXPECT_TRUE (wireThroughPluginAndKnob (graph, vst3CompressorPath, knobDecibels));
    auto* node = graph.node ("ZamComp");
    EXPECT_NE (node, nullptr);

    if (node != nullptr)
    {
        auto& document = graph.processor->getFilterGraph();
        document.setNodeProperty (*node, NodeWindows::openFlagKey (NodeWindows::generic), 1);
        document.setNodeProperty (*node, NodeWindows::lastXKey (NodeWindows::generic), parameterWindowAt.x);
        document.setNodeProperty (*node, NodeWindows::lastYKey (NodeWindows::generic), parameterWindowAt.y);
    }

    return graph.chunk();
}

// Where the library's generic parameter editor draws the middle of a
// parameter's slider: one 40-pixel row per automatable parameter, below the
// window's menu bar when it has one, indented once; the slider runs between
// the 100-pixel name and the 80-pixel value and 50-pixel unit on the right.
std::optional<juce::Point<int>> sliderMiddle (const juce::String& parameterName)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, vst3CompressorPath);
    juce::String error;
    auto instance = found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], 44100.0, 512, error);

    if (instance == nullptr)
        return std::nullopt;

    const int menuBar = PluginWindow::wantsMenuBar (*found[0], instance->getNumPrograms())
                      ? juce::LookAndFeel::getDefaultLookAndFeel().getDefaultMenuBarHeight() : 0;
    juce::TreeView tree;
    const int indent = juce::LookAndFeel::getDefaultLookAndFeel().getTreeViewIndentSize (tree);
    int row = 0;

    for (auto* parameter : instance->getParameters())
    {
        if (! parameter->isAutomatable())
            continue;

        if (parameter->getName (128) == parameterName)
            return juce::Point<int> (indent + 100 + (6 + 400 - 100 - 50 - 80) / 2, menuBar + row * 40 + 20);

        ++row;
    }

    return std::nullopt;
}

// A drag as a hand makes it: the button goes down on the spot, the pointer
// moves in steps to the end and the button comes up there.
void drag (juce::Point<int> from, juce::Point<int> to)
{
    auto* display = screen::display();
    XTestFakeMotionEvent (display, DefaultScreen (display), from.x, from.y, CurrentTime);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XSync (display, False);

    for (int step = 1; step <= 10; ++step)
    {
        const auto at = from + (to - from) * step / 10;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        XTestFakeMotionEvent (display, DefaultScreen (display), at.x, at.y, CurrentTime);
        XSync (display, False);
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
}

// Asks the window manager to activate a window, as a pager does.
void activate (Window window)
{
    auto* display = screen::display();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (display, False);
}

class EffectInAudacityWithAHostedVst3 : public EffectInAudacity
{
protected:
    juce::MemoryBlock seedChunk() override { return vst3CompressorAndKnobChunk(); }
};
} // namespace

TEST_F (EffectInAudacityWithAHostedVst3, AppliedFromItsDialogAfterTheHostedVst3WasChangedThere)
{
    ASSERT_TRUE (answering) << "Audacity's scripting pipe did not answer: " << startFailure;
    const auto slider = sliderMiddle ("Threshold");
    ASSERT_TRUE (slider.has_value()) << vst3CompressorPath << " has no automatable Threshold";

    const auto toneLevel = juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0));
    struct Try { const char* what; bool lowest; };
    const Try tries[] = { { "Threshold at its lowest", true }, { "Threshold at its highest", false }, { "Threshold at its lowest again", true } };
    int processed = 0;
    std::vector<size_t> checkedHere;

    for (const auto& attempt : tries)
    {
        // A fresh tone each time.
        if (&attempt != tries)
        {
            EXPECT_TRUE (send ("SelectAll:"));
            EXPECT_TRUE (send ("RemoveTracks:"));
        }

        makeTone();

        applyFromDialog ([&] (Window dialog)
        {
            // The graph opens the compressor's parameter window with the dialog's instance.
            Window window = 0;
            ASSERT_TRUE (screen::waitFor ([&] { return (window = screen::viewableNamed ("ZamComp")) != 0; }, 30000))
                << "the compressor's parameter window did not open; " << screenshot (juce::String ("window ") + attempt.what);
            // The window is placed and drawn when its place and the slider's row
            // stay the same in two readings.
            juce::Point<int> origin;
            std::vector<unsigned long> drawn;
            const auto rowAt = [&] (juce::Point<int> at) { return juce::Rectangle<int> (at.x, at.y + slider->y - 20, 424, 40); };
            EXPECT_TRUE (screen::waitFor ([&]
            {
                const auto now = screen::originOf (window);
                auto pixels = testing_support::pixelsOf (screen::display(), rowAt (now));
                const bool settled = now == origin && pixels == drawn;
                origin = now;
                drawn = std::move (pixels);
                return settled;
            }, 20000, 150)) << attempt.what << ": the compressor's window did not settle";

            // One window for the dialog's instance; none for the instance
            // Audacity keeps beside it, whose editor never shows.
            ASSERT_TRUE (screen::windowManagerCaughtUp());
            const int open = screen::viewableCount ("ZamComp");
            std::printf ("%s: %d window(s) named ZamComp while the dialog is open\n", attempt.what, open);
            EXPECT_EQ (open, 1) << attempt.what << ": windows named after the compressor while the dialog is open";

            // A press that comes while the window is still being mapped by the
            // window manager can be lost: dragged again (at most three times)
            // until the slider's row is drawn anew.
            bool moved = false;
            for (int drags = 0; drags < 3 && ! moved; ++drags)
            {
                const auto from = origin + *slider;
                drag (from, { attempt.lowest ? origin.x - 200 : origin.x + 800, from.y });
                moved = screen::waitFor ([&]
                {
                    auto pixels = testing_support::pixelsOf (screen::display(), rowAt (origin));
                    const bool changed = testing_support::differingPixels (pixels, drawn) > 0;
                    drawn = changed ? std::move (pixels) : drawn;
                    return changed;
                }, 5000, 100);
            }

            EXPECT_TRUE (moved) << attempt.what << ": the slider did not move; " << screenshot (juce::String ("drag ") + attempt.what);
            activate (dialog);
            EXPECT_TRUE (screen::waitFor ([&] { return screen::activeWindow() == dialog; }, 20000)) << attempt.what;
        });

        if (HasFatalFailure() || ! answering)
            break;

        // The window went with the dialog.
        const bool gone = screen::waitFor ([] { return screen::viewableCount ("ZamComp") == 0; }, 20000);
        std::printf ("%s: %d window(s) named ZamComp after Apply\n", attempt.what, screen::viewableCount ("ZamComp"));
        EXPECT_TRUE (gone) << attempt.what << ": a window named after the compressor stayed after Apply; " << screenshot (juce::String ("after ") + attempt.what);

        exportAs (attempt.what, 1);
        checkedHere.push_back (exports.size() - 1);
        const auto& recording = exports.back().recording;
        ASSERT_TRUE (recording.has_value()) << attempt.what << "\n" << log();
        EXPECT_NEAR (recording->numSamples() / recording->sampleRate, toneSeconds, 0.01) << attempt.what;

        // Compressed: every tenth of a second after the attack well below the
        // tone's level, and not silent; not compressed: at the tone's level
        // less the knob's dB.
        juce::StringArray wrong;
        for (double from = 0.3; from + 0.1 <= toneSeconds + 1.0e-9; from += 0.1)
        {
            const auto level = recording->rmsDecibels (from, from + 0.1);
            const bool right = attempt.lowest ? level < toneLevel + knobDecibels - 6.0 && level > toneLevel - 60.0
                                              : std::abs (level - (toneLevel + knobDecibels)) < 0.25;
            if (! right)
                wrong.add (juce::String (from, 1) + " s: " + juce::String (level, 2) + " dB");
        }

        EXPECT_TRUE (wrong.isEmpty()) << attempt.what << ", tone at " << toneLevel << " dB; tenths of a second that are not "
                                      << (attempt.lowest ? "compressed" : "the tone less 1 dB") << ":\n" << wrong.joinIntoString ("\n");
        processed += wrong.isEmpty() && recording->numSamples() > 0 ? 1 : 0;
    }

    std::printf ("applications that rendered the setting made in the dialog: %d of 3\n", processed);

    // Opened once more and closed without applying (the window manager's
    // close request, as its close button sends): its window goes with it.
    if (answering && ! HasFatalFailure())
    {
        const auto entry = effectEntry();
        ASSERT_TRUE (entry.isNotEmpty()) << "no Effect menu entry for Quillarbor\n" << log();
        const Window dialog = openDialogFrom (entry);
        ASSERT_NE (dialog, 0u) << "the effect's dialog did not open; " << screenshot ("dialog to close") << "\n" << log() << "\n" << whyNoAnswer();
        ASSERT_TRUE (screen::waitFor ([] { return screen::viewableCount ("ZamComp") > 0; }, 30000))
            << "the compressor's window did not open; " << screenshot ("window to close");
        ASSERT_TRUE (screen::windowManagerCaughtUp());
        const int open = screen::viewableCount ("ZamComp");
        std::printf ("the dialog opened to be closed: %d window(s) named ZamComp\n", open);
        EXPECT_EQ (open, 1) << "windows named after the compressor while the dialog is open";

        screen::queried ([&] { testing_support::requestCloseByWindowManager (screen::display(), dialog); return 0; });
        answered (entry + ": (closed)", pipe.answer (60000));
        const bool gone = screen::waitFor ([] { return screen::viewableCount ("ZamComp") == 0; }, 20000);
        std::printf ("the dialog closed: %d window(s) named ZamComp\n", screen::viewableCount ("ZamComp"));
        EXPECT_TRUE (gone) << "a window named after the compressor stayed after the dialog closed; " << screenshot ("after closing");
    }

    // The run's own checks and the tones' levels; the applications were checked above.
    for (auto index = checkedHere.rbegin(); index != checkedHere.rend(); ++index)
        exports.erase (exports.begin() + (std::ptrdiff_t) *index);

    finishAndCheckExports (exports.size());
}
