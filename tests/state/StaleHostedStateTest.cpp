// A host thread's save that cannot have a hosted VST 3's changed state read
// again in time: the message thread is held (the host's GUI thread inside one
// of its calls) and no thread may stand in for it. The save still writes the
// copy read before the change, says in the log which node's state that is and
// how old the copy is, and holds the parameter values the plug-in has now.
#include "tests/state/StateTestSupport.h"
#include "support/Assertions.h"
#include "processor/MessageThreadStandIn.h"

#include <thread>

using namespace state_tests;

namespace
{
// Plug-ins of a format named as the library's VST 3 hosting is, so that the
// processor reads their state on the message thread only; each has a "Depth".
std::unique_ptr<QuillarborFilter> makeVst3Processor()
{
    auto processor = makeProcessor();
    auto format = std::make_unique<testing_support::FakePluginFormat> ("VST3");
    format->defaultSpecFor = [] (const juce::String& name)
    {
        auto spec = testing_support::FakePluginSpec::named (name, 91);
        spec.parameterNames = { "Depth" };
        return spec;
    };
    processor->getFormatManager().addFormat (format.release());
    return processor;
}

juce::AudioProcessorParameter* depthOf (juce::AudioProcessor& plugin)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (16) == "Depth")
            return parameter;

    return nullptr;
}

// A runner that never lets a thread stand in: the host runs a call on the message thread.
message_thread_stand_in::Outcome alwaysBusy (void (*) (void*), void*)
{
    return message_thread_stand_in::Outcome::busy;
}

struct Saved
{
    juce::MemoryBlock chunk;
    juce::StringArray logLines;
};

// A save on a host thread while this (the message) thread waits for it.
Saved saveOnHostThread (QuillarborFilter& processor)
{
    Saved saved;
    const testing_support::ScopedLogCapture log;
    std::thread host ([&] { processor.getStateInformation (saved.chunk); });
    host.join();
    saved.logLines = log.lines();
    return saved;
}

// The hosted plug-in's state text and Depth once the chunk is set on a new processor.
std::pair<juce::String, float> loaded (const juce::MemoryBlock& chunk)
{
    auto restored = makeVst3Processor();
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());

    for (auto* node : restored->getNodes())
        if (auto* plugin = testPluginOf (node))
            return { plugin->payload, depthOf (*plugin) != nullptr ? depthOf (*plugin)->getValue() : -1.0f };

    return { "(no plug-in)", -1.0f };
}
} // namespace

TEST (StaleHostedState, ASaveThatCannotReadAChangedStateWritesTheCopyAndSaysSo)
{
    auto processor = makeVst3Processor();
    auto description = testDescription ("stateful", 91);
    description.pluginFormatName = "VST3";
    const auto node = processor->getFilterGraph().addFilterSync (description, { 0.5, 0.5 });
    auto* plugin = testPluginOf (node.get());
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (depthOf (*plugin), nullptr);

    plugin->payload = "read before the change";
    processor->getFilterGraph().refreshCachedStates();

    // A change of its state that is no parameter's, as its window makes one,
    // and a parameter moved after it.
    plugin->payload = "changed in its window";
    plugin->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    depthOf (*plugin)->setValue (0.75f);

    message_thread_stand_in::install (alwaysBusy);
    const auto stale = saveOnHostThread (*processor);
    message_thread_stand_in::install (nullptr);

    const auto [staleState, staleDepth] = loaded (stale.chunk);
    EXPECT_EQ (staleState, "read before the change");
    EXPECT_EQ (staleDepth, 0.75f);

    // One line: the node, its plug-in, and the copy's age (at least the save's own wait for the message thread).
    const auto prefix = "Node " + juce::String (node->nodeID.uid) + " (stateful): ";
    juce::StringArray named;

    for (auto& line : stale.logLines)
        if (line.startsWith (prefix))
            named.add (line);

    ASSERT_EQ (named.size(), 1) << stale.logLines.joinIntoString ("\n");
    const auto age = named[0].fromFirstOccurrenceOf ("copy read ", false, false).upToFirstOccurrenceOf (" s ago", false, false);
    EXPECT_TRUE (age.containsOnly ("0123456789.") && age.isNotEmpty()) << named[0];
    EXPECT_GE (age.getDoubleValue(), 2.0) << named[0];

    // Once the message thread has run, the copy is read again: the next save
    // holds the new state and says nothing.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    const auto fresh = saveOnHostThread (*processor);
    EXPECT_EQ (loaded (fresh.chunk).first, "changed in its window");
    EXPECT_FALSE (fresh.logLines.joinIntoString ("\n").contains (prefix)) << fresh.logLines.joinIntoString ("\n");
}
