#pragma once

#include "support/TestSupport.h"

// Helpers shared by the scanner and plug-in list tests: the built scanner
// application, scripted plug-in files, scanner processes, boxes and the log.
namespace juce
{
inline void PrintTo (const StringArray& a, std::ostream* os)
{
    *os << "[\"" << a.joinIntoString ("\", \"").toStdString() << "\"]";
}
} // namespace juce

namespace scan_testing
{
// The bound of every wait on a scanner process or a scan: only against a hang.
// A loaded machine stretches a scanner's start and each examination to many
// seconds; no verdict rests on how long they take.
inline constexpr int hangGuardMilliseconds = 90000;

// The scanner application built for the tests: it acts out scripted files.
juce::File scannerExecutable();

// The scanner application as it is installed: it examines files only.
juce::File shippedScannerExecutable();

// Real Debian VST 2 plug-ins used by the tests.
juce::StringArray debianPlugins();

// Writes a file that makes the test scanner application act out a script,
// for example "action=two" or "sleep=1500 action=two" (see
// tests/scanner/ScriptedScanner.cpp).
juce::File writeScriptedPlugin (const juce::File& folder, const juce::String& name, const juce::String& script);

// A scripted file whose examination waits for the test: reached() is true
// once the scanner application has begun it, and it ends with its action
// after release().
class HeldScript
{
public:
    HeldScript (const juce::File& folder, const juce::String& name, const juce::String& action = "action=two");

    bool reached() const;
    bool waitUntilReached (int timeoutMilliseconds = hangGuardMilliseconds) const;
    void release() const;

    juce::File file;

private:
    juce::File reachedMarker, releaseMarker;
};

// Process ids of this process's scanner applications, running or ended but
// not yet reaped (zombies count).
juce::Array<int> runningScannerChildren();

// True while the process exists and is not a zombie.
bool isRunning (int pid);

// The VST format whose examination of the file at the given call (1: the
// first file) waits on the scan thread until release() or until the pool job
// running it is asked to stop; a stopped one examines nothing. Examinations
// in process otherwise go to the message thread, which the test must keep.
class HeldVSTFormat : public juce::VSTPluginFormat
{
public:
    explicit HeldVSTFormat (int heldCall) : heldAt (heldCall) {}

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file) override;

    bool waitUntilReached (int timeoutMilliseconds = hangGuardMilliseconds) const;
    void release() { released = true; }

    std::atomic<bool> reached { false };
    std::atomic<bool> released { false };
    std::atomic<bool> stoppedWhileHeld { false };

private:
    const int heldAt;
    std::atomic<int> calls { 0 };
};

// Waits (pumping messages) until no scanner application of this process runs.
bool waitUntilNoScannerRuns (int timeoutMilliseconds = hangGuardMilliseconds);

// Titles and messages ("title|message") of the alert boxes now open.
juce::StringArray openBoxes();

// The open alert box with this title, if any.
juce::AlertWindow* findBox (const juce::String& title);

// Answers an open alert box as its button with this return value does.
void answerBox (juce::AlertWindow* box, int result);

// Closes every open alert box with the given result.
void closeBoxes (int result);

// The bridge log's text written since this object was made; switches the log on.
class LogTail
{
public:
    LogTail();
    juce::String text() const;
    int count (const juce::String& line) const;

private:
    juce::int64 startSize = 0;
};

// Sets up settingsStore as a processor would, so the scanner reads
// "pluginScanMode" from it, and closes it again (make it before the objects
// that listen to it).
class SettingsStoreInUse
{
public:
    SettingsStoreInUse();
    ~SettingsStoreInUse();
    juce::PropertiesFile& file();
};
} // namespace scan_testing
