// A bridged plug-in inside the processor: a parameter mapped to a host
// parameter (host moves reach the bridge, the bridge's own moves reach the
// host, echoes do not), automation and preparation with a slow bridge.
#include "../bridge/BridgeTestSupport.h"
#include "../parameters/MappingTestHelpers.h"

#include <thread>

using namespace bridge_tests;
using namespace mapping_tests;

namespace
{
// Has the stand-in report these values of one parameter, in this order, as
// the bridged plug-in's own moves.
bool emitChanges (BridgePluginInstance& bridged, int index, std::initializer_list<float> values)
{
    juce::XmlElement emit ("standinEmit");
    for (auto value : values)
    {
        auto* changed = emit.createNewChildElement ("ParameterChanged");
        changed->setAttribute ("parameterIndex", index);
        changed->setAttribute ("newValue", value);
    }
    return bridged.sendXmlMessage (emit);
}
} // namespace

TEST (BridgeMapping, BridgedParameterMappedToAHostParameterAndAutomated)
{
    LogReader log;
    Standin standin;
    ASSERT_TRUE (standin.start());

    auto processor = makeProcessor();
    HostRecorder host;
    processor->addListener (&host);

    auto instance = makeInstance (standin.endpoint());
    ASSERT_TRUE (instance->creationSucceeded);
    auto* bridged = instance.get();
    auto node = processor->getFilterGraph().insertCreatedFilter (std::move (instance), {}, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    const int at = positionOf (*processor, node);

    // Slot 2 drives the bridged plug-in's second parameter ("Mix").
    processor->setParameterMapping (2, at, 2, true);
    EXPECT_TRUE (hostParameter (*processor, 2).getName (100).startsWith ("Mix")) << hostParameter (*processor, 2).getName (100);

    // Host automation reaches the bridge...
    for (float value : { 0.2f, 0.65f, 0.9f })
    {
        hostSets (*processor, 2, value);
        EXPECT_NEAR (bridged->getParameters()[1]->getValue(), value, 1.0e-6f);

        // ...and the bridge's report of the same value is not announced again.
        host.clear();
        bridged->getCurrentProgram(); // the echo has arrived after this round trip
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_TRUE (host.changes.empty());
    }

    auto sent = standin.received ("setParameter");
    ASSERT_EQ (sent.size(), 3);
    EXPECT_TRUE (sent[2].contains ("index=\"1\""));
    EXPECT_NEAR (sent[2].fromFirstOccurrenceOf ("value=\"", false, false).getDoubleValue(), 0.9, 1.0e-6);

    // A move inside the bridged plug-in reaches the host parameter.
    host.clear();
    ASSERT_TRUE (emitChanges (*bridged, 1, { 0.4f }));

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! host.changes.empty(); }));
    EXPECT_EQ (host.changes[0].index, 2);
    EXPECT_NEAR (host.changes[0].value, 0.4f, 1.0e-6f);
    EXPECT_NEAR (hostValue (*processor, 2), 0.4f, 1.0e-6f);

    processor->removeListener (&host);
    node = nullptr;
    processor.reset();
    EXPECT_TRUE (log.contains ("start deletion: 0"));
}

// The bridge answers in order: the report of a value sent before the host's
// last one (its echo, late) leaves the host's value; a report after the echo
// of the last one is the plug-in's own move and is taken.
TEST (BridgeMapping, AnEchoOlderThanTheHostsLastValueLeavesIt)
{
    Standin standin ({ "noEcho" });
    ASSERT_TRUE (standin.start());
    auto instance = makeInstance (standin.endpoint());
    ASSERT_TRUE (instance->creationSucceeded);
    auto* parameter = instance->getParameters()[1];

    parameter->setValue (0.3f);
    parameter->setValue (0.6f);
    ASSERT_TRUE (emitChanges (*instance, 1, { 0.3f }));
    instance->getCurrentProgram(); // the report has arrived after this round trip
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.6f);

    ASSERT_TRUE (emitChanges (*instance, 1, { 0.6f, 0.3f }));
    instance->getCurrentProgram();
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.3f);

    // A long run of host values, well past one turn of what is remembered:
    // late echoes of an early one and of recent ones still leave the host's last.
    auto valueAt = [] (int i) { return (float) i / 200.0f; };
    for (int i = 1; i <= 100; ++i)
        parameter->setValue (valueAt (i));
    ASSERT_TRUE (emitChanges (*instance, 1, { valueAt (10), valueAt (80), valueAt (95) }));
    instance->getCurrentProgram();
    EXPECT_FLOAT_EQ (parameter->getValue(), valueAt (100));

    ASSERT_TRUE (emitChanges (*instance, 1, { valueAt (100), 0.875f }));
    instance->getCurrentProgram();
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.875f);
}

namespace
{
// Runs blocks through the processor as a host's audio thread does (under its
// callback lock, one block every few milliseconds) and counts them.
struct AudioThread
{
    explicit AudioThread (QuillarborFilter& p) : processor (p)
    {
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 512);
            juce::MidiBuffer midi;

            while (! stop)
            {
                {
                    const juce::ScopedLock sl (processor.getCallbackLock());
                    buffer.clear();
                    midi.clear();
                    processor.processBlock (buffer, midi);
                }

                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    QuillarborFilter& processor;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

bool logHasLineStarting (const LogReader& log, const juce::String& start)
{
    for (auto& line : log.lines())
        if (line.startsWith (start))
            return true;
    return false;
}
} // namespace

// A new node is prepared under the lock that audio needs. With a bridge that
// answers the preparation late or never, audio runs on: blocks pass while the
// answer is still missing.
TEST (BridgeMapping, PreparingABridgedNodeNeverHoldsUpTheAudio)
{
    for (auto* fault : { "fault prepareToPlay late 20000", "fault prepareToPlay noAnswer" })
    {
        SCOPED_TRACE (fault);
        LogReader log;
        Standin standin ({ fault });
        ASSERT_TRUE (standin.start());
        auto endpoint = standin.endpoint();
        endpoint.replyTimeoutMs = 30000;

        auto processor = makeProcessor();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->prepareToPlay (44100.0, 512);

        auto instance = makeInstance (endpoint);
        ASSERT_TRUE (instance->creationSucceeded);

        {
            AudioThread audio (*processor);
            ASSERT_TRUE (Standin::waitFor ([&] { return audio.blocks >= 5; }));

            // The rebuild on the message thread prepares the node.
            auto node = processor->getFilterGraph().insertCreatedFilter (std::move (instance), {}, { 0.5, 0.5 });
            ASSERT_NE (node, nullptr);
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return logHasLineStarting (log, "prepareToPlay started with"); }, 20000));

            const int after = audio.blocks;
            ASSERT_TRUE (Standin::waitFor ([&] { return audio.blocks >= after + 20; }, 15000)) << "audio stopped";

            // All of that before the bridge answered the preparation. The
            // stand-in notes the request when it reads it, after it was sent.
            EXPECT_FALSE (log.contains ("prepareToPlay completed"));
            EXPECT_TRUE (Standin::waitFor ([&] { return ! standin.received ("prepareToPlay").isEmpty(); }));
            EXPECT_EQ (standin.received ("prepareToPlay").size(), 1);
        }

        processor.reset();
    }
}

// Host automation of a mapped bridged parameter with a bridge whose answers
// come late: the host's thread sends each value and never waits for one.
TEST (BridgeMapping, AutomationWithASlowBridgeNeverWaits)
{
    LogReader log;
    Standin standin ({ "fault getParameter late 20000", "fault getParameterText late 20000" });
    ASSERT_TRUE (standin.start());
    auto endpoint = standin.endpoint();
    endpoint.replyTimeoutMs = 30000;

    auto processor = makeProcessor();
    auto instance = makeInstance (endpoint);
    ASSERT_TRUE (instance->creationSucceeded);
    auto* bridged = instance.get();
    auto node = processor->getFilterGraph().insertCreatedFilter (std::move (instance), {}, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    processor->setParameterMapping (2, positionOf (*processor, node), 2, true);

    constexpr int moves = 50;
    std::atomic<bool> done { false };

    std::thread host ([&]
    {
        for (int i = 1; i <= moves; ++i)
        {
            const auto value = (float) i / (float) moves;
            hostSets (*processor, 2, value);
            hostParameter (*processor, 2).getText (value, 100);
            hostValue (*processor, 2);
        }

        done = true;
    });

    // Every move is done long before the first late answer could arrive.
    const bool finished = testing_support::pumpUntil ([&] { return done.load(); }, 15000);
    host.join();
    ASSERT_TRUE (finished) << "the host's thread waited for the bridge";

    EXPECT_TRUE (Standin::waitFor ([&] { return standin.received ("setParameter").size() == moves; }));
    EXPECT_FLOAT_EQ (bridged->getParameters()[1]->getValue(), 1.0f);
    EXPECT_FALSE (log.contains ("no answer from wrapper for getParameter"));

    node = nullptr;
    processor.reset();
}
