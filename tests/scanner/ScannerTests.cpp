// The scan client with the real scanner application: requests and replies,
// one scanner process per scan, failures, the question after a long wait,
// and that no scanner process outlives its client.
#include "ScanTestSupport.h"
#include "hosting/CustomPluginScanner.h"
#include "hosting/PluginScanProtocol.h"
#include "processor/QuillarborFilter.h"

#include <optional>

using namespace scan_testing;

namespace
{
juce::File scriptFolder()
{
    return testing_support::homeDirectory().getChildFile ("scripted");
}

// A scan on a pool thread, as a list scan runs it.
class BackgroundScan
{
public:
    // The job is queued in the constructor body, after every member is initialised, so the scan
    // starts as soon as the object exists and reads scanner, format and path through this.
    BackgroundScan (CustomPluginScanner& s, juce::AudioPluginFormat& f, juce::String file)
        : scanner (s), format (f), path (std::move (file))
    {
        // The job runs on the pool's only thread. done is stored after result and found are
        // written, so a thread that sees done true also sees both.
        pool.addJob ([this]
        {
            result = scanner.findPluginTypesFor (format, found, path);
            done = true;
        });
    }

    // Asks a still running job to stop and waits up to the hang guard for it, so the job does not
    // go on using the scanner, format or array after the test step ends.
    ~BackgroundScan() { pool.removeAllJobs (true, hangGuardMilliseconds); }

    // Delivers messages while it waits, because these scans report through the message thread (the
    // long-wait question, for one); returns false if the job has not ended within the bound.
    bool waitUntilDone (int timeoutMs = hangGuardMilliseconds)
    {
        return testing_support::pumpUntil ([this] { return done.load(); }, timeoutMs);
    }

    // Asks the job to stop, as the list scan's Cancel does.
    void stop() { pool.removeAllJobs (true, 0); }

    // Both references belong to the caller and must outlive this object, including its
    // destructor's wait.
    CustomPluginScanner& scanner;
    juce::AudioPluginFormat& format;
    juce::String path;
    // A single thread, so one file is examined at a time, as in a list scan.
    juce::ThreadPool pool { 1 };
    juce::OwnedArray<juce::PluginDescription> found;
    // Polled from the message thread while the pool thread sets it, hence atomic.
    std::atomic<bool> done { false };
    // The return of findPluginTypesFor. A list blacklists the file on false, so true with nothing
    // found means "examined, not a plug-in".
    std::atomic<bool> result { false };
};

// A scanner through the scanner application, owned by the list.
CustomPluginScanner* giveOutOfProcessScanner (juce::KnownPluginList& list)
{
    // The list takes ownership through setCustomScanner; the returned raw pointer is valid only
    // while the list lives.
    auto* scanner = new CustomPluginScanner();
    // Set before handing it over, so even the list's first file goes through the scanner
    // application.
    scanner->scanLocally = false;
    list.setCustomScanner (std::unique_ptr<juce::KnownPluginList::CustomScanner> (scanner));
    return scanner;
}

// Scans the files one after the other through the list on a pool thread, as
// a list scan does, while this (the message) thread delivers messages.
bool scanThroughTheList (juce::KnownPluginList& list, juce::AudioPluginFormat& format, const juce::StringArray& files)
{
    // The job captures the list, format, files and done by reference; the function returns once
    // done is seen or the hang guard has passed.
    juce::ThreadPool pool (1);
    std::atomic<bool> done { false };
    pool.addJob ([&]
    {
        for (auto& f : files)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            // A fresh result array per file. With dontRescanIfAlreadyInList true, scanAndAddFile
            // adds what is found to the list and blacklists the file when the custom scanner
            // returns false.
            list.scanAndAddFile (f, true, found, format);
        }
        done = true;
    });
    // This thread must keep delivering messages meanwhile: the scanner's replies, failures and
    // boxes go through it.
    return testing_support::pumpUntil ([&] { return done.load(); }, hangGuardMilliseconds);
}

// Two descriptions of one file differ in infoUpdateTime, the moment each was made, so that
// attribute is dropped before the XML texts are compared.
juce::String comparable (const juce::PluginDescription& d)
{
    auto xml = d.createXml();
    xml->removeAttribute ("infoUpdateTime");
    return xml->toString();
}

class ScannerTest : public ::testing::Test
{
protected:
    // The executable and the patience are static and several tests change them, so both are set
    // again before every test; 60 s keeps the long-wait question away unless a test shortens it.
    void SetUp() override
    {
        CustomPluginScanner::setScannerExecutable (scannerExecutable());
        CustomPluginScanner::setPatienceMilliseconds (60000);
        // An ASSERT in SetUp keeps the test body from running when the scanner application was not
        // built.
        ASSERT_TRUE (scannerExecutable().existsAsFile());
    }

    void TearDown() override
    {
        // Open boxes are answered first; the wait after it pumps messages until no scanner process
        // of this process is left, zombies included.
        closeBoxes (-1);
        EXPECT_TRUE (waitUntilNoScannerRuns());
    }

    // Each call builds a separate client with its own scanner process; tests that need two clients
    // call it twice.
    std::unique_ptr<CustomPluginScanner> outOfProcessScanner()
    {
        auto scanner = std::make_unique<CustomPluginScanner>();
        scanner->scanLocally = false;
        return scanner;
    }

    // One format object for a whole test; the scanner receives it on every call, in or out of
    // process.
    juce::VSTPluginFormat vst;
};
}

TEST (ScanProtocol, RequestIsTwoZeroTerminatedUtf8Texts)
{
    // Non-ASCII characters make the path's UTF-8 bytes differ from its character count.
    const juce::String path (juce::CharPointer_UTF8 ("/tmp/Pl\xc3\xbcg \xe2\x82\xac.so"));
    const auto request = plugin_scan::makeRequest ("VST", path);

    // The expected bytes are the format name, a zero, the path's UTF-8 and the literal's own
    // terminating zero, which sizeof counts: 3 + 1 + path bytes + 1.
    const char expected[] = "VST\0/tmp/Pl\xc3\xbcg \xe2\x82\xac.so";
    ASSERT_EQ (request.getSize(), sizeof (expected));
    EXPECT_EQ (std::memcmp (request.getData(), expected, sizeof (expected)), 0);

    // Parsing the request gives back both texts unchanged.
    auto parsed = plugin_scan::parseRequest (request);
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->formatName, "VST");
    EXPECT_EQ (parsed->fileOrIdentifier, path);
}

TEST (ScanProtocol, MalformedRequestsAreRefused)
{
    struct Case { const char* what; std::string bytes; };
    // Each case breaks the layout once. std::string with an explicit length keeps embedded zeros
    // that a plain literal would cut off at the first one.
    const Case cases[] = {
        { "empty", std::string() },
        { "one text", std::string ("VST\0", 4) },
        { "no final zero", std::string ("VST\0/a.so", 9) },
        { "three texts", std::string ("VST\0/a.so\0x\0", 12) },
        { "invalid UTF-8", std::string ("VST\0/\xc3\x28.so\0", 11) },
    };

    // << c.what names the failing case in the test output.
    for (auto& c : cases)
        EXPECT_FALSE (plugin_scan::parseRequest (juce::MemoryBlock (c.bytes.data(), c.bytes.size())).has_value()) << c.what;
}

TEST (ScanProtocol, ReplyChildrenThatAreNotDescriptionsAreSkipped)
{
    // Tags spelled in another case are skipped too (the library asserts on them).
    const char* text = "<X><PLUGIN name=\"a\" format=\"VST\" file=\"/a.so\" uniqueId=\"1\"/><OTHER/>"
                       "<plugin name=\"c\" format=\"VST\" file=\"/c.so\" uniqueId=\"3\"/>"
                       "<PLUGIN name=\"b\" format=\"VST\" file=\"/b.so\" uniqueId=\"2\"/>"
                       "<PLUgIN name=\"d\" format=\"VST\" file=\"/d.so\" uniqueId=\"4\"/></X>";
    // Turns the reply's bytes into an XML root, or nullptr when they are not XML.
    auto root = plugin_scan::parseReply (juce::MemoryBlock (text, std::strlen (text)));
    ASSERT_NE (root, nullptr);

    juce::OwnedArray<juce::PluginDescription> found;
    // Only the children tagged exactly PLUGIN count, in document order: OTHER and the lower- and
    // mixed-case tags are skipped, so found holds a, then b.
    EXPECT_EQ (plugin_scan::readDescriptions (*root, found), 2);
    EXPECT_EQ (found[0]->name, "a");
    EXPECT_EQ (found[1]->name, "b");

    // strlen of a text starting with a zero is 0, so 5 bytes are passed for it: the zero and
    // "<X/>", a block that begins with a zero byte. The other texts are passed without their
    // terminator.
    for (auto* bad : { "", "\0<X/>", "not xml <", "<X a=\"\xc3\x28\"/>" })
        EXPECT_EQ (plugin_scan::parseReply (juce::MemoryBlock (bad, std::strlen (bad) + (bad[0] == 0 ? 5 : 0))), nullptr);
}

TEST_F (ScannerTest, DebianPluginsAreDescribedTheSameOutOfAndInProcess)
{
    // One client serves every plug-in; each file is described by the scanner application, then by
    // the format in this process, and both must agree apart from the time stamp.
    auto scanner = outOfProcessScanner();

    for (auto& path : debianPlugins())
    {
        SCOPED_TRACE (path.toStdString());
        ASSERT_TRUE (juce::File (path).existsAsFile());

        // Destroyed at the end of each pass, once its job has ended, while the scanner process
        // stays.
        BackgroundScan outside (*scanner, vst, path);
        ASSERT_TRUE (outside.waitUntilDone());
        EXPECT_TRUE (outside.result.load());

        juce::OwnedArray<juce::PluginDescription> inside;
        vst.findAllTypesForFile (inside, path);

        ASSERT_EQ (outside.found.size(), inside.size());
        // Checked after the sizes match, so the loop below compares at least one description.
        ASSERT_GT (inside.size(), 0);

        for (int i = 0; i < inside.size(); ++i)
            EXPECT_EQ (comparable (*outside.found[i]), comparable (*inside[i]));
    }

    // The scanner process lives on between files and ends only with scanFinished.
    EXPECT_TRUE (scanner->hasScannerProcess());
    scanner->scanFinished();
    EXPECT_FALSE (scanner->hasScannerProcess());
}

TEST_F (ScannerTest, OneScannerProcessServesSeveralFiles)
{
    // Made first, so its start precedes every log line of this test.
    LogTail log;
    auto scanner = outOfProcessScanner();
    juce::Array<int> processes;

    for (auto& path : debianPlugins())
    {
        BackgroundScan scan (*scanner, vst, path);
        ASSERT_TRUE (scan.waitUntilDone());
        EXPECT_EQ (scan.found.size(), 1);

        // Collected after each file: a scanner process started for a later file would add a second
        // id.
        for (auto pid : runningScannerChildren())
            processes.addIfNotAlreadyThere (pid);
    }

    EXPECT_EQ (processes.size(), 1);
    EXPECT_EQ (log.count ("CustomPluginScanner:: starting new superprocess"), 1);
    // One response and one "trying" line per file, so the 3 matches the number of files
    // debianPlugins gives.
    EXPECT_EQ (log.count ("CustomPluginScanner: got response!"), 3);

    for (auto& path : debianPlugins())
        EXPECT_EQ (log.count ("CustomPluginScanner: trying " + path + " in format VST"), 1);

    // Destroying the client, without scanFinished, must also end its scanner process.
    scanner.reset();
    EXPECT_TRUE (waitUntilNoScannerRuns());
}

TEST_F (ScannerTest, RepliesAreReadAsTheyCome)
{
    struct Case { const char* script; int descriptions; bool logsResponse; };
    const Case cases[] = {
        { "action=two", 2, true },       // two PLUGIN children and one stranger
        { "action=notxml", 0, false },
        { "action=badutf8", 0, false },
        { "action=empty", 0, false },    // one zero byte: JUCE drops messages of no bytes
        { "action=none", 0, true },      // a root without children
    };

    // One client for all cases: a reply that yields no descriptions must not end the scanner
    // process, checked after each case.
    auto scanner = outOfProcessScanner();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        // A new LogTail per case counts only that case's response line.
        LogTail log;
        auto file = writeScriptedPlugin (scriptFolder(), "Reply.so", c.script);

        BackgroundScan scan (*scanner, vst, file.getFullPathName());
        ASSERT_TRUE (scan.waitUntilDone());
        // True even when the reply is unreadable or empty, so a list would not blacklist such a
        // file.
        EXPECT_TRUE (scan.result.load());
        EXPECT_EQ (scan.found.size(), c.descriptions);
        EXPECT_EQ (log.count ("CustomPluginScanner: got response!"), c.logsResponse ? 1 : 0);
        EXPECT_TRUE (scanner->hasScannerProcess());
    }

    // All five cases were served by one process.
    EXPECT_EQ (runningScannerChildren().size(), 1);
}

TEST_F (ScannerTest, CrashFailsOnlyThatFileAndTheNextFileRelaunches)
{
    LogTail log;
    juce::KnownPluginList list;
    giveOutOfProcessScanner (list);

    auto crash = writeScriptedPlugin (scriptFolder(), "Crash.so", "action=crash");
    // The crash sits between two real files, so the third file shows a new scanner process being
    // started after it.
    const juce::StringArray files { "/usr/lib/vst/ZamComp-vst.so", crash.getFullPathName(), "/usr/lib/vst/MVerb-vst.so" };

    ASSERT_TRUE (scanThroughTheList (list, vst, files));

    // The two types come from the two real files; only the crashed file is blacklisted.
    EXPECT_EQ (list.getNumTypes(), 2);
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (crash.getFullPathName()));
    // Two starts: the first process and the relaunch after the crash.
    EXPECT_EQ (log.count ("CustomPluginScanner:: starting new superprocess"), 2);
    EXPECT_EQ (log.count ("CustomPluginScanner: got response!"), 2);

    // The crashed scanner is reaped while the relaunched one runs; after the
    // scan none is left, not even as a zombie.
    EXPECT_TRUE (testing_support::pumpUntil ([] { return runningScannerChildren().size() == 1; }, hangGuardMilliseconds));
    // Ends the relaunched scanner process.
    list.scanFinished();
    EXPECT_TRUE (waitUntilNoScannerRuns());
}

// A scanner that gets no time at all for longer than the library's default
// time-out (8 s without a ping), as on a loaded machine, is slow, not gone:
// its file is described once it runs again, and nothing is blacklisted.
TEST_F (ScannerTest, AScannerThatGetsNoTimeForLongIsWaitedForNotBlacklisted)
{
    LogTail log;
    juce::KnownPluginList list;
    auto* scanner = giveOutOfProcessScanner (list);

    // The freeze of 12000 ms outlasts the 8 s ping time-out but not the 60 s patience from SetUp,
    // so no question appears either.
    auto frozen = writeScriptedPlugin (scriptFolder(), "Frozen.so", "freeze=12000 action=two");

    ASSERT_TRUE (scanThroughTheList (list, vst, { frozen.getFullPathName() }));

    EXPECT_EQ (list.getNumTypes(), 2);
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << list.getBlacklistedFiles().joinIntoString (", ");
    EXPECT_EQ (log.count ("CustomPluginScanner: got response!"), 1);
    EXPECT_EQ (log.count ("CustomPluginScanner:: starting new superprocess"), 1);
    // The same process that froze answered and is still kept.
    EXPECT_TRUE (scanner->hasScannerProcess());

    list.scanFinished();
    EXPECT_TRUE (waitUntilNoScannerRuns());
}

TEST_F (ScannerTest, MissingScannerIsToldOncePerScanAndBlacklistsNothing)
{
    LogTail log;
    const auto missing = testing_support::homeDirectory().getChildFile ("nowhere/Ploxer64");
    // Set after SetUp, so this test's client looks for a file that does not exist.
    CustomPluginScanner::setScannerExecutable (missing);

    juce::KnownPluginList list;
    auto* scanner = giveOutOfProcessScanner (list);

    // Every file returns true with nothing found and no process started; true keeps a list from
    // blacklisting files that were never examined.
    for (auto& path : debianPlugins())
    {
        BackgroundScan scan (*scanner, vst, path);
        ASSERT_TRUE (scan.waitUntilDone());
        EXPECT_TRUE (scan.result.load());
        EXPECT_TRUE (scan.found.isEmpty());
        EXPECT_FALSE (scanner->hasScannerProcess());
    }

    const juce::String box ("Scanner not found|The background scan app was not found (looked for " + missing.getFullPathName()
                            + "), please rerun the necessary installer, or untick \"Scan in backgr.\" to scan inside the host.");
    // The box is shown through the message thread; after it appears, 100 ms more of messages let a
    // second box show up before the boxes are compared.
    ASSERT_TRUE (testing_support::pumpUntil ([] { return ! openBoxes().isEmpty(); }, hangGuardMilliseconds));
    testing_support::pumpMessages (100);
    EXPECT_EQ (openBoxes(), juce::StringArray (box));
    // The box must not be modal: no component is currently modal while it is open.
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the box is modal";
    // Told once for the whole scan, although each of the files failed to find a scanner.
    EXPECT_EQ (log.count ("CustomPluginScanner: scanner application not found"), 1);
    EXPECT_EQ (log.count ("CustomPluginScanner:: starting new superprocess"), 0);
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    // Answers the box, so TearDown finds none left.
    closeBoxes (0);
}

TEST_F (ScannerTest, ScannerIsLookedForInTheUsersFolderFirst)
{
    // Clearing the executable set in SetUp makes getScannerExecutable choose among the looked-for
    // locations.
    CustomPluginScanner::setScannerExecutable ({});
    const auto locations = CustomPluginScanner::getScannerLocations();
    ASSERT_EQ (locations.size(), 2);
    EXPECT_EQ (locations[0], juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/lib/VOLQ/Ploxer64"));
    EXPECT_EQ (locations[1].getFileName(), "Ploxer64");

    // The installed location is checked only where that file exists on this machine.
    if (locations[1].existsAsFile())
    {
        EXPECT_EQ (CustomPluginScanner::getScannerExecutable(), locations[1]);
    }

    // Once a copy exists in the user's folder, it is chosen over the installed location.
    ASSERT_TRUE (locations[0].getParentDirectory().createDirectory());
    ASSERT_TRUE (shippedScannerExecutable().copyFileTo (locations[0]));
    ASSERT_TRUE (locations[0].setExecutePermission (true));
    EXPECT_EQ (CustomPluginScanner::getScannerExecutable(), locations[0]);

    // That copy is what a scan starts.
    auto scanner = outOfProcessScanner();
    BackgroundScan scan (*scanner, vst, "/usr/lib/vst/ZamComp-vst.so");
    ASSERT_TRUE (scan.waitUntilDone());
    EXPECT_EQ (scan.found.size(), 1);
    // On Linux, /proc/<pid>/exe links to the executable a process runs, which shows the started
    // scanner is that copy.
    EXPECT_EQ (juce::File ("/proc/" + juce::String (scanner->getScannerProcessId()) + "/exe").getLinkedTarget(), locations[0]);
}

TEST_F (ScannerTest, InstalledScannerExaminesScriptedFilesAsFiles)
{
    CustomPluginScanner::setScannerExecutable (shippedScannerExecutable());
    auto scanner = outOfProcessScanner();

    // For the installed scanner each scripted file is only a file that is no plug-in: true,
    // nothing found, and the process stays, even for the crash and hang scripts.
    for (auto* script : { "action=two", "action=crash", "action=hang" })
    {
        SCOPED_TRACE (script);
        auto file = writeScriptedPlugin (scriptFolder(), "Script.so", script);
        BackgroundScan scan (*scanner, vst, file.getFullPathName());
        ASSERT_TRUE (scan.waitUntilDone());
        EXPECT_TRUE (scan.result.load());
        EXPECT_TRUE (scan.found.isEmpty());
        EXPECT_TRUE (scanner->hasScannerProcess());
    }
}

TEST_F (ScannerTest, HungScannerEndsSoonAfterItsClientGoesWhileAnotherRuns)
{
    // The second scanner starts while the first one's connection is open, so
    // it could inherit that connection's descriptors.
    auto first = outOfProcessScanner();
    auto second = outOfProcessScanner();
    auto hang = writeScriptedPlugin (scriptFolder(), "Hang.so", "action=hang");

    auto firstScan = std::make_unique<BackgroundScan> (*first, vst, hang.getFullPathName());
    // The second client starts only once the first scanner process exists, so both connections are
    // open together.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return first->getScannerProcessId() > 0; }, hangGuardMilliseconds));
    BackgroundScan secondScan (*second, vst, hang.getFullPathName());
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return second->getScannerProcessId() > 0; }, hangGuardMilliseconds));

    const auto firstPid = first->getScannerProcessId();
    const auto secondPid = second->getScannerProcessId();
    ASSERT_NE (firstPid, secondPid);
    // Both scanner processes are this process's children.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return runningScannerChildren().size() == 2; }, hangGuardMilliseconds));

    // The job returns; the clients then go while the first scanner is still stuck on its hung
    // file.
    firstScan->stop();
    ASSERT_TRUE (firstScan->waitUntilDone());
    firstScan.reset();
    first.reset();

    // It must quit by itself: the kill after the grace time comes from the
    // message thread, which does not run here (so it also stays unreaped).
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) hangGuardMilliseconds;
    // Polls with sleep rather than pumping messages, so only the scanner's own reaction to its
    // lost client can end it; isRunning counts a zombie as ended.
    while (isRunning (firstPid) && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    EXPECT_FALSE (isRunning (firstPid));
    // The second scanner, whose connection remains, must be untouched.
    EXPECT_TRUE (isRunning (secondPid));

    secondScan.stop();
    ASSERT_TRUE (secondScan.waitUntilDone());
    second.reset();
    EXPECT_TRUE (waitUntilNoScannerRuns());
}

TEST_F (ScannerTest, StoppedScanReturnsAtOnceAndKeepsTheScannerUntilTheEnd)
{
    auto scanner = outOfProcessScanner();
    auto hang = writeScriptedPlugin (scriptFolder(), "Hang.so", "action=hang");

    BackgroundScan scan (*scanner, vst, hang.getFullPathName());
    // The scanner application is running the hung file.
    ASSERT_TRUE (testing_support::pumpUntil ([] { return runningScannerChildren().size() == 1; }, hangGuardMilliseconds));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    // The hung file keeps the job waiting after pending messages were delivered.
    EXPECT_FALSE (scan.done.load());

    // Stopping makes findPluginTypesFor return at once with true and nothing found, so a list
    // would not blacklist a file whose scan was cancelled.
    scan.stop();
    ASSERT_TRUE (scan.waitUntilDone());
    EXPECT_TRUE (scan.result.load());
    EXPECT_TRUE (scan.found.isEmpty());
    // The hung scanner process is kept after the stop and ends only at scanFinished.
    EXPECT_TRUE (scanner->hasScannerProcess());
    EXPECT_EQ (runningScannerChildren().size(), 1);

    scanner->scanFinished();
    EXPECT_TRUE (waitUntilNoScannerRuns());
}

TEST_F (ScannerTest, QuestionAfterTheWaitYesEndsTheScanAndNoAsksAgain)
{
    // A 300 ms patience makes the question appear soon after the hung file is reached.
    CustomPluginScanner::setPatienceMilliseconds (300);
    auto scanner = outOfProcessScanner();
    auto hang = writeScriptedPlugin (scriptFolder(), "Hang.so", "action=hang");
    const juce::String questionBox ("Taking looong...|Shall we cancel the scan of this plugin? Note: if this is a shell plugin "
                                    "(like Waves), the scan can indeed take a long time.");

    BackgroundScan scan (*scanner, vst, hang.getFullPathName());
    // Waits until the question is the only open box.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return openBoxes() == juce::StringArray (questionBox); }, hangGuardMilliseconds));

    // "No": the question goes, and comes back after another wait (which may
    // already have ended on a slow machine: only the first box must be gone).
    juce::Component::SafePointer<juce::Component> asked (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    // Result 0 answers "No". The SafePointer is null if the box was deleted; otherwise the box
    // must no longer be modal.
    closeBoxes (0);
    EXPECT_TRUE (asked == nullptr || ! asked->isCurrentlyModal());
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return openBoxes() == juce::StringArray (questionBox); }, hangGuardMilliseconds));
    // "No" leaves the scan waiting.
    EXPECT_FALSE (scan.done.load());

    // "Yes": the file fails (and is blacklisted by a list) and the scanner process ends.
    closeBoxes (1);
    // "Yes" makes findPluginTypesFor return false, the value a list blacklists on, and ends the
    // scanner process.
    ASSERT_TRUE (scan.waitUntilDone());
    EXPECT_FALSE (scan.result.load());
    EXPECT_FALSE (scanner->hasScannerProcess());
    EXPECT_TRUE (waitUntilNoScannerRuns());
}

TEST_F (ScannerTest, AnswerAfterItsWaitEndedIsIgnoredAndTheBoxGoes)
{
    CustomPluginScanner::setPatienceMilliseconds (200);
    auto scanner = outOfProcessScanner();
    // The test decides when the slow file's reply arrives.
    HeldScript slow (scriptFolder(), "Slow.so");

    BackgroundScan first (*scanner, vst, slow.file.getFullPathName());
    // The 200 ms patience runs out while the file is held, so the question opens.
    ASSERT_TRUE (testing_support::pumpUntil ([] { return openBoxes().size() == 1; }, hangGuardMilliseconds));

    // The reply arrives while the question is open; "Yes" is given before the
    // message thread has seen the end of that wait.
    auto* box = findBox ("Taking looong...");
    ASSERT_NE (box, nullptr);
    juce::Component::SafePointer<juce::AlertWindow> safeBox (box);

    // Releasing the script makes the reply arrive while the question is still open.
    slow.release();

    // Sleeps instead of pumping, so the message thread does not learn that the first wait ended
    // and the box stays open.
    for (int i = 0; i < hangGuardMilliseconds / 5 && ! first.done.load(); ++i)
        juce::Thread::sleep (5);

    // The first scan finished on its reply, with the question still unanswered.
    ASSERT_TRUE (first.done.load());
    EXPECT_TRUE (first.result.load());
    EXPECT_EQ (first.found.size(), 2);

    // A second wait runs when the stale "Yes" is delivered.
    HeldScript quick (scriptFolder(), "Quick.so");
    // A second wait begins before the old box is answered.
    BackgroundScan second (*scanner, vst, quick.file.getFullPathName());
    ASSERT_NE (safeBox, nullptr);
    // Result 1 gives "Yes" to the first wait's box while the second wait runs; it must not cancel
    // the second file.
    answerBox (safeBox, 1);
    // The second file is being examined, so its wait is under way.
    ASSERT_TRUE (quick.waitUntilReached());
    // The stale box is removed.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return safeBox == nullptr; }, hangGuardMilliseconds));
    // The second scan still waits: the old "Yes" did not end it.
    EXPECT_FALSE (second.done.load());

    quick.release();
    ASSERT_TRUE (second.waitUntilDone());
    EXPECT_TRUE (second.result.load());
    EXPECT_EQ (second.found.size(), 2);
    // The stale "Yes" did not end the scanner process either.
    EXPECT_TRUE (scanner->hasScannerProcess());

    // Each wait's question is dismissed when its wait ends.
    EXPECT_TRUE (testing_support::pumpUntil ([] { return openBoxes().isEmpty(); }, hangGuardMilliseconds));
}

TEST_F (ScannerTest, WaitOnTheMessageThreadIsBounded)
{
    // A 500 ms patience keeps this wait, which blocks the message thread, short.
    CustomPluginScanner::setPatienceMilliseconds (500);
    auto scanner = outOfProcessScanner();
    auto hang = writeScriptedPlugin (scriptFolder(), "Hang.so", "action=hang");

    juce::OwnedArray<juce::PluginDescription> found;
    const auto start = juce::Time::getMillisecondCounter();
    // Called directly on the message thread: after at least the patience it gives false, with
    // nothing found and the scanner process ended.
    EXPECT_FALSE (scanner->findPluginTypesFor (vst, found, hang.getFullPathName()));
    // 500u keeps the comparison unsigned, like the millisecond counter.
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 500u);
    EXPECT_TRUE (found.isEmpty());
    EXPECT_FALSE (scanner->hasScannerProcess());

    EXPECT_TRUE (testing_support::deliverPendingMessages());
    // No question is left once pending messages are delivered.
    EXPECT_TRUE (openBoxes().isEmpty());
    EXPECT_TRUE (waitUntilNoScannerRuns());
}

TEST_F (ScannerTest, CrashSeenPromptlyOnTheMessageThread)
{
    // JUCE reports a failed ping through the message thread, which this wait blocks.
    auto scanner = outOfProcessScanner();
    auto crash = writeScriptedPlugin (scriptFolder(), "Crash.so", "action=crash");

    juce::OwnedArray<juce::PluginDescription> found;
    // A crash during a wait on the message thread still ends that wait with false and no scanner
    // process.
    EXPECT_FALSE (scanner->findPluginTypesFor (vst, found, crash.getFullPathName()));
    EXPECT_FALSE (scanner->hasScannerProcess());
}

TEST_F (ScannerTest, PluginWhoseEntryNeverReturnsLeavesNoScannerBehind)
{
    // A plug-in built for the tests whose entry never returns; the macro holds its path.
    const juce::File neverReturns (QUILLARBOR_NEVER_RETURNS_PLUGIN);
    ASSERT_TRUE (neverReturns.existsAsFile());

    // Both ways a client ends: scanFinished on a live client, and destroying the scan and then the
    // scanner.
    for (bool cancelByDestruction : { false, true })
    {
        SCOPED_TRACE (cancelByDestruction ? "scanner destroyed" : "scan finished");
        auto scanner = outOfProcessScanner();
        auto scan = std::make_unique<BackgroundScan> (*scanner, vst, neverReturns.getFullPathName());

        ASSERT_TRUE (testing_support::pumpUntil ([] { return runningScannerChildren().size() == 1; }, hangGuardMilliseconds));
        // Gives the scanner application 300 ms to enter the plug-in's entry.
        testing_support::pumpMessages (300);
        scan->stop();
        ASSERT_TRUE (scan->waitUntilDone());
        // Stopping the scan leaves the stuck process running.
        EXPECT_EQ (runningScannerChildren().size(), 1);

        if (cancelByDestruction)
        {
            // The scan goes first: it holds a reference to the scanner.
            scan.reset();
            scanner.reset();
        }
        else
        {
            scanner->scanFinished();
        }

        EXPECT_TRUE (waitUntilNoScannerRuns());
    }
}

TEST_F (ScannerTest, ScanModeFollowsTheSettingsFile)
{
    // Made before the scanner, so the scanner listens to it.
    SettingsStoreInUse store;
    auto& settings = store.file();
    // Mode 1 is read when the scanner is built: scanLocally starts false.
    settings.setValue ("pluginScanMode", 1);

    CustomPluginScanner scanner;
    EXPECT_FALSE (scanner.scanLocally.load());

    // Out of process first, then the setting switches to in process: the next
    // file is examined here and the scanner process is ended.
    {
        // Examined out of process; the process is kept after this scan.
        BackgroundScan scan (scanner, vst, "/usr/lib/vst/ZamComp-vst.so");
        ASSERT_TRUE (scan.waitUntilDone());
        EXPECT_TRUE (scanner.hasScannerProcess());
    }

    settings.setValue ("pluginScanMode", 0);
    // The change reaches the scanner only while messages are delivered, hence the pumping.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return scanner.scanLocally.load(); }, hangGuardMilliseconds));

    juce::OwnedArray<juce::PluginDescription> found;
    // Examined in process: true with one description, and the earlier scanner process is ended.
    EXPECT_TRUE (scanner.findPluginTypesFor (vst, found, "/usr/lib/vst/MVerb-vst.so"));
    EXPECT_EQ (found.size(), 1);
    EXPECT_FALSE (scanner.hasScannerProcess());

    settings.removeValue ("pluginScanMode");
    // Removing the value also gives in-process scanning.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return scanner.scanLocally.load(); }, hangGuardMilliseconds));
}

TEST_F (ScannerTest, FilesNoFormatTakesAreNotBlacklisted)
{
    // The list blacklists on false; only a crash or a hang may give it.
    juce::KnownPluginList list;
    // The list owns the client and blacklists on false.
    giveOutOfProcessScanner (list);

    // A text file and a .so without ELF contents: neither is a plug-in to the format.
    auto text = testing_support::homeDirectory().getChildFile ("notes.txt");
    text.replaceWithText ("not a plug-in");
    auto noPlugin = testing_support::homeDirectory().getChildFile ("Empty.so");
    noPlugin.replaceWithText ("not ELF either");

    juce::OwnedArray<juce::PluginDescription> found;
    // Both files add into the same found array.
    list.scanAndAddFile (text.getFullPathName(), true, found, vst);
    list.scanAndAddFile (noPlugin.getFullPathName(), true, found, vst);

    EXPECT_TRUE (found.isEmpty());
    // Neither file failed, so neither is blacklisted.
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    list.scanFinished();
}

TEST_F (ScannerTest, NonAsciiPathReachesTheScannerIntact)
{
    // The folder name holds multi-byte UTF-8 characters.
    const auto folder = testing_support::homeDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 ("Pl\xc3\xbcgins \xe2\x82\xac \xe6\x97\xa5")));
    folder.createDirectory();
    const auto copy = folder.getChildFile ("ZamComp-vst.so");
    ASSERT_TRUE (juce::File ("/usr/lib/vst/ZamComp-vst.so").copyFileTo (copy));

    auto scanner = outOfProcessScanner();
    BackgroundScan scan (*scanner, vst, copy.getFullPathName());
    ASSERT_TRUE (scan.waitUntilDone());
    EXPECT_TRUE (scan.result.load());
    ASSERT_EQ (scan.found.size(), 1);
    // The described path equals the copy's path, so it crossed the request and the reply
    // unchanged.
    EXPECT_EQ (scan.found[0]->fileOrIdentifier, copy.getFullPathName());
}

namespace
{
// A copy of a real VST 2 plug-in with the description file that the
// library's VST 2 hosting reads beside it (none without a text).
struct DescriptionCase
{
    const char* what;
    // std::nullopt writes no description file; an empty string writes an empty one.
    std::optional<std::string> text;
    // Whether the plug-in is expected to be described and created with this file beside it.
    bool loads;
};

std::string repeated (const char* unit, int times)
{
    // Concatenates unit the given number of times; zero times gives an empty string.
    std::string text;

    for (int i = 0; i < times; ++i)
        text += unit;

    return text;
}

juce::File describedCopy (const DescriptionCase& c, int index)
{
    // Each case has its own folder, numbered by index, so no earlier case's description file lies
    // beside a later copy.
    const auto folder = testing_support::homeDirectory().getChildFile ("described" + juce::String (index));
    folder.createDirectory();
    const auto copy = folder.getChildFile ("ZamComp-vst.so");
    juce::File ("/usr/lib/vst/ZamComp-vst.so").copyFileTo (copy);

    if (c.text.has_value())
        copy.withFileExtension ("vstxml").replaceWithData (c.text->data(), c.text->size());

    return copy;
}
} // namespace

TEST_F (ScannerTest, DescriptionFileBesideAVst2PluginIsCheckedBeforeItIsOpened)
{
    // Nested beyond any stack: each comment hides the end tag before it from the library's parser.
    const DescriptionCase cases[] = {
        { "none", std::nullopt, true },
        { "empty", std::string(), true },
        { "plain", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<VSTPluginProperties><VSTParametersStructure/></VSTPluginProperties>\n", true },
        { "comments hiding end tags", repeated ("<b><!--></b>-->", 60000), false },
        { "dashed comments hiding end tags", repeated ("<b><!---></b>-->", 60000), false },
        { "not XML", "plug-in properties", false },
    };

    // The processor's format manager holds the host's formats; its VST one is found by name.
    QuillarborFilter processor;
    auto& formats = processor.getFormatManager();
    juce::AudioPluginFormat* vst2 = nullptr;

    for (auto* format : formats.getFormats())
        if (format->getName() == "VST")
            vst2 = format;

    ASSERT_NE (vst2, nullptr);
    // The installed scanner examines real files, which the test scanner application does not.
    CustomPluginScanner::setScannerExecutable (shippedScannerExecutable());
    auto scanner = outOfProcessScanner();
    LogTail log;

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const auto copy = describedCopy (c, i);
        const auto path = copy.getFullPathName();
        // The reason the host logs and reports for a refused description file.
        const auto reason = "The plug-in's description file ZamComp-vst.vstxml is damaged or not plain XML;"
                            " the plug-in was not loaded (remove that file to load it).";

        // The scanner application examines it and lives on (a crash would blacklist it).
        BackgroundScan outside (*scanner, *vst2, path);
        // The scanner application examined the file and survived.
        ASSERT_TRUE (outside.waitUntilDone());
        EXPECT_TRUE (outside.result.load());
        EXPECT_EQ (outside.found.size(), c.loads ? 1 : 0);

        // The host's own examination and creation.
        juce::OwnedArray<juce::PluginDescription> inside;
        // The host's own examination, in this process.
        vst2->findAllTypesForFile (inside, path);
        EXPECT_EQ (inside.size(), c.loads ? 1 : 0);
        // Each refused file logs its path and the reason once; a loading file logs nothing.
        EXPECT_EQ (log.count (path + ": " + reason), c.loads ? 0 : 1);

        juce::PluginDescription description;
        description.pluginFormatName = "VST";
        description.fileOrIdentifier = path;
        juce::String error;
        // Creation refuses the same files, with the reason as its error text.
        auto instance = formats.createPluginInstance (description, 44100.0, 512, error);
        EXPECT_EQ (instance != nullptr, c.loads) << error;
        EXPECT_EQ (error, c.loads ? juce::String() : juce::String (reason));
    }
}
