// List scans of one format under Xvfb: the folder window and stored folders,
// the unsuitable-folder warning, the progress window, the crash record, and
// the teardown that leaves no custom scanner in the list.
#include "ListTestSupport.h"
#include "processor/ProcessStores.h"
#include "processor/QuillarborFilter.h"

#include <thread>

using namespace scan_testing;

namespace
{
const juce::String scanVst ("Scan for new or updated VST plug-ins");

// A file that the scanner application describes as two plug-ins, while in
// process it is no plug-in at all: it tells which way a file was scanned.
juce::File probeFile()
{
    return writeScriptedPlugin (testing_support::homeDirectory().getChildFile ("probe"), "Probe.so", "action=two");
}

int descriptionsFoundThroughTheList (juce::KnownPluginList& list)
{
    juce::VSTPluginFormat vst;
    juce::OwnedArray<juce::PluginDescription> found;
    list.scanAndAddFile (probeFile().getFullPathName(), false, found, vst);
    list.scanFinished();
    return found.size();
}

class ListScanTest : public ListFixture
{
protected:
    // A VST scan of the stored folders from the options menu, up to the unsuitable-folder question.
    void startScanUpToTheFolderQuestion (std::unique_ptr<CustomPluginListComponent>& list)
    {
        list = makeList();
        chooseOption (*list, scanVst);
        auto* folderWindow = findBox ("Select folders to scan...");
        ASSERT_NE (folderWindow, nullptr);
        answerBox (folderWindow, 1);
        ASSERT_TRUE (testing_support::pumpUntil ([] { return findBox ("Plugin Scanning") != nullptr; }, hangGuardMilliseconds));
    }

    void SetUp() override
    {
        ListFixture::SetUp();

        if (! testing_support::windowsCanOpen())
            GTEST_SKIP() << "needs an X server";

        folder = testing_support::homeDirectory().getChildFile ("plugins")
                     .getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder.createDirectory();

        for (auto& path : { "/usr/lib/vst/ZamComp-vst.so", "/usr/lib/vst/MVerb-vst.so" })
            juce::File (path).copyFileTo (folder.getChildFile (juce::File (path).getFileName()));

        writeScriptedPlugin (folder, "NotXml.so", "action=notxml");
        juce::File (QUILLARBOR_ABORTING_PLUGIN).copyFileTo (folder.getChildFile ("Aborting.so"));
    }

    juce::File folder;
};
}

TEST_F (ListScanTest, ScanOfAFolderThroughTheScannerApplication)
{
    HeldScript slow (folder, "TwoInOne.so");
    known.addType (describe ("Listed before", "A maker first in order"));   // found plug-ins go before it
    auto list = makeList();
    list->scanInBackground = true;
    known.addToBlacklist (folder.getChildFile ("ZamComp-vst.so").getFullPathName());
    settings->setValue ("lastPluginScanPath_VST", folder.getFullPathName());

    chooseOption (*list, scanVst);
    ASSERT_NE (list->activeScanner, nullptr);

    auto* folderWindow = findBox ("Select folders to scan...");
    ASSERT_NE (folderWindow, nullptr);
    EXPECT_EQ (list->activeScanner->folderList.getPath().toString(), folder.getFullPathName());
    EXPECT_EQ (list->activeScanner->folderList.getWidth(), 500);
    EXPECT_EQ (list->activeScanner->folderList.getHeight(), 300);

    answerBox (folderWindow, 1);
    ASSERT_TRUE (testing_support::pumpUntil ([] { return findBox ("Scanning for plug-ins...") != nullptr; }, hangGuardMilliseconds));

    // While the held scripted file is examined its name shows.
    ASSERT_TRUE (slow.waitUntilReached());
    const juce::String slowMessage ("Testing:\n\n" + slow.file.getFullPathName());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner->getProgressMessage() == slowMessage; }, hangGuardMilliseconds))
        << list->activeScanner->getProgressMessage();
    slow.release();

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds));

    // Real plug-ins and the scripted ones are found; the earlier blacklisting
    // was tried again; the plug-in that crashes the scanner is blacklisted.
    EXPECT_EQ (known.getNumTypes(), 5);
    EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray (folder.getChildFile ("Aborting.so").getFullPathName()));
    EXPECT_EQ (settings->getValue ("lastPluginScanPath_VST"), folder.getFullPathName());
    EXPECT_EQ (findBox ("Scanning for plug-ins..."), nullptr);

    // Sorted when the scan ends (no column chosen: by maker, as the list is
    // read when the editor opens), not left in the order the files were found.
    juce::StringArray makers;
    for (auto& d : known.getTypes())
        makers.add (d.manufacturerName);
    auto byMaker = makers;
    byMaker.sortNatural();
    EXPECT_EQ (makers, byMaker);

    // No custom scanner is left in the list: files are examined in process again.
    EXPECT_EQ (descriptionsFoundThroughTheList (known), 0);
}

TEST_F (ListScanTest, UnsuitableFolderIsAskedAboutAndCancelEndsTheScan)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::FileSearchPath chosen (folder.getFullPathName() + ";" + home.getFullPathName() + ";/");
    settings->setValue ("lastPluginScanPath_VST", chosen.toString());

    // A custom scanner from an earlier drop goes when the scan ends.
    auto dropScanner = std::make_unique<CustomPluginScanner>();
    dropScanner->scanLocally = false;
    known.setCustomScanner (std::move (dropScanner));

    std::unique_ptr<CustomPluginListComponent> list;
    ASSERT_NO_FATAL_FAILURE (startScanUpToTheFolderQuestion (list));
    EXPECT_EQ (openBoxes(), juce::StringArray (
        "Plugin Scanning|If you choose to scan folders that contain non-plugin files, then scanning may take a long time, "
        "and can cause crashes when attempting to load unsuitable files.\r\nAre you sure you want to scan the folder \""
        + home.getFullPathName() + "\"?"));

    closeBoxes (0);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds));
    EXPECT_EQ (known.getNumTypes(), 0);
    EXPECT_EQ (descriptionsFoundThroughTheList (known), 0);
    EXPECT_EQ (settings->getValue ("lastPluginScanPath_VST"), chosen.toString());
}

// The question is not modal, and it goes at once with the list that asked it.
TEST_F (ListScanTest, UnsuitableFolderQuestionGoesAtOnceWithTheList)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    settings->setValue ("lastPluginScanPath_VST", home.getFullPathName());

    std::unique_ptr<CustomPluginListComponent> list;
    ASSERT_NO_FATAL_FAILURE (startScanUpToTheFolderQuestion (list));
    auto* question = dynamic_cast<NonModalAlertWindow*> (findBox ("Plugin Scanning"));
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    list.reset();
    EXPECT_TRUE (openBoxes().isEmpty()) << openBoxes().joinIntoString ("\n");
    EXPECT_EQ (known.getNumTypes(), 0);
}

TEST_F (ListScanTest, UnsuitableFoldersAreRecognised)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    struct Case { juce::String folders; juce::String unsuitable; };
    const Case cases[] = {
        { folder.getFullPathName(), {} },
        { "/usr/lib/vst", {} },
        { "/", "/" },
        { home.getFullPathName(), home.getFullPathName() },
        { home.getParentDirectory().getFullPathName(), home.getParentDirectory().getFullPathName() },
        { "/usr/lib/vst;/usr", "/usr" },
        { folder.getFullPathName() + ";/tmp;/", "/tmp" },
    };

    for (auto& c : cases)
    {
        auto found = CustomPluginListComponent::Scanner::firstUnsuitableFolder (juce::FileSearchPath (c.folders));
        EXPECT_EQ (found.has_value() ? found->getFullPathName() : juce::String(), c.unsuitable) << c.folders;
    }
}

TEST_F (ListScanTest, CancelInTheFolderWindowRemovesAnyCustomScanner)
{
    auto dropScanner = std::make_unique<CustomPluginScanner>();
    dropScanner->scanLocally = false;
    known.setCustomScanner (std::move (dropScanner));
    EXPECT_EQ (descriptionsFoundThroughTheList (known), 2);

    auto list = makeList();
    chooseOption (*list, scanVst);
    auto* folderWindow = findBox ("Select folders to scan...");
    ASSERT_NE (folderWindow, nullptr);

    // Nothing stored yet: the format's default folders are offered.
    EXPECT_EQ (list->activeScanner->folderList.getPath().toString(),
               juce::VSTPluginFormat().getDefaultLocationsToSearch().toString());

    answerBox (folderWindow, 0);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds));
    EXPECT_EQ (descriptionsFoundThroughTheList (known), 0);
    EXPECT_FALSE (settings->containsKey ("lastPluginScanPath_VST"));
}

TEST_F (ListScanTest, ProgressNamesTheFileBeingExaminedFromItsStart)
{
    // One file only: before the fix the window named a file only after its
    // examination, so a single file never showed.
    auto only = folder.getChildFile ("only");
    HeldScript slow (only, "Slow.so");
    settings->setValue ("lastPluginScanPath_VST", only.getFullPathName());

    auto list = makeList();
    list->scanInBackground = true;
    chooseOption (*list, scanVst);
    answerBox (findBox ("Select folders to scan..."), 1);

    ASSERT_TRUE (slow.waitUntilReached());
    const juce::String expected ("Testing:\n\n" + slow.file.getFullPathName());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner->getProgressMessage() == expected; }, hangGuardMilliseconds))
        << list->activeScanner->getProgressMessage();

    slow.release();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds));
    EXPECT_EQ (known.getNumTypes(), 2);
}

TEST_F (ListScanTest, CancelDuringAnInProcessScanStopsBetweenFiles)
{
    // In process, JUCE creates each plug-in on the message thread while the
    // scan thread waits: the teardown must not block the message thread. The
    // second file's examination is held until the job is told to stop.
    for (int i = 0; i < 6; ++i)
        juce::File ("/usr/lib/vst/ZamComp-vst.so").copyFileTo (folder.getChildFile ("Copy" + juce::String (i) + ".so"));

    for (auto* name : { "Aborting.so", "NotXml.so" })
        folder.getChildFile (name).deleteFile();

    settings->setValue ("lastPluginScanPath_VST", folder.getFullPathName());

    // The held format is the list's only VST format.
    juce::AudioPluginFormatManager heldOnly;
    auto* held = new HeldVSTFormat (2);
    heldOnly.addFormat (held);

    auto list = std::make_unique<CustomPluginListComponent> (heldOnly, known, crashRecord, settings.get());
    list->scanInBackground = false;
    chooseOption (*list, scanVst);
    answerBox (findBox ("Select folders to scan..."), 1);

    ASSERT_TRUE (held->waitUntilReached());
    EXPECT_EQ (known.getNumTypes(), 1);
    answerBox (findBox ("Scanning for plug-ins..."), 0);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds));
    EXPECT_TRUE (held->stoppedWhileHeld.load());
    EXPECT_EQ (known.getNumTypes(), 1);
    EXPECT_EQ (descriptionsFoundThroughTheList (known), 0);
}

TEST_F (ListScanTest, DropDuringAListScanKeepsTheScansResults)
{
    // The list scan is inside the scanner application on a held file when a
    // file is dropped; the drop must not replace the scanner the scan uses.
    HeldScript slow (folder, "Held.so");
    settings->setValue ("lastPluginScanPath_VST", folder.getFullPathName());

    auto list = makeList();
    list->scanInBackground = true;
    chooseOption (*list, scanVst);
    answerBox (findBox ("Select folders to scan..."), 1);
    ASSERT_TRUE (slow.waitUntilReached());

    const juce::File dropped ("/usr/lib/vst/Kars-vst.so");
    list->filesDropped (juce::StringArray (dropped.getFullPathName()), 10, 10);
    EXPECT_EQ (typesForFile (known, dropped.getFullPathName()), 1);

    slow.release();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds));

    EXPECT_EQ (typesForFile (known, slow.file.getFullPathName()), 2);
    EXPECT_EQ (typesForFile (known, folder.getChildFile ("ZamComp-vst.so").getFullPathName()), 1);
    EXPECT_EQ (typesForFile (known, folder.getChildFile ("MVerb-vst.so").getFullPathName()), 1);
    EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray (folder.getChildFile ("Aborting.so").getFullPathName()));
    EXPECT_EQ (descriptionsFoundThroughTheList (known), 0);
}

TEST_F (ListScanTest, FileNamedByTheCrashRecordStaysOutOfInProcessScans)
{
    // The record names a harmless copy, so that examining it would show.
    const auto recorded = folder.getChildFile ("ZamComp-vst.so");
    for (auto* name : { "Aborting.so", "NotXml.so" })
        folder.getChildFile (name).deleteFile();

    crashRecord.replaceWithText (recorded.getFullPathName());
    settings->setValue ("lastPluginScanPath_VST", folder.getFullPathName());

    auto list = makeList();
    list->scanInBackground = false;
    EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray (recorded.getFullPathName()));

    const auto scanInProcess = [&]
    {
        chooseOption (*list, scanVst);
        answerBox (findBox ("Select folders to scan..."), 1);
        return testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds);
    };

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        ASSERT_TRUE (scanInProcess());
        EXPECT_EQ (typesForFile (known, recorded.getFullPathName()), 0);
        EXPECT_EQ (typesForFile (known, folder.getChildFile ("MVerb-vst.so").getFullPathName()), 1);
        EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray (recorded.getFullPathName()));
    }

    // The user removes it from the blacklist (its row follows the plug-ins).
    list->table.updateContent();
    list->table.selectRow (known.getNumTypes());
    ASSERT_EQ (list->table.getNumSelectedRows(), 1);
    chooseOption (*list, "Remove selected plug-in from list");
    EXPECT_TRUE (known.getBlacklistedFiles().isEmpty());

    ASSERT_TRUE (scanInProcess());
    EXPECT_EQ (typesForFile (known, recorded.getFullPathName()), 1);
}

// The crash record's file stays blacklisted when the plug-in is loaded again
// (the list is stored with it): its row stays orange and in-process scans pass it by.
TEST_F (ListScanTest, FileNamedByTheCrashRecordStaysBlacklistedAcrossRestarts)
{
    const auto recorded = folder.getChildFile ("ZamComp-vst.so").getFullPathName();
    for (auto* name : { "Aborting.so", "NotXml.so" })
        folder.getChildFile (name).deleteFile();

    crashRecord.replaceWithText (recorded);

    // The start that reads the record, then two more.
    for (int start = 0; start < 3; ++start)
    {
        SCOPED_TRACE (start);
        settingsStore.setStorageParameters (settingsStoreOptions());
        auto processor = std::make_unique<QuillarborFilter>();
        auto& list = processor->getKnownPluginList();
        auto& stored = *settingsStore.getUserSettings();
        stored.setValue ("lastPluginScanPath_VST", folder.getFullPathName());

        auto component = std::make_unique<CustomPluginListComponent> (formats, list, crashRecord, &stored);
        component->scanInBackground = false;
        EXPECT_FALSE (crashRecord.exists());
        EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (recorded));

        // Its row follows the plug-ins' rows: drawn in orange.
        auto& model = component->getTableModel();
        EXPECT_EQ (model.getNumRows(), list.getNumTypes() + 1);
        EXPECT_EQ (model.getCellText (list.getNumTypes(), 1), recorded);

        if (start == 2)
        {
            chooseOption (*component, scanVst);
            answerBox (findBox ("Select folders to scan..."), 1);
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return component->activeScanner == nullptr; }, hangGuardMilliseconds));
            EXPECT_EQ (typesForFile (list, recorded), 0) << "not examined";
            EXPECT_EQ (typesForFile (list, folder.getChildFile ("MVerb-vst.so").getFullPathName()), 1);
        }

        list.dispatchPendingMessages();
        component.reset();
        processor.reset();
    }
}

TEST_F (ListScanTest, DestroyingTheListDuringAScanStopsIt)
{
    settings->setValue ("lastPluginScanPath_VST", folder.getFullPathName());
    auto list = makeList();
    list->scanInBackground = true;
    chooseOption (*list, scanVst);
    answerBox (findBox ("Select folders to scan..."), 1);
    ASSERT_TRUE (testing_support::pumpUntil ([] { return ! runningScannerChildren().isEmpty(); }, hangGuardMilliseconds));

    list.reset();
    EXPECT_EQ (descriptionsFoundThroughTheList (known), 0);
    EXPECT_TRUE (waitUntilNoScannerRuns());
    for (auto pid : runningScannerChildren())
        ADD_FAILURE() << juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString() << " "
                      << juce::File ("/proc/" + juce::String (pid) + "/wchan").loadFileAsString();
}

TEST_F (ListScanTest, CrashRecordOfAnInProcessScanBlacklistsTheFile)
{
    // A child process scans in process and is taken down by the plug-in; the
    // record keeps the file, and the next list blacklists it.
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { QUILLARBOR_CRASHING_SCAN, folder.getFullPathName(), crashRecord.getFullPathName() },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (hangGuardMilliseconds));
    EXPECT_TRUE (output.contains ("Aborting")) << output;

    ASSERT_TRUE (crashRecord.existsAsFile());
    const auto aborting = folder.getChildFile ("Aborting.so").getFullPathName();
    EXPECT_TRUE (crashRecord.loadFileAsString().contains (aborting));

    auto list = makeList();
    EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray (aborting));
    EXPECT_FALSE (crashRecord.exists());
}

// An in-process scan of one folder was taken down by a plug-in, which the
// next list blacklists; a scan of another folder through the installed
// scanner application examines every blacklisted file of its format again: the
// crasher stays blacklisted, a harmless file leaves the blacklist with its
// plug-in listed, and a file it could not examine (gone) stays.
TEST_F (ListScanTest, AScanOfAnotherFolderThroughTheScannerKeepsTheFirstFoldersCrasherBlacklisted)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { QUILLARBOR_CRASHING_SCAN, folder.getFullPathName(), crashRecord.getFullPathName() },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (hangGuardMilliseconds));

    const auto aborting = folder.getChildFile ("Aborting.so").getFullPathName();
    const auto harmless = folder.getChildFile ("ZamComp-vst.so").getFullPathName();
    const auto gone = folder.getChildFile ("Gone.so").getFullPathName();

    auto list = makeList();
    ASSERT_EQ (known.getBlacklistedFiles(), juce::StringArray (aborting));
    known.addToBlacklist (harmless);
    known.addToBlacklist (gone);

    const auto other = testing_support::homeDirectory().getChildFile ("other-plugins");
    ASSERT_TRUE (other.createDirectory());
    ASSERT_TRUE (juce::File ("/usr/lib/vst/MVerb-vst.so").copyFileTo (other.getChildFile ("MVerb-vst.so")));
    settings->setValue ("lastPluginScanPath_VST", other.getFullPathName());

    // The scanner application as it is installed.
    CustomPluginScanner::setScannerExecutable (shippedScannerExecutable());
    list->scanInBackground = true;
    chooseOption (*list, scanVst);
    answerBox (findBox ("Select folders to scan..."), 1);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, hangGuardMilliseconds));

    auto blacklisted = known.getBlacklistedFiles();
    blacklisted.sort (false);
    juce::StringArray expected { aborting, gone };
    expected.sort (false);
    EXPECT_EQ (blacklisted, expected);
    EXPECT_EQ (typesForFile (known, other.getChildFile ("MVerb-vst.so").getFullPathName()), 1);
    EXPECT_EQ (typesForFile (known, harmless), 1) << "examined again and passed";
    EXPECT_EQ (typesForFile (known, aborting), 0);
}

// Blacklisted files and no plug-in (an in-process scan that crashed on its
// first file): their rows show, orange and removable, not the empty message.
TEST_F (ListScanTest, AListOfBlacklistedFilesOnlyShowsTheirRows)
{
    const juce::StringArray files { folder.getChildFile ("Aborting.so").getFullPathName(),
                                    folder.getChildFile ("NotXml.so").getFullPathName(), "/nowhere/Third.so" };

    for (auto& file : files)
        known.addToBlacklist (file);

    auto list = makeList();
    list->setSize (400, 200);
    EXPECT_TRUE (list->table.isVisible());
    EXPECT_EQ (shownNames (*list), files);

    // The first row is drawn orange where its text is (not the list's grey).
    list->table.updateContent();
    const auto image = list->createComponentSnapshot (list->table.getCellPosition (1, 0, true)
                                                          .translated (list->table.getX(), list->table.getY()));
    int orangePixels = 0;

    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (const auto pixel = image.getPixelAt (x, y); pixel.getRed() > 0xc0 && pixel.getGreen() > 0x60 && pixel.getBlue() < 0x60)
                ++orangePixels;

    EXPECT_GT (orangePixels, 10);

    list->table.selectRow (1);
    chooseOption (*list, "Remove selected plug-in from list");
    EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray (files[0], files[2]));
}

// The library's VST 3 format asks a plug-in for its buses only on the message
// thread: an in-process examination from a scan thread runs there, so the
// plug-in is found and no assertion is raised; a scan stopped before its turn
// came gives the examination up without touching the plug-in.
TEST_F (ListScanTest, InProcessVst3ExaminationsRunOnTheMessageThread)
{
    juce::AudioPluginFormatManager vst3Only;
    vst3Only.addFormat (new juce::VST3PluginFormat());
    const juce::String bundle ("/usr/lib/vst3/ZamComp.vst3");

    // Made on the message thread and used on a scan thread, as a list scan does.
    CustomPluginScanner scanner;
    scanner.scanLocally = true;

    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<bool> scanned { false }, examined { false };
    std::thread scanThread ([&]
    {
        examined = scanner.findPluginTypesFor (*vst3Only.getFormat (0), found, bundle);
        scanned = true;
    });

    const bool finished = testing_support::pumpUntil ([&] { return scanned.load(); }, hangGuardMilliseconds);
    scanThread.join();
    ASSERT_TRUE (finished);
    EXPECT_TRUE (examined.load());
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->pluginFormatName, "VST3");
    EXPECT_EQ (found[0]->name, "ZamComp");

    // A list scan stopped while its examination waits for the message thread.
    struct StoppedJob : juce::ThreadPoolJob
    {
        StoppedJob (CustomPluginScanner& s, juce::AudioPluginFormat& f, juce::OwnedArray<juce::PluginDescription>& r)
            : juce::ThreadPoolJob ("stopped"), scanner (s), format (f), result (r) {}

        JobStatus runJob() override
        {
            signalJobShouldExit();
            examined = scanner.findPluginTypesFor (format, result, "/usr/lib/vst3/ZamComp.vst3");
            return jobHasFinished;
        }

        CustomPluginScanner& scanner;
        juce::AudioPluginFormat& format;
        juce::OwnedArray<juce::PluginDescription>& result;
        std::atomic<bool> examined { false };
    };

    juce::OwnedArray<juce::PluginDescription> none;
    juce::ThreadPool pool (1);
    StoppedJob job (scanner, *vst3Only.getFormat (0), none);
    pool.addJob (&job, false);
    // The message thread is held meanwhile: the scan thread gives up, not waits.
    ASSERT_TRUE (pool.waitForJobToFinish (&job, hangGuardMilliseconds));
    EXPECT_TRUE (job.examined.load()) << "a stopped scan blacklists nothing";
    EXPECT_TRUE (none.isEmpty());
    // Its turn on the message thread comes later and asks the plug-in nothing.
    testing_support::pumpUntil ([] { return false; }, 200);
}
