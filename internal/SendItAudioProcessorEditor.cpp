/*
 * Lets the user pick send or receive with two radio buttons, passThru with a toggle and a channel
 * with a combo box. Choices go only through the parameters with host notification, which make the
 * processor move its registration and broadcast. The broadcasts of the processor and of the
 * channel tables then rerun the rules that grey out channels and mode buttons whose side is taken,
 * reading mode and channel from the registration.
 */
#include "internal/SendItAudioProcessorEditor.h"
#include "internal/SendItAudioProcessor.h"
#include "internal/SendItChannels.h"
#include "internal/SendItPicture.h"

using sendit::Table;

namespace
{
constexpr int buttonSize = 30;

juce::AudioParameterBool& boolParameter (SendItAudioProcessor& p, int index)
{
    // Parameters are found by their fixed ParameterIndex positions.
    return *dynamic_cast<juce::AudioParameterBool*> (p.getParameters()[index]);
}
}

SendItAudioProcessorEditor::SendItAudioProcessorEditor (SendItAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      sendIt (p),
      sendMode (boolParameter (p, SendItAudioProcessor::sendModeIndex)),
      passThru (boolParameter (p, SendItAudioProcessor::passThruIndex)),
      channel (*dynamic_cast<juce::AudioParameterInt*> (p.getParameters()[SendItAudioProcessor::channelIndex]))
{
    sendIt.addChangeListener (this);
    sendit::channelsChangedBroadcaster().addChangeListener (this);

    for (auto* b : { &sendButton, &receiveButton, &passThruButton })
    {
        addAndMakeVisible (b);
        b->addListener (this);
    }

    // One radio group, so turning one button on turns the other off.
    sendButton.setRadioGroupId (1);
    receiveButton.setRadioGroupId (1);
    // Clicks do not toggle the mode buttons; only showMode does, once the processor has moved.
    sendButton.setClickingTogglesState (false);
    receiveButton.setClickingTogglesState (false);
    passThruButton.setClickingTogglesState (true);

    showMode();

    addAndMakeVisible (channelBox);
    setSize (280, 130);

    // Item ids are the channel numbers.
    for (int c = 1; c <= sendit::numChannels; ++c)
        channelBox.addItem ("Channel " + juce::String (c), c);

    applyItemRule();
    channelBox.setSelectedId (currentChannel(), juce::dontSendNotification);
    applyModeButtonRule (currentChannel(), true);
    // Added after the initial selection, so setup writes no parameter.
    channelBox.addListener (this);
}

SendItAudioProcessorEditor::~SendItAudioProcessorEditor()
{
    sendIt.removeChangeListener (this);
    processor.editorBeingDeleted (this);
    sendit::channelsChangedBroadcaster().removeChangeListener (this);
}

// The rules go by the registration, which is what the counts and the audio follow;
// the parameters may hold a value written without notification that the processor
// has not followed yet.
bool SendItAudioProcessorEditor::isSending() const
{
    return sendIt.isRegisteredAsSender();
}

int SendItAudioProcessorEditor::currentChannel() const
{
    return sendIt.getRegisteredChannel();
}

void SendItAudioProcessorEditor::showMode()
{
    passThruButton.setToggleState (passThru.get(), juce::dontSendNotification);
    (isSending() ? sendButton : receiveButton).setToggleState (true, juce::dontSendNotification);
}

void SendItAudioProcessorEditor::applyItemRule()
{
    const auto table = isSending() ? Table::sends : Table::recvs;
    const int current = currentChannel();

    // The current channel stays enabled, and any other is greyed while its same side is taken;
    // sending on 3 with another sender on 7, for example, greys item 7.
    for (int id = 1; id <= sendit::numChannels; ++id)
        if (id != current)
            channelBox.setItemEnabled (id, sendit::getCount (table, id) <= 0);
}

void SendItAudioProcessorEditor::applyModeButtonRule (int channelNumber, bool onlyDisable)
{
    // The button of the other mode is offered only while its side of the channel is free.
    auto& other = isSending() ? receiveButton : sendButton;
    // For example, sending on 4 while a receiver is counted there disables Receive.
    const bool free = sendit::getCount (isSending() ? Table::recvs : Table::sends, channelNumber) <= 0;

    // With onlyDisable, a free side leaves the button as it was.
    if (! free || ! onlyDisable)
        other.setEnabled (free);
}

void SendItAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    applyItemRule();
    showMode();

    // Never show a channel the instance has left, nor mode buttons of another channel.
    const int current = currentChannel();
    // Re-enabled because applyItemRule skips it, and it may have been greyed earlier as another
    // channel.
    channelBox.setItemEnabled (current, true);
    channelBox.setSelectedId (current, juce::dontSendNotification);
    (isSending() ? sendButton : receiveButton).setEnabled (true);
    // Unlike at construction, a free side enables the other mode button again.
    applyModeButtonRule (current, false);
}

void SendItAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &channelBox)
        return;

    const int selected = channelBox.getSelectedId();

    // Id 0 means nothing is selected.
    if (selected < 1)
        return;

    // Notifying even when the parameter already holds the value, so that the
    // registration follows at once.
    if (selected != currentChannel())
        channel.setValueNotifyingHost (channel.convertTo0to1 ((float) selected));

    applyModeButtonRule (selected, false);
}

void SendItAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    const int c = currentChannel();

    if (button == &sendButton)
    {
        // Clicking Send while receiving, with no sender on the channel, writes 1 to sendMode; the
        // processor moves, and its broadcast then lights the button.
        if (! sendButton.getToggleState() && sendit::getCount (Table::sends, c) <= 0 && ! isSending())
            sendMode.setValueNotifyingHost (1.0f);
    }
    else if (button == &receiveButton)
    {
        // The same for Receive, with no receiver on the channel.
        if (! receiveButton.getToggleState() && sendit::getCount (Table::recvs, c) <= 0 && isSending())
            sendMode.setValueNotifyingHost (0.0f);
    }
    else if (button == &passThruButton)
    {
        // Assigning to the parameter writes it with host notification, and only when the value
        // differs.
        if (passThruButton.getToggleState() != passThru.get())
            passThru = passThruButton.getToggleState();
    }
}

void SendItAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();

    // At 280 by 130, the buttons sit at x 28 and y 19, 50 and 80, and the box at x 126, y 14, 140
    // wide.
    sendButton.setBounds ((int) (0.1 * w), (int) (0.15 * h), buttonSize, buttonSize);
    receiveButton.setBounds ((int) (0.1 * w), (int) (0.5 * h) - 15, buttonSize, buttonSize);
    passThruButton.setBounds ((int) (0.1 * w), (int) (0.85 * h) - 30, buttonSize, buttonSize);
    channelBox.setBounds ((int) (0.45 * w), sendButton.getY() - 5, (int) (0.5 * w), 30);
}

void SendItAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff702f00));

    g.setColour (juce::Colours::lightgrey);
    g.setFont (13.0f);

    const std::pair<juce::Button*, const char*> labels[] = {
        { &sendButton, "Send" }, { &receiveButton, "Receive" }, { &passThruButton, "PassThru" }
    };

    // Each label sits 3 pixels right of its button, roughly centred on it.
    for (const auto& [button, text] : labels)
        g.drawText (text, button->getRight() + 3, button->getY() + button->getHeight() / 2 - 8, 50, 15,
                    juce::Justification::left, true);

    // ImageCache reuses the decoded image for this data, so repaints do not decode it again.
    const auto picture = juce::ImageCache::getFromMemory (sendit_picture::png, sendit_picture::pngSize);

    // Drawn at three quarters of its size below the box; a failed load draws nothing.
    if (picture.isValid())
        g.drawImage (picture,
                     channelBox.getX(), channelBox.getBottom() + 10,
                     (int) (0.75 * picture.getWidth()), (int) (0.75 * picture.getHeight()),
                     0, 0, picture.getWidth(), picture.getHeight());

    g.setColour (juce::Colours::lightblue);
    g.setFont (20.0f);
    // The title sits right-aligned across the box's width, 40 pixels above the bottom.
    g.drawText ("SendIt", channelBox.getX(), getHeight() - 40, channelBox.getWidth(), 30,
                juce::Justification::right, true);
}
