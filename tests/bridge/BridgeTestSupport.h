#pragma once

// Shared by the bridge tests: a stand-in bridge application on a free port of
// its own (so tests run side by side), its script and transcript, and the
// bridge log of the test process.
#include "hosting/BridgeLog.h"
#include "hosting/BridgePluginInstance.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge_tests
{
inline juce::File standinApplication() { return juce::File (QUILLARBOR_BRIDGE_STANDIN); }

// A port free now, below the kernel's range for outgoing connections (from
// 32768): a port from that range, let go of until the stand-in binds it, may
// meanwhile become the local port of any other test's connection.
inline int freePort()
{
    static juce::Random random;

    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const int port = 20000 + random.nextInt (12000);
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        const bool bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        ::close (fd);

        if (bound)
            return port;
    }

    return 0;
}

inline juce::StringArray linesOf (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// The bridge log of this process from the moment the object was made, as
// texts without their time stamps.
class LogReader
{
public:
    LogReader()
    {
        auto settings = bridgeSettingsFile();
        settings.getParentDirectory().createDirectory();
        settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"writeBridgeLogs\" val=\"1\"/></PROPERTIES>\n");
        setBridgeLogEnabled (true);
        writeBridgeLog ("--- test mark");
        start = bridgeLogFile().getSize();
    }

    juce::StringArray lines() const
    {
        juce::MemoryBlock data;
        bridgeLogFile().loadFileAsData (data);
        auto text = juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + start, (int) (data.getSize() - (size_t) start));
        juce::StringArray result;
        for (auto& line : juce::StringArray::fromLines (text))
            if (line.isNotEmpty())
                result.add (line.fromFirstOccurrenceOf (" ", false, false));
        return result;
    }

    bool contains (const juce::String& line) const { return lines().contains (line); }

    int count (const juce::String& line) const
    {
        int n = 0;
        for (auto& l : lines())
            n += l == line ? 1 : 0;
        return n;
    }

    // True when every expected line appears, in this order (others may lie between).
    ::testing::AssertionResult hasInOrder (const juce::StringArray& expected) const
    {
        auto all = lines();
        int at = 0;
        for (auto& e : expected)
        {
            bool found = false;
            for (; at < all.size(); ++at)
                if (all[at] == e || (e.endsWith ("*") && all[at].startsWith (e.dropLastCharacters (1))))
                {
                    found = true;
                    ++at;
                    break;
                }
            if (! found)
                return ::testing::AssertionFailure() << "missing \"" << e << "\" in order; log:\n" << all.joinIntoString ("\n");
        }
        return ::testing::AssertionSuccess();
    }

private:
    juce::int64 start = 0;
};

// A stand-in bridge on its own port; stopped (by its process id) when the object goes.
class Standin
{
public:
    explicit Standin (juce::StringArray scriptLines = {})
        : port (freePort()),
          folder (testing_support::homeDirectory().getChildFile ("bridge-standin-" + juce::String (port)))
    {
        folder.deleteRecursively();
        folder.createDirectory();
        scriptLines.insert (0, "pipePrefix " + pipePrefix());
        scriptLines.insert (0, "idleExitMs 2000");
        folder.getChildFile ("script").replaceWithText (scriptLines.joinIntoString ("\n"));
    }

    ~Standin() { stop(); }

    juce::String pipePrefix() const { return "qbtest-" + juce::String (::getpid()) + "-" + juce::String (port) + "-"; }

    BridgeEndpoint endpoint() const
    {
        BridgeEndpoint e;
        e.port = port;
        e.application = standinApplication();
        e.replyTimeoutMs = 30000;
        e.connectAttempts = 300;
        e.pipeNamePrefix = pipePrefix();
        e.pipeTimeoutMs = 5000;
        return e;
    }

    // Starts the stand-in now (the reuse path) and waits until it listens.
    bool start()
    {
        if (! launchBridgeApplication (standinApplication(), port))
            return false;
        if (waitFor ([this] { return transcript().contains ("started " + juce::String (port)); }))
            return true;

        std::fprintf (stderr, "stand-in on port %d did not start; its transcript:\n%s\n", port,
                      transcript().joinIntoString ("\n").toRawUTF8());
        return false;
    }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return condition();
            juce::Thread::sleep (5);
        }
        return true;
    }

    juce::StringArray transcript() const { return linesOf (folder.getChildFile ("transcript")); }

    // Received messages with this tag, as transcript lines.
    juce::StringArray received (const juce::String& tag) const
    {
        juce::StringArray result;
        for (auto& line : transcript())
            if (line.startsWith ("recv <" + tag + " ") || line.startsWith ("recv <" + tag + "/"))
                result.add (line);
        return result;
    }

    int pid() const { return folder.getChildFile ("pid").loadFileAsString().getIntValue(); }

    void kill()
    {
        if (auto p = pid(); p > 0)
        {
            ::kill (p, SIGKILL);
            folder.getChildFile ("pid").deleteFile();

            // Gone once its process entry is (or only its exit status is) left.
            waitFor ([p]
            {
                auto stat = juce::File ("/proc/" + juce::String (p) + "/stat").loadFileAsString();
                return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
            });
        }
    }

    void stop() { kill(); }

    const int port;
    const juce::File folder;
};

inline const juce::String fakePlugin = "standin:fake-plugin";
inline const juce::String realPlugin = "/usr/lib/vst/ZamComp-vst.so";

inline std::unique_ptr<BridgePluginInstance> makeInstance (const BridgeEndpoint& endpoint, const juce::String& file = fakePlugin)
{
    juce::PluginDescription description;
    return std::make_unique<BridgePluginInstance> (description, file, endpoint);
}
} // namespace bridge_tests
