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

void NonModalLabel::focusGained (FocusChangeType cause)
{
    juce::Label::focusGained (cause);
    leaveModalState();
}

void NonModalLabel::leaveModalState()
{
    if (isBeingEdited() && isCurrentlyModal (false))
    {
        exitModalState (0);
        watchClicks (true);
    }
}

void NonModalLabel::watchClicks (bool shouldWatch)
{
    if (shouldWatch == watchingClicks)
        return;

    watchingClicks = shouldWatch;

    if (shouldWatch)
        juce::Desktop::getInstance().addGlobalMouseListener (&clickOutside);
    else
        juce::Desktop::getInstance().removeGlobalMouseListener (&clickOutside);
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
