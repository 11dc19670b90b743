#pragma once

#include "hosting/NonModalAlertWindow.h"

#include <functional>

// A file chooser that behaves as our prompts do (NonModalAlertWindow): never
// modal, centred over the editor, its file name field taking typing at once,
// the keyboard focus handed back to the editor when it closes (a choice,
// Cancel, Escape or the close button). The library's chooser is modal, opens
// in the middle of the screen and leaves its field unfocused.
class NonModalFileChooser : public NonModalAlertWindow,
                            private juce::FileBrowserListener
{
public:
    // flags: the library's FileBrowserComponent flags (openMode or saveMode,
    // canSelectFiles, warnAboutOverwriting). In save mode a name typed without
    // an extension gets defaultExtension (e.g. ".quillarbor"), when given.
    NonModalFileChooser (const juce::String& title, int flags, const juce::File& start, const juce::String& wildcard,
                         const juce::String& defaultExtension = {});
    ~NonModalFileChooser() override;

    // A new chooser over the editor relativeTo lies in, shown at once; onChosen
    // gets the chosen file, or File() when none was chosen. The window deletes
    // itself afterwards.
    static NonModalFileChooser* launch (const juce::String& title, int flags, const juce::File& start, const juce::String& wildcard,
                                        juce::Component* relativeTo, std::function<void (const juce::File&)> onChosen,
                                        const juce::String& defaultExtension = {});

    juce::FileBrowserComponent& getBrowser() noexcept { return browser; }

    // Takes the file the browser shows as chosen, as its confirming button
    // does: nothing happens without a valid one; an existing file to save
    // over is asked about first.
    void confirm();

private:
    juce::TextEditor* fieldToFocus() const override;
    void finishWith (const juce::File& file);

    void selectionChanged() override;
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override { confirm(); }
    void browserRootChanged (const juce::File&) override {}

    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    const bool saving, askBeforeOverwriting;
    const juce::String extension;
    juce::File chosenFile;
    std::function<void (const juce::File&)> onChosen;
    juce::Component::SafePointer<NonModalAlertWindow> overwriteQuestion;
};
