/*
 * Sets up the three compare buttons against the processor. Whether A or B starts pressed comes
 * from the processor's shown state. A and B both go through stateClicked, which swaps the stored
 * state and sets the other button to the opposite of the clicked one. The copy button copies the
 * current state to the stored one.
 */
#include "editor/CompareControls.h"

#include "processor/QuillarborFilter.h"

CompareControls::CompareControls (QuillarborFilter& p)
    : processor (p)
{
    const bool bShown = processor.getShownState() != 0;

    for (auto* button : { &stateAButton, &stateBButton })
    {
        const bool isA = button == &stateAButton;
        button->setClickingTogglesState (true);
        button->setTriggeredOnMouseDown (true);
        button->setButtonText (isA ? "A" : "B");
        button->setWantsKeyboardFocus (false);
        button->setMouseClickGrabsKeyboardFocus (false);
        button->setToggleState (isA ? ! bShown : bShown, juce::dontSendNotification);
    }

    stateAButton.onClick = [this] { stateClicked (stateAButton, stateBButton); };
    stateBButton.onClick = [this] { stateClicked (stateBButton, stateAButton); };

    copyStateButton.setTriggeredOnMouseDown (true);
    copyStateButton.setButtonText ("<--->");
    copyStateButton.onClick = [this] { processor.copyStateToStored(); };
}

void CompareControls::stateClicked (juce::Button& clicked, juce::Button& other)
{
    processor.swapStoredState();
    // Only the other button is set here, because clicking the button toggled its own state.
    other.setToggleState (! clicked.getToggleState(), juce::dontSendNotification);
}
