// The stores shared between processes: a second process (StoreClient) works on
// the same files as this one, and nothing either of them wrote is lost; a save
// that cannot write the whole file leaves the old one and says so.
#include "tests/parameters/MappingTestHelpers.h"
#include "processor/SharedStore.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace mapping_tests;

namespace
{
juce::File storesFolder()
{
    return testing_support::homeDirectory().getChildFile (storesFolderName);
}

juce::File presetFileOnDisk()
{
    return storesFolder().getChildFile (juce::String (BuildVariant::current().presetStoreAppName) + ".userprst");
}

juce::File settingsFileOnDisk()
{
    return storesFolder().getChildFile ("quillarbor64.settings");
}

// A store file as a fresh process reads it.
std::unique_ptr<juce::PropertiesFile> readBack (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.doNotSave = true;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

juce::StringArray presetNamesOnDisk()
{
    juce::StringArray names;

    if (auto list = readBack (presetFileOnDisk())->getXmlValue ("storedPresets"))
        for (auto* preset : list->getChildIterator())
            names.add (preset->getStringAttribute ("name"));

    return names;
}

// Files in the stores' folder other than the stores and their lock files
// (a temporary file left behind, a set-aside copy).
juce::StringArray strayFiles()
{
    juce::StringArray names;

    for (auto& file : storesFolder().findChildFiles (juce::File::findFiles, false, "*"))
        if (! file.getFileName().endsWith (".lock") && file != presetFileOnDisk() && file != settingsFileOnDisk())
            names.add (file.getFileName());

    return names;
}

pid_t startClient (const juce::StringArray& args)
{
    std::vector<std::string> strings { QUILLARBOR_STORE_CLIENT };

    for (auto& arg : args)
        strings.push_back (arg.toStdString());

    std::vector<char*> argv;

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);
    pid_t pid = -1;
    return ::posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The client's exit code; -1 when it did not end within a generous bound (it is then killed).
int finishClient (pid_t pid)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (pid > 0)
    {
        int status = 0;
        const auto done = ::waitpid (pid, &status, WNOHANG);

        if (done == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        if (done < 0 || juce::Time::getMillisecondCounter() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -1;
        }

        // This process is the message thread: messages keep being delivered while it waits.
        testing_support::pumpMessages (10);
    }

    return -1;
}

int runClient (const juce::StringArray& args)
{
    return finishClient (startClient (args));
}

class StoreProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (instanceCount, 0);
        closeStore (settingsStore);
        closeStore (presetStore);
        storesFolder().deleteRecursively();
    }
};
} // namespace

TEST_F (StoreProcesses, ASaveThatCannotWriteTheWholeFileKeepsTheOldFileAndFails)
{
    {
        auto processor = makeProcessor();
        ASSERT_TRUE (processor->addPreset ("Kept", {}));
    }

    ASSERT_EQ (runClient ({ "set", "scanInBackground", "1" }), 0);

    struct Case
    {
        const char* what;
        juce::File file;
        juce::StringArray action;
    };

    const Case cases[] = {
        { "a new preset", presetFileOnDisk(), { "add", "Big" } },
        { "a settings key", settingsFileOnDisk(), { "set", "lastPluginScanPath_VST", juce::String::repeatedString ("/usr/lib/vst;", 200) } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock before;
        ASSERT_TRUE (c.file.loadFileAsData (before));

        // Room for the old file, not for the new one.
        auto args = c.action;
        args.insert (0, "--limit");
        args.insert (1, juce::String ((juce::int64) before.getSize() + 16));
        EXPECT_EQ (runClient (args), 1) << "the failed save is reported";

        juce::MemoryBlock after;
        ASSERT_TRUE (c.file.loadFileAsData (after));
        EXPECT_TRUE (after == before) << "the old file stays whole";
        EXPECT_EQ (strayFiles(), juce::StringArray());
    }

    // The next start finds every preset and setting as they were.
    auto processor = makeProcessor();
    EXPECT_TRUE (processor->getPresetList()->getChildByAttribute ("name", "Kept") != nullptr);
    EXPECT_EQ (settingsStore.getUserSettings()->getValue ("scanInBackground"), "1");
    EXPECT_EQ (strayFiles(), juce::StringArray());
}

// One process lists a plug-in; another, which read the settings before, then
// changes an unrelated key: the file keeps both.
TEST_F (StoreProcesses, ListedPluginsAndAnUnrelatedLaterChangeFromAnotherProcessBothSurvive)
{
    auto processor = makeProcessor();
    auto& settings = *settingsStore.getUserSettings();
    settings.setValue ("userColours", "stale");
    ASSERT_TRUE (saveStore (settingsStore).wasOk());

    ASSERT_EQ (runClient ({ "known", "Listed" }), 0);
    ASSERT_TRUE (readBack (settingsFileOnDisk())->getValue ("knownPlugins").contains ("Listed"));

    settings.setValue ("scanInBackground", false);
    ASSERT_TRUE (saveStore (settingsStore).wasOk());

    const auto onDisk = readBack (settingsFileOnDisk());
    EXPECT_TRUE (onDisk->getValue ("knownPlugins").contains ("Listed"));
    EXPECT_EQ (onDisk->getValue ("scanInBackground"), "0");
    EXPECT_EQ (onDisk->getValue ("userColours"), "stale");

    // This process took the merged content as its own...
    EXPECT_TRUE (settings.getValue ("knownPlugins").contains ("Listed"));

    // A list change here adds its own entry to the file's list rather than
    // writing its older copy over it.
    juce::PluginDescription local;
    local.name = "Local";
    local.pluginFormatName = "VST";
    local.fileOrIdentifier = "/usr/lib/vst/Local.so";
    local.uniqueId = 4321;
    processor->getKnownPluginList().addType (local);
    processor->getKnownPluginList().dispatchPendingMessages();

    const auto listed = readBack (settingsFileOnDisk())->getValue ("knownPlugins");
    EXPECT_TRUE (listed.contains ("Listed") && listed.contains ("Local")) << listed;

    // ...and its own later save (the last instance's) keeps both too.
    processor.reset();
    const auto kept = readBack (settingsFileOnDisk())->getValue ("knownPlugins");
    EXPECT_TRUE (kept.contains ("Listed") && kept.contains ("Local")) << kept;
}

TEST_F (StoreProcesses, PresetsAddedByTwoProcessesAtOnceAndByAThirdAreAllKept)
{
    auto processor = makeProcessor();   // reads the store before the others write

    juce::StringArray first { "add" }, second { "add" };

    for (int i = 0; i < 6; ++i)
    {
        first.add ("A" + juce::String (i));
        second.add ("B" + juce::String (i));
    }

    const auto a = startClient (first);
    const auto b = startClient (second);
    EXPECT_EQ (finishClient (a), 0);
    EXPECT_EQ (finishClient (b), 0);

    ASSERT_TRUE (processor->addPreset ("Mine", {}));

    auto names = presetNamesOnDisk();
    EXPECT_EQ (names.size(), 14) << names.joinIntoString (", ");

    for (auto& name : juce::StringArray { "Blank state", "Mine", "A0", "A5", "B0", "B5" })
        EXPECT_TRUE (names.contains (name)) << name;
}

TEST_F (StoreProcesses, ResaveOfAPresetDeletedInAnotherProcessAddsNothing)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (processor->addPreset ("Gone", "Keys"));
    ASSERT_TRUE (processor->addPreset ("Stays", {}));

    ASSERT_EQ (runClient ({ "delete", "Gone" }), 0);
    ASSERT_NE (processor->getPresetList()->getChildByAttribute ("name", "Gone"), nullptr) << "this copy is stale";

    EXPECT_FALSE (processor->resavePreset ("Gone"));
    EXPECT_TRUE (sharedStore (presetStore).lastResult().wasOk());
    EXPECT_EQ (presetNamesOnDisk(), juce::StringArray ({ "Blank state", "Stays" }));
    EXPECT_EQ (processor->getPresetList()->getChildByAttribute ("name", "Gone"), nullptr);

    EXPECT_TRUE (processor->resavePreset ("Stays"));
    EXPECT_EQ (presetNamesOnDisk(), juce::StringArray ({ "Blank state", "Stays" }));
}
