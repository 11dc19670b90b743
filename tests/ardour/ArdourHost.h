#pragma once

// Drives Debian's Ardour 7 headless through its Lua session interpreter on
// the dummy audio backend: a private home for each host, the built plug-ins
// installed and scanned there, Lua scripts run in their own process group
// with a time limit, session files edited between runs, and the recorded
// WAV files read back.
#include "support/TestSupport.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace ardour_tests
{
struct RunResult
{
    int exitCode = -1;       // the program's exit code, -1 when it did not exit by itself
    int signal = 0;          // the signal that ended it, 0 if none
    bool timedOut = false;
    juce::String output;     // stdout and stderr together
    juce::String stack;      // when it ended by a signal: the stacks of its threads, if they could be captured

    bool exitedCleanly() const noexcept { return ! timedOut && signal == 0 && exitCode == 0; }
    // The values of the lines "name value..." the scripts print, in order.
    juce::StringArray values (const juce::String& name) const;
    juce::String value (const juce::String& name) const { return values (name)[0]; }
};

// How a run ended, the end of its output and, after a signal, its stack.
std::string describe (const RunResult& run);

// Runs a program in a process group of its own with the given environment;
// after it exits, or when the time runs out, the whole group is killed. The
// program may leave a core file in the working directory.
// startedGroup, when given, receives the group's id once the program is started
// (the caller may end the group early with a signal).
RunResult runInOwnProcessGroup (const juce::StringArray& command, const juce::StringPairArray& environment,
                                const juce::File& workingDirectory, int timeoutMilliseconds,
                                std::atomic<int>* startedGroup = nullptr);

// The stacks of all threads of a program that ended by a signal, read by gdb
// from the core it left in its working directory (the core is deleted);
// empty when there is none (the system sends cores elsewhere, or none was written).
juce::String stackFromCore (const juce::String& program, const juce::File& workingDirectory);

// Whether a stack has a frame in one of our plug-ins (or in the library they are built on).
bool stackHasOurFrames (const juce::String& stack);

// Thrown by ArdourHost::runLua when Ardour ended by a signal and its captured
// stack has no frame of ours, while the case may still be run once more.
struct ArdourCrashedOnItsOwn
{
    RunResult run;
};

// Runs a case; if Ardour crashes on its own during it (ArdourCrashedOnItsOwn),
// says so with the stack and runs the case once more, this time failing on any
// crash. A crash with our frames, or one whose stack could not be captured,
// fails the first time.
void runAllowingOneArdourCrash (const std::function<void()>& attempt);

// One Ardour installation: HOME, XDG folders, configuration and plug-in folder below root.
class ArdourHost
{
public:
    explicit ArdourHost (const juce::File& root);

    static bool isInstalled();

    // An emptied folder for the running test case below the test output
    // folder, where its sessions and logs stay for reading after a failure.
    static juce::File folderForCurrentTest();

    // Copies a built plug-in into the host's plug-in folder and runs Ardour's
    // scanner on it; the Lua interpreter only finds plug-ins in the scanner's cache.
    ::testing::AssertionResult installPlugin (const juce::File& builtPlugin);

    // Writes the script and runs it with ardour7-lua. Inside runAllowingOneArdourCrash,
    // on its first attempt, a crash of Ardour's own throws ArdourCrashedOnItsOwn.
    RunResult runLua (const juce::String& script, int timeoutMilliseconds = 120000) const;

    // Lets Ardour's GUI start without questions: the first-start wizard counts
    // as done and the dummy backend (its sine generators) is the engine it
    // starts by itself.
    void prepareForGui();

    // HOME, XDG folders and library path of this host.
    juce::StringPairArray environment() const;
    juce::File folder() const { return root; }

    juce::File sessionFolder (const juce::String& name) const { return root.getChildFile ("sessions").getChildFile (name); }
    juce::File sessionFile (const juce::String& name) const { return sessionFolder (name).getChildFile (name + ".ardour"); }

private:
    void writeConfig (bool withEngineState) const;

    juce::File root, home, pluginFolder;
    mutable int scriptCount = 0;
};

// Lua building blocks: the dummy backend (a test signal at 48 kHz, in real
// time) and the session calls.
namespace lua
{
juce::String quoted (const juce::String& text);
juce::String startEngine (const juce::String& inputSignal = "Sine Wave");
juce::String createSession (const ArdourHost& host, const juce::String& name);
juce::String loadSession (const ArdourHost& host, const juce::String& name);
juce::String saveAndClose();

// Lua function `record (tracks, seconds, atSample)`: arms the tracks, rolls
// for the given length, stops, and prints "take <track> <file>" for each
// new recording (the tracks stay armed). atSample (optional) is a table { sample = n, run = function }
// called once when the transport passes sample n.
juce::String recordFunction();

// Lua function `latency_of (route_name, plugin_name)`: prints
// "latency <plugin> <samples>" for the plug-in on that route.
juce::String latencyFunction();
} // namespace lua

//==============================================================================
// The plug-in's chunk as Ardour stores it in a session file (base64 inside
// <Processor type="lxvst" name=...><lxvst><chunk>).
std::optional<juce::MemoryBlock> storedChunk (const juce::File& sessionFile, const juce::String& pluginName);
::testing::AssertionResult replaceStoredChunk (const juce::File& sessionFile, const juce::String& pluginName,
                                               const juce::MemoryBlock& chunk);

//==============================================================================
struct Recording
{
    double sampleRate = 0;
    std::vector<std::vector<float>> channels;

    int numSamples() const { return channels.empty() ? 0 : (int) channels[0].size(); }
    // RMS level in dB of every channel together over [start, end) seconds.
    double rmsDecibels (double startSeconds, double endSeconds) const;
};

// Reads a RIFF WAVE file of 32-bit float or 16/24/32-bit integer samples.
std::optional<Recording> readWav (const juce::File& file);
} // namespace ardour_tests
