#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <functional>

// Saves one process-wide store (an ApplicationProperties whose options say
// doNotSave, so the library itself never writes it) so that several processes
// and both builds can share its file: under an inter-process lock the file is
// read again, only the keys this process changed since it last read or wrote
// the file are laid over it, the result is written whole (safe_file) and the
// process takes it as its own content. A file damaged on disk is set aside and
// replaced by everything this process holds. Changes made while the store's timer
// runs are saved after the options' millisecondsBeforeSaving. Every save,
// change or reload that fails writes its reason to the log.
class SharedStore : private juce::Timer
{
public:
    explicit SharedStore (juce::ApplicationProperties& store);
    ~SharedStore() override;

    // Saves this process's changes, if there are any.
    juce::Result save();

    // The same, for a save tried again after a failure: its reason is logged
    // only when it differs from the last failure's.
    juce::Result saveAgain();

    // One read-change-write step: edit gets the file's current content with
    // this process's changes laid over it; when it returns true the result is
    // written at once. Nothing changes when the write fails.
    juce::Result change (const std::function<bool (juce::PropertySet&)>& edit);

    // Takes the file's current content for every key this process has not changed.
    juce::Result reload();

    // The last save's or change's result.
    juce::Result lastResult() const;

    // How long a save waits for another process's lock before it fails.
    static constexpr int lockTimeoutMs = 3000;

    // For tests whose verdict must not depend on the machine's speed: a longer wait.
    static void setLockTimeoutForTests (int milliseconds);

    // For tests: called with the store file each time a newly opened store
    // file has been loaded, before its content is taken as the synced copy.
    static void setLoadedHook (std::function<void (const juce::File&)> hook);

    // For tests: called with the file that is written when a save finds its
    // lock held by another process, before it starts waiting.
    static void setLockWaitHook (std::function<void (const juce::File&)> hook);

private:
    enum class Retry { no, yes };

    juce::Result run (const std::function<bool (juce::PropertySet&)>* edit, bool onlyWithChanges, Retry retry);
    juce::Result attempt (const std::function<bool (juce::PropertySet&)>* edit, bool onlyWithChanges);
public:
    // The store's user file, opened if need be; for a file object opened since
    // the last call, what it was loaded from is the last synced content, and
    // stale temporary files beside the store file are removed.
    juce::PropertiesFile& attach();

private:
    void timerCallback() override;

    juce::ApplicationProperties& store;
    juce::PropertiesFile* attached = nullptr;

    // Put between the user file and its fallback while attached: a file object
    // whose fallback is not this one was opened anew (after closeFiles).
    juce::PropertySet marker { false };

    // The content as last read from or written to the file.
    juce::StringPairArray synced { false };

    // One run at a time. Lock order: before the file's own lock and the store lock file.
    juce::CriticalSection runLock;
    juce::Result last = juce::Result::ok();
    // The reason of the last failure, while the saves fail.
    juce::String lastToldFailure;
};
