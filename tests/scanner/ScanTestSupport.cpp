/*
 * Helpers for the scanner tests: they locate the scanner executables, write scripted plug-in
 * files, and hold a scan at a chosen point until the test releases it. A HeldScript file carries
 * two marker paths. The test waits for the reached marker to appear, then creates the release
 * marker. HeldVSTFormat holds its numbered call in the same way, but inside the process. The
 * helpers also read /proc for scanner children, find and answer alert boxes, read only the bridge
 * log written since a LogTail was made, and install a settings store for the scanner for one
 * scope.
 */
#include "ScanTestSupport.h"
#include "hosting/BridgeLog.h"
#include "hosting/CustomPluginScanner.h"
#include "hosting/NonModalAlertWindow.h"
#include "processor/ProcessStores.h"

#include <unistd.h>

#ifndef QUILLARBOR_SHIPPED_SCANNER_PATH
 // The shipped scanner path falls back to an empty string so the file builds without it;
 // QUILLARBOR_SCANNER_PATH has no such default and must come from the build.
 #define QUILLARBOR_SHIPPED_SCANNER_PATH ""
#endif

namespace scan_testing
{
juce::File scannerExecutable()
{
    return juce::File (QUILLARBOR_SCANNER_PATH);
}

juce::File shippedScannerExecutable()
{
    return juce::File (QUILLARBOR_SHIPPED_SCANNER_PATH);
}

juce::StringArray debianPlugins()
{
    return { "/usr/lib/vst/ZamComp-vst.so", "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/Kars-vst.so" };
}

juce::File writeScriptedPlugin (const juce::File& folder, const juce::String& name, const juce::String& script)
{
    folder.createDirectory();
    auto file = folder.getChildFile (name);
    // The script line reads "#ploxer-test " and then the script, for example "#ploxer-test
    // reached=/h/markers/a.reached release=/h/markers/a.release crash".
    file.replaceWithText ("#ploxer-test " + script + "\n", false, false, "\n");
    return file;
}

HeldScript::HeldScript (const juce::File& folder, const juce::String& name, const juce::String& action)
{
    const auto markers = testing_support::homeDirectory().getChildFile ("markers");
    markers.createDirectory();
    // Fresh names keep markers left from an earlier script of the same name from counting as
    // reached or released.
    reachedMarker = markers.getNonexistentChildFile (name + ".reached", "");
    releaseMarker = markers.getNonexistentChildFile (name + ".release", "");
    file = writeScriptedPlugin (folder, name, "reached=" + reachedMarker.getFullPathName()
                                                  + " release=" + releaseMarker.getFullPathName() + " " + action);
}

bool HeldScript::reached() const { return reachedMarker.exists(); }

bool HeldScript::waitUntilReached (int timeoutMilliseconds) const
{
    return testing_support::pumpUntil ([this] { return reached(); }, timeoutMilliseconds);
}

void HeldScript::release() const { releaseMarker.create(); }

void HeldVSTFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file)
{
    // Every call is counted, and only the heldAt-th one holds. It holds until release, until its
    // pool job is asked to exit (it then returns with no results), or until the guard runs out in
    // 5 ms steps (10000 ms gives 2000 sleeps), after which it scans normally.
    if (++calls == heldAt)
    {
        reached = true;
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();

        for (int i = 0; i < hangGuardMilliseconds / 5 && ! released; ++i)
        {
            if (job != nullptr && job->shouldExit())
            {
                stoppedWhileHeld = true;
                return;
            }

            juce::Thread::sleep (5);
        }
    }

    juce::VSTPluginFormat::findAllTypesForFile (results, file);
}

bool HeldVSTFormat::waitUntilReached (int timeoutMilliseconds) const
{
    return testing_support::pumpUntil ([this] { return reached.load(); }, timeoutMilliseconds);
}

namespace
{
// /proc/<pid>/stat: pid (comm) state ppid ...
juce::StringArray processStat (int pid, juce::String& comm)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The last ")" ends comm, since comm may contain parentheses; the tokens after it start at the
    // state, so rest[1] is the parent pid.
    comm = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
    return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
}
}

bool isRunning (int pid)
{
    juce::String comm;
    const auto rest = processStat (pid, comm);
    // A missing stat file gives no tokens, which counts as not running, as do states Z and X.
    return rest.size() > 0 && rest[0] != "Z" && rest[0] != "X";
}

juce::Array<int> runningScannerChildren()
{
    juce::Array<int> pids;
    const auto self = (int) ::getpid();

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();

        if (pid <= 0)
            continue;

        juce::String comm;
        const auto rest = processStat (pid, comm);

        // Only direct children are kept; zombies (Z) stay in, so waitUntilNoScannerRuns also waits
        // until they are reaped.
        if (comm == "Ploxer64" && rest.size() > 1 && rest[1].getIntValue() == self && rest[0] != "X")
            pids.add (pid);
    }

    return pids;
}

bool waitUntilNoScannerRuns (int timeoutMilliseconds)
{
    return testing_support::pumpUntil ([] { return runningScannerChildren().isEmpty(); }, timeoutMilliseconds);
}

// The alert boxes on the screen: the library's modal ones and our non-modal ones.
static std::vector<juce::AlertWindow*> shownBoxes()
{
    std::vector<juce::AlertWindow*> boxes;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (box->isVisible())
                boxes.push_back (box);

    return boxes;
}

juce::StringArray openBoxes()
{
    juce::StringArray boxes;

    for (auto* box : shownBoxes())
        boxes.add (box->getName() + "|" + box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false));

    return boxes;
}

juce::AlertWindow* findBox (const juce::String& title)
{
    for (auto* box : shownBoxes())
        if (box->getName() == title)
            return box;

    return nullptr;
}

void answerBox (juce::AlertWindow* box, int result)
{
    if (auto* ours = dynamic_cast<NonModalAlertWindow*> (box))
        ours->dismiss (result);
    else if (box != nullptr)
        box->exitModalState (result);
}

void closeBoxes (int result)
{
    auto boxes = shownBoxes();

    // Boxes are answered from the last found to the first; the pump afterwards lets their
    // callbacks run.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        answerBox (*it, result);

    testing_support::pumpMessages (20);
}

LogTail::LogTail()
{
    setBridgeLogEnabled (true);
    // text() returns only the bytes past this size, and nothing if the log has not grown past it.
    startSize = bridgeLogFile().getSize();
}

juce::String LogTail::text() const
{
    juce::MemoryBlock all;
    bridgeLogFile().loadFileAsData (all);

    if ((juce::int64) all.getSize() <= startSize)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (all.getData()) + startSize, (int) (all.getSize() - (size_t) startSize));
}

int LogTail::count (const juce::String& line) const
{
    int n = 0;

    for (auto& l : juce::StringArray::fromLines (text()))
        if (l.fromFirstOccurrenceOf (" ", false, false) == line)
            ++n;

    return n;
}

SettingsStoreInUse::SettingsStoreInUse()
{
    settingsStore.setStorageParameters (settingsStoreOptions());
    // The storage options are set before the scanner is given the store; the destructor closes the
    // files before taking the store away again.
    CustomPluginScanner::setSettingsStore (&settingsStore);
}

SettingsStoreInUse::~SettingsStoreInUse()
{
    settingsStore.closeFiles();
    CustomPluginScanner::setSettingsStore (nullptr);
}

juce::PropertiesFile& SettingsStoreInUse::file()
{
    return *settingsStore.getUserSettings();
}
} // namespace scan_testing
