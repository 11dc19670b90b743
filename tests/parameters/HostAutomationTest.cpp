// Host automation through the mapping while other threads hold the graph's
// node list (a host thread's save reads it) and the message thread runs
// nothing, as with the editor open in a host whose GUI thread does not idle:
// each step reaches the hosted plug-in at once, on the thread that automates,
// and a save made after it holds it.
#include "tests/parameters/MappingTestHelpers.h"
#include "processor/HostedParameterAccess.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace mapping_tests;

namespace
{
juce::PluginDescription vst3Description (const juce::String& path)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// The parameter number (1-based) of the hosted parameter whose name starts with name; 0 for none.
int parameterNumberOf (juce::AudioProcessor& hosted, const juce::String& name)
{
    for (auto* parameter : hosted.getParameters())
        if (parameter->getName (64).startsWith (name))
            return parameter->getParameterIndex() + 1;

    return 0;
}

float hostedValue (juce::AudioProcessor& hosted, int parameterNumber)
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    if (hosted.getParameters().isEmpty())
        return hosted.getParameter (parameterNumber - 1);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    return hosted.getParameters()[parameterNumber - 1]->getValue();
}

// Runs action while another thread holds the node list, as a save does while it reads it.
void whileASaveHoldsTheNodeList (QuillarborFilter& processor, const std::function<void()>& action)
{
    juce::WaitableEvent holding, done;
    std::thread saver ([&]
    {
        const juce::ScopedLock sl (processor.connectionLock);
        holding.signal();
        done.wait();
    });
    holding.wait();
    action();
    done.signal();
    saver.join();
}

juce::MemoryBlock chunkOnHostThread (QuillarborFilter& processor)
{
    juce::MemoryBlock chunk;
    std::thread host ([&] { processor.getStateInformation (chunk); });
    host.join();
    return chunk;
}

// What host parameter 0 reads once a new processor is given the chunk: the
// value the chunk gives the parameter the slot maps.
float loadedValue (const juce::MemoryBlock& chunk)
{
    auto restored = makeProcessor();
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
    return hostValue (*restored, 0);
}
} // namespace

// Rows: a hosted VST 2, a hosted VST 3 and an internal plug-in reached
// through the index-based calls. The message thread runs nothing meanwhile.
TEST (HostAutomation, ReachesTheHostedParameterAtOnceWhileASaveHoldsTheNodeList)
{
    struct Row { const char* what; juce::PluginDescription description; const char* parameterName; };
    const Row rows[] = {
        { "VST 2", vstDescription ("/usr/lib/vst/ZamComp-vst.so"), "Release" },
        { "VST 3", vst3Description ("/usr/lib/vst3/ZamComp.vst3"), "Release" },
        { "index-based", internalDescription ("MidSide"), "" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto processor = makeProcessor();
        auto node = processor->getFilterGraph().addFilterSync (row.description, { 0.5, 0.5 });
        ASSERT_NE (node, nullptr);
        auto& hosted = *node->getProcessor();
        const int number = hosted.getParameters().isEmpty() ? 1 : parameterNumberOf (hosted, row.parameterName);
        ASSERT_GE (number, 1);
        processor->setParameterMapping (0, positionOf (*processor, node), number, false);
        EXPECT_TRUE (testing_support::deliverPendingMessages());

        const float value = hostedValue (hosted, number) < 0.5f ? 1.0f : 0.0f;

        whileASaveHoldsTheNodeList (*processor, [&]
        {
            std::thread host ([&] { hostSets (*processor, 0, value); });
            host.join();
            EXPECT_NEAR (hostedValue (hosted, number), value, 1.0e-6f);
        });

        // A host thread's save after the step holds it, the message thread still idle.
        EXPECT_NEAR (loadedValue (chunkOnHostThread (*processor)), value, 1.0e-6f);
    }
}

// A host thread ramps host parameter 0, mapped onto ZamComp.vst3's Release,
// while another saves back to back and the message thread adds and removes a
// node that host parameter 1 is mapped onto ("Dry/Wet"), which host automation
// moves too: every step is on the hosted parameter when its call returns,
// and a node that left the graph is let go of once the message thread has run.
TEST (HostAutomation, StepsNeverWaitWhileSavesAndEditsRun)
{
    auto processor = makeProcessor();
    auto comp = processor->getFilterGraph().addFilterSync (vst3Description ("/usr/lib/vst3/ZamComp.vst3"), { 0.5, 0.5 });
    ASSERT_NE (comp, nullptr);
    auto& hosted = *comp->getProcessor();
    const int release = parameterNumberOf (hosted, "Release");
    ASSERT_GE (release, 1);
    processor->setParameterMapping (0, positionOf (*processor, comp), release, false);
    EXPECT_TRUE (testing_support::deliverPendingMessages());

    constexpr long minimumSaves = 100;
    constexpr long rampSteps = 1L << 24;   // step / rampSteps is exact in a float
    std::atomic<bool> stop { false };
    std::atomic<long> saves { 0 }, steps { 0 }, late { 0 };

    std::thread saver ([&]
    {
        while (! stop)
        {
            juce::MemoryBlock chunk;
            processor->getStateInformation (chunk);
            ++saves;
        }
    });

    std::thread host ([&]
    {
        for (long step = 1; ! stop && step < rampSteps; ++step, ++steps)
        {
            const float value = (float) step / (float) rampSteps;
            hostSets (*processor, 0, value);

            if (hostedValue (hosted, release) != value)
                ++late;

            hostSets (*processor, 1, (float) (step % 2));
        }
    });

    Node::Ptr lastExtra;

    while (saves < minimumSaves || steps < minimumSaves)
    {
        lastExtra = processor->getFilterGraph().addFilterSync (internalDescription ("Multiplier"), { 0.2, 0.2 });

        if (lastExtra == nullptr)
            break;   // told once the threads have stopped

        const int dryWet = hosted_parameters::count (*lastExtra->getProcessor()) + 1;
        processor->setParameterMapping (1, positionOf (*processor, lastExtra), dryWet, false);
        testing_support::pumpMessages (2);
        processor->removeNode (lastExtra->nodeID);
        testing_support::pumpMessages (2);
    }

    stop = true;
    saver.join();
    host.join();
    ASSERT_NE (lastExtra, nullptr) << "a Multiplier node could not be added";
    EXPECT_TRUE (testing_support::deliverPendingMessages());

    std::printf ("%ld steps during %ld saves, %ld not on the hosted parameter when the host's call returned\n",
                 steps.load(), saves.load(), late.load());
    EXPECT_EQ (late, 0);
    EXPECT_EQ (lastExtra->getReferenceCount(), 1) << "a removed node is still held";
}
