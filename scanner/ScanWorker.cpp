#include "scanner/ScanWorker.h"
#include "hosting/CheckedVSTPluginFormat.h"
#include "hosting/PluginScanProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// How often the watchdog looks at the connection.
constexpr int probeIntervalMs = 50;

juce::MemoryBlock textMessage (const char* text)
{
    return { text, std::strlen (text) };
}
}

ScanWorker::ScanWorker() : juce::Thread ("scanner watchdog")
{
    formats.addFormat (new CheckedVSTPluginFormat());
    formats.addFormat (new juce::VST3PluginFormat());
}

ScanWorker::~ScanWorker()
{
    stopThread (2000);
}

bool ScanWorker::connect (const juce::String& commandLine)
{
    // The client makes its pipe files after starting this process and
    // deletes them when it gives up; until connected, their disappearance is
    // the only sign that nobody will connect (JUCE would try for the whole
    // connection time-out).
    const auto prefix = "--" + juce::String (plugin_scan::workerIdentifier) + ":";
    const auto pipeName = commandLine.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf (" ", false, false).trim();
    clientPipe = juce::File ("/tmp/" + juce::File::createLegalFileName (pipeName) + "_in");

    startThread();

    if (! initialiseFromCommandLine (commandLine, plugin_scan::workerIdentifier,
                                    plugin_scan::connectionTimeoutMilliseconds))
        return false;

    connected = true;
    return true;
}

void ScanWorker::quitNow()
{
    ::_exit (0);
}

void ScanWorker::run()
{
    const auto parent = ::getppid();
    int clientEnd = -1;
    bool pipeSeen = false;

    while (! threadShouldExit())
    {
        // The parent changing means the client's process is gone.
        if (::getppid() != parent)
            quitNow();

        // A write end of our own on the pipe the client reads: poll reports
        // an error on it as soon as the client has closed its end (told us
        // to quit, gave up, or died), whatever the message thread is doing.
        // Nothing is ever written through it.
        if (clientEnd < 0 && clientPipe.exists())
        {
            pipeSeen = true;
            clientEnd = ::open (clientPipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }

        if (clientEnd >= 0)
        {
            pollfd state { clientEnd, 0, 0 };

            if (::poll (&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                quitNow();
        }

        // The client deletes its pipe files when it closes the connection;
        // this holds even when another process still has the pipe open.
        if (pipeSeen && ! clientPipe.exists())
            quitNow();

        wait (probeIntervalMs);
    }
}

void ScanWorker::handleConnectionLost()
{
    // Called on the connection thread for a broken pipe and on the message
    // thread for the client's quit message or a failed ping.
    connected = false;
    quitNow();
}

void ScanWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    // Arrives on the connection thread; plug-ins are examined on the message thread.
    juce::MessageManager::callAsync ([this, message] { scan (message); });
}

void ScanWorker::reply (const juce::MemoryBlock& message)
{
    if (! sendMessageToCoordinator (message))
        quitNow();
}

void ScanWorker::scan (const juce::MemoryBlock& message)
{
    auto request = plugin_scan::parseRequest (message);

    if (! request.has_value())
    {
        reply (textMessage ("<PLUGINS/>"));
        return;
    }

    const juce::File file (juce::File::isAbsolutePath (request->fileOrIdentifier) ? request->fileOrIdentifier
                                                                                  : juce::String());

    if (file.existsAsFile() && examineSpecially (file))
        return;

    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : formats.getFormats())
        if (format->getName() == request->formatName)
            format->findAllTypesForFile (found, request->fileOrIdentifier);

    reply (plugin_scan::makeReply (found));
}
