/*
 * Builds a file chooser as a non-modal alert window, with a FileBrowserComponent as its custom
 * component, a confirming button returning 1 and Cancel returning 0. launch creates it with new,
 * shows it and routes the confirming button's click to confirm. confirm checks the file, adds the
 * default extension when saving, and may open a second box asking about overwriting. The result
 * callback reads chosenFile, which finishWith sets just before dismissing. Browser listener calls
 * keep the confirming button enabled only while the current file is valid.
 */
#include "hosting/NonModalFileChooser.h"

namespace
{
// Both the confirming button's return value and its command ID, by which launch and
// selectionChanged find it among the children.
constexpr int chooseResult = 1;

// The first text field inside component, depth first (the browser's file name box).
juce::TextEditor* firstTextFieldIn (juce::Component& component)
{
    // A hidden text field is passed over, but the search still descends into it.
    for (auto* child : component.getChildren())
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (child); field != nullptr && field->isVisible())
            return field;

        if (auto* field = firstTextFieldIn (*child))
            return field;
    }

    return nullptr;
}
} // namespace

// An empty wildcard becomes "*", so every file passes the filter.
NonModalFileChooser::NonModalFileChooser (const juce::String& title, int flags, const juce::File& start, const juce::String& wildcard,
                                          const juce::String& defaultExtension)
    : NonModalAlertWindow (title, {}, juce::MessageBoxIconType::NoIcon),
      filter (wildcard.isNotEmpty() ? wildcard : juce::String ("*"), "*", {}),
      browser (flags, start, &filter, nullptr),
      saving ((flags & juce::FileBrowserComponent::saveMode) != 0),
      askBeforeOverwriting ((flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0),
      extension (defaultExtension)
{
    browser.setSize (560, 380);
    browser.addListener (this);
    addCustomComponent (&browser);
    addButton (saving ? "Save" : "Open", chooseResult, juce::KeyPress (juce::KeyPress::returnKey));
    addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // Typing replaces the name shown; Escape in the box ends the chooser too
    // (the box would keep it).
    if (auto* field = fieldToFocus())
    {
        field->setSelectAllWhenFocused (true);
        field->onEscapeKey = [this] { dismiss (0); };
    }
}

NonModalFileChooser::~NonModalFileChooser()
{
    // Deletes an open overwrite question without calling back, so it does not stay on the screen
    // after the chooser is gone.
    NonModalAlertWindow::dismissNow (overwriteQuestion);
    browser.removeListener (this);
}

NonModalFileChooser* NonModalFileChooser::launch (const juce::String& title, int flags, const juce::File& start,
                                                  const juce::String& wildcard, juce::Component* relativeTo,
                                                  std::function<void (const juce::File&)> onChosen,
                                                  const juce::String& defaultExtension)
{
    auto* chooser = new NonModalFileChooser (title, flags, start, wildcard, defaultExtension);
    chooser->onChosen = std::move (onChosen);

    // Result 0 (Cancel, Escape, the close button) gives File().
    chooser->show (relativeTo, [chooser] (int result)
    {
        // Called once, before the window is deleted.
        const auto file = result == chooseResult ? chooser->chosenFile : juce::File();

        // Moving the callback out empties the member, so onChosen runs at most once.
        if (auto done = std::move (chooser->onChosen))
            done (file);
    });

    // Its confirming button checks the file first.
    for (auto* child : chooser->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getCommandID() == chooseResult)
            button->onClick = [chooser] { chooser->confirm(); };

    // Sets the confirming button's enabled state for the file the browser shows at the start.
    chooser->selectionChanged();
    return chooser;
}

juce::TextEditor* NonModalFileChooser::fieldToFocus() const
{
    // firstTextFieldIn takes a non-const component, while this override is const.
    return firstTextFieldIn (const_cast<juce::FileBrowserComponent&> (browser));
}

void NonModalFileChooser::selectionChanged()
{
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getCommandID() == chooseResult)
            button->setEnabled (browser.currentFileIsValid());
}

void NonModalFileChooser::confirm()
{
    // While a question is open, further presses or double-clicks do nothing, so two questions
    // never stack.
    if (overwriteQuestion != nullptr || ! browser.currentFileIsValid())
        return;

    auto file = browser.getSelectedFile (0);

    // When saving with extension ".quillarbor", a typed "song" becomes "song.quillarbor"; a name
    // that already has an extension keeps it.
    if (saving && extension.isNotEmpty() && file.getFileExtension().isEmpty())
        file = file.withFileExtension (extension);

    // In open mode, without the warning flag, or for a file that does not exist yet, the file is
    // taken at once.
    if (! (saving && askBeforeOverwriting && file.exists()))
    {
        finishWith (file);
        return;
    }

    // "Overwrite" returns 1 and "Cancel" 0; the SafePointer skips the callback if the chooser was
    // deleted meanwhile, and Cancel hands the focus back to the name field.
    overwriteQuestion = NonModalAlertWindow::showBox (juce::MessageBoxIconType::WarningIcon, "File already exists",
                                                      "There's already a file called: " + file.getFullPathName()
                                                          + "\n\nAre you sure you want to overwrite it?",
                                                      { "Overwrite", "Cancel" }, this,
                                                      [chooser = juce::Component::SafePointer<NonModalFileChooser> (this), file] (int result)
                                                      {
                                                          if (chooser == nullptr)
                                                              return;

                                                          if (result != 0)
                                                              chooser->finishWith (file);
                                                          else if (auto* field = chooser->fieldToFocus(); field != nullptr && field->isShowing())
                                                              field->grabKeyboardFocus();
                                                      });
}

void NonModalFileChooser::finishWith (const juce::File& file)
{
    // Must come before dismiss, whose result callback reads chosenFile.
    chosenFile = file;
    dismiss (chooseResult);
}
