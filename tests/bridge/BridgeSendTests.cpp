// Sending to the bridge: the value message of automation leaves as the same
// bytes as the element it stands for, and a bridge that stops reading holds
// up neither the automating thread nor the audio.
#include "BridgeTestSupport.h"
#include "hosting/BridgeMessage.h"

#include <cfloat>
#include <chrono>
#include <climits>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

using namespace bridge_tests;

namespace
{
// The value message as the element it stands for, in the order its
// attributes were always set.
juce::MemoryBlock elementBytes (int index, float value, int messageId)
{
    juce::XmlElement message ("setParameter");
    message.setAttribute ("index", index);
    message.setAttribute ("value", (double) value);
    message.setAttribute ("messageID", messageId);
    return bridge_message::encode (message);
}

::testing::AssertionResult encodesAsElement (int index, float value, int messageId)
{
    char bytes[bridge_message::maxParameterValueBytes];
    const auto size = bridge_message::encodeParameterValue (index, value, messageId, bytes, sizeof (bytes));
    const auto expected = elementBytes (index, value, messageId);

    if (size == expected.getSize() && std::memcmp (bytes, expected.getData(), size) == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "value " << juce::String ((double) value, 20) << " index " << index << " id " << messageId
                                         << ": encoded \"" << juce::String (bytes + 8, size > 9 ? size - 9 : 0)
                                         << "\", element \""
                                         << juce::String (static_cast<const char*> (expected.getData()) + 8, expected.getSize() - 9)
                                         << "\"";
}

float randomFiniteFloat (juce::Random& random)
{
    for (;;)
    {
        const auto bits = (juce::uint32) random.nextInt();
        float value;
        std::memcpy (&value, &bits, sizeof (value));

        if (std::isfinite (value))
            return value;
    }
}
} // namespace

TEST (BridgeSending, ValueMessageEncodesAsTheElement)
{
    const float values[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.25f, 0.1f, 1.0f / 3.0f, 2.0f / 3.0f, 0.999999f,
                             0.123456789f, 1.0e-6f, 1.0e-5f, 1.1e-5f, 1.0e-4f, 1.5e-4f, 0.001f, 0.0123f, 0.05f,
                             5.0f, 7.25f, 12.5f, 99.99f, 123.456f, 1234.5f, 12345.67f, 123456.7f, 999999.9f, 1.0e6f,
                             3.0e7f, 2147483648.0f, -1234.5f, -1.0e-7f, FLT_MAX, -FLT_MAX, FLT_MIN,
                             std::numeric_limits<float>::denorm_min() };
    const int indexes[] = { 0, 1, 16383, -1, INT_MIN, INT_MAX };
    const int ids[] = { 0, 7, 123456789, INT_MAX };

    for (auto value : values)
        for (auto index : indexes)
            for (auto id : ids)
                EXPECT_TRUE (encodesAsElement (index, value, id));

    // Automation's own range densely, and any finite value.
    juce::Random random (46);
    for (int i = 0; i < 5000; ++i)
    {
        EXPECT_TRUE (encodesAsElement (i % 64, random.nextFloat(), random.nextInt() & 0x7fffffff));
        EXPECT_TRUE (encodesAsElement (i, randomFiniteFloat (random), random.nextInt() & 0x7fffffff));
    }

    // Not finite, or no room: left to the element.
    char bytes[bridge_message::maxParameterValueBytes];
    for (auto value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        EXPECT_EQ (bridge_message::encodeParameterValue (1, value, 5, bytes, sizeof (bytes)), 0u);
    EXPECT_EQ (bridge_message::encodeParameterValue (1, 0.5f, 5, bytes, elementBytes (1, 0.5f, 5).getSize() - 1), 0u);
}

// Small frames (through the queue's ring, round it several times) and large
// ones (state, in blocks of their own) reach the bridge whole and in the
// order they were sent.
TEST (BridgeSending, FramesOfEverySizeArriveWholeAndInOrder)
{
    Standin standin ({ "noEcho" });
    ASSERT_TRUE (standin.start());
    auto instance = makeInstance (standin.endpoint());
    ASSERT_TRUE (instance->creationSucceeded);
    auto* parameter = instance->getParameters()[1];

    juce::MemoryBlock state (200 * 1024);
    juce::Random random (7);
    random.fillBitsRandomly (state.getData(), state.getSize());
    const auto stateText = ">" + state.toBase64Encoding() + "<";

    constexpr int rounds = 8, steps = 3000;
    auto valueAt = [] (int k) { return (float) (k % 997) / 997.0f; };

    for (int round = 0; round < rounds; ++round)
    {
        for (int step = 0; step < steps; ++step)
            parameter->setValue (valueAt (round * steps + step));

        instance->setStateInformation (state.getData(), (int) state.getSize());

        // After this round trip the bridge has read everything before it, so
        // the queue never holds more than a round.
        ASSERT_EQ (instance->getCurrentProgram(), 0);
    }

    juce::StringArray arrived;
    for (auto& line : standin.transcript())
        if (line.startsWith ("recv <setParameter ") || line.startsWith ("recv <setStateInformation"))
            arrived.add (line);

    ASSERT_EQ (arrived.size(), rounds * (steps + 1));
    int at = 0;
    for (int round = 0; round < rounds; ++round)
    {
        for (int step = 0; step < steps; ++step, ++at)
        {
            const auto& line = arrived[at];
            ASSERT_TRUE (line.startsWith ("recv <setParameter index=\"1\" value=\"")) << line;
            ASSERT_EQ ((float) line.fromFirstOccurrenceOf ("value=\"", false, false).getDoubleValue(), valueAt (round * steps + step))
                << line;
        }

        ASSERT_TRUE (arrived[at].contains (stateText)) << "round " << round;
        ++at;
    }
}

namespace
{
// The stand-in's receive buffer, fixed (the kernel doubles it for its own use).
constexpr int standinReceiveBytes = 64 * 1024;

// A frame that cannot leave whole while the stand-in reads nothing: more than
// the stand-in's receive buffer and the kernel's largest send buffer of a TCP
// socket (tcp_wmem: "min default max") hold together. Its bytes are nothing
// to the writer, which only sends frames.
juce::MemoryBlock payloadLargerThanTheSocketHolds()
{
    juce::StringArray sendBuffer;
    sendBuffer.addTokens (juce::File ("/proc/sys/net/ipv4/tcp_wmem").loadFileAsString(), true);
    const auto socketBytes = juce::jmax ((juce::int64) 4 << 20, sendBuffer[2].getLargeIntValue()) + 2 * standinReceiveBytes;
    juce::MemoryBlock payload ((size_t) socketBytes + (1 << 20));
    payload.fillWith (0x55);
    return payload;
}
} // namespace

// A bridge whose process stops (its message loop hangs the same way) reads
// nothing more, and a frame it was sent fills the socket: the writer waits on
// it. Automation goes on without waiting for it, with a send deadline no run
// reaches (a step that waited for the socket would never end; the bridge is
// still there after the steps). With a deadline of a second, the bridge is
// given up once the frame has waited that long (not before), and blocks pass
// through from then on without waiting for the audio pipe (a block that
// waited would take the pipe's whole deadline).
TEST (BridgeSending, ABridgeThatStopsReadingHoldsUpNeitherAutomationNorAudio)
{
    LogReader log;
    Standin standin ({ "noEcho", "receiveBufferBytes " + juce::String (standinReceiveBytes) });
    ASSERT_TRUE (standin.start());

    using Clock = std::chrono::steady_clock;
    const auto msSince = [] (Clock::time_point start)
    { return (int) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count(); };
    constexpr int hangMs = 60000;   // only a hang takes this long

    auto automatingEndpoint = standin.endpoint();
    automatingEndpoint.sendTimeoutMs = 10 * 60 * 1000;
    auto automating = makeInstance (automatingEndpoint);
    ASSERT_TRUE (automating->creationSucceeded);

    constexpr int sendTimeoutMs = 1000;
    auto endpoint = standin.endpoint();
    endpoint.sendTimeoutMs = sendTimeoutMs;
    endpoint.pipeTimeoutMs = 30000;   // only the loss can make a block pass through before this
    auto instance = makeInstance (endpoint);
    ASSERT_TRUE (instance->creationSucceeded);

    instance->prepareToPlay (44100.0, 256);
    auto* gain = instance->getParameters()[0];
    gain->setValue (0.5f);
    instance->getCurrentProgram(); // the gain has arrived after this round trip

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto runBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.25f + 0.001f * (float) i);
        midi.clear();
        instance->processBlock (buffer, midi);
    };

    runBlock();
    ASSERT_FALSE (instance->isAudioPipeLost());
    ASSERT_FLOAT_EQ (buffer.getSample (1, 100), 0.5f * (0.25f + 0.1f)) << "the bridge processes the block";

    const auto jam = payloadLargerThanTheSocketHolds();
    ASSERT_LE (jam.getSize(), bridge_message::maxFrameBytes) << "the sockets hold more than a frame";
    ASSERT_EQ (::kill (standin.pid(), SIGSTOP), 0);

    // Automation behind the frame that cannot leave, on a thread of its own:
    // a hang there is seen here.
    auto* automated = automating->getParameters()[1];
    std::atomic<bool> stepped { false };
    std::thread stepping ([&]
    {
        EXPECT_TRUE (automating->sendMessage (jam));

        for (int i = 0; i < 200000; ++i)
            automated->setValue ((float) (i % 1000) / 1000.0f);

        stepped = true;
    });

    if (! Standin::waitFor ([&] { return stepped.load(); }, hangMs))
    {
        ::kill (standin.pid(), SIGCONT);
        stepping.join();
        FAIL() << "automation waited for the bridge";
    }

    stepping.join();
    EXPECT_FALSE (automating->isBridgeLost()) << "given up long before its deadline";

    // The other instance's frame misses its deadline.
    const auto jamSent = Clock::now();
    ASSERT_TRUE (instance->sendMessage (jam));
    ASSERT_TRUE (Standin::waitFor ([&] { return instance->isBridgeLost(); }, hangMs)) << "the bridge was not given up";
    EXPECT_GE (msSince (jamSent), sendTimeoutMs) << "given up before the frame's deadline";
    EXPECT_TRUE (Standin::waitFor ([&] { return log.contains ("bridge stopped reading, connection given up"); }));

    // Audio passes through at once, as with a lost audio pipe.
    EXPECT_TRUE (instance->isAudioPipeLost());
    const auto blockStart = Clock::now();
    runBlock();
    EXPECT_LT (msSince (blockStart), endpoint.pipeTimeoutMs) << "the block waited for the audio pipe";
    EXPECT_FLOAT_EQ (buffer.getSample (1, 100), 0.25f + 0.1f);

    // Later steps and requests fail at once.
    instance->getParameters()[1]->setValue (0.5f);
    const auto requestStart = Clock::now();
    EXPECT_EQ (instance->getCurrentProgram(), 0);
    EXPECT_LT (msSince (requestStart), endpoint.replyTimeoutMs) << "the request waited for its reply";

    ::kill (standin.pid(), SIGCONT);
    instance.reset();
    automating.reset();
}
