#include "scanner/ScanWorker.h"
#include "hosting/PluginScanProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace
{
// Scripted behaviours for tests: a "plug-in file" whose text starts with this
// tag makes the scan do what the rest of its first line says, for example
// "#ploxer-test sleep=1500 action=two". Real plug-in files are binaries and
// never start with it.
constexpr const char* scriptTag = "#ploxer-test";

// How often the watchdog looks at the connection.
constexpr int probeIntervalMs = 50;

juce::MemoryBlock textMessage (const char* text)
{
    return { text, std::strlen (text) };
}
}

ScanWorker::ScanWorker() : juce::Thread ("scanner watchdog")
{
    formats.addFormat (new juce::VSTPluginFormat());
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
    // the only sign that nobody will connect (JUCE would try for 8 s).
    const auto prefix = "--" + juce::String (plugin_scan::workerIdentifier) + ":";
    const auto pipeName = commandLine.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf (" ", false, false).trim();
    clientPipe = juce::File ("/tmp/" + juce::File::createLegalFileName (pipeName) + "_in");

    startThread();

    if (! initialiseFromCommandLine (commandLine, plugin_scan::workerIdentifier))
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
        else if (pipeSeen && ! clientPipe.exists())
        {
            quitNow();
        }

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

    if (file.existsAsFile() && runTestScript (file))
        return;

    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : formats.getFormats())
        if (format->getName() == request->formatName)
            format->findAllTypesForFile (found, request->fileOrIdentifier);

    reply (plugin_scan::makeReply (found));
}

bool ScanWorker::runTestScript (const juce::File& file)
{
    juce::MemoryBlock head;

    {
        juce::FileInputStream in (file);

        if (! in.openedOk() || in.readIntoMemoryBlock (head, 256) < (size_t) std::strlen (scriptTag))
            return false;
    }

    if (std::memcmp (head.getData(), scriptTag, std::strlen (scriptTag)) != 0)
        return false;

    auto line = juce::String::fromUTF8 (static_cast<const char*> (head.getData()), (int) head.getSize())
                    .upToFirstOccurrenceOf ("\n", false, false).trim();
    auto words = juce::StringArray::fromTokens (line, " ", "");

    juce::String action;

    for (auto& word : words)
    {
        auto key = word.upToFirstOccurrenceOf ("=", false, false);
        auto value = word.fromFirstOccurrenceOf ("=", false, false);

        if (key == "sleep")
            juce::Thread::sleep (value.getIntValue());
        else if (key == "action")
            action = value;
    }

    if (action == "crash")
    {
        ::kill (::getpid(), SIGKILL);
    }
    else if (action == "hang")
    {
        // The message thread stays blocked; JUCE's ping thread goes on pinging.
        for (;;)
            juce::Thread::sleep (1000);
    }
    else if (action == "notxml")
    {
        reply (textMessage ("this is not XML <"));
    }
    else if (action == "badutf8")
    {
        const char bytes[] = "<PLUGINS><PLUGIN name=\"\xc3\x28\"/></PLUGINS>";
        reply ({ bytes, sizeof (bytes) - 1 });
    }
    else if (action == "empty")
    {
        // The connection drops messages of no bytes; a lone zero byte is the
        // emptiest reply that arrives.
        reply (juce::MemoryBlock (1, true));
    }
    else if (action == "two")
    {
        juce::XmlElement root ("PLUGINS");

        for (int i = 1; i <= 2; ++i)
        {
            juce::PluginDescription d;
            d.name = file.getFileNameWithoutExtension() + " " + juce::String (i);
            d.pluginFormatName = "VST";
            d.manufacturerName = "Script";
            d.category = "Effect";
            d.version = "1.0";
            d.fileOrIdentifier = file.getFullPathName();
            d.uniqueId = d.deprecatedUid = 0x51000000 + i;
            d.numInputChannels = d.numOutputChannels = 2;
            root.addChildElement (d.createXml().release());
        }

        root.createNewChildElement ("STRANGER")->setAttribute ("name", "not a plug-in");
        auto text = root.toString();
        reply ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    }
    else
    {
        reply (textMessage ("<PLUGINS/>"));
    }

    return true;
}
