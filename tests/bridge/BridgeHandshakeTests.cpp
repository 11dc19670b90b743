// Finding or starting the bridge, the handshake, and each way it can fail.
#include "BridgeTestSupport.h"

#include <fcntl.h>

using namespace bridge_tests;

namespace
{
// The fixture only turns the bridge log off after each test.
struct BridgeHandshake : ::testing::Test
{
    void TearDown() override { setBridgeLogEnabled (false); }
};
} // namespace

TEST_F (BridgeHandshake, StartsTheBridgeAndSendsDpiOnlyThen)
{
    // Created before the instance, so it catches every line of the handshake.
    LogReader log;
    Standin standin;
    juce::PluginDescription description;
    // The constructor runs the whole handshake before it returns.
    BridgePluginInstance instance (description, fakePlugin, standin.endpoint());

    // Prints the collected log if the handshake failed.
    ASSERT_TRUE (instance.creationSucceeded) << log.lines().joinIntoString ("\n").toStdString();
    EXPECT_TRUE (instance.getCreationError().isEmpty());
    EXPECT_TRUE (log.hasInOrder ({ "New Brondel started", "connection made", "connected to socket", "send plugin name: " + fakePlugin,
                                   "message rec. in const.", "received plugin index",
                                   "AudioPipe opened: " + standin.pipePrefix() + "0", "getNumParameters", "set numParameters to 2" }));

    // The DPI message goes out before the plug-in name. It goes out only when the instance started
    // the bridge itself; the reuse test below sees none.
    auto transcript = standin.transcript();
    auto dpi = transcript.indexOf (standin.received ("SendDPI")[0]);
    auto name = transcript.indexOf (standin.received ("SendPluginName")[0]);
    ASSERT_GE (dpi, 0);
    EXPECT_LT (dpi, name);
    EXPECT_TRUE (transcript[name].contains ("PluginName=\"" + fakePlugin + "\""));
    EXPECT_TRUE (transcript[name].contains ("fromQuillarbor=\"1\""));
    EXPECT_TRUE (transcript[name].contains ("messageID=\""));

    // What the handshake delivered.
    EXPECT_EQ (instance.getName(), "Standin Fake");
    EXPECT_EQ (instance.getVendorName(), "Standin Works");
    // The free function must agree with the member.
    EXPECT_EQ (getVendorName (instance), "Standin Works");
    // The constructor fills the caller's description from the reply.
    EXPECT_EQ (description.name, "Standin Fake");
    EXPECT_EQ (description.pluginFormatName, "BridgedVST");
    EXPECT_TRUE (instance.acceptsMidi());
    EXPECT_TRUE (instance.producesMidi());
    EXPECT_EQ (instance.getParameters().size(), 2);

    // One input bus reported: the side chain went; buses are fixed from now on.
    EXPECT_EQ (instance.getBusCount (true), 1);
    EXPECT_EQ (instance.getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance.canAddBus (true));
    EXPECT_FALSE (instance.canRemoveBus (false));

    // A description filled in later must equal the one filled during construction.
    juce::PluginDescription filled;
    instance.fillInPluginDescription (filled);
    EXPECT_TRUE (filled.isDuplicateOf (description));
}

TEST_F (BridgeHandshake, ReusesARunningBridgeWithoutDpi)
{
    LogReader log;
    Standin standin;
    ASSERT_TRUE (standin.start());

    auto endpoint = standin.endpoint();
    // The missing application proves that no launch took place.
    endpoint.application = juce::File ("/nonexistent/Brondel"); // must not be needed
    auto instance = makeInstance (endpoint);

    ASSERT_TRUE (instance->creationSucceeded);
    EXPECT_TRUE (log.hasInOrder ({ "connection made", "Could reuse running Brondel, connected", "send plugin name: " + fakePlugin }));
    EXPECT_FALSE (log.contains ("New Brondel started"));
    EXPECT_TRUE (standin.received ("SendDPI").isEmpty());

    // A second instance shares the same bridge and gets the next pipe.
    auto second = makeInstance (endpoint);
    ASSERT_TRUE (second->creationSucceeded);
    EXPECT_EQ (second->getPluginIndex(), 1);
    // Exactly one "started " line: the bridge was started once for both instances.
    int starts = 0;
    for (auto& line : standin.transcript())
        starts += line.startsWith ("started ") ? 1 : 0;
    EXPECT_EQ (starts, 1);
}

// Each failed handshake: its log lines in order, no audio pipe, no further
// request, an empty description and a short error text.
TEST_F (BridgeHandshake, FailuresLeaveNoInstanceBehind)
{
    struct Row
    {
        const char* name;
        juce::StringArray script;
        enum { missingApp, neverListens, standin } start;
        juce::StringArray expectedLines;
        const char* fileName;
    };

    const Row rows[] = {
        { "no bridge and no application", {}, Row::missingApp,
          { "Couldn't launch Brondel", "send plugin name: *", "message not sent, no connection", "bridge not initiated" }, nullptr },
        { "application never listens", {}, Row::neverListens,
          { "New Brondel started", "could not connect to socket", "send plugin name: *", "message not sent, no connection",
            "bridge not initiated" }, nullptr },
        { "no answer", { "fault SendPluginName noAnswer" }, Row::standin,
          { "send plugin name: *", "Timeout in constructor" }, nullptr },
        { "creationFailed holding 0", { "fault SendPluginName creationFailed" }, Row::standin,
          { "send plugin name: *", "message rec. in const." }, nullptr },
        { "unknown plug-in file", {}, Row::standin,
          { "send plugin name: /nonexistent/plugin.so", "message rec. in const." }, "/nonexistent/plugin.so" },
        { "bridge dies mid-handshake", { "fault SendPluginName die" }, Row::standin,
          { "send plugin name: *", "connection lost", "message rec. in const.", "Brondel probably crashed" }, nullptr },
        { "not a reply", { "fault SendPluginName notXml" }, Row::standin,
          { "send plugin name: *", "received no xml", "message rec. in const.", "Brondel probably crashed" }, nullptr },
        { "impossible channel count", { "handshake numMainInputChannels 100000" }, Row::standin,
          { "message rec. in const.", "handshake reply refused: *" }, nullptr },
        { "impossible bus count", { "handshake numInputBuses 9" }, Row::standin,
          { "message rec. in const.", "handshake reply refused: *" }, nullptr },
        { "negative plug-in index", { "handshake pluginIndex -4" }, Row::standin,
          { "message rec. in const.", "handshake reply refused: *" }, nullptr },
        { "impossible latency", { "handshake latency 2000000000" }, Row::standin,
          { "message rec. in const.", "handshake reply refused: The bridge reported an impossible latency" }, nullptr },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        LogReader log;
        Standin standin (row.script);
        auto endpoint = standin.endpoint();
        // Only the row without an answer waits out its time-out; the others
        // get their answer however slow the machine is.
        const bool noAnswer = row.expectedLines.contains ("Timeout in constructor");
        // 600 ms keeps the timeout row short. 30000 ms lets slow machines still answer in time in
        // every other row.
        endpoint.replyTimeoutMs = noAnswer ? 600 : 30000;
        // Three attempts bound the time spent on rows where nothing listens.
        endpoint.connectAttempts = 3;

        if (row.start == Row::missingApp)
            endpoint.application = standin.folder.getChildFile ("missing");
        else if (row.start == Row::neverListens)
            endpoint.application = juce::File ("/bin/true");
        else
            ASSERT_TRUE (standin.start());

        juce::PluginDescription description;
        // A leftover value that a failed handshake must clear, as checked below.
        description.name = "left over";
        BridgePluginInstance instance (description, row.fileName != nullptr ? row.fileName : fakePlugin.toRawUTF8(), endpoint);

        EXPECT_FALSE (instance.creationSucceeded);
        EXPECT_TRUE (instance.getCreationError().isNotEmpty());
        EXPECT_TRUE (description.name.isEmpty());
        EXPECT_TRUE (log.hasInOrder (row.expectedLines));
        // No row gets far enough to receive an index, query parameters or touch the audio pipe.
        EXPECT_FALSE (log.contains ("received plugin index"));
        EXPECT_EQ (log.count ("getNumParameters"), 0);
        for (auto& line : log.lines())
            EXPECT_FALSE (line.startsWith ("AudioPipe opened") || line == "Couldn't open AudioPipe") << line;

        // With no application, the instance must not claim to have reused a running bridge.
        if (row.start == Row::missingApp)
        {
            EXPECT_EQ (log.count ("Could reuse running Brondel, connected"), 0);
        }

        // Nothing but the handshake went out.
        for (auto& line : standin.transcript())
        {
            if (line.startsWith ("recv"))
            {
                EXPECT_TRUE (line.startsWith ("recv <SendPluginName")) << line;
            }
        }
    }
}

TEST_F (BridgeHandshake, DescriptionsAndBusesFollowTheReply)
{
    struct Row
    {
        const char* name;
        juce::StringArray script;
        const char* format;
        int inputBuses;
        int inputChannels, sideChannels, outputChannels;
    };

    // Each row gives the expected format name and layout. AudioUnit and AU both map to BridgedAU,
    // VST3 to BridgedVST3, and Internal stays as it is. With zero main input channels, the
    // instrument ends up with no input bus. Asking for two input buses keeps the side chain.
    const Row rows[] = {
        { "effect with one input bus", {}, "BridgedVST", 1, 2, 0, 2 },
        { "AudioUnit format", { "handshake description.format AudioUnit" }, "BridgedAU", 1, 2, 0, 2 },
        { "AU format", { "handshake description.format AU" }, "BridgedAU", 1, 2, 0, 2 },
        { "VST3 format", { "handshake description.format VST3" }, "BridgedVST3", 1, 2, 0, 2 },
        { "Internal format kept", { "handshake description.format Internal" }, "Internal", 1, 2, 0, 2 },
        { "instrument", { "handshake description.isInstrument 1", "handshake numMainInputChannels 0" },
          "BridgedVST", 0, 0, 0, 2 },
        { "side chain kept", { "handshake numInputBuses 2", "handshake numSideInputChannels 1", "handshake numMainOutputChannels 1",
                               "handshake numMainInputChannels 1" }, "BridgedVST", 2, 1, 1, 1 },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        LogReader log;
        Standin standin (row.script);
        ASSERT_TRUE (standin.start());
        juce::PluginDescription description;
        BridgePluginInstance instance (description, fakePlugin, standin.endpoint());

        ASSERT_TRUE (instance.creationSucceeded);
        EXPECT_EQ (description.pluginFormatName, row.format);
        EXPECT_EQ (instance.getBusCount (true), row.inputBuses);
        EXPECT_EQ (instance.getMainBusNumInputChannels(), row.inputChannels);
        EXPECT_EQ (instance.getMainBusNumOutputChannels(), row.outputChannels);
        // Only layouts with a second input bus are checked for the side-chain channel count.
        if (row.inputBuses > 1)
        {
            EXPECT_EQ (instance.getChannelCountOfBus (true, 1), row.sideChannels);
        }
        // The reported layout must have been applied without being rejected.
        EXPECT_FALSE (log.contains ("failed to set new layout"));
    }
}

TEST_F (BridgeHandshake, PeerOfAnotherUserIsRefused)
{
    Standin standin;
    ASSERT_TRUE (standin.start());

    // The stand-in runs as this user: the kernel's table says so.
    {
        // A minimal connection with empty callbacks. Its destructor disconnects before the base
        // class is torn down.
        struct Probe : BridgeConnection
        {
            Probe() : BridgeConnection (0xf2b49e2c, "probe", 1024) {}
            ~Probe() override { disconnect(); }
            void connectionMade() override {}
            void connectionLost() override {}
            void messageReceived (const juce::MemoryBlock&) override {}
        } probe;

        // A plain connection to the port works, so the refusal below comes from the owner check
        // and not from an unreachable port.
        ASSERT_TRUE (probe.connectToSocket (standin.port, 500));
    }

    LogReader log;
    auto endpoint = standin.endpoint();
    endpoint.requiredPeerUid = ::geteuid() + 1;
    // With the application missing, the instance cannot start a bridge of its own after refusing,
    // so creation fails.
    endpoint.application = standin.folder.getChildFile ("missing");
    auto instance = makeInstance (endpoint);

    EXPECT_FALSE (instance->creationSucceeded);
    EXPECT_TRUE (log.hasInOrder ({ "connection refused: the process on port " + juce::String (standin.port) + " belongs to user "
                                       + juce::String ((int) ::geteuid()),
                                   "Couldn't launch Brondel", "send plugin name: *", "message not sent, no connection" }));
    EXPECT_FALSE (log.contains ("connection made"));
    // The refusal happens before any message is sent.
    EXPECT_TRUE (standin.received ("SendPluginName").isEmpty());

    EXPECT_EQ (BridgeConnection::findLoopbackPeerUid (1, 2), std::nullopt);
}

TEST (BridgeLaunch, StartsOnlyExecutableFiles)
{
    auto folder = testing_support::homeDirectory().getChildFile ("launch");
    folder.createDirectory();
    auto plain = folder.getChildFile ("not-executable");
    plain.replaceWithText ("#!/bin/sh\nexit 0\n");

    // A missing file, a file without execute permission and a directory are all refused.
    EXPECT_FALSE (launchBridgeApplication (folder.getChildFile ("missing"), 1234));
    EXPECT_FALSE (launchBridgeApplication (plain, 1234));
    EXPECT_FALSE (launchBridgeApplication (folder, 1234));

    // Started directly with the port as its only argument; a descriptor
    // that this process left inheritable does not reach it.
    const int leaked = ::dup2 (::open ("/dev/null", O_RDONLY), 57);
    // The check passes only if opening /dev/null worked, because dup2 of -1 does not return 57.
    ASSERT_EQ (leaked, 57);

    auto script = folder.getChildFile ("record");
    // The script records its argument count and first argument, then the list of its open
    // descriptors. That list is written to a temporary file and moved into place, so once "fds"
    // exists it is complete.
    script.replaceWithText ("#!/bin/sh\necho \"$#:$1\" > \"" + folder.getFullPathName() + "/args.tmp\"\nls /proc/$$/fd > \""
                            + folder.getFullPathName() + "/fds.tmp\"\nmv \"" + folder.getFullPathName() + "/fds.tmp\" \""
                            + folder.getFullPathName() + "/fds\"\n", false, false, "\n");
    script.setExecutePermission (true);
    // The descriptor is closed right after the launch, so nothing started later by this process
    // inherits it.
    const bool started = launchBridgeApplication (script, 8123);
    ::close (leaked);
    ASSERT_TRUE (started);
    ASSERT_TRUE (Standin::waitFor ([&] { return folder.getChildFile ("fds").exists(); }));
    // Exactly one argument, the port.
    EXPECT_EQ (folder.getChildFile ("args.tmp").loadFileAsString().trim(), "1:8123");

    auto fds = linesOf (folder.getChildFile ("fds"));
    // Descriptors 0 and 2 are present in the started script, but the leaked 57 is not.
    EXPECT_TRUE (fds.contains ("0") && fds.contains ("2"));
    EXPECT_FALSE (fds.contains ("57")) << fds.joinIntoString (" ");
}
