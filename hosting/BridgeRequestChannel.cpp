#include "hosting/BridgeRequestChannel.h"

#include "hosting/BridgeLog.h"
#include "hosting/BridgeMessage.h"

BridgeRequestChannel::BridgeRequestChannel (BridgeConnection& c, juce::String threadName, int timeoutMs)
    : connection (c), readerThreadName (std::move (threadName)), replyTimeoutMs (timeoutMs)
{
}

int BridgeRequestChannel::nextMessageId()
{
    static std::mutex lock;   // lock order: innermost
    static juce::Random random;
    std::lock_guard<std::mutex> guard (lock);
    return random.nextInt() & 0x7fffffff;
}

bool BridgeRequestChannel::send (juce::XmlElement& message)
{
    return sendStamped (message, false, nullptr);
}

bool BridgeRequestChannel::sendParameterValue (int index, float value)
{
    if (BridgeConnection::isCurrentThreadNamed (readerThreadName))
    {
        writeBridgeLog ("attempt to send XML message from IPC thread for setParameter");
        return false;
    }

    if (isLost())
        return false;

    // No reply is awaited, so the id needs no lock to go with its frame.
    const auto id = nextMessageId();
    char payload[bridge_message::maxParameterValueBytes];
    const auto size = bridge_message::encodeParameterValue (index, value, id, payload, sizeof (payload));

    if (size == 0)
    {
        // A value the fixed encoding does not cover (not finite): the element.
        juce::XmlElement message ("setParameter");
        message.setAttribute ("index", index);
        message.setAttribute ("value", (double) value);
        return send (message);
    }

    lastSentMessageId = id;
    return connection.sendMessage (payload, size);
}

bool BridgeRequestChannel::sendForLater (juce::XmlElement& request, LateReply expected)
{
    return sendStamped (request, false, &expected);
}

bool BridgeRequestChannel::sendStamped (juce::XmlElement& message, bool awaitReply, const LateReply* later)
{
    if (BridgeConnection::isCurrentThreadNamed (readerThreadName))
    {
        writeBridgeLog ("attempt to send XML message from IPC thread for " + message.getTagName());
        return false;
    }

    std::lock_guard<std::mutex> guard (sendLock);

    const auto id = nextMessageId();
    message.setAttribute ("messageID", id);
    const auto payload = bridge_message::encode (message);

    if (! connection.isConnected() || lost)
    {
        writeBridgeLog ("message not sent, no connection");
        return false;
    }

    if (awaitReply)
    {
        // The slot is emptied and the event cleared before the request leaves,
        // so only the reply to this request can end the wait.
        {
            std::lock_guard<std::mutex> slotGuard (replySlotLock);
            replySlot.reset();
            awaitedMessageId = id;
        }

        replyEvent.reset();
    }

    if (later != nullptr)
    {
        // Registered before the request leaves, so the reply always finds it.
        std::lock_guard<std::mutex> lateGuard (lateLock);

        if (lateReplies.size() >= maxLateReplies)
        {
            writeBridgeLog ("message not sent, too many unanswered");
            return false;
        }

        lateReplies[id] = *later;
    }

    lastSentMessageId = id;

    if (connection.sendMessage (payload))
        return true;

    writeBridgeLog ("message not sent, queue full or connection gone: " + message.getTagName());

    if (awaitReply)
        awaitedMessageId = -1;

    if (later != nullptr)
    {
        std::lock_guard<std::mutex> lateGuard (lateLock);
        lateReplies.erase (id);
    }

    return false;
}

BridgeRequestChannel::Outcome BridgeRequestChannel::askTellingWhy (juce::XmlElement& request,
                                                                   std::unique_ptr<juce::XmlElement>& reply)
{
    std::lock_guard<std::mutex> guard (requestLock);

    if (! sendStamped (request, true, nullptr))
        return Outcome::notSent;

    if (! replyEvent.wait (replyTimeoutMs))
    {
        awaitedMessageId = -1;
        // An unanswered request means the bridge cannot be trusted to answer
        // the next one either: later requests fail at once.
        markLost();
        return Outcome::timedOut;
    }

    std::lock_guard<std::mutex> slotGuard (replySlotLock);
    awaitedMessageId = -1;
    reply = std::move (replySlot);
    return Outcome::answered;
}

std::unique_ptr<juce::XmlElement> BridgeRequestChannel::ask (juce::XmlElement& request)
{
    if (isLost())
        return {};

    std::unique_ptr<juce::XmlElement> reply;

    if (askTellingWhy (request, reply) == Outcome::timedOut)
        writeBridgeLog ("no answer from wrapper for " + request.getTagName());

    return reply;
}

std::optional<BridgeRequestChannel::LateReply> BridgeRequestChannel::take (std::unique_ptr<juce::XmlElement>& message)
{
    const auto id = bridge_message::readInt (*message, "messageID");

    {
        std::lock_guard<std::mutex> guard (lateLock);

        if (auto found = lateReplies.find (id); found != lateReplies.end())
        {
            const auto late = found->second;
            lateReplies.erase (found);
            return late;
        }
    }

    {
        std::lock_guard<std::mutex> guard (replySlotLock);

        if (id >= 0 && id == awaitedMessageId.load())
        {
            replySlot = std::move (message);
            awaitedMessageId = -1;
        }
    }

    if (message == nullptr)
    {
        replyEvent.signal();
        return std::nullopt;
    }

    // Not the reply that is awaited (late, stale or wrong): dropped.
    writeBridgeLog ("Oh-oh! Sent " + juce::String (lastSentMessageId.load()) + ", received " + juce::String (id));
    message.reset();
    return std::nullopt;
}

void BridgeRequestChannel::takeUndecodable()
{
    // Unreadable bytes in place of the awaited reply: the request gives its
    // fallback now instead of waiting.
    if (awaitedMessageId.load() >= 0)
    {
        {
            std::lock_guard<std::mutex> guard (replySlotLock);
            replySlot.reset();
            awaitedMessageId = -1;
        }

        replyEvent.signal();
    }
}

void BridgeRequestChannel::connectionLost()
{
    {
        std::lock_guard<std::mutex> guard (lateLock);
        lateReplies.clear();
    }

    replyEvent.signal();
}

void BridgeRequestChannel::markLost()
{
    lost = true;
    connection.abandonConnection();
    replyEvent.signal();
}
