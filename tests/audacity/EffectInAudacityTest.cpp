// The built effect in Debian's Audacity 3.2.4, a host that deep-binds VST 2
// plug-ins and renders offline: Audacity runs on the test's X server with a
// home of its own (its scripting module switched on, a null sound device,
// plug-ins only from our folder) and is driven through the module's named
// pipes. A tone is generated, the effect applied with a saved graph that
// runs the input through a hosted VST 2 compressor and a -1 dB VolumeKnob,
// then applied again ten times (each application makes a new instance that
// gets the saved chunk and renders the whole selection at once, as "Repeat
// Last Effect" does); every result is exported and must hold the tone at
// the level the applications so far give it, in every tenth of a second.
//
// Neither Audacity's repeat nor its realtime effects can be driven by script:
// an effect applied by a script is not remembered as the one to repeat
// ("RepeatLastEffect" then answers OK and changes nothing), and realtime
// effects are only added through their panel. So this test applies the
// effect offline, by name, eleven times.
#include "tests/ardour/ArdourHost.h"
#include "tests/ardour/GraphChunks.h"
#include "processor/PluginLogger.h"
#include "support/Assertions.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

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

    // Opens both ends once Audacity's module listens, for at most the given time.
    bool open (int timeoutMilliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        // A writer's open without waiting succeeds only while the module has the pipe open for reading.
        while (toAudacity < 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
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

    // Sends one command and returns Audacity's answer ("\n" when it was not
    // ready for commands), empty when none came in time.
    juce::String command (const juce::String& text, int timeoutMilliseconds = 30000)
    {
        const auto line = text + "\n";
        if (::write (toAudacity, line.toRawUTF8(), line.getNumBytesAsUTF8()) != (ssize_t) line.getNumBytesAsUTF8())
            return {};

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

bool anotherAudacityRuns()
{
    for (auto& process : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        if (process.getFileName().containsOnly ("0123456789")
            && process.getChildFile ("comm").loadFileAsString().trim() == "audacity")
            return true;

    return false;
}

// One Audacity installation below a folder: home (configuration, plug-in
// settings, sound device), the plug-in folder and Audacity's temporary folder.
class AudacityHost
{
public:
    explicit AudacityHost (const juce::File& folder)
        : root (folder), home (folder.getChildFile ("home")), plugins (folder.getChildFile ("vst"))
    {
        for (auto f : { home.getChildFile (".config/audacity"), plugins, root.getChildFile ("tmp") })
            f.createDirectory();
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
        env.set ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName());
        env.set ("PATH", "/usr/bin:/bin");
        env.set ("LANG", "C.UTF-8");
        env.set ("DISPLAY", std::getenv ("DISPLAY"));
        // Plug-ins only from our folder: no scan of the system's.
        env.set ("VST_PATH", plugins.getFullPathName());
        for (auto* variable : { "LADSPA_PATH", "LV2_PATH", "VST3_PATH" })
            env.set (variable, root.getChildFile ("none").getFullPathName());
        env.set (plugin_logger::assertionLogVariable, assertionLog().getFullPathName());
        return env;
    }

    // Starts Audacity in a process group of its own (at most five minutes).
    void start()
    {
        runner = std::thread ([this]
        {
            result = runInOwnProcessGroup ({ audacityProgram }, environment(), root, 300000, &group);
        });
    }

    // Ends Audacity's group. When Audacity is still there but stopped
    // answering (its crash dialog holds a crashed process), its threads'
    // stacks are read first.
    RunResult stop (bool readStacks)
    {
        const int leader = group.load();
        juce::String stacks;

        if (readStacks && leader > 0 && ::kill (leader, 0) == 0)
        {
            juce::StringPairArray gdbEnvironment;
            gdbEnvironment.set ("PATH", "/usr/bin:/bin");
            stacks = runInOwnProcessGroup ({ "/usr/bin/gdb", "-batch", "-nx", "-q", "-ex", "set pagination off",
                                             "-ex", "thread apply all bt", "-p", juce::String (leader) },
                                           gdbEnvironment, root, 120000).output;
        }

        if (leader > 0)
            ::kill (-leader, SIGKILL);

        if (runner.joinable())
            runner.join();

        if (result.signal != 0 && result.signal != SIGKILL)
            result.stack = stackFromCore (audacityProgram, root);
        else if (stacks.contains ("#0 "))
            result.stack = stacks;

        return result;
    }

    juce::File assertionLog() const { return root.getChildFile ("assertions.log"); }

    const juce::File root, home, plugins;

private:
    std::thread runner;
    std::atomic<int> group { 0 };
    RunResult result;
};

class EffectInAudacity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::File (audacityProgram).existsAsFile()) << "scripts/deps.sh installs the package audacity";
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "Audacity needs an X server";
        ASSERT_FALSE (anotherAudacityRuns()) << "another Audacity runs: its scripting pipe would be this test's";
    }
};
} // namespace

TEST_F (EffectInAudacity, AppliedAndRepeatedTenTimesWithAHostedCompressor)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = testing_support::outputDirectory().getChildFile ("audacity").getChildFile (info->name());
    folder.deleteRecursively();

    AudacityHost host (folder);
    const auto chunk = compressorAndKnobChunk();
    ASSERT_GT (chunk.getSize(), 0u);
    // Kept beside the exports, for trying the graph in another host after a failure.
    folder.getChildFile ("graph.chunk").replaceWithData (chunk.getData(), chunk.getSize());
    ASSERT_TRUE (host.prepare (testing_support::pluginDirectory().getChildFile ("Quillarbor.so"), chunk));
    ASSERT_TRUE (ScriptPipe::removeOld()) << "cannot remove " << ScriptPipe::fifo ("to").getFullPathName();

    host.start();
    ScriptPipe pipe;
    bool answering = pipe.open (120000) && pipe.waitUntilReady (120000);
    std::vector<std::optional<Recording>> exports;
    juce::StringArray transcript;

    const auto send = [&] (const juce::String& command)
    {
        if (! answering)
            return false;

        const auto answer = pipe.command (command);
        transcript.add (command + " -> " + answer.trim());
        answering = answer.isNotEmpty();
        return answer.contains ("BatchCommand finished: OK");
    };

    const auto exportAs = [&] (const juce::String& name)
    {
        const auto file = folder.getChildFile (name + ".wav");
        EXPECT_TRUE (send ("Export2: Filename=\"" + file.getFullPathName() + "\" NumChannels=1"));
        exports.push_back (readWav (file));
    };

    if (answering)
    {
        EXPECT_TRUE (send ("NewMonoTrack:"));
        EXPECT_TRUE (send ("SelectTime: Start=0 End=" + juce::String (toneSeconds)));
        EXPECT_TRUE (send ("SelectTracks: Track=0 TrackCount=1 Mode=Set"));
        // A steady tone: Audacity's scripted "Tone" fades its amplitude towards a stored end value.
        const auto amplitude = juce::String (toneAmplitude);
        EXPECT_TRUE (send ("Chirp: StartFreq=440 EndFreq=440 StartAmp=" + amplitude + " EndAmp=" + amplitude + " Waveform=Sine"));
        exportAs ("tone");
        EXPECT_TRUE (send ("Quillarbor:"));
        exportAs ("applied");

        for (int i = 1; i <= repeats && answering; ++i)
        {
            EXPECT_TRUE (send ("Quillarbor:"));
            exportAs ("repeated" + juce::String (i));
        }
    }

    const auto run = host.stop (! answering);
    const auto log = transcript.joinIntoString ("\n");

    const auto crashed = crashedThreadOf (run.stack);
    ASSERT_TRUE (answering) << "Audacity stopped answering (" << (crashed.isEmpty() ? "no stack" : stackHasOurFrames (crashed)
                                                                  ? "a stack with our frames" : "a stack without our frames")
                            << "):\n" << log << "\n" << describe (run);
    EXPECT_TRUE (run.signal == SIGKILL) << "Audacity ended before the test ended it:\n" << describe (run);

    for (auto& assertion : testing_support::unexpectedAssertions (run.output + host.assertionLog().loadFileAsString()))
        ADD_FAILURE() << "in Audacity: " << assertion;

    ASSERT_EQ (exports.size(), (size_t) repeats + 2) << log;

    // Every tenth of a second of each export holds the tone at the level so far.
    const auto toneLevel = juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0));
    for (size_t k = 0; k < exports.size(); ++k)
    {
        const auto& recording = exports[k];
        ASSERT_TRUE (recording.has_value()) << "export " << k << " is missing or unreadable\n" << log;
        EXPECT_NEAR (recording->numSamples() / recording->sampleRate, toneSeconds, 0.01) << "export " << k;

        const auto expected = toneLevel + (double) k * knobDecibels;
        juce::StringArray wrong;
        for (double from = 0; from + 0.1 <= toneSeconds + 1.0e-9; from += 0.1)
        {
            const auto level = recording->rmsDecibels (from, from + 0.1);
            if (! (std::abs (level - expected) < 0.25))
                wrong.add (juce::String (from, 1) + " s: " + juce::String (level, 2) + " dB");
        }

        EXPECT_TRUE (wrong.isEmpty()) << (k == 0 ? juce::String ("the tone") : k == 1 ? juce::String ("the first application")
                                                                              : "repeat " + juce::String (k - 1))
                                      << " should be at " << expected << " dB; tenths of a second that are not:\n"
                                      << wrong.joinIntoString ("\n");
    }
}
