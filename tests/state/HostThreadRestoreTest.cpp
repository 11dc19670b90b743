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

TEST (HostThreadRestore, RestoreNeverHangsWhenTheMessageThreadWaitsForTheHostThread)
{
    auto configured = configuredSource();
    auto& source = configured.first;
    const auto& chunk = configured.second;
    auto target = makeProcessor();
    auto dropped = makeProcessor();
    const auto droppedIds = nodeIds (*dropped);

    std::thread other ([&, chunk = chunk] { dropped->setStateInformation (chunk.getData(), (int) chunk.getSize()); });
    restoreWhileTheMessageThreadIsBlocked (*target, chunk, false);
    other.join();

    // Nothing was applied on the host threads; the message thread applies it once it runs.
    EXPECT_NE (nodeIds (*target), nodeIds (*source));
    EXPECT_EQ (nodeIds (*dropped), droppedIds);

    // Meanwhile the host saving its project gets the chunk it restored, not the graph as it stands.
    juce::MemoryBlock saved;
    target->getStateInformation (saved);
    EXPECT_EQ (saved, chunk);

    // A processor deleted meanwhile is left alone.
    dropped.reset();

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return nodeIds (*target) == nodeIds (*source); }, 10000));
    EXPECT_FLOAT_EQ (target->getTempoRatio(), 1.5f);
    auto* gain = testPluginOf (nodeNamed (*target, "gain"));
    ASSERT_NE (gain, nullptr);
    EXPECT_TRUE (gain->createdOnMessageThread);
    EXPECT_EQ (gain->payload, "gain settings");
}

TEST (HostThreadRestore, RestoreNeverHangsWhenTheHostHoldsTheMessageManagerLock)
{
    auto configured = configuredSource();
    auto& source = configured.first;
    const auto& chunk = configured.second;
    auto target = makeProcessor();

    restoreWhileTheMessageThreadIsBlocked (*target, chunk, true);

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return nodeIds (*target) == nodeIds (*source); }, 10000));
    EXPECT_EQ (testPluginOf (nodeNamed (*target, "gain"))->payload, "gain settings");
}
