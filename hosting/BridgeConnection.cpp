#include "hosting/BridgeConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

class BridgeConnection::Reader : public juce::Thread
{
public:
    Reader (BridgeConnection& c, const juce::String& name) : juce::Thread (name), owner (c) {}
    void run() override { owner.readLoop (*this); }

private:
    BridgeConnection& owner;
};

namespace
{
constexpr int pollSliceMs = 100;

// Time allowed for one frame to leave the socket before the peer counts as gone.
constexpr int sendTimeoutMs = 10000;

void closeSocket (int fd)
{
    if (fd >= 0)
        ::close (fd);
}
} // namespace

BridgeConnection::BridgeConnection (juce::uint32 m, const juce::String& name, size_t maxBytes)
    : magic (m), threadName (name), maxPayload (maxBytes), requiredPeerUid (::geteuid())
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

    closeSocket (socketHandle.exchange (-1));
}

bool BridgeConnection::isCurrentThreadNamed (const juce::String& name)
{
    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->getThreadName() == name;

    return false;
}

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

bool BridgeConnection::connectToSocket (int port, int timeoutMs)
{
    if (isConnected())
        return true;

    if (reader != nullptr)
    {
        reader->stopThread (-1);
        reader.reset();
    }

    closeSocket (socketHandle.exchange (-1));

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

        ok = ::poll (&p, 1, juce::jmax (0, timeoutMs)) == 1
             && ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }

    if (! ok)
    {
        closeSocket (fd);
        return false;
    }

    // Blocking from here on; bounded sends; no Nagle delay for small frames.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
    timeval sendTimeout { sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000 };
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof (sendTimeout));

    sockaddr_in local {};
    socklen_t localLength = sizeof (local);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &localLength);

    const auto peerUid = findLoopbackPeerUid (ntohs (local.sin_port), port);

    if (! peerUid.has_value() || *peerUid != requiredPeerUid)
    {
        closeSocket (fd);
        peerRefused (peerUid.has_value() ? "the process on port " + juce::String (port) + " belongs to user "
                                               + juce::String ((int) *peerUid)
                                         : "the owner of the process on port " + juce::String (port) + " is unknown");
        return false;
    }

    socketHandle = fd;
    lostNotified = false;
    connected = true;
    connectionMade();

    reader = std::make_unique<Reader> (*this, threadName);

    if (! reader->startThread())
    {
        abandonConnection();
        notifyLost();
        return false;
    }

    return true;
}

void BridgeConnection::abandonConnection()
{
    connected = false;
    const int fd = socketHandle.load();

    if (fd >= 0)
        ::shutdown (fd, SHUT_RDWR);
}

void BridgeConnection::notifyLost()
{
    connected = false;

    if (! lostNotified.exchange (true))
        connectionLost();
}

void BridgeConnection::disconnect()
{
    jassert (reader == nullptr || juce::Thread::getCurrentThread() != reader.get());

    abandonConnection();

    if (reader != nullptr)
    {
        reader->signalThreadShouldExit();
        reader->stopThread (-1);
        reader.reset();
    }

    {
        // No sender may still be writing to the handle that is closed here.
        std::lock_guard<std::mutex> guard (writeLock);
        closeSocket (socketHandle.exchange (-1));
    }

    notifyLost();
}

bool BridgeConnection::sendMessage (const juce::MemoryBlock& payload)
{
    if (! isConnected() || payload.getSize() > maxPayload)
        return false;

    juce::MemoryBlock frame (8 + payload.getSize());
    auto* bytes = static_cast<char*> (frame.getData());
    const auto header0 = juce::ByteOrder::swapIfBigEndian (magic);
    const auto header1 = juce::ByteOrder::swapIfBigEndian ((juce::uint32) payload.getSize());
    std::memcpy (bytes, &header0, 4);
    std::memcpy (bytes + 4, &header1, 4);
    if (payload.getSize() > 0)
        std::memcpy (bytes + 8, payload.getData(), payload.getSize());

    std::lock_guard<std::mutex> guard (writeLock);
    const int fd = socketHandle.load();

    if (fd < 0 || ! isConnected())
        return false;

    size_t written = 0;

    while (written < frame.getSize())
    {
        const auto n = ::send (fd, bytes + written, frame.getSize() - written, MSG_NOSIGNAL);

        if (n > 0)
        {
            written += (size_t) n;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        // Peer gone, or the frame could not leave in time: a partial frame
        // would leave the stream out of step, so the connection is over.
        abandonConnection();
        return false;
    }

    return true;
}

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

        juce::MemoryBlock payload (size);

        if (size > 0 && ! readExactly (thread, payload.getData(), size))
            break;

        messageReceived (payload);
    }

    abandonConnection();

    // A disconnect that stops this thread reports the loss itself.
    if (! thread.threadShouldExit())
        notifyLost();
}
