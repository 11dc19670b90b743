// The message protocol: thread refusal, reply matching, notifications, echo
// suppression, lifetime of posted news, and what a misbehaving peer sends.
#include "BridgeTestSupport.h"
#include "hosting/BridgeMessage.h"

using namespace bridge_tests;

namespace
{
struct RecordingListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.add ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gestures.add ("end " + juce::String (index)); }

    juce::Array<std::pair<int, float>> changes;
    juce::StringArray gestures;
};

// Asks the stand-in to send these messages back as they are.
void emit (BridgePluginInstance& instance, std::initializer_list<juce::XmlElement*> messages)
{
    juce::XmlElement request ("standinEmit");
    for (auto* m : messages)
        request.addChildElement (m);
    ASSERT_TRUE (instance.sendXmlMessage (request));
}

juce::XmlElement* parameterChanged (int index, float value)
{
    auto* e = new juce::XmlElement ("ParameterChanged");
    e->setAttribute ("parameterIndex", index);
    e->setAttribute ("newValue", value);
    return e;
}

juce::XmlElement* gesture (bool begin, int index)
{
    auto* e = new juce::XmlElement (begin ? "ChangeGestureBegin" : "ChangeGestureEnd");
    e->setAttribute ("parameterIndex", index);
    return e;
}

// A request that the stand-in answers in order after everything sent before
// it: once it returns, earlier notifications have arrived on the reader thread.
void roundTrip (BridgePluginInstance& instance) { instance.getCurrentProgram(); }

struct BridgeProtocol : ::testing::Test
{
    void start (juce::StringArray script = {})
    {
        standin = std::make_unique<Standin> (script);
        ASSERT_TRUE (standin->start());
        auto endpoint = standin->endpoint();
        endpoint.replyTimeoutMs = replyTimeoutMs;
        instance = makeInstance (endpoint);
        ASSERT_TRUE (instance->creationSucceeded);
        instance->addListener (&listener);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->removeListener (&listener);
        instance.reset();
        setBridgeLogEnabled (false);
    }

    int replyTimeoutMs = 30000;
    LogReader log;
    std::unique_ptr<Standin> standin;
    std::unique_ptr<BridgePluginInstance> instance;
    RecordingListener listener;
};
} // namespace

TEST_F (BridgeProtocol, ReaderThreadMayNotSend)
{
    start();

    struct Sender : juce::Thread
    {
        Sender (BridgePluginInstance& i) : juce::Thread ("VOLQ IPC"), instance (i) {}
        void run() override
        {
            juce::XmlElement message ("getNumPrograms");
            result = instance.sendXmlMessage (message);
        }
        BridgePluginInstance& instance;
        bool result = true;
    } sender (*instance);

    sender.startThread();
    sender.stopThread (5000);
    EXPECT_FALSE (sender.result);
    EXPECT_TRUE (log.contains ("attempt to send XML message from IPC thread for getNumPrograms"));

    roundTrip (*instance);
    EXPECT_TRUE (standin->received ("getNumPrograms").isEmpty());

    // A thread with another name may.
    juce::XmlElement message ("setCurrentProgram");
    message.setAttribute ("index", 1);
    EXPECT_TRUE (instance->sendXmlMessage (message));
}

TEST_F (BridgeProtocol, MessageIdsAreNeverNegative)
{
    for (int i = 0; i < 100000; ++i)
        ASSERT_GE (BridgePluginInstance::nextMessageId(), 0);
}

// Echo suppression: a value the host sent and the bridge reports back is not
// announced again; other values are.
TEST_F (BridgeProtocol, EchoesOfSentValuesAreNotAnnounced)
{
    start();

    struct Step { const char* what; int index; float value; bool fromHost; bool announced; };
    const Step steps[] = {
        { "host sets 0.25 (bridge echoes it)", 1, 0.25f, true, false },
        { "bridge reports 0.5", 1, 0.5f, false, true },
        { "bridge reports 0.25 again", 1, 0.25f, false, false },
        { "host sets 0.75 (echo)", 1, 0.75f, true, false },
        { "bridge reports 0.25", 1, 0.25f, false, true },
        { "untouched index starts at -1", 0, 0.0f, false, true },
        { "untouched index reports -1 (refused: outside 0..1)", 0, -1.0f, false, false },
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        listener.changes.clear();

        if (step.fromHost)
            instance->getParameters()[step.index]->setValue (step.value);
        else
            emit (*instance, { parameterChanged (step.index, step.value) });

        roundTrip (*instance);
        testing_support::pumpMessages (20);

        if (step.announced)
        {
            ASSERT_EQ (listener.changes.size(), 1);
            EXPECT_EQ (listener.changes[0].first, step.index);
            EXPECT_FLOAT_EQ (listener.changes[0].second, step.value);
        }
        else
        {
            EXPECT_TRUE (listener.changes.isEmpty());
        }
    }

    // Gestures, and an index with no parameter (nothing reaches the listener).
    emit (*instance, { gesture (true, 1), parameterChanged (7, 0.5f), gesture (false, 1), gesture (true, 9) });
    roundTrip (*instance);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (listener.gestures, juce::StringArray ({ "begin 1", "end 1" }));
    EXPECT_TRUE (listener.changes.isEmpty());
}

TEST_F (BridgeProtocol, FocusNotificationsNeverWakeARequest)
{
    start();

    auto* focus = new juce::XmlElement ("BridgeInFocus");
    focus->setAttribute ("inFocus", 1);
    emit (*instance, { focus });

    // The request's own reply, not the notification, answers it.
    EXPECT_EQ (instance->getProgramName (2), "Loud");
    EXPECT_TRUE (Standin::waitFor ([&] { return instance->isBridgeInFocus(); }));
    EXPECT_TRUE (log.contains ("BridgeInFocus"));
}

// Replies are matched to requests: a stale one is logged and dropped, and a
// reply with the wrong id never ends a wait.
TEST_F (BridgeProtocol, OnlyTheAwaitedReplyIsRead)
{
    replyTimeoutMs = 4000;   // the good replies' patience on a loaded machine, and the wrong id's wait
    start ({ "fault getParameterName wrongId" });

    auto* stale = new juce::XmlElement ("getProgramNameReply");
    stale->setAttribute ("messageID", 12345);
    stale->setAttribute ("programName", "stale");
    auto* noId = new juce::XmlElement ("getProgramNameReply");
    noId->setAttribute ("programName", "no id");
    emit (*instance, { stale, noId });

    EXPECT_EQ (instance->getProgramName (1), "Medium");
    EXPECT_TRUE (Standin::waitFor ([&] { return log.lines().joinIntoString ("\n").contains (", received 12345"); }));
    EXPECT_TRUE (Standin::waitFor ([&] { return log.lines().joinIntoString ("\n").contains (", received 0"); }));

    // The wrong id: the request runs into its time-out and the bridge counts as lost.
    EXPECT_EQ (instance->getParameters()[0]->getName (100), "");
    EXPECT_TRUE (log.contains ("no answer from wrapper for getParameterName"));
    EXPECT_TRUE (instance->isBridgeLost());
}

TEST_F (BridgeProtocol, LateReplyIsNeverReadByTheNextRequest)
{
    replyTimeoutMs = 1500;
    start ({ "fault getProgramName late 2500" });

    EXPECT_EQ (instance->getProgramName (1), "");
    EXPECT_TRUE (log.contains ("no answer from wrapper for getProgramName"));

    // After a time-out the bridge is lost: later requests fail at once instead
    // of waiting, and the late reply, whenever it comes, answers nothing.
    auto before = juce::Time::getMillisecondCounter();
    EXPECT_EQ (instance->getCurrentProgram(), 0);
    EXPECT_EQ (instance->getProgramName (2), "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1000u);
}

TEST_F (BridgeProtocol, LostConnectionEndsTheWaitAtOnce)
{
    replyTimeoutMs = 30000;
    start ({ "fault getParameterName die" });

    auto before = juce::Time::getMillisecondCounter();
    EXPECT_EQ (instance->getParameters()[1]->getName (100), "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 15000u);
    EXPECT_TRUE (log.contains ("connection lost"));
    EXPECT_FALSE (log.contains ("no answer from wrapper for getParameterName"));
    EXPECT_FALSE (instance->isConnected());
}

// Whatever the peer sends, the host keeps running and the request gets its fallback.
TEST_F (BridgeProtocol, BadPeerInputGivesFallbacks)
{
    struct Row { const char* fault; const char* line; bool connectionSurvives; };
    const Row rows[] = {
        { "oversized", "connection dropped: frame of 2147483647 bytes is too large", false },
        { "garbage", "connection dropped: frame without the magic number", false },
        { "notXml", "received no xml", true },
        { "invalidUtf8", "received no xml", true },
        { "deepXml", "received no xml", true },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.fault);
        TearDown();
        log = LogReader();
        replyTimeoutMs = 30000;
        start ({ juce::String ("fault getProgramName ") + row.fault });

        auto before = juce::Time::getMillisecondCounter();
        EXPECT_EQ (instance->getProgramName (0), "");
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 15000u);
        EXPECT_TRUE (log.contains (row.line));

        EXPECT_EQ (instance->isConnected(), row.connectionSurvives);
        EXPECT_EQ (instance->getCurrentProgram(), 0);
        if (row.connectionSurvives)
        {
            EXPECT_EQ (standin->received ("getCurrentProgram").size(), 1);
        }
    }
}

// Values from the peer are checked where they enter: what is not a finite
// number within its limits is refused and logged, and the fallback holds.
TEST_F (BridgeProtocol, PeerValuesOutsideTheirLimitsAreRefused)
{
    struct Row
    {
        const char* name;
        juce::StringArray script;
        std::function<void (BridgePluginInstance&)> check;
        const char* line;   // logged when refused, or null
    };

    auto nanChange = []
    {
        auto* e = new juce::XmlElement ("ParameterChanged");
        e->setAttribute ("parameterIndex", 1);
        e->setAttribute ("newValue", "nan");
        return e;
    };

    const Row rows[] = {
        { "huge parameter count", { "reply getNumParameters numParameters 99999999" },
          [] (BridgePluginInstance& i) { EXPECT_EQ (i.getParameters().size(), 0); }, "numParameters refused: 99999999" },
        { "huge program count", { "reply getNumPrograms numPrograms 99999999" },
          [] (BridgePluginInstance& i) { EXPECT_EQ (i.getNumPrograms(), 1); }, "numPrograms refused: 99999999" },
        { "NaN parameter value", { "reply getParameter parameter nan" },
          [] (BridgePluginInstance& i) { EXPECT_EQ (i.getParameters()[1]->getValue(), 0.0f); }, "parameter value refused: nan" },
        { "NaN tail", { "reply getTailLengthSeconds tailLengthSeconds nan" },
          [] (BridgePluginInstance& i) { EXPECT_EQ (i.getTailLengthSeconds(), 0.0); }, nullptr },
        { "NaN current program", { "reply getCurrentProgram currentProgram nan" },
          [] (BridgePluginInstance& i) { EXPECT_EQ (i.getCurrentProgram(), 0); }, nullptr },
        { "infinite default value", { "reply getParameterDefaultValue parameterDefaultValue inf" },
          [] (BridgePluginInstance& i) { EXPECT_EQ (i.getParameters()[1]->getDefaultValue(), 0.0f); }, nullptr },
        { "huge latency after preparation", { "reply prepareToPlay latencySamples 2000000000" },
          [] (BridgePluginInstance& i) { i.prepareToPlay (44100.0, 512); }, "prepareToPlay reply refused: latency 2000000000" },
        { "NaN reported by the plug-in", {},
          [&] (BridgePluginInstance& i) { emit (i, { nanChange() }); }, "notification refused: ParameterChanged" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TearDown();
        log = LogReader();
        listener.changes.clear();
        start (row.script);

        row.check (*instance);

        if (row.line != nullptr)
        {
            EXPECT_TRUE (Standin::waitFor ([&] { return log.contains (row.line); })) << log.lines().joinIntoString ("\n");
        }

        roundTrip (*instance);
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (instance->getLatencySamples(), 0);
        EXPECT_TRUE (listener.changes.isEmpty());
        EXPECT_TRUE (instance->isConnected()) << "a refused value is no reason to drop the bridge";
    }

    // A latency within the limit is taken once the reply is there.
    TearDown();
    start ({ "reply prepareToPlay latencySamples 4410" });
    instance->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return instance->getLatencySamples() == 4410; }, 20000));
}

TEST_F (BridgeProtocol, BadStateTextLeavesTheStateUntouched)
{
    start();

    // Checked before decoding: sizes beyond the limit or not matching the text.
    struct Row { const char* text; bool accepted; };
    const Row rows[] = {
        { "4.fo1n/J", false },              // wrong length for 4 bytes ("4." needs 6 characters)
        { "999999999999.abc", false },
        { "3.abc=", false },
        { "nodot", false },
        { "-3.abcd", false },
        { "", false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        juce::MemoryBlock out ("keep", 4);
        EXPECT_EQ (bridge_message::decodeMemoryBlockText (row.text, out), row.accepted);
        EXPECT_EQ (out, juce::MemoryBlock ("keep", 4));
    }

    juce::MemoryBlock original ("some state bytes", 16), decoded;
    EXPECT_TRUE (bridge_message::decodeMemoryBlockText (original.toBase64Encoding(), decoded));
    EXPECT_EQ (decoded, original);
}

// News posted to the message thread for an instance that is deleted before
// they run reach nothing.
TEST_F (BridgeProtocol, NewsQueuedForADeletedInstanceReachNothing)
{
    start();

    emit (*instance, { parameterChanged (0, 0.1f), gesture (true, 1), parameterChanged (1, 0.9f), gesture (false, 1) });
    roundTrip (*instance);

    instance->removeListener (&listener);
    instance->addListener (&listener);
    instance.reset(); // the calls are still in the message queue
    EXPECT_TRUE (log.contains ("start deletion: 0"));

    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_TRUE (listener.changes.isEmpty());
    EXPECT_TRUE (listener.gestures.isEmpty());
}

// What reaches the library's XML parser from a peer: only well-formed UTF-8,
// nested within bounds, without instructions that the parser never finishes.
TEST (BridgeMessageDecode, RefusesWhatTheParserCannotTake)
{
    auto binary = [] (const std::string& text, int lengthDelta = 0)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size() + lengthDelta);
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "<a>";
    for (int i = 0; i < 65; ++i) deep += "</a>";
    std::string shallow;
    for (int i = 0; i < 60; ++i) shallow += "<a>";
    for (int i = 0; i < 60; ++i) shallow += "</a>";

    struct Row { const char* name; juce::MemoryBlock payload; bool decoded; };
    const Row rows[] = {
        { "a reply", binary ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <r messageID=\"5\" programName=\"x\"/>"), true },
        { "nested 60 deep", binary (shallow), true },
        { "nested 65 deep", binary (deep), false },
        { "invalid UTF-8", binary ("<r name=\"\xc3\x28\"/>"), false },
        { "instruction after text (the parser never returns)", binary ("<a>x<?p?>y"), false },
        { "instruction inside a child", binary ("<?xml version=\"1.0\"?><a><b>t</b><?p?></a>"), false },
        { "not binary XML", juce::MemoryBlock ("hello", 5), false },
        { "length beyond the data", binary ("<r/>", 1000), true },
        { "empty text", binary (""), false },
    };

    for (auto& row : rows)
        EXPECT_EQ (bridge_message::decode (row.payload) != nullptr, row.decoded) << row.name;
}
