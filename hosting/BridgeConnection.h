#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <sys/types.h>

// A framed message connection over a TCP socket to a process on the loopback
// address. Frames are the library's interprocess framing: a 32-bit magic, a
// 32-bit payload size (both little-endian), the payload. The connection owns
// its socket, a reader thread whose name the owner chooses and a writer
// thread. Senders only queue frames (a bounded queue that never allocates for
// small frames) and return at once; the writer sends them in order, never
// raising SIGPIPE. A frame that the peer does not take whole within the send
// deadline loses the connection.
//
// The callbacks run on the thread where the event happens: connectionMade on
// the connecting thread before the reader starts; messageReceived and
// connectionLost on the reader thread, or connectionLost on the thread that
// disconnects; peerStoppedReading on the writer thread. connectionLost runs
// once per connection.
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

    // Lets the writer send what is queued (for a short while at most), closes
    // the socket and stops both threads; runs connectionLost on this thread
    // when the connection was still up. Not from the reader or writer thread.
    void disconnect();

    bool isConnected() const noexcept { return connected.load(); }

    // Queues one frame for the writer and returns at once; never waits for
    // the peer, and allocates nothing for a payload of up to smallFrameBytes.
    // False when not connected, when the payload is too large, or when the
    // queue has no room left (the frame is then not sent).
    bool sendMessage (const juce::MemoryBlock& payload);
    bool sendMessage (const void* payload, size_t numBytes);

    // The time one frame may take to leave before the peer counts as gone.
    void setSendTimeout (int milliseconds) noexcept { sendTimeoutMs = milliseconds; }

    // Frames of up to this many bytes (header included) wait in the queue's
    // preallocated storage; larger ones in blocks of their own.
    static constexpr size_t smallFrameBytes = 16 * 1024;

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

    // Writer thread: a frame did not leave within the send deadline; the
    // connection is abandoned right after.
    virtual void peerStoppedReading() {}

private:
    class Reader;
    class Writer;

    void readLoop (juce::Thread& thread);
    bool readExactly (juce::Thread& thread, void* dest, size_t numBytes);
    void notifyLost();

    void writeLoop();
    bool writeWhole (const char* bytes, size_t numBytes, bool& timedOut);
    void stopWriter();
    void clearQueue();   // under queueLock
    void putInRing (const void* data, size_t numBytes) noexcept;    // under queueLock
    void takeFromRing (void* dest, size_t numBytes) noexcept;       // under queueLock

    const juce::uint32 magic;
    const juce::String threadName;
    const size_t maxPayload;

    std::atomic<int> socketHandle { -1 };
    std::atomic<bool> connected { false };
    std::atomic<bool> lostNotified { true };
    uid_t requiredPeerUid;
    std::atomic<int> sendTimeoutMs { 10000 };
    std::unique_ptr<Reader> reader;
    std::unique_ptr<Writer> writer;

    // The queue: small frames in a ring of bytes (each after its 32-bit
    // size), large ones in slots of their own, in order by a marker in the
    // ring. Never held while writing to the socket; lock order: innermost.
    std::mutex queueLock;
    std::condition_variable queueFilled;    // the writer waits for frames or its end
    std::condition_variable queueEmptied;   // disconnect waits for the writer to catch up
    static constexpr size_t ringBytes = 1024 * 1024;
    static constexpr size_t maxLargeFrames = 16;
    juce::HeapBlock<char> ring;
    size_t ringStart = 0, ringUsed = 0;
    std::array<juce::MemoryBlock, maxLargeFrames> largeFrames;
    size_t firstLarge = 0, numLarge = 0, largeBytes = 0;
    bool writerBusy = false;   // a frame taken from the queue is being written
    bool writerWaiting = false;   // asleep until queueFilled is notified
    bool writerShouldStop = false;

    JUCE_DECLARE_NON_COPYABLE (BridgeConnection)
};
