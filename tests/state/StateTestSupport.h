#pragma once

#include "support/TestSupport.h"
#include "tests/state/GraphText.h"
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

namespace state_tests
{
inline constexpr const char* testFormatName = "StateTest";

// An on/off parameter a hosted plug-in can publish as its bypass.
class TestBypassParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    float getValue() const override { return value; }
    void setValue (float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "Bypass"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return "bypass"; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }

private:
    float value = 0.0f;
};

// A parameter that keeps every value set on it, in order; any thread may set it.
class RecordingParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    float getValue() const override { return value; }
    void setValue (float newValue) override
    {
        value = newValue;
        const juce::ScopedLock sl (lock);
        values.push_back (newValue);
    }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "Level"; }
    juce::String getLabel() const override { return {}; }
    juce::String getText (float v, int) const override { return "level " + juce::String (v, 2); }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return "level"; }

    std::vector<float> recorded() const
    {
        const juce::ScopedLock sl (lock);
        return values;
    }

private:
    std::atomic<float> value { 0.0f };
    juce::CriticalSection lock;
    std::vector<float> values;
};

// A pass-through plug-in with four programs, an optional bypass parameter, a
// text state, buses that can be added and removed, and a settable latency.
// Its file name says what else it does: "automated" ones publish a recording
// parameter first; "msglock" ones take the message manager's lock in their
// state calls off the message thread, as the library's VST 3 hosting does.
class StateTestPlugin : public juce::AudioPluginInstance
{
public:
    StateTestPlugin (const juce::PluginDescription& d, bool withBypass)
        : juce::AudioPluginInstance (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                      .withOutput ("Out", juce::AudioChannelSet::stereo())),
          description (d),
          createdOnMessageThread (juce::MessageManager::existsAndIsCurrentThread()),
          locksMessageManager (d.fileOrIdentifier.contains ("msglock"))
    {
        if (d.fileOrIdentifier.contains ("automated"))
        {
            auto parameter = std::make_unique<RecordingParameter>();
            level = parameter.get();
            addHostedParameter (std::move (parameter));
        }

        if (withBypass)
        {
            auto parameter = std::make_unique<TestBypassParameter>();
            bypass = parameter.get();
            addHostedParameter (std::move (parameter));
        }
    }

    const juce::String getName() const override { return description.name; }
    void prepareToPlay (double, int) override
    {
        if (onPrepare)
            onPrepare();
    }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    bool supportsDoublePrecisionProcessing() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    bool canAddBus (bool) const override { return true; }
    bool canRemoveBus (bool) const override { return true; }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 4; }
    int getCurrentProgram() override { return program; }
    void setCurrentProgram (int index) override { program = index; ++programCalls; }
    const juce::String getProgramName (int index) override { return "Program " + juce::String (index); }
    void changeProgramName (int, const juce::String&) override {}
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }

    void getStateInformation (juce::MemoryBlock& block) override
    {
        std::unique_ptr<juce::MessageManagerLock> messageLock;

        if (locksMessageManager && ! juce::MessageManager::existsAndIsCurrentThread())
            messageLock = std::make_unique<juce::MessageManagerLock>();

        if (onGetState)
            onGetState();

        block.reset();
        block.append (payload.toRawUTF8(), payload.getNumBytesAsUTF8());
    }

    void setStateInformation (const void* data, int size) override
    {
        std::unique_ptr<juce::MessageManagerLock> messageLock;

        if (locksMessageManager && ! juce::MessageManager::existsAndIsCurrentThread())
            messageLock = std::make_unique<juce::MessageManagerLock>();

        if (onSetState)
            onSetState();

        payload = juce::String::fromUTF8 (static_cast<const char*> (data), size);
        ++stateLoads;
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d = description;
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
    }

    juce::PluginDescription description;
    const bool createdOnMessageThread;
    const bool locksMessageManager;
    TestBypassParameter* bypass = nullptr;
    RecordingParameter* level = nullptr;
    // Hooks a test can set to act inside the plug-in's calls.
    std::function<void()> onGetState, onSetState, onPrepare;
    juce::String payload;
    int program = 3;
    int programCalls = 0;
    int stateLoads = 0;
};

// Called with every StateTestPlugin the test format creates (on the creating thread).
inline std::function<void (StateTestPlugin&)>& pluginCreationHook()
{
    static std::function<void (StateTestPlugin&)> hook;
    return hook;
}

// Creates StateTestPlugins for descriptions whose file is "test:<name>"
// ("test:plain..." ones have no bypass parameter); anything else is missing.
class StateTestFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return testFormatName; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& f) override { return f.startsWith ("test:"); }
    juce::String getNameOfPluginFromIdentifier (const juce::String& f) override { return f.fromFirstOccurrenceOf (":", false, false); }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription& d) override { return fileMightContainThisPluginType (d.fileOrIdentifier); }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        if (! fileMightContainThisPluginType (d.fileOrIdentifier))
        {
            callback (nullptr, "No such test plug-in");
            return;
        }

        auto plugin = std::make_unique<StateTestPlugin> (d, ! d.fileOrIdentifier.startsWith ("test:plain"));

        if (pluginCreationHook())
            pluginCreationHook() (*plugin);

        callback (std::move (plugin), {});
    }
};

inline juce::PluginDescription testDescription (const juce::String& name, int uniqueId)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = testFormatName;
    d.fileOrIdentifier = "test:" + name;
    d.uniqueId = uniqueId;
    d.deprecatedUid = uniqueId;
    d.category = "Effect";
    d.manufacturerName = "Tests";
    d.version = "1.0";
    return d;
}

inline juce::PluginDescription internalDescription (const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "Internal";
    return d;
}

// A processor as the plug-in's entry makes it, with the test format added.
inline std::unique_ptr<QuillarborFilter> makeProcessor()
{
    settingsStore.setStorageParameters (settingsStoreOptions());
    auto processor = std::make_unique<QuillarborFilter>();
    processor->getFormatManager().addFormat (new StateTestFormat());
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
} // namespace state_tests
