#pragma once

#include "support/TestSupport.h"
#include "support/FakePluginFormat.h"
#include "tests/state/GraphText.h"
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace state_tests
{
inline constexpr const char* testFormatName = "StateTest";

using StateTestPlugin = testing_support::FakePlugin;
using TestBypassParameter = testing_support::FakeBypassParameter;
using RecordingParameter = testing_support::FakeRecordingParameter;

// Called with every StateTestPlugin the test format creates (on the creating thread).
inline std::function<void (StateTestPlugin&)>& pluginCreationHook()
{
    static std::function<void (StateTestPlugin&)> hook;
    return hook;
}

// The test format: "test:<name>" makes a pass-through plug-in with four
// programs and a bypass parameter. The name says what else it does:
// "plain..." ones have no bypass; "automated" ones publish a recording
// parameter first; "msglock" ones take the message manager's lock in their
// state calls and preparations off the message thread.
inline std::unique_ptr<testing_support::FakePluginFormat> makeStateTestFormat()
{
    auto format = std::make_unique<testing_support::FakePluginFormat> (testFormatName);
    format->defaultSpecFor = [] (const juce::String& name)
    {
        auto spec = testing_support::FakePluginSpec::named (name);
        spec.hasBypassParameter = ! name.startsWith ("plain");
        spec.hasRecordingParameter = name.contains ("automated");
        spec.locksMessageManagerInStateCalls = name.contains ("msglock");
        spec.locksMessageManagerInPreparation = name.contains ("msglock");
        return spec;
    };
    format->onCreate = [] (StateTestPlugin& plugin)
    {
        if (pluginCreationHook())
            pluginCreationHook() (plugin);
    };
    return format;
}

inline juce::PluginDescription testDescription (const juce::String& name, int uniqueId)
{
    auto d = testing_support::FakePluginFormat::describe (testing_support::FakePluginSpec::named (name, uniqueId), testFormatName);
    d.numInputChannels = d.numOutputChannels = 0;   // as a list entry written before its first scan
    return d;
}

using testing_support::internalDescription;

// A processor as the plug-in's entry makes it, with the test format added.
inline std::unique_ptr<QuillarborFilter> makeProcessor()
{
    settingsStore.setStorageParameters (settingsStoreOptions());
    auto processor = std::make_unique<QuillarborFilter>();
    processor->getFormatManager().addFormat (makeStateTestFormat().release());
    return processor;
}

inline StateTestPlugin* testPluginOf (const AudioProcessorGraph::Node* node)
{
    return node != nullptr ? dynamic_cast<StateTestPlugin*> (node->getProcessor()) : nullptr;
}

inline AudioProcessorGraph::Node* nodeNamed (const AudioProcessorGraph& graph, const juce::String& name)
{
    for (auto* node : graph.getNodes())
        if (node->getProcessor()->getName() == name)
            return node;
    return nullptr;
}

inline std::vector<juce::uint32> nodeIds (const AudioProcessorGraph& graph)
{
    std::vector<juce::uint32> ids;
    for (auto* node : graph.getNodes())
        ids.push_back (node->nodeID.uid);
    return ids;
}

inline std::unique_ptr<juce::XmlElement> stateXmlOf (QuillarborFilter& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The state as text without its capture time and with its graph normalised,
// for comparing two states.
inline juce::String comparableState (QuillarborFilter& processor)
{
    auto xml = stateXmlOf (processor);
    if (xml == nullptr)
        return {};
    xml->removeAttribute ("pluginTime");
    const auto graph = xml->getChildElement (0) != nullptr ? normalisedGraph (*xml->getChildElement (0)) : juce::String();
    xml->deleteAllChildElements();
    return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) + graph;
}

inline juce::String normalisedGraphOf (QuillarborFilter& processor)
{
    return normalisedGraph (*processor.getFilterGraph().exportGraphXml());
}

inline juce::StringArray attributeNames (const juce::XmlElement& xml)
{
    juce::StringArray names;
    for (int i = 0; i < xml.getNumAttributes(); ++i)
        names.add (xml.getAttributeName (i));
    return names;
}

inline std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    return juce::XmlDocument::parse (text);
}

inline juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}
inline AudioProcessorGraph::Node::Ptr addTestPlugin (QuillarborFilter& p, const juce::String& name, int uid, juce::Point<double> at = { 0.5, 0.5 })
{
    auto node = p.getFilterGraph().addFilterSync (testDescription (name, uid), at);
    EXPECT_NE (node, nullptr) << name;
    return node;
}

inline juce::MemoryBlock chunkOf (QuillarborFilter& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The plug-in names of a chunk's "FILTER" elements, in order.
inline juce::StringArray filterNames (const juce::XmlElement& state)
{
    juce::StringArray names;

    if (auto* graph = state.getChildByName ("FILTERGRAPH"))
        for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
            if (auto* plugin = filter->getChildByName ("PLUGIN"))
                names.add (plugin->getStringAttribute ("name"));

    return names;
}
// Ends the process with a message when a test does not finish: a deadlocked
// message thread cannot report a failure itself.
class DeadlockWatch
{
public:
    explicit DeadlockWatch (const char* what, int limitMs = 60000)
        : watcher ([this, what, limitMs]
          {
              if (! finished.wait (limitMs))
              {
                  std::fprintf (stderr, "deadlock: %s did not finish\n", what);
                  std::fflush (stderr);
                  std::_Exit (3);
              }
          })
    {
    }

    ~DeadlockWatch()
    {
        finished.signal();
        watcher.join();
    }

private:
    juce::WaitableEvent finished;
    std::thread watcher;
};

} // namespace state_tests
