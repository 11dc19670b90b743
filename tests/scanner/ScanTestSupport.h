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
// The scanner application in the build tree.
juce::File scannerExecutable();

// Real Debian VST 2 plug-ins used by the tests.
juce::StringArray debianPlugins();

// Writes a file that makes the scanner application act out a script, for
// example "action=two" or "sleep=1500 action=two" (see scanner/ScanWorker.cpp).
juce::File writeScriptedPlugin (const juce::File& folder, const juce::String& name, const juce::String& script);

// Process ids of this process's scanner applications that are still running
// (zombies waiting to be reaped count as ended).
juce::Array<int> runningScannerChildren();

// Waits (pumping messages) until no scanner application of this process runs.
bool waitUntilNoScannerRuns (int timeoutMilliseconds = 5000);

// Titles and messages ("title|message") of the alert boxes now open.
juce::StringArray openBoxes();

// The open alert box with this title, if any.
juce::AlertWindow* findBox (const juce::String& title);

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
