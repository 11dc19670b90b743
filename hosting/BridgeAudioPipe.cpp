/*
 * Opens the two FIFOs of a bridged plug-in's audio pipe, each checked to be a FIFO of this user
 * and made private to it, and moves exact byte counts through non-blocking descriptors. Each
 * transfer retries on EINTR and waits with poll on EAGAIN until the caller's deadline. Writes run
 * with SIGPIPE blocked and any pending one consumed, so a vanished reader shows only as a short
 * count.
 */
#include "hosting/BridgeAudioPipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// O_NONBLOCK keeps open from waiting for the other end, and O_NOFOLLOW refuses a link as the last
// path component. The checks below go through the descriptor, so they concern the very file that
// was opened.
int openFifo (const juce::String& path, int flags, juce::String& failure)
{
    const int fd = ::open (path.toRawUTF8(), flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);

    if (fd < 0)
    {
        failure = path + " cannot be opened";
        return -1;
    }

    struct stat info {};

    // Any mode other than exactly 0600 is rewritten, special bits included: both 0644 and 04600
    // become 0600.
    if (::fstat (fd, &info) != 0 || ! S_ISFIFO (info.st_mode))
        failure = path + " is not a pipe";
    else if (info.st_uid != ::geteuid())
        failure = path + " belongs to another user";
    else if ((info.st_mode & 07777) != 0600 && ::fchmod (fd, 0600) != 0)
        failure = path + " cannot be made private";   // readable by others: the audio must not be
    else
        return fd;

    ::close (fd);
    return -1;
}

// Keeps SIGPIPE away from this thread while a write runs; a signal raised by
// a write into a pipe without reader is taken back before it is unblocked.
struct SigPipeGuard
{
    SigPipeGuard() noexcept
    {
        sigemptyset (&pipeSet);
        sigaddset (&pipeSet, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSet, &previous);
    }

    ~SigPipeGuard()
    {
        // Set only after EPIPE; the zero timeout takes a pending SIGPIPE without ever waiting.
        if (raised)
        {
            timespec zero { 0, 0 };
            sigtimedwait (&pipeSet, nullptr, &zero);
        }

        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

    sigset_t pipeSet, previous;
    bool raised = false;
};

// Waits for the event until the deadline; false once it has passed.
bool waitUntil (int fd, short event, BridgeAudioPipe::Deadline deadline) noexcept
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - BridgeAudioPipe::Clock::now()).count();

        if (left <= 0)
            return false;

        pollfd p { fd, event, 0 };
        // Each poll lasts at most a minute, and the time left is recomputed on every pass: with
        // 250 ms left it polls for 250 ms. Any reported event, error or hang-up included, returns
        // true and leaves the next read or write to report it.
        const auto r = ::poll (&p, 1, (int) std::min<long long> (left, 1000 * 60));

        if (r > 0)
            return true;

        if (r < 0 && errno != EINTR)
            return false;
    }
}
} // namespace

BridgeAudioPipe::~BridgeAudioPipe() { close(); }

// A relative name is made legal and placed in /tmp: "br" read by the bridge gives "/tmp/br_in",
// while an absolute "/run/br" written by the bridge gives "/run/br_out".
juce::String BridgeAudioPipe::fifoPath (const juce::String& pipeName, bool bridgeReadsIt)
{
    auto base = juce::File::isAbsolutePath (pipeName) ? pipeName
                                                      : "/tmp/" + juce::File::createLegalFileName (pipeName);
    return base + (bridgeReadsIt ? "_in" : "_out");
}

bool BridgeAudioPipe::openExisting (const juce::String& pipeName, juce::String& failureReason)
{
    close();

    // Our reading end is opened for reading and writing, as the library does,
    // so opening never waits for the bridge.
    readHandle = openFifo (fifoPath (pipeName, false), O_RDWR, failureReason);

    // Opening a FIFO for writing without blocking fails when no process has it open for reading,
    // so this succeeds only while the bridge holds its reading end.
    if (readHandle >= 0)
        writeHandle = openFifo (fifoPath (pipeName, true), O_WRONLY, failureReason);

    if (! isOpen())
    {
        close();
        return false;
    }

    return true;
}

void BridgeAudioPipe::close()
{
    if (readHandle >= 0)
        ::close (readHandle);
    if (writeHandle >= 0)
        ::close (writeHandle);

    readHandle = writeHandle = -1;
}

// On failure the count returned is what had already left, so the caller compares it with numBytes.
size_t BridgeAudioPipe::write (const void* data, size_t numBytes, Deadline deadline) noexcept
{
    if (writeHandle < 0)
        return 0;

    SigPipeGuard guard;
    auto* bytes = static_cast<const char*> (data);
    size_t done = 0;

    while (done < numBytes)
    {
        const auto n = ::write (writeHandle, bytes + done, numBytes - done);

        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        {
            guard.raised = (errno == EPIPE);
            break;
        }

        // EAGAIN means the pipe is full: wait for room, giving up at the deadline.
        if (! waitUntil (writeHandle, POLLOUT, deadline))
            break;
    }

    return done;
}

bool BridgeAudioPipe::read (void* dest, size_t numBytes, Deadline deadline) noexcept
{
    if (readHandle < 0)
        return false;

    auto* bytes = static_cast<char*> (dest);
    size_t done = 0;

    while (done < numBytes)
    {
        const auto n = ::read (readHandle, bytes + done, numBytes - done);

        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        // End of file or a real error fails at once; bytes already read stay in dest.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;

        if (! waitUntil (readHandle, POLLIN, deadline))
            return false;
    }

    return true;
}
