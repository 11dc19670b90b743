#include "hosting/CustomPluginScanner.h"
#include "hosting/BridgeLog.h"
#include "hosting/CustomPluginListBlacklist.h"
#include "hosting/PluginScanProtocol.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUILLARBOR_SCANNER_FOLDER
 #define QUILLARBOR_SCANNER_FOLDER ""
#endif

namespace
{
std::atomic<juce::uint32> patienceMilliseconds { 60000 };
std::atomic<juce::ApplicationProperties*> settingsStore { nullptr };

juce::CriticalSection executableLock;   // executableOverride; lock order: innermost
juce::File executableOverride;

constexpr int waitSliceMilliseconds = 50;

// Boxes are posted to the message thread and never waited for: the scan may
// run on a worker thread while the message thread waits for that worker.
void postBox (const juce::String& title, const juce::String& message)
{
    juce::MessageManager::callAsync ([title, message]
    {
        NonModalAlertWindow::showBox (juce::MessageBoxIconType::InfoIcon, title, message, { "OK" }, nullptr, nullptr);
    });
}

// An examination handed to the message thread. The scan thread may give it
// up while it has not started (its list stops the scan); once started it runs
// to its end, and only then is the format touched or the result read.
struct MessageThreadExamination
{
    enum Stage { pending, running, givenUp };

    std::atomic<int> stage { pending };
    juce::WaitableEvent done;
    juce::OwnedArray<juce::PluginDescription> found;
};

// The library's VST 3 format asks a plug-in for its buses and channels only on
// the message thread (its VST 2 format hops there by itself to make the
// instance): an in-process examination of a VST 3 off that thread is run
// there while the scan thread waits. False when the scan was stopped first.
bool examineWhereTheFormatMay (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                               const juce::String& file, const std::function<bool()>& stopped)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();

    if (format.getName() != juce::VST3PluginFormat::getFormatName() || messages == nullptr
        || messages->isThisTheMessageThread())
    {
        format.findAllTypesForFile (result, file);
        return true;
    }

    auto examination = std::make_shared<MessageThreadExamination>();
    auto* formatToAsk = &format;

    const bool posted = juce::MessageManager::callAsync ([examination, formatToAsk, file]
    {
        int expected = MessageThreadExamination::pending;

        if (examination->stage.compare_exchange_strong (expected, MessageThreadExamination::running))
        {
            formatToAsk->findAllTypesForFile (examination->found, file);
            examination->done.signal();
        }
    });

    if (! posted)
    {
        format.findAllTypesForFile (result, file);
        return true;
    }

    while (! examination->done.wait (waitSliceMilliseconds))
    {
        int expected = MessageThreadExamination::pending;

        if (stopped() && examination->stage.compare_exchange_strong (expected, MessageThreadExamination::givenUp))
            return false;
    }

    for (auto* description : examination->found)
        result.add (new juce::PluginDescription (*description));

    return true;
}

// The processes this thread has started and not yet reaped.
juce::Array<int> childrenOfThisThread()
{
    const auto tid = (int) ::syscall (SYS_gettid);
    const juce::File list ("/proc/self/task/" + juce::String (tid) + "/children");
    juce::Array<int> pids;

    for (auto& token : juce::StringArray::fromTokens (list.loadFileAsString(), " \n", ""))
        if (token.getIntValue() > 0)
            pids.add (token.getIntValue());

    return pids;
}

// True once the process has been reaped (here or by anyone else).
bool reapNow (int pid)
{
    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

// An ended scanner application must be reaped or it stays a zombie until the
// host exits. It quits by itself once told to or once its client is gone;
// one that has not after the grace time is killed. Nobody waits for this:
// the message thread tries again until the process is reaped or the limit,
// which is long: a killed process always ends, but a loaded machine may take
// seconds over it, and one given up on stays a zombie until the host exits.
constexpr juce::uint32 reapGraceMilliseconds = 2000;
constexpr juce::uint32 reapLimitMilliseconds = 60000;
constexpr int reapIntervalMilliseconds = 20;

void reapLater (int pid, juce::uint32 startTime, bool killed)
{
    juce::Timer::callAfterDelay (reapIntervalMilliseconds, [pid, startTime, killed]
    {
        if (reapNow (pid))
            return;

        const auto elapsed = juce::Time::getMillisecondCounter() - startTime;

        if (elapsed > reapLimitMilliseconds)
            return;

        if (! killed && elapsed > reapGraceMilliseconds)
        {
            ::kill (pid, SIGKILL);
            reapLater (pid, startTime, true);
            return;
        }

        reapLater (pid, startTime, killed);
    });
}

void reap (int pid)
{
    if (pid > 0 && ! reapNow (pid))
        reapLater (pid, juce::Time::getMillisecondCounter(), false);
}

juce::PropertiesFile* userSettings()
{
    if (auto* store = settingsStore.load())
        return store->getUserSettings();

    return nullptr;
}
}

//==============================================================================
class CustomPluginScanner::Superprocess final : public juce::ChildProcessCoordinator
{
public:
    enum class Event { none, reply, lost };

    ~Superprocess() override
    {
        // Tells the scanner application to quit and closes the connection,
        // which the application notices and ends itself on.
        killWorkerProcess();
        reap (processId);
    }

    bool launch (const juce::File& executable)
    {
        // JUCE keeps the child's id to itself; the child is the one process
        // this thread started during the launch.
        const auto before = childrenOfThisThread();
        connected = launchWorkerProcess (executable, plugin_scan::workerIdentifier,
                                         plugin_scan::connectionTimeoutMilliseconds);

        for (auto pid : childrenOfThisThread())
            if (! before.contains (pid))
                processId = pid;

        return connected;
    }

    int getProcessId() const noexcept { return processId; }

    bool isConnected() const noexcept { return connected; }

    bool send (const juce::MemoryBlock& message)
    {
        return connected && sendMessageToWorker (message);
    }

    // Writing fails at once when the application's end of the connection is
    // closed, which also tells a waiting message thread that it died (JUCE
    // reports a failed ping through the message thread).
    bool probe()
    {
        static const auto probeMessage = plugin_scan::connectionProbe();
        return send (probeMessage);
    }

    // Waits up to the given time for a reply or the loss of the connection.
    Event waitForEvent (int milliseconds, std::unique_ptr<juce::XmlElement>& reply)
    {
        std::unique_lock<std::mutex> lock (waitMutex);
        waitCondition.wait_for (lock, std::chrono::milliseconds (milliseconds),
                                [this] { return replyArrived || connectionWasLost; });

        if (! replyArrived && ! connectionWasLost)
            return Event::none;

        const auto event = connectionWasLost ? Event::lost : Event::reply;
        replyArrived = connectionWasLost = false;
        reply = std::move (pendingReply);
        return event;
    }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        auto parsed = plugin_scan::parseReply (message);

        const std::lock_guard<std::mutex> lock (waitMutex);
        pendingReply = std::move (parsed);
        replyArrived = true;
        waitCondition.notify_one();
    }

    void handleConnectionLost() override
    {
        const std::lock_guard<std::mutex> lock (waitMutex);
        connectionWasLost = true;
        waitCondition.notify_one();
    }

private:
    std::mutex waitMutex;   // lock order: innermost
    std::condition_variable waitCondition;
    std::unique_ptr<juce::XmlElement> pendingReply;
    bool connectionWasLost = false;
    bool replyArrived = false;
    bool connected = false;
    int processId = 0;
};

//==============================================================================
CustomPluginScanner::CustomPluginScanner() : self (this)
{
    if (auto* settings = userSettings())
        settings->addChangeListener (this);

    changeListenerCallback (nullptr);
}

CustomPluginScanner::~CustomPluginScanner()
{
    masterReference.clear();

    if (auto* settings = userSettings())
        settings->removeChangeListener (this);

    NonModalAlertWindow::dismissNow (question);

    superprocess.reset();
}

juce::Array<juce::File> CustomPluginScanner::getScannerLocations()
{
    {
        const juce::ScopedLock lock (executableLock);

        if (executableOverride != juce::File())
            return { executableOverride };
    }

    const juce::String folder (QUILLARBOR_SCANNER_FOLDER);
    const auto systemFolder = folder.isNotEmpty()
                                  ? juce::File (folder)
                                  : juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("VOLQ");

    return { getUserScannerFolder().getChildFile (plugin_scan::scannerFileName),
             systemFolder.getChildFile (plugin_scan::scannerFileName) };
}

juce::File CustomPluginScanner::getUserScannerFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/lib/VOLQ");
}

juce::File CustomPluginScanner::getScannerExecutable()
{
    const auto locations = getScannerLocations();

    for (auto& file : locations)
        if (file.existsAsFile())
            return file;

    return locations.getLast();
}

void CustomPluginScanner::setScannerExecutable (const juce::File& executableOrNone)
{
    const juce::ScopedLock lock (executableLock);
    executableOverride = executableOrNone;
}

juce::uint32 CustomPluginScanner::getPatienceMilliseconds() noexcept { return patienceMilliseconds.load(); }
void CustomPluginScanner::setPatienceMilliseconds (juce::uint32 milliseconds) noexcept { patienceMilliseconds = milliseconds; }
juce::ApplicationProperties* CustomPluginScanner::getSettingsStore() noexcept { return settingsStore.load(); }
void CustomPluginScanner::setSettingsStore (juce::ApplicationProperties* store) noexcept { settingsStore = store; }

bool CustomPluginScanner::hasScannerProcess() const noexcept
{
    return superprocess != nullptr && superprocess->isConnected();
}

int CustomPluginScanner::getScannerProcessId() const noexcept
{
    return superprocess != nullptr ? superprocess->getProcessId() : 0;
}

void CustomPluginScanner::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (auto* settings = userSettings())
        scanLocally = settings->getIntValue ("pluginScanMode", 0) == 0;
}

void CustomPluginScanner::endScannerProcess()
{
    superprocess.reset();
}

void CustomPluginScanner::scanFinished()
{
    endScannerProcess();
}

bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    // The list blacklists every file for which this answers false, so only a
    // file that crashed or hung a scan gets false.
    if (format.getName() == "Internal" || ! format.fileMightContainThisPluginType (fileOrIdentifier))
        return true;

    if (scanLocally)
    {
        endScannerProcess();
        // A stopped scan is no crash: the file is not blacklisted.
        examineWhereTheFormatMay (format, result, fileOrIdentifier, [this] { return shouldExit(); });
        return true;
    }

    const auto outcome = scanOutOfProcess (format.getName(), fileOrIdentifier, result);

    if (outcome == Outcome::failed || outcome == Outcome::unreachable)
        endScannerProcess();

    return outcome != Outcome::failed;
}

bool CustomPluginScanner::examineBlacklistedFile (juce::AudioPluginFormat& format,
                                                  juce::OwnedArray<juce::PluginDescription>& result,
                                                  const juce::String& fileOrIdentifier)
{
    if (format.getName() == "Internal" || ! format.fileMightContainThisPluginType (fileOrIdentifier))
        return false;

    const auto outcome = scanOutOfProcess (format.getName(), fileOrIdentifier, result);

    if (outcome == Outcome::failed || outcome == Outcome::unreachable)
        endScannerProcess();

    return outcome == Outcome::answered;
}

void CustomPluginScanner::scanDroppedFiles (juce::KnownPluginList& list, juce::AudioPluginFormatManager& formats,
                                            const juce::StringArray& files, bool locally,
                                            juce::OwnedArray<juce::PluginDescription>& found)
{
    CustomPluginScanner scanner;
    scanner.scanLocally = locally;

    std::function<void (const juce::StringArray&)> scanAll = [&] (const juce::StringArray& paths)
    {
        for (const auto& path : paths)
        {
            bool anyFound = false;

            for (auto* format : formats.getFormats())
            {
                if (! format->fileMightContainThisPluginType (path))
                    continue;

                // A file whose last examination failed is not offered.
                if (list.getBlacklistedFiles().contains (path))
                    continue;

                if (list.isListingUpToDate (path, *format))
                {
                    for (auto& d : list.getTypesForFormat (*format))
                        if (d.fileOrIdentifier == path)
                            found.add (new juce::PluginDescription (d));

                    continue;
                }

                juce::OwnedArray<juce::PluginDescription> ofFile;

                if (! scanner.findPluginTypesFor (*format, ofFile, path))
                {
                    // Listed before, it crashes now: its plug-ins go with it.
                    list.addToBlacklist (path);
                    plugin_blacklist::removeBlacklistedTypes (list);
                }

                for (auto* d : ofFile)
                {
                    list.addType (*d);
                    found.add (new juce::PluginDescription (*d));
                }

                if (! ofFile.isEmpty())
                {
                    anyFound = true;
                    break;
                }
            }

            const juce::File file (juce::File::isAbsolutePath (path) ? path : juce::String());

            if (! anyFound && file.isDirectory())
            {
                juce::StringArray inside;

                for (auto& child : file.findChildFiles (juce::File::findFilesAndDirectories, false))
                    inside.add (child.getFullPathName());

                scanAll (inside);
            }
        }
    };

    scanAll (files);
    scanner.scanFinished();
}

bool CustomPluginScanner::addPluginDescriptions (const juce::String& formatName,
                                                 const juce::String& fileOrIdentifier,
                                                 juce::OwnedArray<juce::PluginDescription>& result)
{
    const auto outcome = scanOutOfProcess (formatName, fileOrIdentifier, result);
    return outcome == Outcome::answered || outcome == Outcome::stopped;
}

CustomPluginScanner::Outcome CustomPluginScanner::scanOutOfProcess (const juce::String& formatName,
                                                                    const juce::String& fileOrIdentifier,
                                                                    juce::OwnedArray<juce::PluginDescription>& result)
{
    writeBridgeLog ("CustomPluginScanner: trying " + fileOrIdentifier + " in format " + formatName);
    scanStartTime = juce::Time::getMillisecondCounter();

    if (superprocess == nullptr)
    {
        const auto executable = getScannerExecutable();

        // Without a scanner application every file would fail the same way:
        // the user is told once per scan, naming where it was looked for.
        if (! executable.existsAsFile())
        {
            if (! scannerMissingReported.exchange (true))
            {
                juce::StringArray looked;

                for (auto& file : getScannerLocations())
                    looked.add (file.getFullPathName());

                writeBridgeLog ("CustomPluginScanner: scanner application not found");
                postBox ("Scanner not found",
                         "The background scan app was not found (looked for " + looked.joinIntoString (" and ")
                             + "), please rerun the necessary installer, or untick \"Scan in backgr.\" to scan inside the host.");
            }

            return Outcome::unreachable;
        }

        auto process = std::make_unique<Superprocess>();

        if (! process->launch (executable))
        {
            if (! unreachableReported.exchange (true))
                postBox ("Background scanning process could not be started", "Please try to use in-process scanning.");

            return Outcome::unreachable;
        }

        superprocess = std::move (process);
        writeBridgeLog ("CustomPluginScanner:: starting new superprocess");
    }

    if (! superprocess->send (plugin_scan::makeRequest (formatName, fileOrIdentifier)))
    {
        writeBridgeLog ("CustomPluginScanner: failed to send message to worker");

        if (! unreachableReported.exchange (true))
            postBox ("Cannot communicate with background scanner", "Please try to use in-process scanning instead.");

        return Outcome::unreachable;
    }

    return waitForReply (result);
}

CustomPluginScanner::Outcome CustomPluginScanner::waitForReply (juce::OwnedArray<juce::PluginDescription>& result)
{
    const auto waitId = ++lastWaitId;
    askedUser = false;
    cancelRequested = false;
    activeWait = waitId;

    // On the message thread (dropped files) no answer to a question could
    // arrive while this waits, so the wait is bounded instead.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    Outcome outcome = Outcome::failed;
    bool questionPosted = false;

    for (;;)
    {
        if (shouldExit())
        {
            outcome = Outcome::stopped;
            break;
        }

        if (cancelRequested)
        {
            outcome = Outcome::failed;
            break;
        }

        std::unique_ptr<juce::XmlElement> reply;
        auto event = superprocess->waitForEvent (waitSliceMilliseconds, reply);

        if (event == Superprocess::Event::none && ! superprocess->probe())
            event = Superprocess::Event::lost;

        if (event != Superprocess::Event::none)
        {
            if (reply != nullptr)
            {
                writeBridgeLog ("CustomPluginScanner: got response!");

                if (isBridgeLogEnabled())
                    writeBridgeLog (reply->toString());

                plugin_scan::readDescriptions (*reply, result);
            }

            outcome = event == Superprocess::Event::reply ? Outcome::answered : Outcome::failed;
            break;
        }

        const auto elapsed = juce::Time::getMillisecondCounter() - scanStartTime.load();

        if (elapsed > getPatienceMilliseconds())
        {
            if (onMessageThread)
            {
                outcome = Outcome::failed;
                break;
            }

            if (! askedUser.exchange (true))
            {
                questionPosted = true;
                juce::MessageManager::callAsync ([weak = self, waitId]
                {
                    if (auto* scanner = weak.get())
                        scanner->showQuestion (waitId);
                });
            }
        }
    }

    activeWait = 0;

    if (questionPosted)
    {
        juce::MessageManager::callAsync ([weak = self, waitId]
        {
            if (auto* scanner = weak.get())
                scanner->dismissQuestion (waitId);
        });
    }

    return outcome;
}

void CustomPluginScanner::showQuestion (juce::uint32 waitId)
{
    if (activeWait.load() != waitId)
        return;

    auto* box = new NonModalAlertWindow ("Taking looong...",
                                       "Shall we cancel the scan of this plugin? Note: if this is a shell plugin (like Waves), "
                                       "the scan can indeed take a long time.",
                                       juce::MessageBoxIconType::InfoIcon);
    box->addButton ("Yes", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("No", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    question = box;
    questionWait = waitId;

    box->show (nullptr, [weak = self, waitId] (int result)
    {
        if (auto* scanner = weak.get())
            scanner->questionAnswered (waitId, result);
    });
}

void CustomPluginScanner::dismissQuestion (juce::uint32 waitId)
{
    if (question != nullptr && questionWait == waitId)
        question->dismiss (-1);
}

void CustomPluginScanner::questionAnswered (juce::uint32 waitId, int result)
{
    if (question != nullptr && questionWait == waitId)
        question = nullptr;

    // An answer that comes after its own wait ended is ignored.
    if (activeWait.load() != waitId)
        return;

    if (result == 0)
    {
        scanStartTime = juce::Time::getMillisecondCounter();
        askedUser = false;
    }
    else if (result == 1)
    {
        cancelRequested = true;
    }
}
