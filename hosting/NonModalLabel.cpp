#include "hosting/NonModalLabel.h"

NonModalLabel::~NonModalLabel()
{
    watchClicks (false);
}

// The ways a user opens the editor; each leaves the label modal.
void NonModalLabel::mouseUp (const juce::MouseEvent& e)
{
    juce::Label::mouseUp (e);
    leaveModalState();
}

void NonModalLabel::mouseDoubleClick (const juce::MouseEvent& e)
{
    juce::Label::mouseDoubleClick (e);
    leaveModalState();
}

// The label last opened for editing, to take the focus back to its editor.
static juce::Component::SafePointer<NonModalLabel> labelBeingEdited;

// A focus handed over directly while a label is edited is JUCE's peer giving
// the focus back when its window regains the X focus: it restores the
// component focused before the X focus went, which is stale when a click
// opened the editor meanwhile (a GTK host under a click-to-focus window
// manager moves the X focus away and back on every click). The open editor
// keeps the keys.
void NonModalLabel::focusGained (FocusChangeType cause)
{
    juce::Label::focusGained (cause);
    leaveModalState();

    if (cause != focusChangedDirectly)
        return;

    auto* edited = isBeingEdited() ? this : labelBeingEdited.getComponent();

    if (edited != nullptr && edited->isBeingEdited() && edited->getTopLevelComponent() == getTopLevelComponent())
        if (auto* textEditor = edited->getCurrentTextEditor(); textEditor != nullptr && textEditor->isShowing())
            textEditor->grabKeyboardFocus();
}

void NonModalLabel::textEditorFocusLost (juce::TextEditor& textEditor)
{
    editorLostFocus = true;
    juce::Label::textEditorFocusLost (textEditor);
}

void NonModalLabel::leaveModalState()
{
    if (isBeingEdited() && isCurrentlyModal (false))
    {
        exitModalState (0);
        editorLostFocus = false;
        watchClicks (true);
        labelBeingEdited = this;
    }
}

void NonModalLabel::watchClicks (bool shouldWatch)
{
    if (shouldWatch == watchingClicks)
        return;

    watchingClicks = shouldWatch;
    auto& desktop = juce::Desktop::getInstance();

    if (shouldWatch)
    {
        desktop.addGlobalMouseListener (&clickOutside);
        desktop.addFocusChangeListener (&focusWatch);
    }
    else
    {
        desktop.removeGlobalMouseListener (&clickOutside);
        desktop.removeFocusChangeListener (&focusWatch);
    }
}

// The window regaining the X focus restores the component focused before it
// went (the plug-in list, say) without taking the focus from the open editor
// in the usual way (the editor is told of no loss): the editor keeps the keys.
// A focus moved by the user (Tab, a click) tells the editor, and stays.
void NonModalLabel::FocusWatch::globalFocusChanged (juce::Component* focused)
{
    if (! label.isBeingEdited())
    {
        label.watchClicks (false);
        return;
    }

    auto* textEditor = label.getCurrentTextEditor();

    if (textEditor == nullptr || focused == nullptr || focused == textEditor || label.editorLostFocus
        || ! textEditor->isShowing() || focused->getTopLevelComponent() != label.getTopLevelComponent())
        return;

    textEditor->grabKeyboardFocus();
}

// Any click outside the label while it is edited ends the edit (committed or
// discarded, as the label is set to); the watch ends with the edit.
void NonModalLabel::ClickOutside::mouseDown (const juce::MouseEvent& e)
{
    if (! label.isBeingEdited())
    {
        label.watchClicks (false);
        return;
    }

    auto* target = e.eventComponent;

    if (target != &label && ! label.isParentOf (target))
    {
        label.inputAttemptWhenModal();

        if (! label.isBeingEdited())
            label.watchClicks (false);
    }
}
