#pragma once

// Editor of a SendIt node: Send / Receive / PassThru toggles and a chooser of
// the 128 channels that offers only choices keeping one sender and one
// receiver per channel. Follows every SendIt instance's registrations.

#include <juce_audio_processors/juce_audio_processors.h>

class SendItAudioProcessor;

class SendItAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::ChangeListener,
                                   public juce::ComboBox::Listener,
                                   public juce::Button::Listener
{
public:
    explicit SendItAudioProcessorEditor (SendItAudioProcessor& processor);
    ~SendItAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    juce::ToggleButton& getSendButton() noexcept { return sendButton; }
    juce::ToggleButton& getReceiveButton() noexcept { return receiveButton; }
    juce::ToggleButton& getPassThruButton() noexcept { return passThruButton; }
    juce::ComboBox& getChannelBox() noexcept { return channelBox; }

private:
    juce::ToggleButton sendButton, receiveButton, passThruButton;
    juce::ComboBox channelBox { {} };

    SendItAudioProcessor& sendIt;
    juce::AudioParameterBool& sendMode;
    juce::AudioParameterBool& passThru;
    juce::AudioParameterInt& channel;

    bool isSending() const;
    int currentChannel() const;
    void applyItemRule();
    void applyModeButtonRule (int channelNumber, bool onlyDisable);
    void showMode();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SendItAudioProcessorEditor)
};
