#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>

#include <sys/types.h>

// A framed message connection over a TCP socket to a process on the loopback
// address. Frames are the library's interprocess framing: a 32-bit magic, a
// 32-bit payload size (both little-endian), the payload. The connection owns
// its socket and a reader thread whose name the owner chooses; writes never
// raise SIGPIPE, and a frame is either written whole or the connection is lost.
//
// The callbacks run on the thread where the event happens: connectionMade on
// the connecting thread before the reader starts; messageReceived and
// connectionLost on the reader thread, or connectionLost on the thread that
// disconnects. connectionLost runs once per connection.
class BridgeConnection
{
public:
    BridgeConnection (juce::uint32 magic, const juce::String& readerThreadName, size_t maxPayloadBytes);
    virtual ~BridgeConnection();

    // Connects to 127.0.0.1:port within timeoutMs. The process on the other
    // end must belong to requiredPeerUid (by default this process's user);
    // otherwise the connection is closed again, peerRefused is called and
    // the result is false.
    bool connectToSocket (int port, int timeoutMs);

    // Closes the socket and stops the reader thread; runs connectionLost on
    // this thread when the connection was still up. Not from the reader thread.
    void disconnect();

    bool isConnected() const noexcept { return connected.load(); }

    // Writes one frame. False when not connected or when the frame could not
    // be written whole (the connection is then lost).
    bool sendMessage (const juce::MemoryBlock& payload);

    // Marks the connection lost: shuts the socket down so the reader thread
    // ends and reports the loss. Any thread.
    void abandonConnection();

    // The user that the peer's socket must belong to; tests may change it.
    void setRequiredPeerUid (uid_t uid) noexcept { requiredPeerUid = uid; }

    // The user owning the server side of a loopback connection from
    // localPort to remotePort, as the kernel lists it; nothing when not found.
    static std::optional<uid_t> findLoopbackPeerUid (int localPort, int remotePort);

    // True when the calling thread is a library thread with this name.
    static bool isCurrentThreadNamed (const juce::String& name);

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;

    // Told why the peer was refused or why the stream was dropped.
    virtual void peerRefused (const juce::String& reason) {}
    virtual void streamRejected (const juce::String& reason) {}

private:
    class Reader;

    void readLoop (juce::Thread& thread);
    bool readExactly (juce::Thread& thread, void* dest, size_t numBytes);
    void notifyLost();

    const juce::uint32 magic;
    const juce::String threadName;
    const size_t maxPayload;

    std::atomic<int> socketHandle { -1 };
    std::atomic<bool> connected { false };
    std::atomic<bool> lostNotified { true };
    uid_t requiredPeerUid;
    std::mutex writeLock;   // one frame at a time; lock order: innermost
    std::unique_ptr<Reader> reader;

    JUCE_DECLARE_NON_COPYABLE (BridgeConnection)
};
