// The stores shared between processes: a second process (StoreClient) works on
// the same files as this one, and nothing either of them wrote is lost; a save
// that cannot write the whole file leaves the old one and says so.
#include "tests/parameters/MappingTestHelpers.h"
#include "processor/SharedStore.h"
#include "graph/SafeFile.h"

#include <csignal>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The client's standard error goes to errorOutput when it is given.
pid_t startClient (const juce::StringArray& args, const juce::File& errorOutput = {},
                   const char* program = QUILLARBOR_STORE_CLIENT)
{
    std::vector<std::string> strings { program };

    for (auto& arg : args)
        strings.push_back (arg.toStdString());

    std::vector<char*> argv;

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    const auto errorPath = errorOutput.getFullPathName().toStdString();

    if (errorOutput != juce::File())
        ::posix_spawn_file_actions_addopen (&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);

    pid_t pid = -1;
    const auto started = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy (&actions);
    return started ? pid : -1;
}

// The bound of every wait on a client process: only against a hang (a busy
// machine stretches a client's start and its save to many seconds).
constexpr int clientHangGuardMs = 60000;

// The client's exit code; -1 when it did not end within a generous bound (it
// is then killed): 60 s, or, with progress given, 60 s in which what progress
// returns did not change (clients that contend on a busy machine take long
// in all, and keep making progress meanwhile).
int finishClient (pid_t pid, const std::function<juce::String()>& progress = {})
{
    constexpr auto boundMs = (juce::uint32) clientHangGuardMs;
    auto deadline = juce::Time::getMillisecondCounter() + boundMs;
    auto lastProgress = progress ? progress() : juce::String();

    while (pid > 0)
    {
        int status = 0;
        const auto done = ::waitpid (pid, &status, WNOHANG);

        if (done == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        if (progress)
        {
            if (auto now = progress(); now != lastProgress)
            {
                lastProgress = now;
                deadline = juce::Time::getMillisecondCounter() + boundMs;
            }
        }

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

int runClient (const juce::StringArray& args, const juce::File& errorOutput = {})
{
    return finishClient (startClient (args, errorOutput));
}

// The instrument's client: its preset store is "quillarbor64synth.userprst".
pid_t startSynthClient (const juce::StringArray& args)
{
    return startClient (args, {}, QUILLARBOR_SYNTH_STORE_CLIENT);
}

// A folder for one client's signal files (FOLDER/loaded, FOLDER/go, ...).
juce::File signalFolder (const juce::String& name)
{
    const auto folder = testing_support::homeDirectory().getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// Entries of the stored plug-in list whose name is name.
int listedOnDisk (const juce::String& name)
{
    int count = 0;

    if (auto list = readBack (settingsFileOnDisk())->getXmlValue ("knownPlugins"))
        for (auto* entry : list->getChildIterator())
            count += entry->getStringAttribute ("name") == name ? 1 : 0;

    return count;
}

// Temporary files of the stores' saves in a folder.
juce::StringArray temporaryFilesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        for (auto& store : { settingsFileOnDisk(), presetFileOnDisk() })
            if (safe_file::isTemporaryFileOf (store, file.getFileName()))
                names.add (file.getFileName());

    return names;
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

// A process that opens a store while this one saves keeps this one's key and
// preset: its synced copy is what it loaded, so nothing this process wrote in
// between counts as removed there. The client stops between loading the store
// and taking its synced copy until this process has saved.
TEST_F (StoreProcesses, AStoreOpenedWhileAnotherProcessSavesKeepsTheOthersKeyAndPreset)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (processor->addPreset ("First", {}));
    ASSERT_TRUE (saveStore (settingsStore).wasOk());

    struct Case
    {
        const char* pausedAt;
        juce::StringArray action;
        const char* clientKey;
        const char* clientPreset;
    };

    const Case cases[] = {
        { "quillarbor64.settings", { "set", "clientKey", "1" }, "clientKey", nullptr },
        { nullptr, { "add", "ClientPreset" }, nullptr, "ClientPreset" },
    };

    int round = 0;

    for (auto& c : cases)
    {
        const auto pausedAt = c.pausedAt != nullptr ? juce::String (c.pausedAt) : presetFileOnDisk().getFileName();
        SCOPED_TRACE (pausedAt);
        const auto signals = testing_support::homeDirectory().getChildFile ("signals" + juce::String (++round));
        ASSERT_TRUE (signals.createDirectory());

        juce::StringArray args { "--pause-after-loading", pausedAt, signals.getFullPathName() };
        args.addArray (c.action);
        const auto client = startClient (args);
        ASSERT_GT (client, 0);

        const auto loaded = testing_support::pumpUntil ([&] { return signals.getChildFile ("loaded").exists(); }, clientHangGuardMs);
        EXPECT_TRUE (loaded) << "the client loads the store";

        // This process saves a key and a preset while the client holds what it loaded.
        const auto myKey = "myKey" + juce::String (round);
        const auto myPreset = "Mine" + juce::String (round);
        settingsStore.getUserSettings()->setValue (myKey, "1");
        EXPECT_TRUE (saveStore (settingsStore).wasOk());
        EXPECT_TRUE (processor->addPreset (myPreset, {}));

        signals.getChildFile ("go").create();
        ASSERT_EQ (finishClient (client), 0);

        const auto settings = readBack (settingsFileOnDisk());
        EXPECT_TRUE (settings->containsKey (myKey)) << "this process's key is kept";

        if (c.clientKey != nullptr)
        {
            EXPECT_TRUE (settings->containsKey (c.clientKey));
        }

        const auto names = presetNamesOnDisk();
        EXPECT_TRUE (names.contains (myPreset)) << names.joinIntoString (", ");
        EXPECT_TRUE (names.contains ("First")) << names.joinIntoString (", ");

        if (c.clientPreset != nullptr)
        {
            EXPECT_TRUE (names.contains (c.clientPreset)) << names.joinIntoString (", ");
        }
    }
}

// A store file kept elsewhere and linked into the stores' folder stays a link:
// saves write the file it points to, and lock it there.
TEST_F (StoreProcesses, ALinkedStoreFileStaysALinkAndItsTargetChanges)
{
    const auto dotfiles = testing_support::homeDirectory().getChildFile ("dotfiles");
    ASSERT_TRUE (dotfiles.createDirectory());
    ASSERT_TRUE (storesFolder().createDirectory());

    struct Case
    {
        juce::File link;
        bool relative;
        juce::StringArray action;
        std::function<bool()> saved;
    };

    const Case cases[] = {
        { settingsFileOnDisk(), false, { "set", "linkedKey", "1" },
          [] { return readBack (settingsFileOnDisk())->getValue ("linkedKey") == "1"; } },
        { presetFileOnDisk(), true, { "add", "Linked" }, [] { return presetNamesOnDisk().contains ("Linked"); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.link.getFileName());
        const auto target = dotfiles.getChildFile (c.link.getFileName());
        ASSERT_TRUE (target.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES/>\n"));
        const auto linkText = c.relative ? "../../dotfiles/" + target.getFileName() : target.getFullPathName();
        ASSERT_EQ (::symlink (linkText.toRawUTF8(), c.link.getFullPathName().toRawUTF8()), 0);

        ASSERT_EQ (runClient (c.action), 0);

        EXPECT_TRUE (c.link.isSymbolicLink()) << "the link stays";
        EXPECT_EQ (safe_file::followLinks (c.link), target);
        EXPECT_TRUE (c.saved()) << target.loadFileAsString();
        EXPECT_FALSE (c.link.getSiblingFile ("." + c.link.getFileName() + ".lock").exists());
        EXPECT_TRUE (target.getSiblingFile ("." + target.getFileName() + ".lock").existsAsFile());
        EXPECT_EQ (temporaryFilesIn (dotfiles), juce::StringArray());
        EXPECT_EQ (temporaryFilesIn (storesFolder()), juce::StringArray());
    }
}

// A lock file this user may not write (read-only, or left by a host run as
// root) still lets a save through; a save that cannot be done names its cause.
TEST_F (StoreProcesses, ALockFileThatCannotBeWrittenStillLetsASaveThroughAndAFailureNamesItsCause)
{
    // As root, permissions bind only another user: the client then runs as "nobody".
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    const juce::StringArray asUser { "--user", juce::String ((int) user) };
    const auto lockFile = storesFolder().getChildFile (".quillarbor64.settings.lock");
    const auto errors = testing_support::homeDirectory().getChildFile ("client-errors.txt");

    ASSERT_EQ (runClient ({ "set", "first", "1" }), 0);

    const auto giveToUser = [&] (const juce::File& file)
    {
        return ! root || ::chown (file.getFullPathName().toRawUTF8(), user, group) == 0;
    };

    for (auto& file : { testing_support::homeDirectory(), storesFolder().getParentDirectory(), storesFolder(), settingsFileOnDisk() })
        ASSERT_TRUE (giveToUser (file)) << file.getFullPathName();

    struct Case
    {
        const char* what;
        bool onlyAsRoot;
        std::function<bool()> arrange;
        const char* failure;   // what the message says, or nothing when the save goes through
    };

    const Case cases[] = {
        { "read-only lock file", false,
          [&] { return lockFile.create().wasOk() && giveToUser (lockFile) && ::chmod (lockFile.getFullPathName().toRawUTF8(), 0444) == 0; },
          nullptr },
        { "lock file of another user", true,
          [&] { return lockFile.create().wasOk() && ::chown (lockFile.getFullPathName().toRawUTF8(), 0, 0) == 0
                       && ::chmod (lockFile.getFullPathName().toRawUTF8(), 0644) == 0; },
          nullptr },
        { "read-only folder", false,
          [&] { return ::chmod (storesFolder().getFullPathName().toRawUTF8(), 0555) == 0; },
          "is not writable" },
    };

    int round = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.onlyAsRoot && ! root)
            continue;

        lockFile.deleteFile();
        ASSERT_TRUE (c.arrange());

        const auto key = "key" + juce::String (++round);
        auto args = asUser;
        args.addArray (juce::StringArray { "set", key, "1" });
        const auto code = runClient (args, errors);
        const auto message = errors.loadFileAsString();
        ::chmod (storesFolder().getFullPathName().toRawUTF8(), 0755);

        if (c.failure == nullptr)
        {
            EXPECT_EQ (code, 0) << message;
            EXPECT_EQ (readBack (settingsFileOnDisk())->getValue (key), "1");
        }
        else
        {
            EXPECT_EQ (code, 1);
            EXPECT_TRUE (message.contains (c.failure) && message.contains (storesFolder().getFullPathName())) << message;
            EXPECT_FALSE (readBack (settingsFileOnDisk())->containsKey (key));
        }

        EXPECT_EQ (readBack (settingsFileOnDisk())->getValue ("first"), "1");
    }
}

TEST_F (StoreProcesses, ALockHeldByAnotherProcessIsNamedAsTheCause)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (saveStore (settingsStore).wasOk());

    // Another open of the lock file excludes this process's saves as another process's would.
    const auto lockPath = storesFolder().getChildFile (".quillarbor64.settings.lock").getFullPathName();
    const int held = ::open (lockPath.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX), 0);

    settingsStore.getUserSettings()->setValue ("blocked", "1");
    const auto result = saveStore (settingsStore);
    ::close (held);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("another process held its lock")) << result.getErrorMessage();
    EXPECT_TRUE (saveStore (settingsStore).wasOk()) << "the change is saved once the lock is free";
    EXPECT_EQ (readBack (settingsFileOnDisk())->getValue ("blocked"), "1");
}

// A process killed in the middle of a save (between its write and its rename)
// leaves its temporary file; the next open of the store removes it, and
// nothing else: files of other programs named like temporary files (an
// editor's backup, rsync's file in progress) stay.
TEST_F (StoreProcesses, ATemporaryFileOfAKilledSaveIsRemovedWhenTheStoreIsNextOpenedAndNoOtherFile)
{
    ASSERT_EQ (runClient ({ "set", "first", "1" }), 0);

    ASSERT_EQ (runClient ({ "add", "Kept" }), 0);

    const juce::StringArray others { ".quillarbor64.settings.keep", ".quillarbor64.settings.abc1234",
                                     ".quillarbor64.settings.Ab12Cd", ".quillarbor64.userprst.v2save",
                                     ".quillarbor64.userprst.x9Y8z7", "notes.txt" };

    for (auto& name : others)
        ASSERT_TRUE (storesFolder().getChildFile (name).create().wasOk());

    // The settings save of "set", the preset save of "add" (its settings were read already).
    struct Case
    {
        juce::File file;
        juce::StringArray action;
    };

    const Case killedSaves[] = { { settingsFileOnDisk(), { "set", "big", "1" } }, { presetFileOnDisk(), { "add", "Lost" } } };

    for (auto& killed : killedSaves)
    {
        SCOPED_TRACE (killed.action[0]);
        const auto signals = signalFolder ("killed-" + killed.action[0]);
        auto args = killed.action;
        args.insert (0, "--pause-before-rename");
        args.insert (1, killed.file.getFileName());
        args.insert (2, signals.getFullPathName());
        const auto client = startClient (args);
        ASSERT_GT (client, 0);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return signals.getChildFile ("written").exists(); }, clientHangGuardMs));
        ::kill (client, SIGKILL);
        EXPECT_EQ (finishClient (client), -1) << "the client is killed";

        const auto left = temporaryFilesIn (storesFolder());
        ASSERT_EQ (left.size(), 1) << left.joinIntoString (", ");

        makeProcessor().reset();
        EXPECT_EQ (temporaryFilesIn (storesFolder()), juce::StringArray());

        for (auto& name : others)
            EXPECT_TRUE (storesFolder().getChildFile (name).existsAsFile()) << name;
    }

    EXPECT_EQ (readBack (settingsFileOnDisk())->getValue ("first"), "1");
    EXPECT_EQ (presetNamesOnDisk(), juce::StringArray ({ "Blank state", "Kept" }));
}

// A hand edit that breaks the file while a host runs: the host's next save
// sets the damaged file aside and writes every key it holds.
TEST_F (StoreProcesses, AFileDamagedDuringARunIsReplacedByEveryKeyTheProcessHolds)
{
    auto processor = makeProcessor();
    auto& settings = *settingsStore.getUserSettings();
    settings.setValue ("userColours", "colours");
    settings.setValue ("sortColumn", 2);
    settings.setValue ("lastPluginScanPath_VST", "/usr/lib/vst");
    ASSERT_TRUE (saveStore (settingsStore).wasOk());
    const auto held = settings.getAllProperties();

    const auto text = settingsFileOnDisk().loadFileAsString();
    ASSERT_TRUE (settingsFileOnDisk().replaceWithText (text.replaceFirstOccurrenceOf ("<PROPERTIES>", "<PROPERTIES")));

    settings.setValue ("scanInBackground", false);
    ASSERT_TRUE (saveStore (settingsStore).wasOk());

    const auto onDisk = readBack (settingsFileOnDisk());

    for (auto& key : held.getAllKeys())
        EXPECT_EQ (onDisk->getValue (key), held[key]) << key;

    EXPECT_EQ (onDisk->getValue ("scanInBackground"), "0");
    EXPECT_TRUE (storesFolder().getChildFile ("quillarbor64.settings.damaged").existsAsFile());
}

// Two processes list one plug-in (their entries differ in the scan time only),
// a third removes it: the file keeps no entry of it.
TEST_F (StoreProcesses, APluginListedByTwoProcessesAndRemovedByAThirdIsGoneFromTheFile)
{
    auto processor = makeProcessor();   // its list was read before the client's scan

    ASSERT_EQ (runClient ({ "known", "Twice" }), 0);
    ASSERT_EQ (listedOnDisk ("Twice"), 1);

    juce::PluginDescription twice;
    twice.name = "Twice";
    twice.pluginFormatName = "VST";
    twice.fileOrIdentifier = "/usr/lib/vst/Twice.so";
    twice.uniqueId = 1234;
    twice.lastInfoUpdateTime = juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5);
    processor->getKnownPluginList().addType (twice);
    processor->getKnownPluginList().dispatchPendingMessages();
    EXPECT_EQ (listedOnDisk ("Twice"), 1) << "a scan of the same plug-in replaces its entry";

    ASSERT_EQ (runClient ({ "forget", "Twice" }), 0);
    EXPECT_EQ (listedOnDisk ("Twice"), 0);

    processor.reset();
    EXPECT_EQ (listedOnDisk ("Twice"), 0) << "this process's last save does not bring it back";
}

// Six processes open, change and save both stores at once, round after round:
// every key and every preset each of them saved is on disk at the end.
TEST_F (StoreProcesses, SixProcessesSavingAtOnceLoseNothing)
{
    constexpr int processes = 6, rounds = 40;
    std::vector<pid_t> clients;

    for (int i = 0; i < processes; ++i)
        clients.push_back (startClient ({ "rounds", "C" + juce::String (i), juce::String (rounds) }));

    // Every save makes a store file longer.
    const auto storesOnDisk = [] { return juce::String (settingsFileOnDisk().getSize()) + " " + juce::String (presetFileOnDisk().getSize()); };

    for (auto client : clients)
        EXPECT_EQ (finishClient (client, storesOnDisk), 0);

    const auto settings = readBack (settingsFileOnDisk());
    const auto names = presetNamesOnDisk();
    juce::StringArray lost;

    for (int i = 0; i < processes; ++i)
    {
        for (int round = 0; round < rounds; ++round)
        {
            const auto name = "C" + juce::String (i) + "-" + juce::String (round);

            if (! settings->containsKey ("key-" + name))
                lost.add ("key-" + name);

            if (! names.contains (name))
                lost.add (name);
        }
    }

    EXPECT_EQ (lost, juce::StringArray());
    EXPECT_EQ (temporaryFilesIn (storesFolder()), juce::StringArray());
}

// A store file that is well formed but whose preset list cannot be read whole
// (as an editor wrote a preset name it could not write back, a hand edit, a
// cut): every load and every save after it keeps the file whole, in place or
// set aside, never a shorter list written over it.
TEST_F (StoreProcesses, AStoreWithADamagedPresetListIsKeptWholeOrSetAsideWhole)
{
    const juce::String list = "<PRESETS><PRESET name=\"Blank state\"/><PRESET name=\"Mine\" presetCategory=\"Keys\"/>"
                              "<PRESET name=\"Theirs\"/><PRESET name=\"Last\"/></PRESETS>";

    struct Case
    {
        const char* what;
        juce::String listText;
        bool mayBeReadable;   // a writer and a gate that agree on the character make it a good list
    };

    const Case cases[] = {
        { "a preset name with U+10FF01", list.replace ("\"Theirs\"", "\"Theirs&#1113857;\""), true },
        { "a processing instruction", list.replace ("<PRESET name=\"Theirs\"/>", "<?note kept?><PRESET name=\"Theirs\"/>"), false },
        { "five bytes cut", list.dropLastCharacters (5), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        storesFolder().deleteRecursively();
        ASSERT_TRUE (storesFolder().createDirectory());

        juce::XmlElement document ("PROPERTIES");
        auto* presets = document.createNewChildElement ("VALUE");
        presets->setAttribute ("name", "storedPresets");
        presets->setAttribute ("val", c.listText);
        auto* categories = document.createNewChildElement ("VALUE");
        categories->setAttribute ("name", "presetCategories");
        categories->setAttribute ("val", "Empty");
        const auto fixture = document.toString();
        ASSERT_TRUE (presetFileOnDisk().replaceWithText (fixture));

        const auto aside = presetFileOnDisk().getSiblingFile (presetFileOnDisk().getFileName() + ".damaged");

        // Set aside byte for byte, or every preset still in the store.
        const auto keptWhole = [&]
        {
            const auto names = presetNamesOnDisk();
            return aside.loadFileAsString() == fixture
                   || (names.contains ("Blank state") && names.contains ("Mine") && names.contains ("Last") && names.size() >= 4);
        };

        ASSERT_EQ (runClient ({ "open" }), 0);
        EXPECT_TRUE (keptWhole()) << presetFileOnDisk().loadFileAsString();
        EXPECT_TRUE (c.mayBeReadable || aside.loadFileAsString() == fixture) << "set aside whole";

        ASSERT_EQ (runClient ({ "add", "New" }), 0);
        EXPECT_TRUE (keptWhole()) << presetFileOnDisk().loadFileAsString();
        EXPECT_TRUE (presetNamesOnDisk().contains ("New"));
        EXPECT_EQ (temporaryFilesIn (storesFolder()), juce::StringArray());
    }
}

// The effect's and the instrument's preset stores linked to one file: a save
// held between its write and its rename makes the other's save wait, so
// neither preset is lost.
TEST_F (StoreProcesses, TwoLinkedStoresOfOneFileWaitForEachOthersSaves)
{
    const auto dotfiles = testing_support::homeDirectory().getChildFile ("dotfiles");
    dotfiles.deleteRecursively();
    ASSERT_TRUE (dotfiles.createDirectory());
    ASSERT_TRUE (storesFolder().createDirectory());

    const auto target = dotfiles.getChildFile ("presets.userprst");
    ASSERT_TRUE (target.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES/>\n"));

    const juce::File links[] = { storesFolder().getChildFile ("quillarbor64.userprst"),
                                 storesFolder().getChildFile ("quillarbor64synth.userprst") };

    for (auto& link : links)
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const auto effectSignals = signalFolder ("effect-signals");
    const auto instrumentSignals = signalFolder ("instrument-signals");

    const auto effect = startClient ({ "--pause-before-rename", target.getFileName(), effectSignals.getFullPathName(),
                                       "add", "Effect" });
    ASSERT_GT (effect, 0);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return effectSignals.getChildFile ("written").exists(); }, clientHangGuardMs));

    const auto instrument = startSynthClient ({ "--tell-lock-wait", instrumentSignals.getFullPathName(), "add", "Instrument" });
    ASSERT_GT (instrument, 0);

    // The instrument's save either waits for the lock, or (with a lock per
    // link) runs to its end while the effect's is held.
    std::optional<int> instrumentEnded;
    const auto waitingOrEnded = testing_support::pumpUntil ([&]
    {
        int status = 0;

        if (! instrumentEnded && ::waitpid (instrument, &status, WNOHANG) == instrument)
            instrumentEnded = WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        return instrumentEnded.has_value() || instrumentSignals.getChildFile ("waiting").exists();
    }, clientHangGuardMs);

    EXPECT_TRUE (waitingOrEnded);
    EXPECT_TRUE (instrumentSignals.getChildFile ("waiting").exists()) << "the instrument's save waits for the effect's";
    ASSERT_TRUE (effectSignals.getChildFile ("go").create().wasOk());

    EXPECT_EQ (finishClient (effect), 0);
    EXPECT_EQ (instrumentEnded ? *instrumentEnded : finishClient (instrument), 0);

    juce::StringArray names;

    if (auto stored = readBack (target)->getXmlValue ("storedPresets"))
        for (auto* preset : stored->getChildIterator())
            names.add (preset->getStringAttribute ("name"));

    EXPECT_TRUE (names.contains ("Effect") && names.contains ("Instrument")) << names.joinIntoString (", ");

    for (auto& link : links)
        EXPECT_TRUE (link.isSymbolicLink()) << link.getFileName();

    EXPECT_EQ (temporaryFilesIn (dotfiles), juce::StringArray());
}

// A save past the process's file size limit (1 KB, SIGXFSZ at its default)
// fails with its reason; the process lives and an old file stays whole.
TEST_F (StoreProcesses, ASaveAboveTheFileSizeLimitFailsWithItsReasonAndTheProcessLives)
{
    struct Case
    {
        const char* what;
        juce::StringArray action;
        juce::File old;
    };

    const Case cases[] = {
        { "an instance made on a first run", { "open" }, {} },
        { "a settings key", { "set", "big", juce::String::repeatedString ("x", 2000) }, settingsFileOnDisk() },
    };

    const auto errors = testing_support::homeDirectory().getChildFile ("size-errors.txt");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        storesFolder().deleteRecursively();

        if (c.old != juce::File())
        {
            ASSERT_EQ (runClient ({ "set", "first", "1" }), 0);
        }

        const auto before = c.old.loadFileAsString();
        ASSERT_LT (before.getNumBytesAsUTF8(), 1024u);

        auto args = c.action;
        args.insert (0, "--die-at");
        args.insert (1, "1024");
        const auto code = runClient (args, errors);
        const auto message = errors.loadFileAsString();

        EXPECT_EQ (code, 1) << "the process ends by itself, reporting the failed save: " << message;
        EXPECT_TRUE (message.contains ("the file is larger than this process may write")) << message;
        EXPECT_EQ (c.old.loadFileAsString(), before);
        EXPECT_EQ (temporaryFilesIn (storesFolder()), juce::StringArray());
    }
}

// Every save that fails writes its reason to the plug-in's log (its standard
// error), with no editor open: a preset added while the instance lives, and
// the last instance's saves as it closes. Under a 1 KB file size limit.
TEST_F (StoreProcesses, ASaveThatFailsWithNoEditorWritesItsReasonToTheLog)
{
    storesFolder().deleteRecursively();
    const auto errors = testing_support::homeDirectory().getChildFile ("logged-errors.txt");
    ASSERT_EQ (runClient ({ "--limit", "1024", "logged" }, errors), 0);

    const auto log = juce::StringArray::fromLines (errors.loadFileAsString());
    const auto closing = log.indexOf ("closing the last instance");
    ASSERT_GE (closing, 0) << log.joinIntoString ("\n");

    const auto failedWrites = [&] (const juce::File& file, int from, int to)
    {
        int count = 0;

        for (int i = from; i < to; ++i)
            if (log[i].startsWith ("Quillarbor: Couldn't write " + file.getFullPathName() + ": ")
                && log[i].contains ("the file is larger than this process may write"))
                ++count;

        return count;
    };

    EXPECT_GE (failedWrites (presetFileOnDisk(), 0, closing), 1) << "the preset added\n" << log.joinIntoString ("\n");
    EXPECT_GE (failedWrites (settingsFileOnDisk(), closing, log.size()), 1) << "the close\n" << log.joinIntoString ("\n");
    EXPECT_GE (failedWrites (presetFileOnDisk(), closing, log.size()), 1) << "the close\n" << log.joinIntoString ("\n");

    // A failure told is not told again by the retries that follow it at once.
    EXPECT_LE (failedWrites (settingsFileOnDisk(), 0, log.size()), 2) << log.joinIntoString ("\n");
    EXPECT_EQ (strayFiles(), juce::StringArray());
}
