// The SendIt editor: layout, the channel items and mode buttons that follow the
// counts, clicks and choices, and what it shows after change messages.
#include "support/TestSupport.h"
#include "SendItTestUtils.h"
#include "internal/SendItAudioProcessorEditor.h"
#include "internal/InternalPluginFormat.h"

#include <memory>

using namespace sendit_testing;
using sendit::Table;

namespace
{
std::unique_ptr<SendItAudioProcessorEditor> editorFor (SendItAudioProcessor& p)
{
    return std::unique_ptr<SendItAudioProcessorEditor> (dynamic_cast<SendItAudioProcessorEditor*> (p.createEditor()));
}

void click (juce::Button& b)
{
    b.triggerClick();
    testing_support::pumpMessages (30);
}

void settle() { testing_support::pumpMessages (30); }
}

TEST (SendItEditor, LayoutAndSnapshot)
{
    SendItAudioProcessor p;
    auto editor = editorFor (p);
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getWidth(), 280);
    EXPECT_EQ (editor->getHeight(), 130);
    EXPECT_EQ (editor->getSendButton().getBounds(), juce::Rectangle<int> (28, 19, 30, 30));
    EXPECT_EQ (editor->getReceiveButton().getBounds(), juce::Rectangle<int> (28, 50, 30, 30));
    EXPECT_EQ (editor->getPassThruButton().getBounds(), juce::Rectangle<int> (28, 80, 30, 30));
    EXPECT_EQ (editor->getChannelBox().getBounds(), juce::Rectangle<int> (126, 14, 140, 30));

    auto& box = editor->getChannelBox();
    EXPECT_EQ (box.getNumItems(), 128);
    EXPECT_EQ (box.getItemText (0), "Channel 1");
    EXPECT_EQ (box.getItemId (127), 128);
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_TRUE (editor->getSendButton().getToggleState());
    EXPECT_FALSE (editor->getReceiveButton().getToggleState());
    EXPECT_TRUE (editor->getPassThruButton().getToggleState());

    const auto file = testing_support::writeSnapshot (*editor, "sendit-editor.png");
    EXPECT_TRUE (file.existsAsFile());

    // The background is the editor's brown, the picture sits below the box.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff702f00u);
    bool pictureDrawn = false;
    for (int x = 126; x < 266 && ! pictureDrawn; ++x)
        for (int y = 54; y < 90 && ! pictureDrawn; ++y)
            pictureDrawn = image.getPixelAt (x, y).getARGB() != 0xff702f00u;
    EXPECT_TRUE (pictureDrawn);
}

TEST (SendItEditor, ChannelsWithASenderAreNotOfferedToASender)
{
    SendItAudioProcessor one, two, three;
    auto editor = editorFor (two);
    auto& box = editor->getChannelBox();

    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_FALSE (box.isItemEnabled (1));
    EXPECT_TRUE (box.isItemEnabled (2));
    EXPECT_FALSE (box.isItemEnabled (3));
    EXPECT_TRUE (box.isItemEnabled (4));

    // A receiver is offered the channels without a receiver.
    setReceiver (one);
    settle();
    EXPECT_TRUE (box.isItemEnabled (1));   // two is a sender: receivers do not count
}

TEST (SendItEditor, ModeButtonsFollowTheOtherSideOfTheChannel)
{
    SendItAudioProcessor sender, receiver;
    setReceiver (receiver);
    setChannel (receiver, 1);

    auto receiverEditor = editorFor (receiver);
    EXPECT_FALSE (receiverEditor->getSendButton().isEnabled());
    click (receiverEditor->getSendButton());
    EXPECT_FALSE (receiver.getSendModeParameter().get());
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 1);

    auto senderEditor = editorFor (sender);
    EXPECT_FALSE (senderEditor->getReceiveButton().isEnabled());
    click (senderEditor->getReceiveButton());
    EXPECT_TRUE (sender.getSendModeParameter().get());
}

TEST (SendItEditor, ClickingReceiveMakesAFreeSenderAReceiver)
{
    SendItAudioProcessor p;
    auto editor = editorFor (p);
    ASSERT_TRUE (editor->getReceiveButton().isEnabled());

    click (editor->getReceiveButton());
    EXPECT_FALSE (p.getSendModeParameter().get());
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 0);
    EXPECT_EQ (sendit::getCount (Table::recvs, 1), 1);

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getReceiveButton().getToggleState(); }));
    EXPECT_FALSE (editor->getSendButton().getToggleState());

    // And back.
    click (editor->getSendButton());
    EXPECT_TRUE (p.getSendModeParameter().get());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getSendButton().getToggleState(); }));
}

TEST (SendItEditor, PassThruButtonTogglesTheParameter)
{
    SendItAudioProcessor p;
    auto editor = editorFor (p);

    click (editor->getPassThruButton());
    EXPECT_FALSE (p.getPassThruParameter().get());
    click (editor->getPassThruButton());
    EXPECT_TRUE (p.getPassThruParameter().get());

    setPassThru (p, false);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! editor->getPassThruButton().getToggleState(); }));
}

TEST (SendItEditor, ChoosingAChannelMovesTheRegistration)
{
    SendItAudioProcessor other, p;
    setReceiver (other);
    setChannel (other, 9);
    auto editor = editorFor (p);
    ChangeCounter shared (sendit::channelsChangedBroadcaster());
    settle();
    shared.calls = 0;

    // The same item again: nothing moves, nobody is told.
    editor->getChannelBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (sendit::getCount (Table::sends, 2), 1);
    settle();
    EXPECT_EQ (shared.calls, 0);

    editor->getChannelBox().setSelectedId (9, juce::sendNotificationSync);
    EXPECT_EQ (p.getChannelParameter().get(), 9);
    EXPECT_EQ (sendit::getCount (Table::sends, 9), 1);
    EXPECT_EQ (sendit::getCount (Table::sends, 2), 0);
    EXPECT_FALSE (editor->getReceiveButton().isEnabled());   // channel 9 has a receiver

    editor->getChannelBox().setSelectedId (10, juce::sendNotificationSync);
    EXPECT_TRUE (editor->getReceiveButton().isEnabled());
    settle();
    EXPECT_GE (shared.calls, 1);
}

TEST (SendItEditor, FollowsOtherInstancesAndRestores)
{
    SendItAudioProcessor p;
    auto leaving = std::make_unique<SendItAudioProcessor>();
    SendItAudioProcessor receiverOn5;
    setReceiver (receiverOn5);
    setChannel (receiverOn5, 5);

    auto editor = editorFor (p);
    auto& box = editor->getChannelBox();
    EXPECT_FALSE (box.isItemEnabled (2));

    leaving.reset();
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return box.isItemEnabled (2); }));

    // A restore moves the instance to channel 5 as a sender: the editor shows
    // the new channel and the mode buttons of that channel.
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<PLUGINSETTINGS sendMode=\"1\" channel=\""
                                                           + juce::String (4.0 / 127.0, 10) + "\" passThru=\"0\"/>"), state);
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return box.getSelectedId() == 5; }));
    EXPECT_TRUE (box.isItemEnabled (5));
    EXPECT_FALSE (editor->getReceiveButton().isEnabled());
    EXPECT_FALSE (editor->getPassThruButton().getToggleState());
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 0);
    EXPECT_EQ (sendit::getCount (Table::sends, 5), 1);
}

TEST (SendItEditor, DeletingTheEditorClearsTheActiveEditor)
{
    SendItAudioProcessor p;
    auto* editor = p.createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (p.getActiveEditor(), editor);
    delete editor;
    EXPECT_EQ (p.getActiveEditor(), nullptr);

    // The editor no longer listens: change messages after its deletion are harmless.
    setChannel (p, 4);
    settle();
}

TEST (SendItFormat, DescriptionPassLeavesCountsUnchangedAndTellsEditors)
{
    SendItAudioProcessor a, b;
    setReceiver (b);
    auto editor = editorFor (a);
    ChangeCounter shared (sendit::channelsChangedBroadcaster());
    settle();
    shared.calls = 0;

    {
        InternalPluginFormat format;
        const auto& types = format.getInternalTypes();
        ASSERT_EQ (types.size(), 14u);
        EXPECT_EQ (types[11].name, "SendIt");
        EXPECT_EQ (types[11].category, "Effect");
        EXPECT_EQ (types[11].numInputChannels, 2);
        EXPECT_EQ (types[11].numOutputChannels, 2);
    }

    EXPECT_EQ (sendit::numSendItInstances(), 2);
    for (int c = 1; c <= sendit::numChannels; ++c)
    {
        ASSERT_EQ (sendit::getCount (Table::sends, c), c == 1 ? 1 : 0) << c;
        ASSERT_EQ (sendit::getCount (Table::recvs, c), c == 2 ? 1 : 0) << c;
    }
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return shared.calls > 0; }));

    // Only the name counts when creating one.
    InternalPluginFormat format;
    juce::PluginDescription d;
    d.name = "SendIt";
    d.pluginFormatName = "VST";
    d.uniqueId = 1234;
    juce::String error;
    auto instance = format.createInstanceFromDescription (d, 48000.0, 64, error);
    ASSERT_NE (dynamic_cast<SendItAudioProcessor*> (instance.get()), nullptr) << error;
    EXPECT_EQ (dynamic_cast<SendItAudioProcessor&> (*instance).getChannelParameter().get(), 2);
    EXPECT_EQ (sendit::numSendItInstances(), 3);
}
