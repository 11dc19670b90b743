#pragma once

#include "hosting/BridgeConnection.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

// Requests to the bridge over a connection, and the matching of replies.
// Every message leaves with a fresh "messageID". One request at a time waits
// for its reply; a request that gets none within the time-out marks the
// bridge lost, so that later requests fail at once. A request sent for later
// registers what its reply answers, and the reader thread is handed that
// reply whenever it comes. Nothing is sent from the reader thread.
class BridgeRequestChannel
{
public:
    // What a reply that nobody waits for answers.
    struct LateReply
    {
        enum class Kind { prepare, value, text, editorSize } kind;
        int index;
    };

    BridgeRequestChannel (BridgeConnection& connection, juce::String readerThreadName, int replyTimeoutMs);

    // Sends without a reply; false when refused or not sent.
    bool send (juce::XmlElement& message);

    // Sends one parameter value (the value message of host automation)
    // without touching the heap and without taking sendLock; false when not
    // sent. Logs nothing: it may run on the host's audio thread.
    bool sendParameterValue (int index, float value);

    // Sends a request whose reply take() hands back later.
    bool sendForLater (juce::XmlElement& request, LateReply expected);

    // Sends a request and waits for its reply: null when it cannot be sent,
    // times out (logged, the bridge is lost), or the connection goes meanwhile.
    std::unique_ptr<juce::XmlElement> ask (juce::XmlElement& request);

    // The handshake's own form of ask(): it tells a request that could not
    // leave and one that timed out apart from an answer (null when the
    // connection went or the bytes were no message).
    enum class Outcome { notSent, timedOut, answered };
    Outcome askTellingWhy (juce::XmlElement& request, std::unique_ptr<juce::XmlElement>& reply);

    // Reader thread: a message that is not a notification. The awaited reply
    // is taken and ends the wait; for a reply sent for later, what it answers
    // is returned and the message left to the caller; anything else is
    // logged and dropped.
    std::optional<LateReply> take (std::unique_ptr<juce::XmlElement>& message);

    // Reader thread: unreadable bytes arrived; the waiting request gives up.
    void takeUndecodable();

    // The connection is gone: the wait ends, late replies are forgotten.
    void connectionLost();

    void markLost();
    bool isLost() const noexcept { return lost.load() || ! connection.isConnected(); }

    // The process-wide message-id generator: thread-safe, never negative.
    static int nextMessageId();

private:
    bool sendStamped (juce::XmlElement& message, bool awaitReply, const LateReply* later);

    BridgeConnection& connection;
    const juce::String readerThreadName;
    const int replyTimeoutMs;

    std::atomic<bool> lost { false };
    std::atomic<int> lastSentMessageId { 0 };
    std::atomic<int> awaitedMessageId { -1 };
    std::mutex requestLock;      // one waiting request at a time; lock order: before sendLock
    std::mutex sendLock;         // the id, the awaited id and the queued frame belong together; before
                                 // the slot and late locks and the connection's queueLock
    std::mutex replySlotLock;    // lock order: innermost
    std::unique_ptr<juce::XmlElement> replySlot;
    juce::WaitableEvent replyEvent;
    std::mutex lateLock;         // lock order: innermost
    std::unordered_map<int, LateReply> lateReplies;

    static constexpr size_t maxLateReplies = 2 * 16384 + 64;

    JUCE_DECLARE_NON_COPYABLE (BridgeRequestChannel)
};
