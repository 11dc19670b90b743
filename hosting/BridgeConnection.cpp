/*
 * Carries length-framed messages both ways over a loopback TCP connection to a peer that must run
 * as this process's user. connectToSocket connects within a time limit and finds the peer's user
 * in the kernel's TCP tables. It then starts a reader thread that turns each magic-and-length
 * header plus payload into messageReceived, and a writer thread that sends queued frames.
 * sendMessage only queues under queueLock: small frames go into the byte ring behind their size,
 * larger ones into a slot array with a marker in the ring, so order is kept. Losing the
 * connection, from either thread or from disconnect, shuts the socket down and reports
 * connectionLost once.
 */
#include "hosting/BridgeConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

// The reader thread only forwards to readLoop, passing itself so the loop can watch its exit flag.
class BridgeConnection::Reader : public juce::Thread
{
public:
    Reader (BridgeConnection& c, const juce::String& name) : juce::Thread (name), owner (c) {}
    void run() override { owner.readLoop (*this); }

private:
    BridgeConnection& owner;
};

class BridgeConnection::Writer : public juce::Thread
{
public:
    Writer (BridgeConnection& c, const juce::String& name) : juce::Thread (name), owner (c) {}
    void run() override { owner.writeLoop(); }

private:
    BridgeConnection& owner;
};

namespace
{
// Both loops wait in slices of this length, so a stop request or lost connection is seen within
// about 100 ms.
constexpr int pollSliceMs = 100;

// How long disconnect() lets the writer send what is still queued.
constexpr int closingDrainMs = 1000;

// Marks a large frame's place in the ring.
constexpr juce::uint32 largeFrameMarker = 0xffffffffu;

void closeSocket (int fd)
{
    if (fd >= 0)
        ::close (fd);
}
} // namespace

// Only a peer running under this process's effective user is accepted.
BridgeConnection::BridgeConnection (juce::uint32 m, const juce::String& name, size_t maxBytes)
    : magic (m), threadName (name), maxPayload (maxBytes), requiredPeerUid (::geteuid()), ring (ringBytes)
{
}

BridgeConnection::~BridgeConnection()
{
    // The owner disconnects in its own destructor, while its callbacks can
    // still run; this only makes sure nothing is left behind.
    if (reader != nullptr && reader->isThreadRunning())
    {
        abandonConnection();
        reader->stopThread (-1);
    }

    stopWriter();
    closeSocket (socketHandle.exchange (-1));
}

// False on a thread the library did not start, where no current Thread object exists.
bool BridgeConnection::isCurrentThreadNamed (const juce::String& name)
{
    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->getThreadName() == name;

    return false;
}

// Example: our port 40000 connected to port 5000 matches a row whose local field ends in ":1388"
// and whose remote field ends in ":9C40", both with the loopback address. The IPv4 table is
// searched before the IPv6 one, and the first match wins. The result is nullopt when neither table
// holds the row or can be read.
std::optional<uid_t> BridgeConnection::findLoopbackPeerUid (int localPort, int remotePort)
{
    // /proc/net/tcp lists each socket as "sl local rem st queues timer retr uid ...",
    // addresses as hexadecimal "ADDR:PORT". The server side of our connection
    // has the remote port as its local port and our port as its remote port.
    auto matchAddress = [] (const std::string& field, int port, bool v6)
    {
        auto colon = field.find (':');
        if (colon == std::string::npos)
            return false;

        auto addr = field.substr (0, colon);
        auto portValue = std::strtol (field.substr (colon + 1).c_str(), nullptr, 16);

        if (portValue != port)
            return false;

        in_addr loop {};
        loop.s_addr = htonl (INADDR_LOOPBACK);
        char expected[9];
        std::snprintf (expected, sizeof (expected), "%08X", (unsigned) loop.s_addr);

        if (! v6)
            return addr == expected;

        // An IPv4 peer of a dual-stack listener: ::ffff:127.0.0.1.
        return addr.size() == 32 && addr.compare (0, 24, "0000000000000000FFFF0000") == 0
               && addr.compare (24, 8, expected) == 0;
    };

    for (auto v6 : { false, true })
    {
        std::ifstream table (v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline (table, line); // column titles

        while (std::getline (table, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid;

            if (! (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
                continue;

            if (matchAddress (local, remotePort, v6) && matchAddress (remote, localPort, v6))
                return (uid_t) std::strtoul (uid.c_str(), nullptr, 10);
        }
    }

    return std::nullopt;
}

// Returns at once when already connected. Otherwise the leftovers of an earlier connection
// (threads, socket, queued frames) are cleared first, and the writer's stop flag is reset before a
// new writer starts.
bool BridgeConnection::connectToSocket (int port, int timeoutMs)
{
    if (isConnected())
        return true;

    if (reader != nullptr)
    {
        reader->stopThread (-1);
        reader.reset();
    }

    stopWriter();
    closeSocket (socketHandle.exchange (-1));

    {
        std::lock_guard<std::mutex> guard (queueLock);
        clearQueue();
        writerShouldStop = false;
    }

    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    bool ok = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;

    if (! ok && errno == EINPROGRESS)
    {
        pollfd p { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t len = sizeof (error);

        // Writability only says the attempt ended; SO_ERROR tells whether it succeeded. A negative
        // timeout becomes 0, so only a connect that has already finished passes.
        ok = ::poll (&p, 1, juce::jmax (0, timeoutMs)) == 1
             && ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }

    if (! ok)
    {
        closeSocket (fd);
        return false;
    }

    // Blocking from here on (the writer sends without waiting and polls with
    // its deadline); no Nagle delay for small frames.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    sockaddr_in local {};
    socklen_t localLength = sizeof (local);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &localLength);

    const auto peerUid = findLoopbackPeerUid (ntohs (local.sin_port), port);

    // A peer whose owner cannot be found is refused like one owned by another user.
    if (! peerUid.has_value() || *peerUid != requiredPeerUid)
    {
        closeSocket (fd);
        peerRefused (peerUid.has_value() ? "the process on port " + juce::String (port) + " belongs to user "
                                               + juce::String ((int) *peerUid)
                                         : "the owner of the process on port " + juce::String (port) + " is unknown");
        return false;
    }

    // State is set before connectionMade and before both threads start. The writer's wait
    // therefore sees the connection, and no message reaches messageReceived before connectionMade.
    socketHandle = fd;
    lostNotified = false;
    connected = true;
    connectionMade();

    reader = std::make_unique<Reader> (*this, threadName);
    writer = std::make_unique<Writer> (*this, threadName + " writer");

    // If either thread fails to start, any thread already running finds the connection gone and
    // ends; lostNotified limits connectionLost to a single call.
    if (! writer->startThread() || ! reader->startThread())
    {
        abandonConnection();
        notifyLost();
        return false;
    }

    return true;
}

// The socket is shut down, not closed. Threads still holding the descriptor see their poll, send
// or recv end, and the number cannot be reused until both threads are stopped and it is closed.
void BridgeConnection::abandonConnection()
{
    connected = false;
    const int fd = socketHandle.load();

    if (fd >= 0)
        ::shutdown (fd, SHUT_RDWR);

    // Taken and let go so that a waiter cannot miss the change.
    {
        std::lock_guard<std::mutex> guard (queueLock);
    }

    queueFilled.notify_all();
    queueEmptied.notify_all();
}

// connectionLost runs at most once per connection; connectToSocket resets the flag.
void BridgeConnection::notifyLost()
{
    connected = false;

    if (! lostNotified.exchange (true))
        connectionLost();
}

// Joins both threads, so it must not run on either. The wait ends when the ring is empty and no
// frame is mid-send, when the connection is lost, or after closingDrainMs.
void BridgeConnection::disconnect()
{
    jassert (reader == nullptr || juce::Thread::getCurrentThread() != reader.get());
    jassert (writer == nullptr || juce::Thread::getCurrentThread() != writer.get());

    {
        // What was sent last (an editor closed, resources released) reaches
        // a peer that reads; a peer that does not is not waited for long.
        std::unique_lock<std::mutex> guard (queueLock);
        queueEmptied.wait_for (guard, std::chrono::milliseconds (closingDrainMs),
                               [this] { return (ringUsed == 0 && ! writerBusy) || ! isConnected() || writer == nullptr; });
    }

    abandonConnection();

    if (reader != nullptr)
    {
        reader->signalThreadShouldExit();
        reader->stopThread (-1);
        reader.reset();
    }

    // Both threads are gone: nothing uses the handle closed here.
    stopWriter();
    closeSocket (socketHandle.exchange (-1));

    {
        std::lock_guard<std::mutex> guard (queueLock);
        clearQueue();
    }

    notifyLost();
}

// The flag is set under queueLock so the writer cannot test its wait condition and then sleep past
// the change.
void BridgeConnection::stopWriter()
{
    if (writer == nullptr)
        return;

    {
        std::lock_guard<std::mutex> guard (queueLock);
        writerShouldStop = true;
    }

    queueFilled.notify_all();
    writer->stopThread (-1);
    writer.reset();
}

// Callers hold queueLock.
void BridgeConnection::clearQueue()
{
    ringStart = ringUsed = 0;

    for (auto& frame : largeFrames)
        frame.reset();

    firstLarge = numLarge = largeBytes = 0;
}

// The caller has already checked the free space, and writes wrap. Example: ringBytes 1000,
// ringStart 500 and ringUsed 490 put the next byte at 990; 16 bytes land as 10 at 990 and 6 at 0.
void BridgeConnection::putInRing (const void* data, size_t numBytes) noexcept
{
    const auto at = (ringStart + ringUsed) % ringBytes;
    const auto first = juce::jmin (numBytes, ringBytes - at);
    std::memcpy (ring + at, data, first);
    std::memcpy (ring.get(), static_cast<const char*> (data) + first, numBytes - first);
    ringUsed += numBytes;
}

// Reads the oldest bytes, wrapping the same way, and advances ringStart modulo ringBytes.
void BridgeConnection::takeFromRing (void* dest, size_t numBytes) noexcept
{
    const auto first = juce::jmin (numBytes, ringBytes - ringStart);
    std::memcpy (dest, ring + ringStart, first);
    std::memcpy (static_cast<char*> (dest) + first, ring.get(), numBytes - first);
    ringStart = (ringStart + numBytes) % ringBytes;
    ringUsed -= numBytes;
}

bool BridgeConnection::sendMessage (const juce::MemoryBlock& payload)
{
    return sendMessage (payload.getData(), payload.getSize());
}

// Never waits for the socket: a full queue, a stopped writer or a lost connection returns false. A
// frame is the magic, the payload length (both little-endian) and the payload. A 100-byte payload
// makes a 108-byte frame, which, if small, takes 112 ring bytes with its size entry.
bool BridgeConnection::sendMessage (const void* payload, size_t numBytes)
{
    if (! isConnected() || numBytes > maxPayload)
        return false;

    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (magic),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) numBytes) };
    const auto frameSize = sizeof (header) + numBytes;
    bool wakeWriter = false;   // a busy writer finds the frame by itself

    if (frameSize <= smallFrameBytes)
    {
        const auto size = (juce::uint32) frameSize;
        std::lock_guard<std::mutex> guard (queueLock);

        if (! isConnected() || writerShouldStop || ringBytes - ringUsed < sizeof (size) + frameSize)
            return false;

        putInRing (&size, sizeof (size));
        putInRing (header, sizeof (header));
        putInRing (payload, numBytes);
        wakeWriter = writerWaiting;
    }
    else
    {
        // Made before the lock is taken; the slot takes it without copying.
        juce::MemoryBlock frame (frameSize);
        std::memcpy (frame.getData(), header, sizeof (header));
        std::memcpy (static_cast<char*> (frame.getData()) + sizeof (header), payload, numBytes);

        std::lock_guard<std::mutex> guard (queueLock);

        // Large frames are bounded in number by the slots and in queued bytes by twice the largest
        // frame.
        if (! isConnected() || writerShouldStop || ringBytes - ringUsed < sizeof (largeFrameMarker)
            || numLarge == maxLargeFrames || largeBytes + frameSize > 2 * (maxPayload + sizeof (header)))
            return false;

        largeFrames[(firstLarge + numLarge) % maxLargeFrames] = std::move (frame);
        ++numLarge;
        largeBytes += frameSize;
        putInRing (&largeFrameMarker, sizeof (largeFrameMarker));
        wakeWriter = writerWaiting;
    }

    if (wakeWriter)
        queueFilled.notify_one();

    return true;
}

// The lock is held only to take the next frame out, and the send runs outside it, so senders are
// not held up by a slow peer. writerBusy lets disconnect wait for the frame in flight, not only
// for an empty ring.
void BridgeConnection::writeLoop()
{
    juce::HeapBlock<char> small (smallFrameBytes);
    juce::MemoryBlock large;

    for (;;)
    {
        const char* bytes = nullptr;
        size_t size = 0;

        {
            std::unique_lock<std::mutex> guard (queueLock);
            writerBusy = false;

            // Wakes the drain wait in disconnect.
            if (ringUsed == 0)
                queueEmptied.notify_all();

            writerWaiting = true;
            queueFilled.wait (guard, [this] { return ringUsed > 0 || writerShouldStop || ! isConnected(); });
            writerWaiting = false;

            if (writerShouldStop || ! isConnected())
                return;

            juce::uint32 marker = 0;
            takeFromRing (&marker, sizeof (marker));

            if (marker == largeFrameMarker)
            {
                large = std::move (largeFrames[firstLarge]);
                firstLarge = (firstLarge + 1) % maxLargeFrames;
                --numLarge;
                largeBytes -= large.getSize();
                bytes = static_cast<const char*> (large.getData());
                size = large.getSize();
            }
            else
            {
                takeFromRing (small, marker);
                bytes = small;
                size = marker;
            }

            writerBusy = true;
        }

        bool timedOut = false;
        const bool written = writeWhole (bytes, size, timedOut);
        // Frees a large frame's memory before the next wait.
        large.reset();

        if (! written)
        {
            // A partial frame would leave the stream out of step: the
            // connection is over, and the reader reports it.
            if (timedOut)
                peerStoppedReading();

            abandonConnection();

            std::lock_guard<std::mutex> guard (queueLock);
            writerBusy = false;
            queueEmptied.notify_all();
            return;
        }
    }
}

// Each frame gets one deadline of sendTimeoutMs. MSG_DONTWAIT makes a full socket buffer return
// EAGAIN, so the loop can poll in short slices and notice a lost connection or a stop request.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Only running out of time sets timedOut.
bool BridgeConnection::writeWhole (const char* bytes, size_t numBytes, bool& timedOut)
{
    const int fd = socketHandle.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (sendTimeoutMs.load());
    size_t written = 0;

    while (written < numBytes)
    {
        if (fd < 0 || ! isConnected() || juce::Thread::currentThreadShouldExit())
            return false;

        const auto n = ::send (fd, bytes + written, numBytes - written, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n > 0)
        {
            written += (size_t) n;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0)
            {
                timedOut = true;
                return false;
            }

            pollfd p { fd, POLLOUT, 0 };
            ::poll (&p, 1, left < pollSliceMs ? (int) left : pollSliceMs);
            continue;
        }

        return false;
    }

    return true;
}

// Polls in slices so that a stop request is seen even when no data arrives. recv returning 0 (peer
// closed or socket shut down) or an error fails the read.
bool BridgeConnection::readExactly (juce::Thread& thread, void* dest, size_t numBytes)
{
    auto* out = static_cast<char*> (dest);
    size_t got = 0;
    const int fd = socketHandle.load();

    while (got < numBytes)
    {
        if (thread.threadShouldExit() || fd < 0)
            return false;

        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll (&p, 1, pollSliceMs);

        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;

        const auto n = ::recv (fd, out + got, numBytes - got, 0);

        if (n > 0)
            got += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }

    return true;
}

// Frames are read one after another: an 8-byte header, then exactly the stated number of payload
// bytes, with messageReceived running on this thread. A wrong magic or a size above maxPayload
// ends the stream, since nothing after it could be framed.
void BridgeConnection::readLoop (juce::Thread& thread)
{
    while (! thread.threadShouldExit())
    {
        juce::uint32 header[2];

        if (! readExactly (thread, header, sizeof (header)))
            break;

        const auto frameMagic = juce::ByteOrder::swapIfBigEndian (header[0]);
        const auto size = (size_t) juce::ByteOrder::swapIfBigEndian (header[1]);

        if (frameMagic != magic)
        {
            streamRejected ("frame without the magic number");
            break;
        }

        if (size > maxPayload)
        {
            streamRejected ("frame of " + juce::String ((juce::int64) size) + " bytes is too large");
            break;
        }

        // Allocated per frame, only after the size is checked; a zero size gives an empty payload.
        juce::MemoryBlock payload (size);

        if (size > 0 && ! readExactly (thread, payload.getData(), size))
            break;

        messageReceived (payload);
    }

    // Any way out of the loop ends the connection.
    abandonConnection();

    // A disconnect that stops this thread reports the loss itself.
    if (! thread.threadShouldExit())
        notifyLost();
}
