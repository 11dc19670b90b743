#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuillarborFilter;

// A/B compare: "A" and "B" show which of the two states is current, a click
// on either swaps them, and "<--->" copies the current state over the other.
// The owner adds the controls to itself and lays them out.
class CompareControls
{
public:
    explicit CompareControls (QuillarborFilter& processor);

    juce::TextButton stateAButton;
    juce::TextButton stateBButton;
    juce::TextButton copyStateButton;

private:
    void stateClicked (juce::Button& clicked, juce::Button& other);

    QuillarborFilter& processor;

    JUCE_DECLARE_NON_COPYABLE (CompareControls)
};
