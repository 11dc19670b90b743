/*
 * Shows the mid/side direction on one toggle button and switches it. Clicks write the processor's
 * index-0 parameter, and the processor's change broadcasts, such as after a state load, make the
 * button read that parameter back.
 */
#include "internal/MidSideEditorComponent.h"
#include "internal/MidSideFilter.h"

MidSideEditorComponent::MidSideEditorComponent (MidSideFilter& processor)
    : juce::AudioProcessorEditor (processor), midSide (processor)
{
    // Only exactly 1.0 means decoding from mid/side to left/right.
    const bool decoding = midSide.getParameter (0) == 1.0f;
    setSize (140, 140);

    directionButton = std::make_unique<juce::TextButton> ("MStoLR");
    showDirection (decoding);
    addAndMakeVisible (*directionButton);
    directionButton->setBounds (20, 20, 100, 100);
    directionButton->setClickingTogglesState (true);
    directionButton->addListener (this);

    midSide.addChangeListener (this);
}

MidSideEditorComponent::~MidSideEditorComponent()
{
    midSide.removeChangeListener (this);
    midSide.editorBeingDeleted (this);
    directionButton.reset();
}

void MidSideEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe6e6e6));
}

void MidSideEditorComponent::showDirection (bool decoding)
{
    directionButton->setButtonText (decoding ? "MS -> LR" : "LR -> MS");
    // Set without notification, so showing a value never runs buttonClicked and writes it back.
    directionButton->setToggleState (decoding, juce::dontSendNotification);
}

void MidSideEditorComponent::buttonClicked (juce::Button* button)
{
    const bool t = button->getToggleState();
    // setParameter broadcasts nothing, so the text is updated here rather than through
    // changeListenerCallback.
    midSide.setParameter (0, t ? 1.0f : 0.0f);
    button->setButtonText (t ? "MS -> LR" : "LR -> MS");
}

void MidSideEditorComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showDirection (midSide.getParameter (0) == 1.0f);
}
