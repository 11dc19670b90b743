// The SendIt processor: registration as instances come, move and go; the audio
// between a sender and a receiver; pass-through; the state block.
#include "support/TestSupport.h"
#include "SendItTestUtils.h"

#include <functional>
#include <memory>
#include <vector>

using namespace sendit_testing;
using sendit::Table;

namespace
{
// Number of instances registered as senders on channel c in the process-wide table; the tests
// compare it against what the constructor, the moves and the destructor should leave behind.
int sends (int c) { return sendit::getCount (Table::sends, c); }
// Same count for receivers; a channel's sender and receiver counts are kept apart, so a mode
// switch shows as one count dropping and the other rising.
int recvs (int c) { return sendit::getCount (Table::recvs, c); }

// The instance's own state block, used to copy one instance's mode, channel and passThru onto
// another through setStateInformation.
juce::MemoryBlock stateOf (SendItAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Builds a state block in the binary XML format the processor reads, from hand-written text; the
// text must parse, as the parse result is dereferenced without a check.
juce::MemoryBlock binaryXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}

// A sender and a receiver on one channel, passThru off on the receiver.
struct SendItPair : SendItTest
{
    // Both start as senders when constructed; SetUp makes the receiver a receiver on the sender's
    // channel.
    SendItAudioProcessor sender, receiver;

    // The mode is switched before the channel is moved, so the receiver never sits as a second
    // sender on the sender's channel; passThru off makes the receiver's output exactly what it
    // takes from the channel.
    void SetUp() override
    {
        setReceiver (receiver);
        setChannel (receiver, sender.getChannelParameter().get());
        setPassThru (receiver, false);
        sender.prepareToPlay (44100.0, 512);
        receiver.prepareToPlay (44100.0, 512);
    }

    // Sender's block of n ramp samples starting at start, then the receiver's block of n ones.
    juce::AudioBuffer<float> cycle (int n, float start, bool senderFirst = true)
    {
        // As the expectations below show, rampBlock puts start + i on the left and -(start + i) on
        // the right, so each heard sample tells which sent sample it came from.
        auto sent = rampBlock (n, start);
        auto received = constantBlock (n, 1.0f, 1.0f);

        // The order decides latency: sender first means the receiver reads this cycle's block,
        // receiver first means it reads the one queued a cycle earlier.
        if (senderFirst)
            process (sender, sent);
        process (receiver, received);
        if (! senderFirst)
            process (sender, sent);

        // Only the receiver's buffer is returned; the sender's output is not checked by cycle.
        return received;
    }
};
}

struct SendItProcessor : sendit_testing::SendItTest {};

// With no sender on channel 1 after the first instance turns receiver, the third instance takes 1
// instead of 3, the lowest free channel.
TEST_F (SendItProcessor, InstancesTakeTheLowestChannelWithoutASender)
{
    auto first = std::make_unique<SendItAudioProcessor>();
    SendItAudioProcessor second;

    EXPECT_EQ (first->getChannelParameter().get(), 1);
    EXPECT_EQ (second.getChannelParameter().get(), 2);
    EXPECT_TRUE (first->getSendModeParameter().get());
    EXPECT_TRUE (first->getPassThruParameter().get());
    EXPECT_EQ (sends (1), 1);
    EXPECT_EQ (sends (2), 1);
    EXPECT_EQ (sendit::numSendItInstances(), 2);

    setReceiver (*first);
    EXPECT_EQ (sends (1), 0);
    EXPECT_EQ (recvs (1), 1);

    SendItAudioProcessor third;
    EXPECT_EQ (third.getChannelParameter().get(), 1);
    EXPECT_EQ (sends (1), 1);

    // The new sender on channel 1 pairs with the receiver there.
    auto block = rampBlock (64, 10.0f);
    process (third, block);
    auto heard = constantBlock (64, 0.0f, 0.0f);
    process (*first, heard);
    // The ramp starts at 10: the left side's first sample is 10 and the right side's last is -(10
    // + 63) = -73.
    EXPECT_EQ (heard.getSample (0, 0), 10.0f);
    EXPECT_EQ (heard.getSample (1, 63), -73.0f);

    // Destroying the receiver takes it off the table, and the instance count falls from 3 to 2.
    first.reset();
    EXPECT_EQ (recvs (1), 0);
    EXPECT_EQ (sendit::numSendItInstances(), 2);
}

// Every channel gets one sender first; a further instance finds none free and lands on the last
// channel, 128, which then holds two senders.
TEST_F (SendItProcessor, SaturatesAt128AndTheLastOneClearsUp)
{
    {
        std::vector<std::unique_ptr<SendItAudioProcessor>> all;
        for (int c = 1; c <= sendit::numChannels; ++c)
        {
            all.push_back (std::make_unique<SendItAudioProcessor>());
            ASSERT_EQ (all.back()->getChannelParameter().get(), c);
        }

        SendItAudioProcessor extra;
        EXPECT_EQ (extra.getChannelParameter().get(), 128);
        EXPECT_EQ (sends (128), 2);
        // The channel queues live only while an instance exists: gone after the last one leaves,
        // recreated with the next one, which starts again on channel 1.
        EXPECT_TRUE (sendit::fifosExist());
    }

    EXPECT_FALSE (sendit::fifosExist());
    EXPECT_EQ (sendit::numSendItInstances(), 0);
    EXPECT_EQ (sends (128), 0);

    SendItAudioProcessor next;
    EXPECT_TRUE (sendit::fifosExist());
    EXPECT_EQ (next.getChannelParameter().get(), 1);
}

TEST_F (SendItProcessor, DescribesItselfAsAStereoEffect)
{
    SendItAudioProcessor p;
    const auto d = p.getPluginDescription();

    EXPECT_EQ (d.name, "SendIt");
    EXPECT_EQ (d.pluginFormatName, "Internal");
    EXPECT_EQ (d.category, "Effect");
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_FALSE (d.isInstrument);
    // The unique id is the string hash of the name, so any change to the name changes the id the
    // description carries.
    EXPECT_EQ (d.uniqueId, juce::String ("SendIt").hashCode());

    // The parameter order matters beyond naming: the state block is read by attribute position in
    // the same order.
    EXPECT_EQ (p.getParameters().size(), 3);
    EXPECT_EQ (p.getParameters()[0]->getName (50), "sendMode");
    EXPECT_EQ (p.getParameters()[1]->getName (50), "channel");
    EXPECT_EQ (p.getParameters()[2]->getName (50), "passThru");
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getInputChannelName (0), "1");
    EXPECT_EQ (p.getOutputChannelName (1), "2");
    EXPECT_TRUE (p.isInputChannelStereoPair (0));
}

// An instance with no partner outputs its input with passThru on and silence with it off, whatever
// its mode, and the channel's queue stays empty either way.
TEST_F (SendItProcessor, PassThroughAndSilenceWithoutAPartner)
{
    struct Case { bool send; bool passThru; bool silent; };
    const Case cases[] = {
        { true,  true,  false },
        { true,  false, true  },
        { false, true,  false },
        { false, false, true  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.send ? "sender" : "receiver") + (c.passThru ? ", passThru on" : ", passThru off"));
        SendItAudioProcessor p;
        if (! c.send)
            setReceiver (p);
        setPassThru (p, c.passThru);
        p.prepareToPlay (44100.0, 256);

        auto block = rampBlock (256, 1.0f);
        process (p, block);

        // With a ramp starting at 1, sample 100 holds 101 and the right side's last sample holds
        // -(1 + 255) = -256.
        EXPECT_EQ (block.getSample (0, 100), c.silent ? 0.0f : 101.0f);
        EXPECT_EQ (block.getSample (1, 255), c.silent ? 0.0f : -256.0f);
        EXPECT_EQ (block.getMagnitude (0, 256) == 0.0f, c.silent);
        EXPECT_EQ (sendit::detail::fifo (p.getChannelParameter().get())->getNumReady(), 0);
    }
}

// Sender first: the receiver hears the same block, 0 at the start and 511 at the end, and the next
// cycle continues from 512 with nothing lost.
TEST_F (SendItPair, SenderFirstIsHeardInTheSameCycle)
{
    auto heard = cycle (512, 0.0f);
    EXPECT_EQ (heard.getSample (0, 0), 0.0f);
    EXPECT_EQ (heard.getSample (0, 511), 511.0f);
    EXPECT_EQ (heard.getSample (1, 511), -511.0f);

    heard = cycle (512, 512.0f);
    EXPECT_EQ (heard.getSample (0, 0), 512.0f);
}

// Receiver first: the first cycle hears nothing, and cycle k hears the block sent in cycle k - 1,
// starting at 512 × (k - 1).
TEST_F (SendItPair, ReceiverFirstHearsEachBlockOneCycleLate)
{
    auto heard = cycle (512, 0.0f, false);
    EXPECT_EQ (heard.getMagnitude (0, 512), 0.0f);   // nothing yet, passThru off

    for (int k = 1; k < 4; ++k)
    {
        heard = cycle (512, 512.0f * (float) k, false);
        EXPECT_EQ (heard.getSample (0, 0), 512.0f * (float) (k - 1));
        EXPECT_EQ (heard.getSample (0, 511), 512.0f * (float) (k - 1) + 511.0f);
    }
}

// The receiver asks for 512 samples with only 300 queued: samples 0 to 299 carry ramp values 1 to
// 300, and the remaining 212 are silent.
TEST_F (SendItPair, PartialReadFillsTheRestWithSilenceOrInput)
{
    auto sent = rampBlock (300, 1.0f);
    process (sender, sent);

    auto heard = constantBlock (512, 5.0f, 5.0f);
    process (receiver, heard);
    EXPECT_EQ (heard.getSample (0, 0), 1.0f);
    EXPECT_EQ (heard.getSample (0, 299), 300.0f);
    EXPECT_EQ (heard.getMagnitude (0, 300, 212), 0.0f);
    EXPECT_EQ (heard.getMagnitude (1, 300, 212), 0.0f);

    // With passThru on the received samples are added and the rest is the input.
    setPassThru (receiver, true);
    process (sender, sent);
    heard = constantBlock (512, 5.0f, 5.0f);
    process (receiver, heard);
    EXPECT_EQ (heard.getSample (0, 0), 6.0f);
    EXPECT_EQ (heard.getSample (1, 299), -295.0f);
    EXPECT_EQ (heard.getSample (0, 300), 5.0f);
    EXPECT_EQ (heard.getSample (1, 511), 5.0f);
}

// passThru off silences only the sender's own output; the block still reaches the receiver, 128 at
// its last sample.
TEST_F (SendItPair, SenderWithPassThruOffSendsButOutputsSilence)
{
    setPassThru (sender, false);
    auto sent = rampBlock (128, 1.0f);
    process (sender, sent);
    EXPECT_EQ (sent.getMagnitude (0, 128), 0.0f);

    auto heard = constantBlock (128, 0.0f, 0.0f);
    process (receiver, heard);
    EXPECT_EQ (heard.getSample (0, 127), 128.0f);
}

// prepareToPlay on the sender discards the 256 samples already queued, so the receiver hears
// silence, and the next cycle is delivered normally.
TEST_F (SendItPair, PreparingEmptiesTheChannel)
{
    auto sent = rampBlock (256, 1.0f);
    process (sender, sent);
    sender.prepareToPlay (48000.0, 256);

    auto heard = constantBlock (256, 0.0f, 0.0f);
    process (receiver, heard);
    EXPECT_EQ (heard.getMagnitude (0, 256), 0.0f);

    heard = cycle (256, 1000.0f);
    EXPECT_EQ (heard.getSample (0, 0), 1000.0f);
}

// A restored copy of the sender's state gives two senders on one channel; only the first
// registered one feeds it, so the copy is unpaired and passes its own 99 through.
TEST_F (SendItPair, OnlyTheFirstOfTwoSendersUsesTheChannel)
{
    // A restore puts a second sender on the pair's channel.
    SendItAudioProcessor intruder;
    intruder.setStateInformation (stateOf (sender).getData(), (int) stateOf (sender).getSize());
    const int c = sender.getChannelParameter().get();
    ASSERT_EQ (intruder.getChannelParameter().get(), c);
    EXPECT_EQ (sends (c), 2);

    auto loud = constantBlock (64, 99.0f, 99.0f);
    process (intruder, loud);
    EXPECT_EQ (loud.getSample (0, 0), 99.0f);   // unpaired: passes through
    auto heard = cycle (64, 1.0f);
    EXPECT_EQ (heard.getSample (0, 0), 1.0f);
    EXPECT_EQ (heard.getSample (0, 63), 64.0f);

    // Once the first one leaves, the second one takes over.
    setChannel (sender, 100);
    loud = constantBlock (64, 99.0f, 99.0f);
    process (intruder, loud);
    heard = constantBlock (64, 0.0f, 0.0f);
    process (receiver, heard);
    EXPECT_EQ (heard.getSample (0, 63), 99.0f);
}

// The copied state keeps passThru off, so the second receiver outputs silence instead of its input
// 7 and leaves the whole block for the first receiver.
TEST_F (SendItPair, OnlyTheFirstOfTwoReceiversTakesFromTheChannel)
{
    // A restore puts a second receiver on the pair's channel.
    SendItAudioProcessor second;
    const auto state = stateOf (receiver);
    second.setStateInformation (state.getData(), (int) state.getSize());
    const int c = sender.getChannelParameter().get();
    ASSERT_EQ (second.getChannelParameter().get(), c);
    ASSERT_FALSE (second.getSendModeParameter().get());
    EXPECT_EQ (recvs (c), 2);

    // The second one, processed first, takes nothing and outputs silence.
    auto sent = rampBlock (64, 1.0f);
    process (sender, sent);
    auto nothing = constantBlock (64, 7.0f, 7.0f);
    process (second, nothing);
    EXPECT_EQ (nothing.getMagnitude (0, 64), 0.0f);
    auto heard = constantBlock (64, 0.0f, 0.0f);
    process (receiver, heard);
    EXPECT_EQ (heard.getSample (0, 0), 1.0f);
    EXPECT_EQ (heard.getSample (0, 63), 64.0f);

    // Once the first one leaves, the second one hears the channel.
    setChannel (receiver, 100);
    sent = rampBlock (64, 101.0f);
    process (sender, sent);
    heard = constantBlock (64, 0.0f, 0.0f);
    process (second, heard);
    EXPECT_EQ (heard.getSample (0, 0), 101.0f);
    EXPECT_EQ (heard.getSample (1, 63), -164.0f);
}

// Channel k holds 10 k + 1, so channels 0 to 3 hold 1, 11, 21 and 31.
TEST_F (SendItPair, MonoAndWideBuffersUseTheLeftChannelAndClearTheRest)
{
    // The sender's block: channel k holds the value 10 k + 1 everywhere.
    auto block = [] (int channels)
    {
        juce::AudioBuffer<float> b (channels, 64);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 10.0f * (float) ch + 1.0f, 64);
        return b;
    };

    struct Case
    {
        int senderChannels, receiverChannels;
        bool senderPassThru, receiverPassThru;
        std::vector<float> senderOut, receiverOut;   // first sample of each channel after the cycle
    };

    // For example, four channels with both passThru on: the receiver adds the left and right it
    // hears, 1 + 1 = 2 and 11 + 11 = 22, and keeps 21 and 31 from its own input.
    const Case cases[] = {
        // A mono sender sends its only channel on both sides.
        { 1, 2, true,  false, { 1 },                { 1, 1 } },
        { 1, 2, false, false, { 0 },                { 1, 1 } },
        // A mono receiver takes the left side.
        { 2, 1, true,  false, { 1, 11 },            { 1 } },
        { 2, 1, true,  true,  { 1, 11 },            { 2 } },
        // Channels beyond the stereo pair carry nothing when passThru is off, and pass when on.
        { 4, 4, true,  false, { 1, 11, 21, 31 },    { 1, 11, 0, 0 } },
        { 4, 4, true,  true,  { 1, 11, 21, 31 },    { 2, 22, 21, 31 } },
        { 4, 2, false, false, { 0, 0, 0, 0 },       { 1, 11 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.senderChannels) + " -> " + juce::String (c.receiverChannels)
                      + (c.senderPassThru ? ", sender passes" : "") + (c.receiverPassThru ? ", receiver passes" : ""));
        setPassThru (sender, c.senderPassThru);
        setPassThru (receiver, c.receiverPassThru);

        auto sent = block (c.senderChannels);
        auto heard = block (c.receiverChannels);
        process (sender, sent);
        process (receiver, heard);

        for (int ch = 0; ch < c.senderChannels; ++ch)
        {
            EXPECT_EQ (sent.getSample (ch, 0), c.senderOut[(size_t) ch]) << "sender channel " << ch;
            EXPECT_EQ (sent.getSample (ch, 63), c.senderOut[(size_t) ch]) << "sender channel " << ch;
        }

        for (int ch = 0; ch < c.receiverChannels; ++ch)
        {
            EXPECT_EQ (heard.getSample (ch, 0), c.receiverOut[(size_t) ch]) << "receiver channel " << ch;
            EXPECT_EQ (heard.getSample (ch, 63), c.receiverOut[(size_t) ch]) << "receiver channel " << ch;
        }

        // Each case must leave the channel's queue empty, else the next case run on the same pair
        // would hear stale samples.
        EXPECT_EQ (sendit::detail::fifo (sender.getChannelParameter().get())->getNumReady(), 0);
    }
}

// One and two hold channels 1 and 2, so the moving instance starts on 3.
TEST_F (SendItProcessor, MovesChangeCountsAndSendChangeMessages)
{
    SendItAudioProcessor one, two, moving;
    ASSERT_EQ (moving.getChannelParameter().get(), 3);

    // Messages left from construction are delivered first and the counts zeroed, so only the moves
    // below are counted.
    ChangeCounter own (moving), shared (sendit::channelsChangedBroadcaster());
    testing_support::pumpMessages (20);
    own.calls = shared.calls = 0;

    setChannel (moving, 5);
    EXPECT_EQ (sends (5), 1);
    EXPECT_EQ (sends (3), 0);
    EXPECT_EQ (moving.getRegisteredChannel(), 5);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (own.calls, 1);
    EXPECT_EQ (shared.calls, 1);

    // A notifying change to the value it already holds: no move, but the own message.
    own.calls = shared.calls = 0;
    // Writing the current normalized value back with host notification yields the instance's own
    // message but no move, so the shared broadcaster stays quiet.
    auto& channel = static_cast<juce::AudioProcessorParameter&> (moving.getChannelParameter());
    channel.setValueNotifyingHost (channel.getValue());
    EXPECT_EQ (sends (5), 1);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (own.calls, 1);
    EXPECT_EQ (shared.calls, 0);

    // Mode moves on the registered channel, each with one message on either broadcaster.
    own.calls = shared.calls = 0;
    setReceiver (moving);
    EXPECT_EQ (recvs (5), 1);
    EXPECT_EQ (sends (5), 0);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (own.calls, 1);
    EXPECT_EQ (shared.calls, 1);

    // Assigning to the mode parameter moves the registration back to sending at once, as the
    // counts checked right after show.
    moving.getSendModeParameter() = true;
    EXPECT_EQ (recvs (5), 0);
    EXPECT_EQ (sends (5), 1);

    // passThru moves nothing: only the own message.
    testing_support::pumpMessages (50);
    own.calls = shared.calls = 0;
    moving.getPassThruParameter() = false;
    EXPECT_EQ (sends (5), 1);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (own.calls, 1);
    EXPECT_EQ (shared.calls, 0);

    // Leaving announces too.
    {
        // Constructing this instance announces on the shared broadcaster too; those messages are
        // flushed and the count zeroed, so only its leaving is counted.
        SendItAudioProcessor shortLived;
        testing_support::pumpMessages (50);
        shared.calls = 0;
    }
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return shared.calls == 1; }));
}

// Host automation through a parameter mapping writes mode and channel without
// notification. Until the message thread has moved the registration, the
// instance keeps working under its old one; from the block after the move it
// sends or receives on the new channel, and its change message goes out.
TEST_F (SendItProcessor, SilentParameterWritesAreFollowedOnTheMessageThread)
{
    SendItAudioProcessor sender;     // sends on 1
    SendItAudioProcessor receiver;   // becomes a receiver on 9
    setReceiver (receiver);
    setChannel (receiver, 9);
    setPassThru (receiver, false);
    sender.prepareToPlay (44100.0, 64);
    receiver.prepareToPlay (44100.0, 64);
    ChangeCounter senderChanges (sender);

    // The receiver's input 0.5 never appears with passThru off: each cycle hears either the
    // sender's ramp or silence.
    auto cycle = [&] (float start)
    {
        auto sent = rampBlock (64, start);
        process (sender, sent);
        auto heard = constantBlock (64, 0.5f, 0.5f);
        process (receiver, heard);
        return heard;
    };

    // channel and sending are the registration expected once followed; heard says whether the
    // receiver on 9 gets the ramp.
    struct Step
    {
        const char* what;
        std::function<void()> write;
        int channel;
        bool sending;
        bool heard;
    };

    // The steps run in order and each starts from the registration the previous one left, ending
    // with the sender receiving on 4.
    const Step steps[] {
        { "sender's channel moved to the receiver's", [&] { setSilently (sender.getChannelParameter(), sender.getChannelParameter().convertTo0to1 (9.0f)); }, 9, true, true },
        { "sender switched to receiving", [&] { setSilently (sender.getSendModeParameter(), 0.0f); }, 9, false, false },
        { "back to sending on 9", [&] { setSilently (sender.getSendModeParameter(), 1.0f); }, 9, true, true },
        { "mode and channel at once", [&] { setSilently (sender.getSendModeParameter(), 0.0f);
                                             setSilently (sender.getChannelParameter(), sender.getChannelParameter().convertTo0to1 (4.0f)); }, 4, false, false },
    };

    float start = 1.0f;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Taken before the write, to show the silent write leaves the registration and its count
        // untouched.
        const int oldChannel = sender.getRegisteredChannel();
        const bool wasSending = sender.isRegisteredAsSender();
        const int oldCount = wasSending ? sends (oldChannel) : recvs (oldChannel);
        senderChanges.calls = 0;
        step.write();

        // Not followed yet: the counts and the audio keep the old registration.
        EXPECT_EQ (sender.getRegisteredChannel(), oldChannel);
        EXPECT_EQ (sender.isRegisteredAsSender(), wasSending);
        EXPECT_EQ (wasSending ? sends (oldChannel) : recvs (oldChannel), oldCount);

        // Only the message thread moves the registration, so the test waits for it instead of
        // expecting the move at once.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return sender.getRegisteredChannel() == step.channel
                                                           && sender.isRegisteredAsSender() == step.sending; }));
        // Two only when the sender has become a second receiver on 9 beside the fixture's
        // receiver; every other target holds just the sender.
        EXPECT_EQ (step.sending ? sends (step.channel) : recvs (step.channel), step.channel == 9 && ! step.sending ? 2 : 1);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return senderChanges.calls > 0; }));

        // Each cycle's ramp starts 64 above the last, so a heard block shows it came from this
        // cycle: start at sample 0, -(start + 63) at the right side's end.
        auto heard = cycle (start);
        if (step.heard)
        {
            EXPECT_EQ (heard.getSample (0, 0), start);
            EXPECT_EQ (heard.getSample (1, 63), -(start + 63.0f));
        }
        else
        {
            EXPECT_EQ (heard.getMagnitude (0, 64), 0.0f);
        }
        start += 64.0f;
    }

    // Nothing moves when the parameters and the registration agree.
    EXPECT_FALSE (sender.followParameters());
}

// The counts never drift, whichever way the parameters were written.
TEST_F (SendItProcessor, CountsMatchTheRegistrationAfterMixedWrites)
{
    // Taking channel 1 here puts p on 2 and is the one registration left once p is gone.
    SendItAudioProcessor other;
    {
        SendItAudioProcessor p;
        ASSERT_EQ (p.getChannelParameter().get(), 2);

        // These silent writes are not followed yet; the notified move to 11 then moves the
        // registration while keeping it a sender, which is why sends (11) is 1.
        setSilently (p.getChannelParameter(), p.getChannelParameter().convertTo0to1 (9.0f));
        setSilently (p.getSendModeParameter(), 0.0f);
        setChannel (p, 11);   // a notified move keeps the registered mode
        EXPECT_EQ (sends (11), 1);
        EXPECT_EQ (sends (2), 0);

        // The pending silent mode write is followed later on the message thread, turning p into a
        // receiver on 11.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! p.isRegisteredAsSender(); }));
        EXPECT_EQ (sends (11), 0);
        EXPECT_EQ (recvs (11), 1);
    }

    // With p destroyed, only the other instance's sender on channel 1 may remain counted anywhere.
    for (int c = 1; c <= sendit::numChannels; ++c)
        ASSERT_EQ (sends (c) + recvs (c), c == 1 ? 1 : 0) << c;
}

// A receiver on 7 with passThru off is saved; the instance is gone before restoring, so channel 7
// is empty.
TEST_F (SendItProcessor, StateRoundTripMovesTheFreshInstance)
{
    juce::MemoryBlock state;
    {
        SendItAudioProcessor source;
        setReceiver (source);
        setChannel (source, 7);
        setPassThru (source, false);
        state = stateOf (source);
    }

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGS");
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "sendMode");
    EXPECT_EQ (xml->getAttributeName (1), "channel");
    EXPECT_EQ (xml->getAttributeName (2), "passThru");
    // The channel is stored normalized: (7 - 1) / 127 = 6/127.
    EXPECT_NEAR (xml->getDoubleAttribute ("channel"), 6.0 / 127.0, 1.0e-6);

    SendItAudioProcessor keeper;   // sender on channel 1
    SendItAudioProcessor fresh;    // sender on channel 2
    ASSERT_EQ (fresh.getChannelParameter().get(), 2);
    ChangeCounter own (fresh);

    // Restoring moves fresh from sending on 2 to receiving on 7 at once, unlike silent parameter
    // writes, and its change message follows.
    fresh.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (fresh.getSendModeParameter().get());
    EXPECT_EQ (fresh.getChannelParameter().get(), 7);
    EXPECT_FALSE (fresh.getPassThruParameter().get());
    EXPECT_EQ (recvs (7), 1);
    EXPECT_EQ (sends (2), 0);
    EXPECT_EQ (recvs (2), 0);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return own.calls > 0; }));
}

// The cases run in order on one instance, each expecting the values left by the one before when
// its block changes nothing.
TEST_F (SendItProcessor, StateIsReadByPositionAndBadBlocksChangeNothing)
{
    SendItAudioProcessor p;
    ChangeCounter own (p);

    struct Case { const char* what; juce::MemoryBlock block; bool send; int channel; bool passThru; };
    const char garbage[] = "not a state block at all";
    std::vector<Case> cases;
    // Attributes are read by position, ignoring tag and names: "1", "1", "0" give send mode, the
    // top channel 128 and passThru off.
    cases.push_back ({ "other names and tag", binaryXml ("<X passThru=\"1\" a=\"1\" b=\"0\"/>"), true, 128, false });
    cases.push_back ({ "two attributes", binaryXml ("<PLUGINSETTINGS q=\"0\" r=\"0\"/>"), false, 1, false });
    // The second attribute 5/127 gives channel 6; the fourth is ignored.
    cases.push_back ({ "extra attributes", binaryXml ("<PLUGINSETTINGS a=\"1\" b=\"" + juce::String (5.0 / 127.0, 10)
                                                      + "\" c=\"1\" d=\"0\"/>"), true, 6, true });
    // A block with no attributes, garbage or nothing leaves the values from the previous case,
    // send on 6 with passThru on.
    cases.push_back ({ "no attributes", binaryXml ("<PLUGINSETTINGS/>"), true, 6, true });
    cases.push_back ({ "not binary xml", juce::MemoryBlock (garbage, sizeof (garbage)), true, 6, true });
    cases.push_back ({ "empty", juce::MemoryBlock(), true, 6, true });
    // Text that is not a number reads as 0, and values outside 0 to 1 are limited: 7.5 gives the
    // top channel 128, -3 gives passThru off.
    cases.push_back ({ "text reads 0, out of range is limited", binaryXml ("<S a=\"yes\" b=\"7.5\" c=\"-3\"/>"), false, 128, false });
    // 0.25 maps to 1 + 0.25 × 127 = 32.75, which lands on channel 33.
    cases.push_back ({ "a channel inside the range", binaryXml ("<S a=\"1\" b=\"0.25\" c=\"1\"/>"), true, 33, true });
    cases.push_back ({ "not-a-number and infinity read 0", binaryXml ("<S a=\"nan\" b=\"NaN\" c=\"inf\"/>"), false, 1, false });

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        own.calls = 0;
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (p.getSendModeParameter().get(), c.send);
        EXPECT_EQ (p.getChannelParameter().get(), c.channel);
        EXPECT_EQ (p.getPassThruParameter().get(), c.passThru);
        // A change message is expected after every restore, including those that leave the values
        // as they were.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return own.calls > 0; }));

        for (auto* param : p.getParameters())
            EXPECT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f);

        // Whatever the block held, the instance ends registered once, in the table of its mode, on
        // its channel.
        const auto table = p.getSendModeParameter().get() ? Table::sends : Table::recvs;
        EXPECT_EQ (sendit::getCount (table, p.getChannelParameter().get()), 1);
    }
}
