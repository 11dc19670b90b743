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
// createEditor returns a base pointer, and the dynamic_cast gives null if it is not a SendIt
// editor. Each test declares the returned pointer after its processor, so the editor is destroyed
// first.
std::unique_ptr<SendItAudioProcessorEditor> editorFor (SendItAudioProcessor& p)
{
    return std::unique_ptr<SendItAudioProcessorEditor> (dynamic_cast<SendItAudioProcessorEditor*> (p.createEditor()));
}

void click (juce::Button& b)
{
    // The click's effects are delivered through the message loop, so pending messages are
    // delivered before the test checks any state.
    b.triggerClick();
    EXPECT_TRUE (testing_support::deliverPendingMessages());
}

// Lets asynchronous change messages reach the editor before the next check.
void settle() { EXPECT_TRUE (testing_support::deliverPendingMessages()); }

// Bounds of the pixels inside an area that carry blue (text), on the brown background.
juce::Rectangle<int> textPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    // found grows by the union of 1x1 rectangles and starts empty. The brown background 0xff702f00
    // has a blue value of 0, so only text pixels pass the threshold of 60.
    juce::Rectangle<int> found;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBlue() > 60)
                found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                        : found.getUnion ({ x, y, 1, 1 });
    return found;
}
}

struct SendItEditor : sendit_testing::SendItTest {};
struct SendItFormat : sendit_testing::SendItTest {};

TEST_F (SendItEditor, LayoutAndSnapshot)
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
    // The box has item IDs 1 to 128 and texts "Channel N". A new instance starts selected on 1, in
    // send mode, with PassThru on.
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
    // The ARGB value of the editor's brown background. Any pixel that differs from it counts as
    // drawn.
    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff702f00u);
    bool pictureDrawn = false;
    // Searches the box's width (126 to 265) from 10 pixels below its bottom edge, which is at 44,
    // for any pixel that is not background.
    for (int x = 126; x < 266 && ! pictureDrawn; ++x)
        for (int y = 54; y < 90 && ! pictureDrawn; ++y)
            pictureDrawn = image.getPixelAt (x, y).getARGB() != 0xff702f00u;
    EXPECT_TRUE (pictureDrawn);
}

TEST_F (SendItEditor, LabelsAndTitleSitWhereTheyBelong)
{
    SendItAudioProcessor p;
    auto editor = editorFor (p);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    struct Label { juce::Button* button; const char* text; };
    const Label labels[] = { { &editor->getSendButton(), "Send" },
                             { &editor->getReceiveButton(), "Receive" },
                             { &editor->getPassThruButton(), "PassThru" } };

    for (const auto& label : labels)
    {
        SCOPED_TRACE (label.text);
        const auto& b = label.button->getBounds();
        // The search area starts one pixel right of the button, reaches 2 pixels beyond it above
        // and below, and is 60 wide, which leaves room for a label of up to 50.
        const auto text = textPixels (image, { b.getRight() + 1, b.getY() - 2, 60, b.getHeight() + 4 });
        ASSERT_FALSE (text.isEmpty());

        // Left-justified 3 pixels right of the button, centred on it, at most 50 wide.
        const auto width = juce::jmin (50.0f, juce::Font (13.0f).getStringWidthFloat (label.text));
        EXPECT_NEAR (text.getX(), b.getRight() + 3, 2);
        EXPECT_NEAR (text.getWidth(), width, 3.0);
        EXPECT_LE (text.getRight(), b.getRight() + 3 + 50);
        EXPECT_NEAR (text.getCentreY(), b.getCentreY(), 3);
        EXPECT_LE (text.getHeight(), 15);
    }

    // "SendIt" in light blue, right-justified under the picture.
    const auto& box = editor->getChannelBox().getBounds();
    // With the editor 130 high, the title band runs from y 90 to 119, so its centre is 105.
    const auto title = textPixels (image, { box.getX(), 130 - 40, box.getWidth(), 30 });
    ASSERT_FALSE (title.isEmpty());
    EXPECT_NEAR (title.getRight(), box.getRight(), 3);
    EXPECT_NEAR (title.getWidth(), juce::Font (20.0f).getStringWidthFloat ("SendIt"), 3.0);
    EXPECT_NEAR (title.getCentreY(), 130 - 40 + 15, 3);

    bool lightBlue = false;
    for (int y = title.getY(); y < title.getBottom() && ! lightBlue; ++y)
        for (int x = title.getX(); x < title.getRight() && ! lightBlue; ++x)
            lightBlue = image.getPixelAt (x, y).getARGB() == juce::Colours::lightblue.getARGB();
    EXPECT_TRUE (lightBlue);
}

TEST_F (SendItEditor, ChannelsWithASenderAreNotOfferedToASender)
{
    // Each new instance sends on the lowest channel free of senders, so one, two and three get 1,
    // 2 and 3. isItemEnabled takes item IDs, which equal channel numbers.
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
    // The editor updates on a change message, so it only shows the new counts after the messages
    // are delivered.
    settle();
    EXPECT_TRUE (box.isItemEnabled (1));   // two is a sender: receivers do not count
}

TEST_F (SendItEditor, ChannelsWithAReceiverAreNotOfferedToAReceiver)
{
    // Built in this order they first send on 1, 2 and 3, and two of them are then moved.
    SendItAudioProcessor senderOn1, receiverOn4, p;   // p: sender on channel 3
    setReceiver (receiverOn4);
    setChannel (receiverOn4, 4);
    setReceiver (p);
    setChannel (p, 6);

    auto editor = editorFor (p);
    auto& box = editor->getChannelBox();
    EXPECT_EQ (box.getSelectedId(), 6);
    EXPECT_TRUE (box.isItemEnabled (1));    // senders do not count for a receiver
    EXPECT_FALSE (box.isItemEnabled (4));
    EXPECT_TRUE (box.isItemEnabled (6));
    EXPECT_TRUE (editor->getReceiveButton().getToggleState());
    EXPECT_TRUE (editor->getSendButton().isEnabled());   // channel 6 has no sender

    // Once the receiver there has gone, channel 4 is offered; when a sender
    // comes to channel 6, Send is no longer offered.
    setChannel (receiverOn4, 5);
    setChannel (senderOn1, 6);
    // The editor learns of other instances' moves asynchronously, so the test pumps until the item
    // changes.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return box.isItemEnabled (4); }));
    EXPECT_FALSE (box.isItemEnabled (5));
    // Channel 6 now has senderOn1 as its sender, so p, a receiver there, is not offered Send.
    EXPECT_FALSE (editor->getSendButton().isEnabled());
    EXPECT_TRUE (editor->getReceiveButton().isEnabled());

    // And again when the sender leaves.
    setChannel (senderOn1, 1);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getSendButton().isEnabled(); }));
}

TEST_F (SendItEditor, ModeButtonsFollowTheOtherSideOfTheChannel)
{
    SendItAudioProcessor sender, receiver;
    setReceiver (receiver);
    setChannel (receiver, 1);

    auto receiverEditor = editorFor (receiver);
    EXPECT_FALSE (receiverEditor->getSendButton().isEnabled());
    // A click on the disabled button must change neither the parameter nor the counts.
    click (receiverEditor->getSendButton());
    EXPECT_FALSE (receiver.getSendModeParameter().get());
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 1);

    auto senderEditor = editorFor (sender);
    EXPECT_FALSE (senderEditor->getReceiveButton().isEnabled());
    click (senderEditor->getReceiveButton());
    EXPECT_TRUE (sender.getSendModeParameter().get());
}

TEST_F (SendItEditor, ClickingReceiveMakesAFreeSenderAReceiver)
{
    SendItAudioProcessor p;
    auto editor = editorFor (p);
    ASSERT_TRUE (editor->getReceiveButton().isEnabled());

    click (editor->getReceiveButton());
    EXPECT_FALSE (p.getSendModeParameter().get());
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 0);
    EXPECT_EQ (sendit::getCount (Table::recvs, 1), 1);

    // The toggle state follows the registration asynchronously, so the test waits for it.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getReceiveButton().getToggleState(); }));
    EXPECT_FALSE (editor->getSendButton().getToggleState());

    // And back.
    click (editor->getSendButton());
    EXPECT_TRUE (p.getSendModeParameter().get());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getSendButton().getToggleState(); }));
}

// A mode written without notification (host automation) is shown only once the
// processor has moved its registration: until then the editor offers what the
// registration allows, and afterwards its clicks work on the new mode.
TEST_F (SendItEditor, RulesGoByTheRegistrationNotAPendingSilentWrite)
{
    // other, built first, sends on 1. p started on 2 and is moved to receive on 1, then its send
    // mode is written without a notification.
    SendItAudioProcessor other, p;   // other sends on 1
    setReceiver (p);
    setChannel (p, 1);
    setSilently (p.getSendModeParameter(), 1.0f);

    auto editor = editorFor (p);
    EXPECT_TRUE (editor->getReceiveButton().getToggleState());
    EXPECT_FALSE (editor->getSendButton().getToggleState());
    EXPECT_FALSE (editor->getSendButton().isEnabled());   // channel 1 has a sender
    EXPECT_EQ (editor->getChannelBox().getSelectedId(), 1);

    // The processor moves its registration some time after the silent write, so the test pumps
    // until it has.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return p.isRegisteredAsSender(); }));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getSendButton().getToggleState(); }));
    // Channel 1 now has two senders: other, which is still the active owner, and p.
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 2);
    EXPECT_EQ (sendit::getCount (Table::recvs, 1), 0);

    // Receive is free again on channel 1: a click makes it a receiver at once.
    EXPECT_TRUE (editor->getReceiveButton().isEnabled());
    click (editor->getReceiveButton());
    EXPECT_FALSE (p.isRegisteredAsSender());
    EXPECT_EQ (sendit::getCount (Table::recvs, 1), 1);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getReceiveButton().getToggleState(); }));
}

TEST_F (SendItEditor, PassThruButtonTogglesTheParameter)
{
    SendItAudioProcessor p;
    auto editor = editorFor (p);

    click (editor->getPassThruButton());
    EXPECT_FALSE (p.getPassThruParameter().get());
    click (editor->getPassThruButton());
    EXPECT_TRUE (p.getPassThruParameter().get());

    // A change made on the processor, not through the editor, must still reach the button.
    setPassThru (p, false);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! editor->getPassThruButton().getToggleState(); }));
}

TEST_F (SendItEditor, ChoosingAChannelMovesTheRegistration)
{
    // other first sends on 1 and then receives on 9; p sends on 2.
    SendItAudioProcessor other, p;
    setReceiver (other);
    setChannel (other, 9);
    auto editor = editorFor (p);
    ChangeCounter shared (sendit::channelsChangedBroadcaster());
    settle();
    // Calls from setting up are cleared, so only what follows is counted.
    shared.calls = 0;

    // The same item again: nothing moves, nobody is told.
    editor->getChannelBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (sendit::getCount (Table::sends, 2), 1);
    settle();
    EXPECT_EQ (shared.calls, 0);

    // A synchronous notification moves the registration before the next line checks it.
    editor->getChannelBox().setSelectedId (9, juce::sendNotificationSync);
    EXPECT_EQ (p.getChannelParameter().get(), 9);
    EXPECT_EQ (sendit::getCount (Table::sends, 9), 1);
    EXPECT_EQ (sendit::getCount (Table::sends, 2), 0);
    EXPECT_FALSE (editor->getReceiveButton().isEnabled());   // channel 9 has a receiver

    editor->getChannelBox().setSelectedId (10, juce::sendNotificationSync);
    // Channel 10 has no receiver, so Receive is offered again at once.
    EXPECT_TRUE (editor->getReceiveButton().isEnabled());
    settle();
    EXPECT_GE (shared.calls, 1);
}

TEST_F (SendItEditor, FollowsOtherInstancesAndRestores)
{
    SendItAudioProcessor p;
    // The instance sends on channel 2 until it is deleted below; it is on the heap so that the
    // test can delete it.
    auto leaving = std::make_unique<SendItAudioProcessor>();
    SendItAudioProcessor receiverOn5;
    setReceiver (receiverOn5);
    setChannel (receiverOn5, 5);

    auto editor = editorFor (p);
    auto& box = editor->getChannelBox();
    EXPECT_FALSE (box.isItemEnabled (2));

    // Deleting the instance takes its sender off channel 2.
    leaving.reset();
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return box.isItemEnabled (2); }));

    // A restore moves the instance to channel 5 as a sender: the editor shows
    // the new channel and the mode buttons of that channel.
    juce::MemoryBlock state;
    // The channel is stored as a normalised value that maps to 1 + x * 127, so 4/127 gives channel
    // 5. sendMode 1 and passThru 0 restore a sender with PassThru off.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<PLUGINSETTINGS sendMode=\"1\" channel=\""
                                                           + juce::String (4.0 / 127.0, 10) + "\" passThru=\"0\"/>"), state);
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return box.getSelectedId() == 5; }));
    EXPECT_TRUE (box.isItemEnabled (5));
    // Channel 5 has receiverOn5, so Receive is not offered.
    EXPECT_FALSE (editor->getReceiveButton().isEnabled());
    EXPECT_FALSE (editor->getPassThruButton().getToggleState());
    EXPECT_EQ (sendit::getCount (Table::sends, 1), 0);
    EXPECT_EQ (sendit::getCount (Table::sends, 5), 1);
}

TEST_F (SendItEditor, DeletingTheEditorClearsTheActiveEditor)
{
    SendItAudioProcessor p;
    // createEditorIfNeeded makes this editor the processor's active editor, and deleting it must
    // clear that again.
    auto* editor = p.createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (p.getActiveEditor(), editor);
    delete editor;
    EXPECT_EQ (p.getActiveEditor(), nullptr);

    // The editor no longer listens: change messages after its deletion are harmless.
    setChannel (p, 4);
    settle();
}

TEST_F (SendItFormat, DescriptionPassLeavesCountsUnchangedAndTellsEditors)
{
    // a sends on 1. b first takes channel 2 as a sender and then stays there as a receiver.
    SendItAudioProcessor a, b;
    setReceiver (b);
    auto editor = editorFor (a);
    ChangeCounter shared (sendit::channelsChangedBroadcaster());
    settle();
    shared.calls = 0;

    {
        // Building the format's list of types creates and deletes a SendIt of its own. The counts
        // must come back to what they were, and listeners must be told.
        InternalPluginFormat format;
        const auto& types = format.getInternalTypes();
        ASSERT_EQ (types.size(), 14u);
        EXPECT_EQ (types[11].name, "SendIt");
        EXPECT_EQ (types[11].category, "Effect");
        EXPECT_EQ (types[11].numInputChannels, 2);
        EXPECT_EQ (types[11].numOutputChannels, 2);
    }

    // The format's own SendIt is gone again, so only a and b remain.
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
    // The format name and unique ID are not SendIt's, and an instance is created anyway. It takes
    // channel 2 because b only receives there, and receivers do not count for a sender.
    auto instance = format.createInstanceFromDescription (d, 48000.0, 64, error);
    ASSERT_NE (dynamic_cast<SendItAudioProcessor*> (instance.get()), nullptr) << error;
    EXPECT_EQ (dynamic_cast<SendItAudioProcessor&> (*instance).getChannelParameter().get(), 2);
    EXPECT_EQ (sendit::numSendItInstances(), 3);
}

TEST_F (SendItFormat, DescriptionPassLeavesWaitingAudioAlone)
{
    SendItAudioProcessor sender, receiver;
    setReceiver (receiver);
    setChannel (receiver, 1);
    setPassThru (receiver, false);

    // The assertions below expect left samples 1 to 256 and right samples that are their
    // negatives.
    auto sent = rampBlock (256, 1.0f);
    process (sender, sent);

    {
        // a and the two processors stay alive, so the count of instances never reaches zero and
        // channel 1's FIFO survives.
        InternalPluginFormat format;   // builds and deletes a SendIt of its own
        EXPECT_EQ (format.getInternalTypes().size(), 14u);
    }

    auto heard = constantBlock (256, 0.0f, 0.0f);
    process (receiver, heard);
    // With PassThru off, the receiver's output holds only what it received, which is the sender's
    // block unchanged.
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (heard.getSample (0, i), (float) (i + 1)) << i;
        ASSERT_EQ (heard.getSample (1, i), -(float) (i + 1)) << i;
    }
}
