/*
 * Declares the mid/side editor, which listens both to its own button and to the processor's change
 * broadcasts, and holds the processor by reference.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MidSideFilter;

// Editor of the mid/side converter: one toggle button for the direction.
class MidSideEditorComponent : public juce::AudioProcessorEditor,
                               public juce::ChangeListener,
                               public juce::Button::Listener
{
public:
    explicit MidSideEditorComponent (MidSideFilter& processor);
    ~MidSideEditorComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button* button) override;

    juce::TextButton& getDirectionButton() noexcept { return *directionButton; }

private:
    // Sets text and toggle state from the flag without notifying the button's listeners.
    void showDirection (bool decoding);

    MidSideFilter& midSide;
    // Deleted in the destructor after the listeners are removed.
    std::unique_ptr<juce::TextButton> directionButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidSideEditorComponent)
};
