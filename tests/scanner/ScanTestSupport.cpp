#include "ScanTestSupport.h"
#include "hosting/BridgeLog.h"
#include "processor/ProcessStores.h"

#include <unistd.h>

namespace scan_testing
{
juce::File scannerExecutable()
{
    return juce::File (QUILLARBOR_SCANNER_PATH);
}

juce::StringArray debianPlugins()
{
    return { "/usr/lib/vst/ZamComp-vst.so", "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/Kars-vst.so" };
}

juce::File writeScriptedPlugin (const juce::File& folder, const juce::String& name, const juce::String& script)
{
    folder.createDirectory();
    auto file = folder.getChildFile (name);
    file.replaceWithText ("#ploxer-test " + script + "\n", false, false, "\n");
    return file;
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

        // /proc/<pid>/stat: pid (comm) state ppid ...
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto comm = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto rest = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (comm == "Ploxer64" && rest.size() > 1 && rest[1].getIntValue() == self && rest[0] != "Z" && rest[0] != "X")
            pids.add (pid);
    }

    return pids;
}

bool waitUntilNoScannerRuns (int timeoutMilliseconds)
{
    return testing_support::pumpUntil ([] { return runningScannerChildren().isEmpty(); }, timeoutMilliseconds);
}

juce::StringArray openBoxes()
{
    juce::StringArray boxes;
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            boxes.add (box->getName() + "|" + box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false));

    return boxes;
}

juce::AlertWindow* findBox (const juce::String& title)
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            if (box->getName() == title)
                return box;

    return nullptr;
}

void closeBoxes (int result)
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            box->exitModalState (result);

    testing_support::pumpMessages (20);
}

LogTail::LogTail()
{
    setBridgeLogEnabled (true);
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
    scannerSettingsStore = &settingsStore;
}

SettingsStoreInUse::~SettingsStoreInUse()
{
    settingsStore.closeFiles();
    scannerSettingsStore = nullptr;
}

juce::PropertiesFile& SettingsStoreInUse::file()
{
    return *settingsStore.getUserSettings();
}
} // namespace scan_testing
