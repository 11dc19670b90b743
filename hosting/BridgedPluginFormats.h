#pragma once

#include "hosting/BridgePluginInstance.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Plug-in formats for files that the stock formats cannot load in this
// process but the bridge application can: each wraps the stock format of its
// kind, reports such files under its own name ("BridgedVST", "BridgedVST3",
// "BridgedAU") and creates BridgePluginInstances for them. The processor adds
// them only on systems that need the bridge (never on Linux); tests make them
// directly, with their own endpoint.

// The Audio Unit format of this system: there are no Audio Units on Linux, so
// it finds nothing; it stands in for the stock format the bridged AU format wraps.
class AudioUnitStandinFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "AudioUnit"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return false; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override { return fileOrIdentifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return false; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

protected:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        callback (nullptr, "No Audio Units on this system");
    }
};

// What the three bridged formats share; Wrapped is the stock format.
template <class Wrapped>
class BridgedPluginFormat : public juce::AudioPluginFormat
{
public:
    explicit BridgedPluginFormat (BridgeEndpoint e) : endpoint (std::move (e)) {}

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override
    {
        return wrappedFormat.fileMightContainThisPluginType (fileOrIdentifier);
    }
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override { return fileOrIdentifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription& d) override { return wrappedFormat.pluginNeedsRescanning (d); }
    bool doesPluginStillExist (const juce::PluginDescription& d) override
    {
        return d.fileOrIdentifier.isNotEmpty() && juce::File::isAbsolutePath (d.fileOrIdentifier)
               && juce::File (d.fileOrIdentifier).exists();
    }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive, bool allowAsync) override
    {
        return wrappedFormat.searchPathsForPlugins (folders, recursive, allowAsync);
    }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return wrappedFormat.getDefaultLocationsToSearch(); }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

protected:
    // Whether findAllTypesForFile writes its "checking", "successfully added"
    // and "not added" lines (the VST and VST 3 variants do).
    virtual bool logsProbes() const { return true; }

    void createPluginInstance (const juce::PluginDescription& description, double, int, PluginCreationCallback callback) override;

    Wrapped wrappedFormat;
    const BridgeEndpoint endpoint;
};

class BridgedVSTPluginFormat : public BridgedPluginFormat<juce::VSTPluginFormat>
{
public:
    using BridgedPluginFormat::BridgedPluginFormat;
    juce::String getName() const override { return "BridgedVST"; }
};

class BridgedVST3PluginFormat : public BridgedPluginFormat<juce::VST3PluginFormat>
{
public:
    using BridgedPluginFormat::BridgedPluginFormat;
    juce::String getName() const override { return "BridgedVST3"; }
};

class BridgedAudioUnitPluginFormat : public BridgedPluginFormat<AudioUnitStandinFormat>
{
public:
    using BridgedPluginFormat::BridgedPluginFormat;
    juce::String getName() const override { return "BridgedAU"; }

    // Anything that is not a VST bundle or file (".vst", so ".vst3" too; case-sensitive).
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override
    {
        return ! fileOrIdentifier.contains (".vst");
    }
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override
    {
        return wrappedFormat.getNameOfPluginFromIdentifier (fileOrIdentifier);
    }
    bool doesPluginStillExist (const juce::PluginDescription& d) override { return wrappedFormat.doesPluginStillExist (d); }

    // The direct entries of each folder, never recursing: components are bundles.
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive, bool allowAsync) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override
    {
        return juce::FileSearchPath ("~/Library/Audio/Plug-Ins/Components;/Library/Audio/Plug-Ins/Components");
    }

protected:
    bool logsProbes() const override { return false; }
};

extern template class BridgedPluginFormat<juce::VSTPluginFormat>;
extern template class BridgedPluginFormat<juce::VST3PluginFormat>;
extern template class BridgedPluginFormat<AudioUnitStandinFormat>;
