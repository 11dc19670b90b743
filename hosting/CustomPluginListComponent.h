#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "hosting/CommandTable.h"
#include "hosting/NonModalAlertWindow.h"
#include "hosting/NonModalLabel.h"

#include <atomic>
#include <memory>
#include <optional>

// The search field of the plug-in list: while it is being edited, every change
// of the typed text reaches the given listener.
class LiveUpdateLabel : public NonModalLabel
{
public:
    explicit LiveUpdateLabel (juce::TextEditor::Listener* listener);

    void editorShown (juce::TextEditor* editor) override;
    void editorAboutToBeHidden (juce::TextEditor* editor) override;

    juce::TextEditor::Listener* editorListener;
};

// The "Plugin library" tab: the known-plug-in list as a sortable table with a
// live search, the "Options..." menu (clear, remove, show folder, remove
// missing, one scan per format), row drags onto the graph panel, and plug-in
// files dropped onto it. Works on the processor's list in place.
class CustomPluginListComponent : public juce::Component,
                                  public juce::FileDragAndDropTarget,
                                  public juce::ChangeListener,
                                  public juce::Button::Listener,
                                  public juce::TextEditor::Listener,
                                  public juce::Label::Listener
{
public:
    CustomPluginListComponent (juce::AudioPluginFormatManager& formatManager,
                               juce::KnownPluginList& knownList,
                               const juce::File& crashRecordFile,
                               juce::PropertiesFile* settingsFile);
    ~CustomPluginListComponent() override;

    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void buttonClicked (juce::Button* button) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;
    void labelTextChanged (juce::Label* label) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The "Options..." menu as it would show now, and the action of its item
    // with this id (the id of none, or of a disabled one, does nothing).
    CommandTable<> optionsCommands();
    void optionsMenuCallback (int result);

    // What a drag with this event would carry: nothing unless it began on a
    // row of the table (not on its scroll bar) and has moved 10 pixels.
    std::optional<juce::var> dragPayloadFor (const juce::MouseEvent& e) const;

    // The message shown instead of the table while the list is empty.
    static constexpr const char* emptyListMessage = "Please scan plugins via the Option button";

    class TableModel;
    class Scanner;

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownList;
    juce::KnownPluginList searchList;
    juce::File crashRecordFile;
    juce::TableListBox table;
    juce::TextButton optionsButton { "Options..." };
    std::unique_ptr<LiveUpdateLabel> searchLabel;
    juce::PropertiesFile* settingsFile;
    int dragRow = -1;
    std::unique_ptr<TableModel> tableModel;
    std::unique_ptr<Scanner> activeScanner;

    // True: scans go through the scanner application. The editor keeps it
    // equal to the processor's setting.
    bool scanInBackground = true;

    TableModel& getTableModel() const noexcept { return *tableModel; }

private:
    void setModel (juce::KnownPluginList& list);
    // True when the list holds neither plug-ins nor blacklisted files.
    bool listIsEmpty() const;
    void showTableForList();
    void removeSelectedPlugins();
    void removeMissingPlugins();
    bool selectedFileExists() const;
    juce::File selectedFile() const;
    void startScan (int formatIndex);
    // Sorts the list in the order the table shows.
    void scanEnded();

    JUCE_DECLARE_NON_COPYABLE (CustomPluginListComponent)
};

class CustomPluginListComponent::TableModel : public juce::TableListBoxModel
{
public:
    TableModel (CustomPluginListComponent& owner, juce::KnownPluginList& list);

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
    void sortOrderChanged (int columnId, bool forwards) override;
    void deleteKeyPressed (int lastRowSelected) override;

    // The text a cell shows (empty: the cell paints nothing).
    juce::String getCellText (int row, int columnId) const;

    // The Type column's text for a format name ("VSTi", "AU(32)", ...).
    static juce::String typeText (const juce::String& formatName, bool isInstrument);

    CustomPluginListComponent& owner;
    juce::KnownPluginList& list;
};

// One scan of one format from the "Options..." menu: the folder window, the
// warning about unsuitable folders, a CustomPluginScanner installed in the
// known-plug-in list, JUCE's directory scanner on one pool thread, the
// progress window, and the teardown. The crash-record file names the file
// being examined, so a plug-in that takes the whole process down is
// blacklisted by the next list component.
class CustomPluginListComponent::Scanner : private juce::Timer
{
public:
    Scanner (CustomPluginListComponent& owner, juce::AudioPluginFormat& format, juce::PropertiesFile* settingsFile);
    ~Scanner() override;

    void startScan();

    // Ends the scan and destroys this Scanner through the owner's
    // activeScanner, once the scan thread has stopped. The message thread is
    // never blocked for it: a scan thread may be waiting on the message
    // thread (JUCE creates plug-in instances there).
    void finishScan();

    void folderChoiceMade (int result);
    void unsuitableFolderAnswered (int result);

    // The first chosen folder that should not be scanned without asking:
    // "/", or a folder that is or holds the home folder, documents, desktop,
    // the temporary folder, music, movies, pictures or the applications folder.
    static std::optional<juce::File> firstUnsuitableFolder (const juce::FileSearchPath& folders);

    static juce::String unsuitableFolderMessage (const juce::File& folder);

    // The progress window's text now.
    juce::String getProgressMessage() const;

    CustomPluginListComponent& owner;
    juce::AudioPluginFormat& format;
    juce::PropertiesFile* settingsFile;
    NonModalAlertWindow folderWindow { "Select folders to scan...", juce::String(), juce::MessageBoxIconType::NoIcon };
    NonModalAlertWindow progressWindow { "Scanning for plug-ins...", "Searching for all possible plug-in files...",
                                       juce::MessageBoxIconType::NoIcon };
    juce::FileSearchPathListComponent folderList;
    OwnedAlertWindows questions;

    // Shown by the progress bar; copied from the scan thread's value by the timer.
    double progress = 0.0;
    std::unique_ptr<juce::ThreadPool> scanPool;

private:
    struct ScanState;
    class ScanJob;

    void timerCallback() override;
    // True once the scan job and the pool's thread have ended (asked to, the
    // first time); stopScanThread waits up to the given time for it.
    bool scanThreadEnded();
    bool stopScanThread (int timeoutMilliseconds);
    void releaseScanThread (bool threadEnded);
    void removeCustomScanner();

    // Shared with the scan job; null once the scan thread is released.
    std::shared_ptr<ScanState> state;

    bool released = false;
    bool finishing = false;
    juce::uint32 finishStarted = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Scanner)
    JUCE_DECLARE_NON_COPYABLE (Scanner)
};
