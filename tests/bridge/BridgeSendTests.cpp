// Sending to the bridge: the value message of automation leaves as the same
// bytes as the element it stands for, and a bridge that stops reading holds
// up neither the automating thread nor the audio.
#include "BridgeTestSupport.h"
#include "hosting/BridgeMessage.h"

#include <cfloat>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>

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

// A bridge whose process stops (its message loop hangs the same way) reads
// nothing more. Automation goes on without waiting for it: no step takes
// longer than a small fraction of the send deadline, where a sender that
// waits for the socket is held for the whole deadline or more. The bridge is
// given up within the deadline, and blocks pass through from then on without
// waiting for the audio pipe.
TEST (BridgeSending, ABridgeThatStopsReadingHoldsUpNeitherAutomationNorAudio)
{
    LogReader log;
    Standin standin ({ "noEcho" });
    ASSERT_TRUE (standin.start());

    constexpr int sendTimeoutMs = 1000;
    auto endpoint = standin.endpoint();
    endpoint.sendTimeoutMs = sendTimeoutMs;
    endpoint.pipeTimeoutMs = 30000;   // far beyond any wait below: only the loss can make a block pass through
    auto instance = makeInstance (endpoint);
    ASSERT_TRUE (instance->creationSucceeded);

    instance->prepareToPlay (44100.0, 256);
    auto* gain = instance->getParameters()[0];
    auto* automated = instance->getParameters()[1];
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

    ASSERT_EQ (::kill (standin.pid(), SIGSTOP), 0);

    using Clock = std::chrono::steady_clock;
    constexpr int steps = 200000;
    auto longest = Clock::duration::zero();
    int longestAt = -1;

    for (int i = 0; i < steps; ++i)
    {
        const auto start = Clock::now();
        automated->setValue ((float) (i % 1000) / 1000.0f);
        const auto took = Clock::now() - start;

        if (took > longest)
        {
            longest = took;
            longestAt = i;
        }
    }

    const auto finished = Clock::now();
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (longest).count(), sendTimeoutMs / 2)
        << "step " << longestAt << " waited for the bridge";

    // The frame that could not leave started no later than the last step.
    ASSERT_TRUE (Standin::waitFor ([&] { return instance->isBridgeLost(); }, sendTimeoutMs + 5000))
        << "the bridge was not given up";
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - finished).count(), sendTimeoutMs + 5000);
    EXPECT_TRUE (Standin::waitFor ([&] { return log.contains ("bridge stopped reading, connection given up"); }));

    // Audio passes through at once, as with a lost audio pipe.
    EXPECT_TRUE (instance->isAudioPipeLost());
    const auto blockStart = Clock::now();
    runBlock();
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - blockStart).count(), sendTimeoutMs / 2);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 100), 0.25f + 0.1f);

    // Later steps and requests fail at once.
    automated->setValue (0.5f);
    EXPECT_EQ (instance->getCurrentProgram(), 0);

    ::kill (standin.pid(), SIGCONT);
    instance.reset();
}
