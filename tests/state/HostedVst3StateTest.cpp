// A hosted VST 3's settings in a chunk that a host thread reads at once after
// they changed: through a mapped host parameter, in the plug-in's own window
// (the library's side of its edit controller's report), with and without
// blocks running, and while a graph with it is being loaded. The chunk,
// set on a new processor, must give the plug-in the values it showed.
// ZamComp.vst3 takes a parameter change into its state only in a processing
// call, so a state read without one still holds the old value.
#include "tests/state/StateTestSupport.h"
#include "processor/MappedAudioParameterFloat.h"
#include "processor/MessageThreadStandIn.h"

#include <thread>

using namespace state_tests;

namespace
{
const juce::String zamCompVst3 = "/usr/lib/vst3/ZamComp.vst3";
constexpr int blockSize = 256;

juce::PluginDescription zamComp()
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile (found, zamCompVst3);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

AudioProcessorGraph::Node* vst3NodeOf (const QuillarborFilter& p)
{
    for (auto* node : p.getNodes())
        if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()))
            if (plugin->getPluginDescription().pluginFormatName == "VST3")
                return node;

    return nullptr;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (64) == name)
            return parameter;

    return nullptr;
}

// The chunk as a host thread reads it, the message thread not running meanwhile.
juce::MemoryBlock chunkOnHostThread (QuillarborFilter& p)
{
    juce::MemoryBlock chunk;
    std::thread host ([&] { p.getStateInformation (chunk); });
    host.join();
    return chunk;
}

void runBlocks (QuillarborFilter& p, int count)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        const juce::ScopedLock sl (p.getCallbackLock());
        p.processBlock (buffer, midi);
    }
}

// The value the chunk gives the named parameter of its VST 3 node, set on a new processor.
std::optional<float> restoredValue (const juce::MemoryBlock& chunk, const juce::String& parameterName)
{
    auto restored = makeProcessor();
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
    auto* node = vst3NodeOf (*restored);

    if (node == nullptr)
        return std::nullopt;

    auto* parameter = parameterNamed (*node->getProcessor(), parameterName);
    return parameter != nullptr ? std::optional<float> (parameter->getValue()) : std::nullopt;
}

struct Rig
{
    std::unique_ptr<QuillarborFilter> processor = makeProcessor();
    AudioProcessorGraph::Node::Ptr node;
    juce::AudioProcessorParameter* parameter = nullptr;   // the one changed
};

void buildRig (Rig& rig, const juce::String& parameterName, bool prepared)
{
    const auto description = zamComp();
    ASSERT_EQ (description.pluginFormatName, "VST3") << zamCompVst3;

    rig.node = rig.processor->getFilterGraph().addFilterSync (description, { 0.5, 0.5 });
    ASSERT_NE (rig.node, nullptr);
    rig.parameter = parameterNamed (*rig.node->getProcessor(), parameterName);
    ASSERT_NE (rig.parameter, nullptr) << parameterName;

    if (prepared)
    {
        rig.processor->prepareToPlay (44100.0, blockSize);
        runBlocks (*rig.processor, 2);
    }

    // Whatever the node's joining left to the message thread runs now.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
}
} // namespace

//==============================================================================
// Host parameter 1 mapped onto Release; 20 automation steps from a host
// thread, each followed by three blocks and a chunk read at once on another
// host thread. No chunk may hold an earlier Release.
TEST (HostedVst3State, ChunkAfterHostAutomationHoldsTheNewValue)
{
    Rig rig;
    buildRig (rig, "Release", true);
    ASSERT_FALSE (HasFatalFailure());

    auto& p = *rig.processor;
    p.setParameterMapping (0, p.getNodes().indexOf (rig.node.get()) + 1, rig.parameter->getParameterIndex() + 1, false);
    constexpr int steps = 20;
    int stale = 0;

    for (int step = 0; step < steps; ++step)
    {
        const float value = 0.1f + 0.04f * (float) step;

        std::thread host ([&]
        {
            juce::AudioProcessorParameter& hostParameter = *p.getHostParameter (0);
            hostParameter.setValue (value);
            hostParameter.sendValueChangedMessageToListeners (value);
        });
        host.join();

        // The step reaches the plug-in at once, or through the message thread.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return rig.parameter->getValue() == value; })) << step;
        runBlocks (p, 3);

        const auto shown = rig.parameter->getValue();
        const auto saved = restoredValue (chunkOnHostThread (p), "Release");
        ASSERT_TRUE (saved.has_value()) << step;

        if (*saved != shown)
            ++stale;
    }

    std::printf ("stale saves after host automation: %d of %d\n", stale, steps);
    EXPECT_EQ (stale, 0);
}

// A change as the plug-in's window makes it: its edit controller reports the
// edit, which the library hands on as a gesture around a value change that
// notifies its listeners (the graph among them). Rows: blocks running after
// the change, prepared without blocks, and never prepared (an offline host's
// dialog).
TEST (HostedVst3State, ChunkAfterAnEditInThePluginsWindowHoldsTheNewValue)
{
    struct Row { const char* name; bool prepared; int blocksAfter; };
    const Row rows[] = { { "blocks running", true, 3 }, { "prepared, no blocks", true, 0 }, { "never prepared", false, 0 } };

    for (const auto& row : rows)
    {
        Rig rig;
        buildRig (rig, "Threshold", row.prepared);
        ASSERT_FALSE (HasFatalFailure()) << row.name;

        const float value = rig.parameter->getValue() > 0.5f ? 0.2f : 0.8f;
        rig.parameter->beginChangeGesture();
        rig.parameter->setValueNotifyingHost (value);
        rig.parameter->endChangeGesture();
        runBlocks (*rig.processor, row.blocksAfter);

        const auto saved = restoredValue (chunkOnHostThread (*rig.processor), "Threshold");
        ASSERT_TRUE (saved.has_value()) << row.name;
        EXPECT_EQ (*saved, value) << row.name;

        // And again once the message thread has run whatever the change posted.
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (restoredValue (chunkOnHostThread (*rig.processor), "Threshold"), value) << row.name;
    }
}

// A graph loaded from the editor (a graph file or a preset) adds its nodes one
// after the other: a host thread that saves while the next node is being made
// finds the VST 3 already in the graph, and its state in the chunk.
TEST (HostedVst3State, ChunkWhileAGraphLoadsHoldsTheJoinedNodesState)
{
    Rig rig;
    buildRig (rig, "Threshold", false);
    ASSERT_FALSE (HasFatalFailure());
    rig.parameter->setValueNotifyingHost (0.3f);
    addTestPlugin (*rig.processor, "plain-after", 61, { 0.7, 0.7 });
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    const auto graphXml = rig.processor->getFilterGraph().exportGraphXml();

    // The VST 3 comes first in the graph: the test plug-in is made after it joined.
    auto target = makeProcessor();
    juce::MemoryBlock chunk;
    pluginCreationHook() = [&] (StateTestPlugin&) { chunk = chunkOnHostThread (*target); };
    target->getFilterGraph().importGraphXml (*graphXml);
    pluginCreationHook() = nullptr;

    ASSERT_GT (chunk.getSize(), 0u);
    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (state, nullptr);
    const juce::XmlElement* vst3Filter = nullptr;

    for (auto* filter : state->getChildByName ("FILTERGRAPH")->getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = filter->getChildByName ("PLUGIN"); plugin != nullptr && plugin->getStringAttribute ("format") == "VST3")
            vst3Filter = filter;

    ASSERT_NE (vst3Filter, nullptr);
    auto* stateElement = vst3Filter->getChildByName ("STATE");
    ASSERT_NE (stateElement, nullptr);
    juce::MemoryBlock hostedState;
    EXPECT_TRUE (hostedState.fromBase64Encoding (stateElement->getAllSubText().trim()));
    EXPECT_GT (hostedState.getSize(), 0u);
    EXPECT_EQ (restoredValue (chunk, "Threshold"), 0.3f);
}

//==============================================================================
namespace
{
// Stands in for the message thread as the plug-in's entry does while the host
// drives the messages and waits for the calling thread: runs the function at
// once with this thread as the message thread (the real one waits in a join,
// and takes its part back afterwards).
message_thread_stand_in::Outcome standInAtOnce (void (*function) (void*), void* context)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    function (context);
    return message_thread_stand_in::Outcome::ran;
}
} // namespace

// A change of a VST 3's state that is no parameter's, reported as a VST 3's
// "dirty" flag is: a host thread's save has the state read again on the
// message thread (running, or stood in for by the saving thread) rather than
// write the copy read before the change.
TEST (HostedVst3State, ChunkAfterAStateChangeHoldsTheNewState)
{
    struct Row { const char* name; bool standIn; };

    for (const auto& row : { Row { "the saving thread stands in", true }, Row { "the message thread runs", false } })
    {
        auto p = makeProcessor();
        auto format = std::make_unique<testing_support::FakePluginFormat> ("VST3");
        p->getFormatManager().addFormat (format.release());
        auto description = testDescription ("stateful", 91);
        description.pluginFormatName = "VST3";
        const auto node = p->getFilterGraph().addFilterSync (description, { 0.5, 0.5 });
        auto* plugin = testPluginOf (node.get());
        ASSERT_NE (plugin, nullptr) << row.name;

        const juce::String changed = juce::String ("changed in its window: ") + row.name;
        plugin->payload = changed;
        plugin->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

        juce::MemoryBlock chunk;
        std::atomic<bool> saved { false };

        if (row.standIn)
        {
            message_thread_stand_in::install (standInAtOnce);
            chunk = chunkOnHostThread (*p);
            message_thread_stand_in::install (nullptr);
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        }
        else
        {
            std::thread host ([&] { p->getStateInformation (chunk); saved = true; });
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return saved.load(); })) << row.name;
            host.join();
        }

        auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        ASSERT_NE (state, nullptr) << row.name;
        juce::String hostedState;

        for (auto* filter : state->getChildByName ("FILTERGRAPH")->getChildWithTagNameIterator ("FILTER"))
            if (filter->getIntAttribute ("uid") == (int) node->nodeID.uid)
                if (auto* text = filter->getChildByName ("STATE"))
                {
                    juce::MemoryBlock block;
                    block.fromBase64Encoding (text->getAllSubText().trim());
                    hostedState = block.toString();
                }

        EXPECT_TRUE (hostedState.contains (changed)) << row.name << ": " << hostedState;
    }
}
