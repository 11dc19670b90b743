#pragma once

// Test plug-ins that let a test act inside their calls, for host-thread tests.
// Their names say what else they do: "automated" ones publish a parameter that
// keeps every value set on it; "msglock" ones take the message manager's lock
// in their state calls off the message thread, as the library's VST 3 hosting
// does; "plain" ones have no bypass parameter.
#include "tests/state/StateTestSupport.h"

#include <functional>

namespace state_tests
{
inline constexpr const char* hookedFormatName = "HookedTest";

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

class HookedPlugin : public testing_support::FakePlugin
{
public:
    HookedPlugin (const juce::PluginDescription& d, const testing_support::FakePluginSpec& s)
        : FakePlugin (d, s, nullptr),
          locksMessageManager (d.name.contains ("msglock"))
    {
        if (d.name.contains ("automated"))
        {
            auto parameter = std::make_unique<RecordingParameter>();
            level = parameter.get();
            addHostedParameter (std::move (parameter));
        }
    }

    void prepareToPlay (double sampleRate, int blockSize) override
    {
        if (onPrepare)
            onPrepare();

        FakePlugin::prepareToPlay (sampleRate, blockSize);
    }

    void getStateInformation (juce::MemoryBlock& block) override
    {
        const auto messageLock = lockMessageManager();

        if (onGetState)
            onGetState();

        FakePlugin::getStateInformation (block);
    }

    void setStateInformation (const void* data, int size) override
    {
        const auto messageLock = lockMessageManager();

        if (onSetState)
            onSetState();

        FakePlugin::setStateInformation (data, size);
    }

    const bool locksMessageManager;
    RecordingParameter* level = nullptr;
    // Run inside the plug-in's calls, on the calling thread.
    std::function<void()> onGetState, onSetState, onPrepare;

private:
    std::unique_ptr<juce::MessageManagerLock> lockMessageManager() const
    {
        if (locksMessageManager && ! juce::MessageManager::existsAndIsCurrentThread())
            return std::make_unique<juce::MessageManagerLock>();

        return nullptr;
    }
};

// Makes HookedPlugins ("test:<name>"); creationHook, when set, sees each one as it is made.
class HookedFormat : public testing_support::FakePluginFormat
{
public:
    HookedFormat() : FakePluginFormat (hookedFormatName) {}

    static std::function<void (HookedPlugin&)>& creationHook()
    {
        static std::function<void (HookedPlugin&)> hook;
        return hook;
    }

private:
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        if (! d.fileOrIdentifier.startsWith (identifierPrefix))
        {
            callback (nullptr, "No such test plug-in");
            return;
        }

        auto spec = testing_support::FakePluginSpec::named (d.name, d.uniqueId);
        spec.hasBypassParameter = ! d.name.startsWith ("plain");
        auto plugin = std::make_unique<HookedPlugin> (d, spec);

        if (creationHook())
            creationHook() (*plugin);

        callback (std::move (plugin), {});
    }
};

inline juce::PluginDescription hookedDescription (const juce::String& name, int uniqueId)
{
    return testing_support::FakePluginFormat::describe (testing_support::FakePluginSpec::named (name, uniqueId), hookedFormatName);
}

inline HookedPlugin* hookedPluginOf (const AudioProcessorGraph::Node* node)
{
    return node != nullptr ? dynamic_cast<HookedPlugin*> (node->getProcessor()) : nullptr;
}

// A processor as the entry makes it, with the state tests' format and the hooked one.
inline std::unique_ptr<QuillarborFilter> makeHookedProcessor()
{
    auto processor = makeProcessor();
    processor->getFormatManager().addFormat (new HookedFormat());
    return processor;
}
} // namespace state_tests
