#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

// The plug-in format "Internal": creates the graph's four I/O nodes and the
// internal utility processors by name. Its table of types has a fixed order,
// append only (a new type goes last; none is moved, removed or renamed: the
// panel menu numbers them by position and stored graphs name them), which is
// the order of internal types everywhere (menus, default graphs):
//   0 "Audio Input", 1 "MIDI Input", 2 "Audio Output", 3 "MIDI Output",
//   4 "Crossover", 5 "FourChanMixer", 6 "VolumeKnob", 7 "VolumeKnob2Ch",
//   8 "MIDIChannelFilter", 9 "ABSwitch", 10 "MidSide", 11 "SendIt",
//   12 "Multiplier", 13 "SignalInverter".
// Constructing a format creates and deletes one instance of every type to read
// its description.
class InternalPluginFormat : public juce::AudioPluginFormat
{
public:
    using Factory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    InternalPluginFormat();
    ~InternalPluginFormat() override;

    // The descriptions of the types, in table order.
    const std::vector<juce::PluginDescription>& getInternalTypes() const noexcept { return descriptions; }

    // Index in the table of the type with exactly this name, or -1.
    int indexOfType (const juce::String& name) const;

    juce::String getName() const override;
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override;
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override;
    bool isTrivialToScan() const override;
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override;
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch, bool recursive, bool allowPluginsWhichRequireAsynchronousInstantiation) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override;

    static constexpr const char* formatName = "Internal";

private:
    void createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback callback) override;

    void addType (Factory factory);

    std::vector<Factory> factories;
    std::vector<juce::PluginDescription> descriptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginFormat)
};
