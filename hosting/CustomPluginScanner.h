#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include "hosting/NonModalAlertWindow.h"

#include <atomic>
#include <memory>

// The known-plug-in list's custom scanner. Each plug-in file is examined
// either in this process with the format itself, or out of process by the
// scanner application (Ploxer64), so that a plug-in that crashes while it is
// scanned takes down only the scanner application and a hanging scan can be
// given up. One scanner application serves every file of a scan; it is ended
// when a file fails, when scanning switches to in process, at the end of a
// scan and with this object.
//
// A list scan makes one, sets scanLocally and installs it with
// KnownPluginList::setCustomScanner; the list owns it from then on. File
// drops use scanDroppedFiles, which never replaces the installed one. Every change of the settings file sets
// scanLocally again from "pluginScanMode": the settings store the processor
// hands over with setSettingsStore.
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner,
                            public juce::ChangeListener
{
public:
    CustomPluginScanner();
    ~CustomPluginScanner() override;

    // Examines one file in one format and appends what it finds. False only
    // when the file crashed or hung the scanner application (the list then
    // blacklists it); "Internal", files the format does not take, an
    // unreachable scanner application and a stopped scan give true.
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    // Examines a blacklisted file again, always out of process: true only when
    // the scanner application answered for it (the file passed), with what it
    // found in result. A file that crashed or hung it again, a missing scanner
    // application, a stopped scan, "Internal" and files the format does not
    // take give false: the file was not shown to be harmless.
    bool examineBlacklistedFile (juce::AudioPluginFormat& format,
                                 juce::OwnedArray<juce::PluginDescription>& result,
                                 const juce::String& fileOrIdentifier);

    // End of a scan: the scanner application is ended.
    void scanFinished() override;

    // Settings file changes: scanLocally follows "pluginScanMode" (0 = in process).
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The out-of-process examination of one file; false when it failed.
    bool addPluginDescriptions (const juce::String& formatName,
                                const juce::String& fileOrIdentifier,
                                juce::OwnedArray<juce::PluginDescription>& result);

    // Examines dropped files (and the files inside dropped folders) with a
    // scanner of its own and adds what it finds to the list and to found, as
    // KnownPluginList::scanAndAddDragAndDroppedFiles would, without touching
    // the list's custom scanner: a list scan may be using that on its thread.
    static void scanDroppedFiles (juce::KnownPluginList& list, juce::AudioPluginFormatManager& formats,
                                  const juce::StringArray& files, bool scanLocally,
                                  juce::OwnedArray<juce::PluginDescription>& found);

    // True: examine files in this process; false: in the scanner application.
    std::atomic<bool> scanLocally { false };

    // True while a scanner application is connected to this scanner.
    bool hasScannerProcess() const noexcept;

    // The process id of the connected scanner application (0: none).
    int getScannerProcessId() const noexcept;

    // Where the scanner application is looked for, in order: Ploxer64 in the
    // user's folder (~/.local/lib/VOLQ, for installs without root), then in
    // the folder fixed at build time (by default JUCE's common application
    // data folder + "VOLQ", so /opt/VOLQ/Ploxer64 on Linux); only the set
    // file when one was set.
    static juce::Array<juce::File> getScannerLocations();
    static juce::File getUserScannerFolder();

    // The first of those that exists, else the last one.
    static juce::File getScannerExecutable();
    static void setScannerExecutable (const juce::File& executableOrNone);

    // Milliseconds without an answer after which the user is asked whether
    // to give up (a scan on a worker thread), or after which the scan is given
    // up (a scan on the message thread, where no answer could come). 60000
    // unless set otherwise.
    static juce::uint32 getPatienceMilliseconds() noexcept;
    static void setPatienceMilliseconds (juce::uint32 milliseconds) noexcept;

    // The settings store whose user file scanners made from now on follow
    // (none: they keep the mode they are given). The processor hands over the
    // process-wide store when it is constructed.
    static juce::ApplicationProperties* getSettingsStore() noexcept;
    static void setSettingsStore (juce::ApplicationProperties* store) noexcept;

    class Superprocess;

private:
    enum class Outcome
    {
        answered,    // a reply came (with or without descriptions)
        failed,      // the scanner application crashed, quit or hung
        unreachable, // it could not be started or reached
        stopped      // the scan job was asked to stop
    };

    Outcome scanOutOfProcess (const juce::String& formatName,
                              const juce::String& fileOrIdentifier,
                              juce::OwnedArray<juce::PluginDescription>& result);
    Outcome waitForReply (juce::OwnedArray<juce::PluginDescription>& result);
    void endScannerProcess();

    // Message thread: the question of one wait, and its answer.
    void showQuestion (juce::uint32 waitId);
    void dismissQuestion (juce::uint32 waitId);
    void questionAnswered (juce::uint32 waitId, int result);

    std::unique_ptr<Superprocess> superprocess;
    // Each failure to reach the scanner application is told once per scan.
    std::atomic<bool> scannerMissingReported { false };
    std::atomic<bool> unreachableReported { false };
    std::atomic<bool> askedUser { false };
    std::atomic<bool> cancelRequested { false };
    std::atomic<juce::uint32> scanStartTime { 0 };

    // The wait in progress (0 when none); each wait gets a new number, and a
    // question acts only on the wait that asked it.
    std::atomic<juce::uint32> activeWait { 0 };
    juce::uint32 lastWaitId = 0;

    // Message thread only.
    juce::Component::SafePointer<NonModalAlertWindow> question;
    juce::uint32 questionWait = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CustomPluginScanner)
    juce::WeakReference<CustomPluginScanner> self;

    JUCE_DECLARE_NON_COPYABLE (CustomPluginScanner)
};
