// The list's scan of one plug-in format (CustomPluginListComponent::Scanner).
#include "hosting/CustomPluginListComponent.h"
#include "hosting/CustomPluginListBlacklist.h"
#include "hosting/CustomPluginScanner.h"

namespace
{
constexpr int timerPeriodMilliseconds = 20;
constexpr juce::uint32 stopWaitMilliseconds = 60000;
}

//==============================================================================
// What the scan thread and the message thread share. The job keeps it alive,
// so a job that returns after its Scanner was destroyed (a plug-in that hung
// an in-process scan past the teardown's limit) touches nothing freed.
struct CustomPluginListComponent::Scanner::ScanState
{
    std::unique_ptr<juce::PluginDirectoryScanner> directoryScanner;
    juce::KnownPluginList* list = nullptr;

    // Blacklisted files of the format examined again after the folders
    // (through the scanner application only), with what they need; a file
    // leaves the blacklist only when its examination passed.
    juce::StringArray blacklistedToExamine;
    juce::AudioPluginFormat* format = nullptr;
    CustomPluginScanner* scanner = nullptr;

    juce::SpinLock fileLock;   // fileBeingScanned; lock order: innermost
    juce::String fileBeingScanned;
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> finished { false };

    // The pool's thread, once a job of its own after the scan job has asked it to end.
    bool poolThreadAskedToEnd = false;   // message thread only
    std::atomic<juce::Thread*> poolThread { nullptr };
};

class CustomPluginListComponent::Scanner::ScanJob final : public juce::ThreadPoolJob
{
public:
    explicit ScanJob (std::shared_ptr<ScanState> s)
        : juce::ThreadPoolJob ("pluginscan"), state (std::move (s)) {}

    JobStatus runJob() override
    {
        for (;;)
        {
            // The name shown is the file examined next, set before its examination.
            {
                const auto next = state->directoryScanner->getNextPluginFileThatWillBeScanned();
                const juce::SpinLock::ScopedLockType lock (state->fileLock);
                state->fileBeingScanned = next;
            }

            juce::String name;
            const bool more = state->directoryScanner->scanNextFile (true, name);

            // A listed file that failed its examination now is no longer offered.
            plugin_blacklist::removeBlacklistedTypes (*state->list);

            if (! more)
                break;

            state->progress = (double) state->directoryScanner->getProgress();

            if (shouldExit() || state->finished)
                return jobHasFinished;
        }

        for (auto& file : state->blacklistedToExamine)
        {
            if (shouldExit() || state->finished)
                return jobHasFinished;

            {
                const juce::SpinLock::ScopedLockType lock (state->fileLock);
                state->fileBeingScanned = file;
            }

            juce::OwnedArray<juce::PluginDescription> found;

            if (state->scanner->examineBlacklistedFile (*state->format, found, file))
            {
                // Off the blacklist first: its plug-ins are offered again.
                state->list->removeFromBlacklist (file);

                for (auto* description : found)
                    state->list->addType (*description);
            }
        }

        state->finished = true;
        return jobHasFinished;
    }

private:
    std::shared_ptr<ScanState> state;
};

//==============================================================================
CustomPluginListComponent::Scanner::Scanner (CustomPluginListComponent& o, juce::AudioPluginFormat& f,
                                             juce::PropertiesFile* settings)
    : owner (o), format (f), settingsFile (settings), state (std::make_shared<ScanState>())
{
    const auto defaults = format.getDefaultLocationsToSearch();

    if (defaults.getNumPaths() == 0)
    {
        folderList.setPath ({});
        startScan();
        return;
    }

    auto folders = defaults;

    if (settingsFile != nullptr)
        folders = juce::FileSearchPath (settingsFile->getValue ("lastPluginScanPath_" + format.getName(), defaults.toString()));

    folderList.setSize (500, 300);
    folderList.setPath (folders);

    folderWindow.addCustomComponent (&folderList);
    folderWindow.addButton ("Scan", 1, juce::KeyPress (juce::KeyPress::returnKey));
    folderWindow.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    folderWindow.show (&owner, [weak = juce::WeakReference<Scanner> (this)] (int result)
    {
        if (auto* scanner = weak.get())
            scanner->folderChoiceMade (result);
    }, false);
}

CustomPluginListComponent::Scanner::~Scanner()
{
    stopTimer();
    masterReference.clear();

    // Destroyed without finishScan (the list component went during a scan):
    // the scan thread must stop before the custom scanner goes.
    if (! released)
        releaseScanThread (stopScanThread ((int) stopWaitMilliseconds));
}

void CustomPluginListComponent::Scanner::releaseScanThread (bool threadEnded)
{
    released = true;

    // A pool whose thread has not ended is never destroyed: its thread would
    // be killed. A job that never ends (a plug-in hanging in this process)
    // keeps what it uses: its state and the custom scanner it is inside are
    // never freed.
    const bool jobEnded = threadEnded || state->poolThreadAskedToEnd;

    if (threadEnded)
        scanPool.reset();
    else
        scanPool.release();

    if (jobEnded)
    {
        state->directoryScanner.reset();
        removeCustomScanner();
    }

    state.reset();
}

std::optional<juce::File> CustomPluginListComponent::Scanner::firstUnsuitableFolder (const juce::FileSearchPath& folders)
{
    const juce::File::SpecialLocationType special[] = {
        juce::File::globalApplicationsDirectory, juce::File::userHomeDirectory, juce::File::userDocumentsDirectory,
        juce::File::userDesktopDirectory, juce::File::tempDirectory, juce::File::userMusicDirectory,
        juce::File::userMoviesDirectory, juce::File::userPicturesDirectory
    };

    for (int i = 0; i < folders.getNumPaths(); ++i)
    {
        const auto folder = folders[i];

        if (folder == juce::File ("/"))
            return folder;

        for (auto type : special)
        {
            const auto location = juce::File::getSpecialLocation (type);

            if (location == folder || location.isAChildOf (folder))
                return folder;
        }
    }

    return std::nullopt;
}

juce::String CustomPluginListComponent::Scanner::unsuitableFolderMessage (const juce::File& folder)
{
    return juce::String ("If you choose to scan folders that contain non-plugin files, then scanning may take a long time, "
                         "and can cause crashes when attempting to load unsuitable files.")
           + "\r\n"
           + "Are you sure you want to scan the folder \"" + folder.getFullPathName() + "\"?";
}

void CustomPluginListComponent::Scanner::folderChoiceMade (int result)
{
    if (result == 0)
    {
        finishScan();
        return;
    }

    if (auto folder = firstUnsuitableFolder (folderList.getPath()))
    {
        questions.show (juce::MessageBoxIconType::WarningIcon, "Plugin Scanning", unsuitableFolderMessage (*folder),
                        { "Scan", "Cancel" }, &owner,
                        [weak = juce::WeakReference<Scanner> (this)] (int answer)
                        {
                            if (auto* scanner = weak.get())
                                scanner->unsuitableFolderAnswered (answer);
                        });
        return;
    }

    startScan();
}

void CustomPluginListComponent::Scanner::unsuitableFolderAnswered (int result)
{
    if (result != 0)
        startScan();
    else
        finishScan();
}

void CustomPluginListComponent::Scanner::startScan()
{
    folderWindow.setVisible (false);

    auto scanner = std::make_unique<CustomPluginScanner>();
    scanner->scanLocally = ! owner.scanInBackground;
    state->scanner = scanner.get();
    owner.knownList.setCustomScanner (std::move (scanner));

    const auto folders = folderList.getPath();
    state->list = &owner.knownList;
    state->directoryScanner = std::make_unique<juce::PluginDirectoryScanner> (owner.knownList, format, folders, true,
                                                                              owner.crashRecordFile, true);
    // The crash record's files are blacklisted now: their plug-ins go.
    plugin_blacklist::removeBlacklistedTypes (owner.knownList);

    // Through the scanner application a file that crashes takes only that
    // down, so every blacklisted file of the format, wherever it lies, is
    // examined again after the folders (except one the crash record still
    // names); it stays blacklisted until an examination passes. In process a
    // blacklisted file would take the host down: it stays out until the user
    // removes it from the list.
    if (owner.scanInBackground)
    {
        juce::StringArray recorded;
        owner.crashRecordFile.readLines (recorded);
        recorded.trim();

        for (auto& file : owner.knownList.getBlacklistedFiles())
            if (! recorded.contains (file) && format.fileMightContainThisPluginType (file))
                state->blacklistedToExamine.add (file);

        state->format = &format;
    }

    if (settingsFile != nullptr)
    {
        settingsFile->setValue ("lastPluginScanPath_" + format.getName(), folders.toString());
        settingsFile->saveIfNeeded();
    }

    progressWindow.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    progressWindow.addProgressBarComponent (progress);
    progressWindow.show (&owner, [weak = juce::WeakReference<Scanner> (this)] (int)
    {
        if (auto* scanner = weak.get())
            if (scanner->state != nullptr)
                scanner->state->finished = true;
    }, false);

    scanPool = std::make_unique<juce::ThreadPool> (1);
    scanPool->addJob (new ScanJob (state), true);

    startTimer (timerPeriodMilliseconds);
}

juce::String CustomPluginListComponent::Scanner::getProgressMessage() const
{
    return progressWindow.getDescription().fromFirstOccurrenceOf (progressWindow.getName() + ". ", false, false);
}

void CustomPluginListComponent::Scanner::timerCallback()
{
    if (finishing || state == nullptr || state->finished)
    {
        finishScan();
        return;
    }

    juce::String name;

    {
        const juce::SpinLock::ScopedLockType lock (state->fileLock);
        name = state->fileBeingScanned;
    }

    progress = state->progress.load();
    progressWindow.setMessage ("Testing" + juce::String (":\n\n") + name);
}

bool CustomPluginListComponent::Scanner::scanThreadEnded()
{
    if (scanPool == nullptr)
        return true;

    // The library's pool kills a thread that has not ended within 500 ms of
    // its destruction (a loaded machine may take that long to run it), and a
    // killed thread takes the host down: once the scan job has stopped, a job
    // of the pool's own asks its thread to end, and the pool goes only after
    // the thread has.
    if (! state->poolThreadAskedToEnd)
    {
        if (! scanPool->removeAllJobs (true, 0))
            return false;

        state->poolThreadAskedToEnd = true;
        scanPool->addJob (std::function<void()> ([s = state]
        {
            auto* thread = juce::Thread::getCurrentThread();
            thread->signalThreadShouldExit();
            s->poolThread = thread;
        }));
    }

    auto* thread = state->poolThread.load();
    return thread != nullptr && ! thread->isThreadRunning();
}

bool CustomPluginListComponent::Scanner::stopScanThread (int timeoutMilliseconds)
{
    if (scanThreadEnded())
        return true;

    if (timeoutMilliseconds <= 0)
        return false;

    // Only destruction waits here. The scan thread may wait for the message
    // thread (JUCE creates plug-in instances there), so messages keep flowing
    // while it finishes its file.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! scanThreadEnded() && juce::Time::getMillisecondCounter() < end)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }

    return scanThreadEnded();
}

void CustomPluginListComponent::Scanner::removeCustomScanner()
{
    owner.knownList.setCustomScanner (nullptr);
}

void CustomPluginListComponent::Scanner::finishScan()
{
    if (! finishing)
    {
        finishing = true;
        finishStarted = juce::Time::getMillisecondCounter();

        // Off the screen at once, not only hidden; the keys it held go back to
        // the editor (a window manager would give them to another window, the
        // host's main one).
        handFocusBackBeforeClosing (progressWindow, editorAround (&owner));
        progressWindow.setVisible (false);
        progressWindow.removeFromDesktop();
    }

    // The job stops between files; until it and the pool's thread have
    // ended, the timer comes back here and the message thread stays free for it.
    const bool threadEnded = stopScanThread (0);

    if (! threadEnded && juce::Time::getMillisecondCounter() - finishStarted < stopWaitMilliseconds)
    {
        if (! isTimerRunning())
            startTimer (timerPeriodMilliseconds);

        return;
    }

    stopTimer();

    if (! released)
        releaseScanThread (threadEnded);

    // Destroys this Scanner; nothing may touch it afterwards.
    auto& list = owner;
    masterReference.clear();

    if (list.activeScanner.get() == this)
        list.activeScanner.reset();

    list.scanEnded();
}
