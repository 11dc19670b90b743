/*
 * Drives an installed Ardour 7 from tests: it builds an isolated home folder and config, installs
 * a plug-in through Ardour's VST scanner, runs Lua scripts in its headless interpreter and reads
 * back what they print. Each program runs in its own process group under a child subreaper with a
 * deadline, and its output is gathered through a pipe; when a run crashes, its core is turned into
 * a stack by gdb. Lua snippets are built as text and joined into scripts. Session files are parsed
 * to read or rewrite a plug-in's stored chunk, and recorded WAV files are decoded for level
 * checks.
 */
#include "tests/ardour/ArdourHost.h"
#include "support/Assertions.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ardour_tests
{
namespace
{
// isInstalled looks for the interpreter and the scanner at these paths; the library folder becomes
// LD_LIBRARY_PATH for every run.
const char* const luaInterpreter = "/usr/bin/ardour7-lua";
const char* const vstScanner = "/usr/lib/ardour7/ardour-vst-scanner";
const char* const ardourLibraries = "/usr/lib/ardour7";

// Owned copies that exist before the fork, so that toPointers can hand out pointers into them for
// execve.
std::vector<std::string> toStrings (const juce::StringArray& items)
{
    std::vector<std::string> result;
    for (auto& item : items)
        result.push_back (item.toStdString());
    return result;
}

// Builds an execve-style array with one pointer into each item's buffer plus a terminating null;
// the pointers stay valid only while items is alive and unchanged.
std::vector<char*> toPointers (std::vector<std::string>& items)
{
    std::vector<char*> pointers;
    for (auto& item : items)
        pointers.push_back (item.data());
    pointers.push_back (nullptr);
    return pointers;
}

// Reads until read returns 0 (end of output) or fails with anything but EINTR, such as EAGAIN when
// nothing more is buffered yet. This needs fd to be non-blocking, or it would wait for the writer
// to close.
void appendAvailable (int fd, juce::MemoryOutputStream& out)
{
    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n > 0)
            out.write (buffer, (size_t) n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;   // end of output, or nothing more right now
    }
}
} // namespace

// Collects the rest of each output line whose first word, up to a tab or a space, equals name. For
// example, the line "latency\tX\t64" with name "latency" gives "X\t64". Lines are trimmed first,
// so leading whitespace does not hide a match.
juce::StringArray RunResult::values (const juce::String& name) const
{
    juce::StringArray result;

    for (auto& line : juce::StringArray::fromLines (output))
    {
        const auto trimmed = line.trim();
        if (trimmed.upToFirstOccurrenceOf ("\t", false, false).upToFirstOccurrenceOf (" ", false, false) == name)
            result.add (trimmed.substring (name.length()).trim());
    }

    return result;
}

// Failure text: the exit code, the signal, whether the run timed out, the last 4000 characters of
// output, and for a signalled run the stack or the reason it is missing.
std::string describe (const RunResult& run)
{
    auto text = "exit " + juce::String (run.exitCode) + ", signal " + juce::String (run.signal)
              + (run.timedOut ? ", timed out" : "") + "\n" + run.output.getLastCharacters (4000);

    if (run.signal != 0)
        text << "\nstack: " << (run.stack.isNotEmpty() ? "\n" + run.stack : juce::String ("not captured (no core in the working folder)"));

    return text.toStdString();
}

RunResult runInOwnProcessGroup (const juce::StringArray& command, const juce::StringPairArray& environment,
                                const juce::File& workingDirectory, int timeoutMilliseconds,
                                std::atomic<int>* startedGroup)
{
    // Returned unchanged when the pipe or the fork fails.
    RunResult result;

    // Everything the child needs is prepared before fork: after it, only exec-safe calls.
    auto arguments = toStrings (command);
    // argv and envp point into arguments and variables, which live in this frame and so outlast
    // execve in the child.
    auto argv = toPointers (arguments);
    std::vector<std::string> variables;
    for (auto& key : environment.getAllKeys())
        variables.push_back ((key + "=" + environment[key]).toStdString());
    auto envp = toPointers (variables);
    const auto directory = workingDirectory.getFullPathName().toStdString();
    // Kept so that the child can tell whether this process died before the child's death signal
    // was armed.
    const auto parent = ::getpid();

    // Whatever the program starts and leaves behind becomes our child, so
    // that its end can be awaited below.
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);

    // O_CLOEXEC keeps both ends out of the program, apart from the two copies duplicated onto its
    // standard streams, and out of any other child this process starts.
    int pipeFds[2];
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return result;

    const pid_t pid = ::fork();

    // In the child: a group of its own, a death signal, the standard streams and the directory.
    // Any failure before exec exits with 126, and a failed exec exits with 127.
    if (pid == 0)
    {
        ::setpgid (0, 0);
        // Should the test die, the host goes with it.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died between fork and prctl would never trigger the signal; a changed
        // parent id shows that the child has already been adopted.
        if (::getppid() != parent)
            ::_exit (126);

        ::dup2 (pipeFds[1], STDOUT_FILENO);
        ::dup2 (pipeFds[1], STDERR_FILENO);
        // Standard input comes from /dev/null, so the program's reads get end of file at once
        // instead of touching the test's terminal.
        const int nullInput = ::open ("/dev/null", O_RDONLY);
        if (nullInput >= 0)
            ::dup2 (nullInput, STDIN_FILENO);
        if (::chdir (directory.c_str()) != 0)
            ::_exit (126);
        // A crash leaves a core for its stack to be read.
        const rlimit unlimitedCore { RLIM_INFINITY, RLIM_INFINITY };
        ::setrlimit (RLIMIT_CORE, &unlimitedCore);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    ::close (pipeFds[1]);

    // The parent's write end is closed either way, so end of file on the read end now means every
    // copy on the program's side is closed.
    if (pid < 0)
    {
        ::close (pipeFds[0]);
        return result;
    }

    ::setpgid (pid, pid);   // also from this side, so the group exists before any kill below
    // Published so that a caller on another thread can learn the group id while this call is still
    // waiting.
    if (startedGroup != nullptr)
        *startedGroup = (int) pid;
    // A pidfd becomes readable when the process ends; on failure it is -1, and the loop then uses
    // the end of output instead.
    const int exitFd = (int) ::syscall (SYS_pidfd_open, pid, 0);
    ::fcntl (pipeFds[0], F_SETFL, O_NONBLOCK);

    juce::MemoryOutputStream output;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    bool exited = false, outputClosed = false;

    // Wait for the program to end (its process becomes readable on the pidfd) while collecting its output.
    while (! exited)
    {
        // Milliseconds left; at zero or below, the run counts as timed out and the loop ends
        // without seeing an exit.
        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
        if (remaining <= 0)
        {
            result.timedOut = true;
            break;
        }

        // A descriptor of -1 makes poll skip the output once it has closed, so a hung-up pipe does
        // not wake poll again on every pass.
        pollfd fds[2] = { { exitFd, POLLIN, 0 }, { outputClosed ? -1 : pipeFds[0], POLLIN, 0 } };
        const int ready = ::poll (fds, 2, remaining);

        // An interrupted poll just goes round again; any other error stops the wait, and the group
        // is still killed and reaped below.
        if (ready < 0 && errno != EINTR)
            break;

        if (fds[1].revents != 0)
        {
            appendAvailable (pipeFds[0], output);
            // A hang-up with no data means every writer is gone; while data is still pending, the
            // next pass reads it first.
            if ((fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0)
                outputClosed = true;
        }

        // Without a pidfd the end of its output stands for its end.
        exited = exitFd >= 0 ? (fds[0].revents & POLLIN) != 0 : outputClosed;
    }

    // The leader is not reaped yet, so its group id still names only its own group.
    ::kill (-pid, SIGKILL);
    // Reads output that was written just before the kill or is still in the pipe.
    appendAvailable (pipeFds[0], output);

    // Every member of the group has ended once none is left to reap.
    int status = 0;
    // waitpid(-pid) waits for any child in group pid, including descendants adopted through the
    // subreaper. The loop ends when it fails with anything but EINTR, normally because no such
    // child is left.
    for (;;)
    {
        int memberStatus = 0;
        const auto member = ::waitpid (-pid, &memberStatus, 0);

        // Only the leader's status is kept; the statuses of the other members are dropped.
        if (member == pid)
            status = memberStatus;
        else if (member < 0 && errno != EINTR)
            break;
    }

    // A timed-out run reports neither an exit code nor a signal, because the kill above is what
    // ended it.
    if (WIFEXITED (status) && ! result.timedOut)
        result.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status) && ! result.timedOut)
        result.signal = WTERMSIG (status);

    if (exitFd >= 0)
        ::close (exitFd);
    ::close (pipeFds[0]);
    result.output = output.toString();
    return result;
}

// Finds the newest core file in the working directory and returns gdb's backtrace of every thread,
// or an empty string. The core is deleted after it is read, so a later crash is not confused with
// it.
juce::String stackFromCore (const juce::String& program, const juce::File& workingDirectory)
{
    // Only a plain pattern ("core", "core.%p", ...) puts the core into the working directory.
    const auto pattern = juce::File ("/proc/sys/kernel/core_pattern").loadFileAsString().trim();
    // A pattern starting with a pipe hands cores to a program, and a slash places them in another
    // folder; in these cases, and for an empty pattern, no core is looked for here.
    if (pattern.isEmpty() || pattern.startsWithChar ('|') || pattern.containsChar ('/'))
        return {};

    // The text before the first % names the files: "core.%p" gives "core", which is matched as
    // "core*".
    const auto prefix = pattern.upToFirstOccurrenceOf ("%", false, false);
    // When several files match, the one with the latest modification time wins.
    juce::File core;
    for (auto& file : workingDirectory.findChildFiles (juce::File::findFiles, false, prefix + "*"))
        if (core == juce::File() || file.getLastModificationTime() > core.getLastModificationTime())
            core = file;

    // With no match, core is still the default File, which does not exist as a file.
    if (! core.existsAsFile())
        return {};

    juce::StringPairArray environment;
    environment.set ("PATH", "/usr/bin:/bin");
    environment.set ("LANG", "C.UTF-8");
    // -batch runs the two commands and quits, -nx skips gdb's init files, and gdb is given two
    // minutes.
    const auto gdb = runInOwnProcessGroup ({ "/usr/bin/gdb", "-batch", "-nx", "-q", "-ex", "set pagination off",
                                             "-ex", "thread apply all bt", program, core.getFullPathName() },
                                           environment, workingDirectory, 120000);
    core.deleteFile();

    // Captured only when gdb printed frames.
    return gdb.output.contains ("#0 ") ? gdb.output : juce::String();
}

// True when any frame line (one starting with '#') mentions quillarbor in any case or a juce::
// symbol, that is, when our code may take part in the crash.
bool stackHasOurFrames (const juce::String& stack)
{
    for (auto& line : juce::StringArray::fromLines (stack))
        if (line.trimStart().startsWithChar ('#')
            && (line.containsIgnoreCase ("quillarbor") || line.contains ("juce::")))
            return true;

    return false;
}

namespace
{
// Set only during a first attempt in runAllowingOneArdourCrash; runLua clears it with exchange, so
// at most one crash per attempt becomes an exception.
std::atomic<bool> ardourMayCrashOnItsOwn { false };
}

// Runs attempt; if runLua throws ArdourCrashedOnItsOwn, it prints the crash, records it as a test
// property and runs attempt once more with the flag off. A second such crash then reaches the test
// as an ordinary RunResult.
void runAllowingOneArdourCrash (const std::function<void()>& attempt)
{
    ardourMayCrashOnItsOwn = true;

    try
    {
        attempt();
        ardourMayCrashOnItsOwn = false;
        return;
    }
    catch (const ArdourCrashedOnItsOwn& crash)
    {
        std::printf ("Ardour ended by signal %d with no frame of our plug-ins in its stack; running the case once more.\n"
                     "Its output:\n%s\nIts stack:\n%s\n",
                     crash.run.signal, crash.run.output.getLastCharacters (4000).toRawUTF8(), crash.run.stack.toRawUTF8());
        std::fflush (stdout);
        ::testing::Test::RecordProperty ("ardour_crash_rerun", crash.run.signal);
    }

    ardourMayCrashOnItsOwn = false;
    attempt();
}

//==============================================================================
ArdourHost::ArdourHost (const juce::File& rootFolder)
    : root (rootFolder), home (rootFolder.getChildFile ("home")), pluginFolder (home.getChildFile (".vst"))
{
    // An isolated home holding config, data and cache folders, the plug-in folder, and folders for
    // sessions and scripts; environment() points Ardour at these.
    for (auto folder : { home.getChildFile (".config/ardour7"), home.getChildFile (".local/share"),
                         home.getChildFile (".cache"), pluginFolder, root.getChildFile ("sessions"),
                         root.getChildFile ("scripts") })
        folder.createDirectory();

    // Written at once, so the first scan and the first Lua run already see the plug-in path.
    writeConfig (false);
}

void ArdourHost::writeConfig (bool withEngineState) const
{
    // The dummy backend is hidden unless this is off; plug-ins come only from our folder.
    juce::XmlElement config ("Ardour");
    auto* options = config.createNewChildElement ("Config");
    auto addOption = [options] (const char* name, const juce::String& value)
    {
        auto* option = options->createNewChildElement ("Option");
        option->setAttribute ("name", name);
        option->setAttribute ("value", value);
    };
    addOption ("hide-dummy-backend", "0");
    addOption ("use-lxvst", "1");
    addOption ("plugin-path-lxvst", pluginFolder.getFullPathName());
    addOption ("plugin-path-vst3", {});

    if (withEngineState)
    {
        // With engine state only: the engine is started without asking.
        addOption ("try-autostart-engine", "1");
        // The engine the Lua sessions were made with, so loading one asks nothing.
        auto* state = config.createNewChildElement ("Extra")->createNewChildElement ("AudioMIDISetup")
                            ->createNewChildElement ("EngineStates")->createNewChildElement ("State");
        // These values match lua::startEngine's dummy backend, 48000 Hz and 1024 samples, so a
        // session made there loads here without questions.
        for (auto [name, value] : { std::pair<const char*, const char*> { "backend", "None (Dummy)" }, { "driver", "Normal Speed" },
                                    { "device", "Sine Wave" }, { "input-device", "" }, { "output-device", "" },
                                    { "sample-rate", "48000" }, { "buffer-size", "1024" }, { "n-periods", "0" },
                                    { "input-latency", "0" }, { "output-latency", "0" }, { "lm-input", "" }, { "lm-output", "" },
                                    { "active", "1" }, { "use-buffered-io", "0" }, { "midi-option", "1 in, 1 out, Silence" },
                                    { "lru", "1" } })
            state->setAttribute (name, value);
        state->createNewChildElement ("MIDIDevices");
    }

    config.writeTo (home.getChildFile (".config/ardour7/config"));
}

void ArdourHost::prepareForGui()
{
    writeConfig (true);
    home.getChildFile (".config/ardour7/.a7").create();
}

bool ArdourHost::isInstalled()
{
    return juce::File (luaInterpreter).existsAsFile() && juce::File (vstScanner).existsAsFile();
}

// Each test gets a fresh folder named Suite.Test, with any '/' from parameterized names replaced.
// It is emptied first, so files from an earlier run never mix in.
juce::File ArdourHost::folderForCurrentTest()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto name = (juce::String (info->test_suite_name()) + "." + info->name()).replaceCharacter ('/', '_');
    auto folder = testing_support::outputDirectory().getChildFile ("ardour").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// Only these variables reach the program, because execve is given exactly this list; HOME and the
// XDG folders all point into the test root.
juce::StringPairArray ArdourHost::environment() const
{
    juce::StringPairArray env;
    env.set ("HOME", home.getFullPathName());
    env.set ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
    env.set ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName());
    env.set ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName());
    env.set ("XDG_RUNTIME_DIR", root.getFullPathName());
    env.set ("PATH", "/usr/bin:/bin");
    env.set ("LANG", "C.UTF-8");
    env.set ("LD_LIBRARY_PATH", ardourLibraries);

    // The test's own display: without one the library's windowing falls back
    // to ":0", which may be any other program's server, gone at any time.
    if (auto* display = std::getenv ("DISPLAY"))
        env.set ("DISPLAY", display);

    // The file the plug-in appends its assertions to, judged when the test ends.
    if (auto* assertionLog = std::getenv (testing_support::pluginAssertionLogVariable))
        env.set (testing_support::pluginAssertionLogVariable, assertionLog);

    return env;
}

::testing::AssertionResult ArdourHost::installPlugin (const juce::File& builtPlugin)
{
    const auto installed = pluginFolder.getChildFile (builtPlugin.getFileName());

    if (! builtPlugin.copyFileTo (installed))
        return ::testing::AssertionFailure() << "cannot copy " << builtPlugin.getFullPathName();

    // The cache entry counts only when it is newer, in whole seconds, than the plug-in file.
    installed.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (10));

    // Ardour's scanner run on this one file; success needs a clean exit and its "Found Plugin"
    // line.
    const auto run = runInOwnProcessGroup ({ vstScanner, "-f", installed.getFullPathName() }, environment(), root, 60000);

    if (! run.exitedCleanly() || ! run.output.contains ("Found Plugin"))
        return ::testing::AssertionFailure() << "scanning " << installed.getFullPathName() << " failed (exit " << run.exitCode
                                             << ", signal " << run.signal << "):\n" << run.output;

    return ::testing::AssertionSuccess();
}

RunResult ArdourHost::runLua (const juce::String& script, int timeoutMilliseconds) const
{
    // scriptCount counts up even in this const method, so the scripts are named run1.lua, run2.lua
    // and so on in call order, each with its log beside it.
    const auto file = root.getChildFile ("scripts").getChildFile ("run" + juce::String (++scriptCount) + ".lua");
    file.replaceWithText (script);
    auto result = runInOwnProcessGroup ({ luaInterpreter, file.getFullPathName() }, environment(), root, timeoutMilliseconds);

    // A signal means a crash; the core left in the root folder becomes the stack.
    if (result.signal != 0)
        result.stack = stackFromCore (luaInterpreter, root);

    // Kept next to the script for reading after a failure.
    file.withFileExtension ("log").replaceWithText (result.output + (result.signal != 0 ? "\nstack:\n" + result.stack : juce::String()));

    // Only a crash whose stack has no frames of ours, while a first attempt is armed, becomes the
    // exception; exchange disarms the flag at the same time.
    if (result.signal != 0 && result.stack.isNotEmpty() && ! stackHasOurFrames (result.stack)
        && ardourMayCrashOnItsOwn.exchange (false))
        throw ArdourCrashedOnItsOwn { result };

    return result;
}

//==============================================================================
namespace lua
{
// Makes a Lua string literal. Backslashes are doubled before quotes are escaped, so the
// backslashes added for quotes are not doubled: a"b becomes "a\"b".
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// Lua that wraps print so it flushes, defines set_control, and selects the dummy backend with
// inputSignal as its device. set_control polls up to 4000 times at 5 ms, about 20 s, before its
// assert fails.
juce::String startEngine (const juce::String& inputSignal)
{
    // Printed lines are flushed at once, so a log shows how far a crashed run got.
    // Control changes reach the session through its process thread: set_control
    // waits until they have, so that a save right after it keeps them.
    return "local print_line = print\n"
           "function print (...) print_line (...) io.stdout:flush () end\n"
           "function set_control (control, value)\n"
           "  control:set_value (value, PBD.GroupControlDisposition.NoGroup)\n"
           "  local polls = 0\n"
           "  while control:get_value () ~= value and polls < 4000 do sleep (0.005) polls = polls + 1 end\n"
           "  assert (control:get_value () == value, \"control not set\")\n"
           "end\n"
           "local backend = AudioEngine:set_backend (\"None (Dummy)\", \"\", \"\")\n"
           "assert (backend, \"no dummy backend\")\n"
           "backend:set_device_name (" + quoted (inputSignal) + ")\n"
           // The sessions' rate from the start, so loading one does not restart the engine.
           "backend:set_sample_rate (48000)\n"
           "backend:set_buffer_size (1024)\n";
}

// Creates the session at 48000 Hz with WAVE headers, so that recorded takes are RIFF files that
// readWav accepts.
juce::String createSession (const ArdourHost& host, const juce::String& name)
{
    return "assert (create_session (" + quoted (host.sessionFolder (name).getFullPathName()) + ", " + quoted (name)
         + ", 48000), \"session not created\")\n"
           "Session:cfg ():set_native_file_header_format (ARDOUR.HeaderFormat.WAVE)\n";
}

juce::String loadSession (const ArdourHost& host, const juce::String& name)
{
    return "assert (load_session (" + quoted (host.sessionFolder (name).getFullPathName()) + ", " + quoted (name)
         + "), \"session not loaded\")\n"
           "print (\"loaded\", Session:name ())\n";
}

// Saves the session, closes it and prints "closed" so the output shows that the save finished.
juce::String saveAndClose()
{
    return "Session:save_state (\"\", false, false, false, false, false)\n"
           "close_session ()\n"
           "print (\"closed\")\n";
}

// Lua record(names, seconds, at) arms each named track, rolls until the transport passes seconds,
// and runs at.run once after at.sample if given. It then punches out, stops and prints a "take"
// line with each new region's file path. Regions that existed before are remembered by name, so
// only new ones count, and every wait is bounded by a poll count.
juce::String recordFunction()
{
    return R"lua(
function record (names, seconds, at)
  local tracks, before = {}, {}
  for _, name in ipairs (names) do
    local track = Session:route_by_name (name):to_track ()
    assert (not track:isnil (), "no track " .. name)
    tracks[name], before[name] = track, {}
    for region in track:playlist ():region_list ():iter () do before[name][region:name ()] = true end
    set_control (track:rec_enable_control (), 1)
  end
  Session:maybe_enable_record (false)
  local polls = 0
  repeat sleep (0.005) polls = polls + 1 until Session:record_status () == ARDOUR.Session.RecordState.Enabled or polls > 2000
  print ("record armed")
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  polls = 0
  repeat sleep (0.005) polls = polls + 1 until Session:actively_recording () or polls > 2000
  assert (Session:actively_recording (), "not recording")
  print ("record rolling", Session:transport_sample ())
  local target = math.floor (seconds * Session:nominal_sample_rate ())
  polls = 0
  while Session:transport_sample () < target and polls < 20000 do
    if at and not at.done and Session:transport_sample () >= at.sample then
      at.run ()
      at.done = true
    end
    sleep (0.002)
    polls = polls + 1
  end
  -- Punched out while rolling, then stopped.
  print ("record stopping", Session:transport_sample ())
  Session:disable_record (false, false)
  polls = 0
  repeat sleep (0.005) polls = polls + 1 until not Session:actively_recording () or polls > 2000
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  polls = 0
  repeat sleep (0.005) polls = polls + 1 until not Session:transport_rolling () or polls > 2000
  print ("record stopped", Session:transport_sample ())
  -- The takes become regions once the stop has been handled.
  local takes = {}
  polls = 0
  repeat
    sleep (0.01)
    polls = polls + 1
    local missing = false
    for name, track in pairs (tracks) do
      for region in track:playlist ():region_list ():iter () do
        if not before[name][region:name ()] then takes[name] = region end
      end
      if not takes[name] then missing = true end
    end
  until not missing or polls > 1000
  for _, name in ipairs (names) do
    if takes[name] then print ("take", name, takes[name]:source (0):to_filesource ():path ()) end
  end
end
)lua";
}

// Lua latency_of prints "latency" and "active" lines for each plugin on the route with that
// display name; RunResult::values reads them back. It steps through nth_plugin until it returns
// nil.
juce::String latencyFunction()
{
    return R"lua(
function latency_of (route_name, plugin_name)
  local route = Session:route_by_name (route_name)
  local i = 0
  repeat
    local processor = route:nth_plugin (i)
    if not processor:isnil () and processor:display_name () == plugin_name then
      print ("latency", plugin_name, processor:signal_latency ())
      print ("active", plugin_name, processor:active () and 1 or 0)
    end
    i = i + 1
  until processor:isnil ()
end
)lua";
}
} // namespace lua

//==============================================================================
namespace
{
// Depth-first search for the first Processor of type lxvst with this name, returning its
// lxvst/chunk child or null. The search stops at that processor even when it has no chunk, and it
// does not look inside it.
juce::XmlElement* chunkElement (juce::XmlElement& session, const juce::String& pluginName)
{
    juce::XmlElement* found = nullptr;

    std::function<void (juce::XmlElement&)> search = [&] (juce::XmlElement& element)
    {
        for (auto* child : element.getChildIterator())
        {
            if (found != nullptr)
                return;

            if (child->hasTagName ("Processor") && child->getStringAttribute ("type") == "lxvst"
                && child->getStringAttribute ("name") == pluginName)
            {
                if (auto* vst = child->getChildByName ("lxvst"))
                    found = vst->getChildByName ("chunk");
                return;
            }

            search (*child);
        }
    };

    search (session);
    return found;
}
} // namespace

// Decodes the Base64 text of the plug-in's chunk; nullopt when the file does not parse, the chunk
// is missing or the text is not Base64.
std::optional<juce::MemoryBlock> storedChunk (const juce::File& sessionFile, const juce::String& pluginName)
{
    auto session = juce::XmlDocument::parse (sessionFile);
    if (session == nullptr)
        return std::nullopt;

    auto* chunk = chunkElement (*session, pluginName);
    if (chunk == nullptr)
        return std::nullopt;

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, chunk->getAllSubText().trim()))
        return std::nullopt;

    return decoded.getMemoryBlock();
}

::testing::AssertionResult replaceStoredChunk (const juce::File& sessionFile, const juce::String& pluginName,
                                               const juce::MemoryBlock& chunk)
{
    // Only the chunk's text changes; the rest of the file stays as Ardour wrote it.
    const auto text = sessionFile.loadFileAsString();

    // Visits each <Processor tag in order; the first one whose opening tag has type lxvst and this
    // name is edited, and later ones are left alone.
    for (int tag = text.indexOf ("<Processor "); tag >= 0; tag = text.indexOf (tag + 1, "<Processor "))
    {
        const auto header = text.substring (tag, text.indexOfChar (tag, '>'));
        if (! header.contains ("type=\"lxvst\"") || ! header.contains ("name=\"" + pluginName + "\""))
            continue;

        // Searches start at this tag, so a chunk found past this processor's closing tag belongs
        // to a later one and is rejected below.
        const auto end = text.indexOf (tag, "</Processor>");
        const auto open = text.indexOf (tag, "<chunk ");
        // content is the first character after <chunk ...>; a -1 is passed along, so any missing
        // part fails the check below.
        const auto content = open < 0 ? -1 : text.indexOfChar (open, '>') + 1;
        const auto close = content <= 0 ? -1 : text.indexOf (content, "</chunk>");

        if (open < 0 || close < 0 || close > end)
            return ::testing::AssertionFailure() << "no stored chunk of " << pluginName;

        // Only the text between <chunk ...> and </chunk> is replaced, with the new data
        // Base64-encoded.
        const auto edited = text.substring (0, content) + juce::Base64::toBase64 (chunk.getData(), chunk.getSize())
                          + text.substring (close);

        if (! sessionFile.replaceWithText (edited))
            return ::testing::AssertionFailure() << "cannot write " << sessionFile.getFullPathName();

        // Read back through the XML parser to show that the edited file still parses and gives
        // exactly chunk.
        if (storedChunk (sessionFile, pluginName) != chunk)
            return ::testing::AssertionFailure() << "the chunk does not read back from " << sessionFile.getFullPathName();

        return ::testing::AssertionSuccess();
    }

    return ::testing::AssertionFailure() << "no " << pluginName << " in " << sessionFile.getFullPathName();
}

//==============================================================================
double Recording::rmsDecibels (double startSeconds, double endSeconds) const
{
    // Seconds become sample indexes clamped to the recording: 0.5 s to 1.0 s at 48000 Hz gives
    // 24000 to 48000. The end is never before the start, so a reversed range is empty.
    const auto start = juce::jlimit (0, numSamples(), (int) (startSeconds * sampleRate));
    const auto end = juce::jlimit (start, numSamples(), (int) (endSeconds * sampleRate));
    double sum = 0;
    size_t count = 0;

    for (auto& channel : channels)
        for (int i = start; i < end; ++i)
        {
            sum += (double) channel[(size_t) i] * channel[(size_t) i];
            ++count;
        }

    // Mean square over all channels together, in dB as 10·log10, so a full-scale square wave gives
    // 0 dB; silence or an empty range gives -400 instead of minus infinity.
    return count == 0 || sum <= 0 ? -400.0 : 10.0 * std::log10 (sum / (double) count);
}

// Reads 16, 24 or 32-bit integer or 32-bit float WAV, extensible files included, into one float
// vector per channel; anything else gives nullopt.
std::optional<Recording> readWav (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 12)
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto size = data.getSize();

    if (memcmp (bytes, "RIFF", 4) != 0 || memcmp (bytes + 8, "WAVE", 4) != 0)
        return std::nullopt;

    int format = 0, channels = 0, bits = 0;
    double rate = 0;
    const juce::uint8* samples = nullptr;
    size_t sampleBytes = 0;

    // Walks the RIFF chunks after the 12-byte header; each chunk is an id, a little-endian size
    // and a body padded to an even length.
    for (size_t pos = 12; pos + 8 <= size;)
    {
        const auto chunkSize = (size_t) juce::ByteOrder::littleEndianInt (bytes + pos + 4);
        const auto* body = bytes + pos + 8;
        // A size that runs past the end of the file is cut to the bytes present, so a truncated
        // data chunk still yields its whole frames.
        const auto available = juce::jmin (chunkSize, size - pos - 8);

        if (memcmp (bytes + pos, "fmt ", 4) == 0 && available >= 16)
        {
            format = juce::ByteOrder::littleEndianShort (body);
            channels = juce::ByteOrder::littleEndianShort (body + 2);
            rate = (double) juce::ByteOrder::littleEndianInt (body + 4);
            bits = juce::ByteOrder::littleEndianShort (body + 14);

            if (format == 0xfffe && available >= 26)   // extensible: the sub-format's first two bytes
                format = juce::ByteOrder::littleEndianShort (body + 24);
        }
        else if (memcmp (bytes + pos, "data", 4) == 0)
        {
            samples = body;
            sampleBytes = available;
        }

        // The pad byte of an odd size is skipped: a 17-byte chunk moves pos by 8 + 17 + 1 = 26.
        pos += 8 + chunkSize + (chunkSize & 1);
    }

    const bool isFloat = format == 3 && bits == 32;
    const bool isInteger = format == 1 && (bits == 16 || bits == 24 || bits == 32);

    if (samples == nullptr || channels <= 0 || rate <= 0 || ! (isFloat || isInteger))
        return std::nullopt;

    Recording recording;
    recording.sampleRate = rate;
    recording.channels.resize ((size_t) channels);
    // Frames are interleaved: 2 channels of 24 bits give 6 bytes per frame.
    const auto frameBytes = (size_t) (channels * bits / 8);

    // A partial frame at the end is dropped.
    for (size_t frame = 0; (frame + 1) * frameBytes <= sampleBytes; ++frame)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* p = samples + frame * frameBytes + (size_t) ch * (size_t) (bits / 8);
            // Integers are divided by 2^(bits-1), so a 16-bit -32768 becomes -1.0 and the largest
            // positive value just under 1.0.
            float value = 0;

            if (isFloat)
            {
                const auto raw = juce::ByteOrder::littleEndianInt (p);
                memcpy (&value, &raw, sizeof (value));
            }
            else if (bits == 16)
                value = (float) (juce::int16) juce::ByteOrder::littleEndianShort (p) / 32768.0f;
            else if (bits == 24)
                value = (float) juce::ByteOrder::littleEndian24Bit (p) / 8388608.0f;
            else
                value = (float) ((double) (juce::int32) juce::ByteOrder::littleEndianInt (p) / 2147483648.0);

            recording.channels[(size_t) ch].push_back (value);
        }

    return recording;
}
} // namespace ardour_tests
