/*
 * Keeps each SendIt instance counted on one side, send or receive, of one channel. It moves that
 * registration when the mode or channel parameter changes, either through the parameter listener
 * or through the 20 ms timer. Each move holds registrationLock, updates SendIt's tables, stores
 * the packed registration and then announces outside the lock. processBlock reads the packed value
 * once without a lock, then either writes its input to the channel while receivers are counted or
 * reads the channel into its buffer.
 */
#include "internal/SendItAudioProcessor.h"
#include "internal/SendItAudioProcessorEditor.h"

using sendit::Table;

namespace
{
// Maps a mode to its table: senders are counted in sends, receivers in recvs.
Table tableFor (bool sender) noexcept { return sender ? Table::sends : Table::recvs; }
}

SendItAudioProcessor::SendItAudioProcessor()
    : InternalPlugin (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    sendit::instanceCreated();

    sendMode = new juce::AudioParameterBool (juce::ParameterID { "sendMode", 1 }, "sendMode", true);
    addParameter (sendMode);
    sendMode->addListener (this);

    const int registeredChannel = sendit::firstFreeSendChannel();
    // A new instance becomes a sender on the first channel without one; channel 5, for example,
    // packs to 11.
    setRegistration (registeredChannel, true);

    channel = new juce::AudioParameterInt (juce::ParameterID { "channel", 1 }, "channel", 1, sendit::numChannels, 1);
    // Set before anyone listens, so nobody is told.
    static_cast<juce::AudioProcessorParameter*> (channel)->setValue (channel->convertTo0to1 ((float) registeredChannel));
    addParameter (channel);
    channel->addListener (this);

    passThru = new juce::AudioParameterBool (juce::ParameterID { "passThru", 1 }, "passThru", true);
    addParameter (passThru);
    passThru->addListener (this);

    // Counted in the send table only after all three parameters exist.
    sendit::registerOn (Table::sends, registeredChannel, this);
    sendit::announce();
    startTimer (followIntervalMs);
}

SendItAudioProcessor::~SendItAudioProcessor()
{
    // Stopped first so that followParameters cannot move the registration while it is being
    // removed.
    stopTimer();

    // Removed so that no parameterValueChanged runs during destruction.
    for (auto* p : getParameters())
        p->removeListener (this);

    {
        const juce::ScopedLock sl (registrationLock);
        // Under the lock, the mode and channel read here are the ones the tables count.
        sendit::leave (tableFor (isRegisteredAsSender()), getRegisteredChannel(), this);
    }

    sendit::announce();
    sendit::instanceDestroyed();
}

const juce::String SendItAudioProcessor::getName() const
{
    return "SendIt";
}

void SendItAudioProcessor::prepareToPlay (double, int)
{
    sendit::resetChannel (channel->get());
}

void SendItAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (n <= 0 || numChannels <= 0)
        return;

    // Read once: the whole block works on one channel and mode, those of the
    // registration, whose side of the channel this instance owns.
    const int reg = registration.load();
    // For example, 11 unpacks to channel 5 as a sender, and 10 to channel 5 as a receiver.
    const int c = reg / 2;
    const bool sending = (reg & 1) != 0;
    const bool passing = passThru->get();

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    if (sending)
    {
        // Writes only while a receiver is counted, and the writer is given a predicate that
        // re-checks that count.
        if (sendit::getCount (Table::recvs, c) > 0)
        {
            sendit::ChannelWriter writer (c, this);
            // A mono buffer sends its one channel on both sides.
            writer.write (left, right != nullptr ? right : left, n,
                          [c] (int) { return sendit::getCount (Table::recvs, c) > 0; });
        }

        // Without passThru, a sender outputs silence.
        if (! passing)
            buffer.clear();

        return;
    }

    sendit::ChannelReader reader (c, this);

    if (passing)
    {
        // With passThru, the received samples are added to the input.
        reader.read (n, [left, right] (int k, float l, float r)
        {
            left[k] += l;
            if (right != nullptr)
                right[k] += r;
        });
        return;
    }

    // received counts the delivered samples. For n 512 and received 300, channels 0 and 1 are then
    // cleared from sample 300 for 212 samples, and any further channel is cleared wholly.
    const int received = reader.read (n, [left, right] (int k, float l, float r)
    {
        left[k] = l;
        if (right != nullptr)
            right[k] = r;
    });

    // What was not received is silence; channels beyond the stereo pair carry nothing.
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.clear (ch, ch < 2 ? received : 0, ch < 2 ? n - received : n);
}

juce::AudioProcessorEditor* SendItAudioProcessor::createEditor()
{
    return new SendItAudioProcessorEditor (*this);
}

void SendItAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeParameterStateBlock (*this, destData);
}

void SendItAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A value that is no finite number reads as 0.
    readParameterStateBlock (*this, data, sizeInBytes, 0.0f);
    // Lets change listeners, such as the editor, read the restored values.
    sendChangeMessage();
}

const juce::String SendItAudioProcessor::getInputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

const juce::String SendItAudioProcessor::getOutputChannelName (int channelIndex) const
{
    return juce::String (channelIndex + 1);
}

void SendItAudioProcessor::parameterValueChanged (int parameterIndex, float)
{
    // The current values decide, not the value passed.
    if (parameterIndex == sendModeIndex)
        moveMode (sendMode->get());
    else if (parameterIndex == channelIndex)
        moveChannel (channel->get());

    // Broadcast for every parameter, including passThru, which moves no registration.
    sendChangeMessage();
}

bool SendItAudioProcessor::moveMode (bool toSender)
{
    {
        const juce::ScopedLock sl (registrationLock);
        const int registeredChannel = getRegisteredChannel();

        // Same mode: nothing is counted anew and nothing is announced.
        if (toSender == isRegisteredAsSender())
            return false;

        // The registration moves on the channel where it is counted.
        if (toSender)
        {
            sendit::leave (Table::recvs, registeredChannel, this);
            sendit::registerOn (Table::sends, registeredChannel, this);
        }
        else
        {
            sendit::registerOn (Table::recvs, registeredChannel, this);
            sendit::leave (Table::sends, registeredChannel, this);
        }

        // Stored last; channel 5 as a receiver, for example, stores 10.
        setRegistration (registeredChannel, toSender);
    }

    sendit::announce();
    return true;
}

bool SendItAudioProcessor::moveChannel (int newChannel)
{
    {
        const juce::ScopedLock sl (registrationLock);
        const int registeredChannel = getRegisteredChannel();
        const bool sender = isRegisteredAsSender();

        // Same channel: nothing moves and nothing is announced.
        if (newChannel == registeredChannel)
            return false;

        // The registration keeps the mode under which it is counted.
        const auto table = tableFor (sender);
        // The new channel is counted before the old one is left.
        sendit::registerOn (table, newChannel, this);
        sendit::leave (table, registeredChannel, this);
        setRegistration (newChannel, sender);
    }

    sendit::announce();
    return true;
}

bool SendItAudioProcessor::followParameters()
{
    // Both moves run, even when the first one moved.
    const bool modeMoved = moveMode (sendMode->get());
    const bool channelMoved = moveChannel (channel->get());

    // When nothing moved there is no change message, so the timer stays silent at rest.
    if (! (modeMoved || channelMoved))
        return false;

    sendChangeMessage();
    return true;
}

void SendItAudioProcessor::timerCallback()
{
    followParameters();
}

int SendItAudioProcessor::getRegisteredChannel() const noexcept
{
    // The packed value halved: 11 gives channel 5.
    return registration.load() / 2;
}

bool SendItAudioProcessor::isRegisteredAsSender() const noexcept
{
    // The low bit is the mode, so 11 is a sender.
    return (registration.load() & 1) != 0;
}
