// The host may restore its chunk on any thread; plug-ins are created on the
// message thread, and the host thread never waits for it without bound.
#include "tests/state/StateTestSupport.h"

#include <atomic>
#include <thread>

using namespace state_tests;

namespace
{
// A processor with a plug-in whose state and tempo ratio a restore must carry, and its chunk.
std::pair<std::unique_ptr<QuillarborFilter>, juce::MemoryBlock> configuredSource()
{
    auto source = makeProcessor();
    auto gain = source->getFilterGraph().addFilterSync (testDescription ("gain", 11), { 0.2, 0.3 });
    EXPECT_NE (gain, nullptr);
    if (gain != nullptr)
        testPluginOf (gain.get())->payload = "gain settings";
    source->applyTempoRatio (1.5f);

    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);
    return { std::move (source), chunk };
}
} // namespace

TEST (HostThreadRestore, RestoreFromAHostThreadRunsOnTheMessageThread)
{
    auto configured = configuredSource();
    auto& source = configured.first;
    const auto& chunk = configured.second;
    auto target = makeProcessor();
    std::atomic<bool> done { false };

    std::thread host ([&]
    {
        target->setStateInformation (chunk.getData(), (int) chunk.getSize());
        done = true;
    });

    // The host thread returns once the message thread has applied the chunk.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return done.load(); }, 10000));
    host.join();

    EXPECT_EQ (nodeIds (*target), nodeIds (*source));
    auto* gain = testPluginOf (nodeNamed (*target, "gain"));
    ASSERT_NE (gain, nullptr);
    EXPECT_TRUE (gain->createdOnMessageThread);
    EXPECT_EQ (gain->payload, "gain settings");
}

//==============================================================================
namespace
{
// Restores chunk into target from a host thread while the message thread
// does not deliver messages, as when it waits for that host thread.
void restoreWhileTheMessageThreadIsBlocked (QuillarborFilter& target, const juce::MemoryBlock& chunk,
                                            bool hostHoldsMessageManagerLock)
{
    std::atomic<bool> lockTaken { false };

    std::thread host ([&]
    {
        std::unique_ptr<juce::MessageManagerLock> lock;

        if (hostHoldsMessageManagerLock)
        {
            lock = std::make_unique<juce::MessageManagerLock>();
            lockTaken = true;
        }

        target.setStateInformation (chunk.getData(), (int) chunk.getSize());
    });

    if (hostHoldsMessageManagerLock)
        testing_support::pumpUntil ([&] { return lockTaken.load(); }, 10000);

    // Returns only because the host thread's wait is bounded.
    host.join();
}
} // namespace

// A restore that cannot reach the message thread in time is kept, not lost:
// the host thread comes back after its bounded wait, the host reads back the
// chunk it set (the wrapper cannot report a failed chunk call, so a dropped
// restore would be lost at the host's next save), and the restore lands as
// soon as the message thread runs again. Whether the message thread is busy
// elsewhere or the host thread holds the message manager's lock, the host
// thread comes back.
TEST (HostThreadRestore, RestoreThatCannotReachTheMessageThreadInTimeLandsWhenItRuns)
{
    auto configured = configuredSource();
    auto& source = configured.first;
    const auto& chunk = configured.second;

    for (const bool hostHoldsMessageManagerLock : { false, true })
    {
        SCOPED_TRACE (hostHoldsMessageManagerLock ? "the host holds the message manager's lock" : "the message thread is busy");
        auto target = makeProcessor();
        auto dropped = makeProcessor();

        std::thread other ([&, chunk = chunk] { dropped->setStateInformation (chunk.getData(), (int) chunk.getSize()); });
        restoreWhileTheMessageThreadIsBlocked (*target, chunk, hostHoldsMessageManagerLock);
        other.join();

        // Until it lands, the host reads back what it set.
        juce::MemoryBlock readBack;
        target->getStateInformation (readBack);
        EXPECT_TRUE (readBack == chunk || nodeIds (*target) == nodeIds (*source));

        // A processor deleted meanwhile is left alone; the kept restore lands.
        dropped.reset();
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return nodeIds (*target) == nodeIds (*source); }, 20000));
        EXPECT_FLOAT_EQ (target->getTempoRatio(), 1.5f);
        auto* gain = testPluginOf (nodeNamed (*target, "gain"));
        ASSERT_NE (gain, nullptr);
        EXPECT_EQ (gain->payload, "gain settings");
    }
}

//==============================================================================
// As an offline host applies an effect (and a realtime one loads a project): a
// thread that is not the message thread makes the processor, prepares it, sets
// a chunk whose graph is wired and processes one block at once. That block is
// already the restored graph's output, never the default graph's silence.
TEST (HostThreadRestore, TheBlockAfterTheChunkRendersTheRestoredGraph)
{
    constexpr float level = 0.5f;
    constexpr int blockSize = 512;
    constexpr int repeats = 200;

    juce::MemoryBlock chunk;

    {
        auto source = makeProcessor();
        auto plugin = addTestPlugin (*source, "plain-wired", 21);
        auto* input = nodeNamed (*source, "Audio Input");
        auto* output = nodeNamed (*source, "Audio Output");
        ASSERT_TRUE (plugin != nullptr && input != nullptr && output != nullptr);

        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_TRUE (source->addConnection ({ { input->nodeID, ch }, { plugin->nodeID, ch } }));
            ASSERT_TRUE (source->addConnection ({ { plugin->nodeID, ch }, { output->nodeID, ch } }));
        }

        chunk = chunkOf (*source);
    }

    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "realtime");
        int rightBlocks = 0;

        for (int i = 0; i < repeats; ++i)
        {
            std::unique_ptr<QuillarborFilter> p;
            juce::WaitableEvent built, messageThreadBack;
            std::atomic<bool> done { false };
            float first = -1.0f, magnitude = -1.0f;

            std::thread host ([&]
            {
                // The plug-in wrapper builds its processor with the host's thread
                // made the message thread for the call, then hands it back.
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                p = makeProcessor();
                built.signal();
                messageThreadBack.wait();

                p->setNonRealtime (offline);
                p->prepareToPlay (44100.0, blockSize);
                p->setStateInformation (chunk.getData(), (int) chunk.getSize());

                juce::AudioBuffer<float> buffer (juce::jmax (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), blockSize);

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, blockSize);

                juce::MidiBuffer midi;

                {
                    // As the plug-in wrapper runs a block.
                    const juce::ScopedLock sl (p->getCallbackLock());
                    p->processBlock (buffer, midi);
                }

                first = buffer.getSample (0, 0);
                magnitude = juce::jmin (buffer.getMagnitude (0, 0, blockSize), buffer.getMagnitude (1, 0, blockSize));
                done = true;
            });

            const bool wasBuilt = built.wait (20000);
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            messageThreadBack.signal();
            ASSERT_TRUE (wasBuilt);

            const bool finished = testing_support::pumpUntil ([&] { return done.load(); }, 20000);
            host.join();
            p.reset();
            ASSERT_TRUE (finished);

            if (first == level && magnitude == level)
                ++rightBlocks;
        }

        EXPECT_EQ (rightBlocks, repeats);
    }
}

//==============================================================================
// After a restore every mapped host parameter reads back what its slot stands
// for in the restored graph, not what the host set just before: a node's send
// amount ("Dry/Wet"), or the hosted parameter's value.
TEST (HostThreadRestore, MappedHostParametersReadBackTheRestoredValues)
{
    auto source = makeProcessor();
    auto plugin = addTestPlugin (*source, "automated-mapped", 31);
    ASSERT_NE (plugin, nullptr);
    const int position = source->getNodes().indexOf (plugin.get()) + 1;
    const int parameterCount = (int) plugin->getProcessor()->getParameters().size();
    ASSERT_GE (parameterCount, 1);

    source->getFilterGraph().setSendAmount (plugin->nodeID, 0.25);
    plugin->getProcessor()->getParameters()[0]->setValue (0.75f);
    source->setParameterMapping (0, position, parameterCount + 1, false);   // its Dry/Wet
    source->setParameterMapping (1, position, 1, false);                    // its first parameter
    const auto chunk = chunkOf (*source);

    auto target = makeProcessor();

    for (int slot : { 0, 1 })
        target->getParameters()[slot]->setValueNotifyingHost (0.9f);

    std::thread host ([&] { target->setStateInformation (chunk.getData(), (int) chunk.getSize()); });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return nodeIds (*target) == nodeIds (*source); }, 10000));
    host.join();

    // As the host reads them: through the processor's parameter list.
    auto hostValue = [&target] (int slot) { return target->getParameters()[slot]->getValue(); };
    auto* restored = nodeNamed (*target, "automated-mapped");
    ASSERT_NE (restored, nullptr);
    EXPECT_FLOAT_EQ (hostValue (0), 0.25f);
    EXPECT_FLOAT_EQ (hostValue (1), restored->getProcessor()->getParameters()[0]->getValue());
    EXPECT_NE (hostValue (1), 0.9f);
}
