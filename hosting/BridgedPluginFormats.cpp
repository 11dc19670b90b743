/*
 * Implements the shared probe and creation of the bridged formats, which hand a plug-in file to a
 * BridgePluginInstance that talks to the bridge endpoint. Also implements the Audio Unit variant's
 * folder listing and instantiates the template for the three wrapped formats. Probing first rules
 * out this application's own files and anything the stock wrapped format already loads, so a file
 * is listed under a bridged name only when the stock format found nothing in it.
 */
#include "hosting/BridgedPluginFormats.h"

#include "hosting/BridgeLog.h"

template <class Wrapped>
void BridgedPluginFormat<Wrapped>::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                                         const juce::String& fileOrIdentifier)
{
    // Read once, so the checking and result lines of one probe are either all written or none.
    const bool logs = logsProbes();

    if (logs)
        writeBridgeLog ("checking " + fileOrIdentifier + " for" + getName());

    // Never bridge ourselves.
    if (fileOrIdentifier.contains ("Quillarbor"))
        return;

    // A file that the stock format loads here is never bridged.
    {
        juce::OwnedArray<juce::PluginDescription> stock;
        wrappedFormat.findAllTypesForFile (stock, fileOrIdentifier);

        if (! stock.isEmpty())
            return;
    }

    if (! fileMightContainThisPluginType (fileOrIdentifier))
        return;

    // The instance fills the description as it loads. The description is kept only when creation
    // succeeded, and the instance itself is dropped at the end of the probe.
    auto description = std::make_unique<juce::PluginDescription>();
    auto instance = std::make_unique<BridgePluginInstance> (*description, fileOrIdentifier, endpoint);

    if (instance->creationSucceeded)
    {
        // Set after creation, so it overrides whatever format name the instance left in the
        // description.
        description->pluginFormatName = getName();

        if (logs)
            writeBridgeLog ("successfully added " + description->pluginFormatName + " " + description->name);

        results.add (description.release());
    }
    else if (logs)
    {
        writeBridgeLog ("not added");
    }
}

template <class Wrapped>
void BridgedPluginFormat<Wrapped>::createPluginInstance (const juce::PluginDescription& description, double, int,
                                                         PluginCreationCallback callback)
{
    // The instance takes a mutable description, so a copy is filled and the caller's stays
    // unchanged.
    auto copy = description;
    auto instance = std::make_unique<BridgePluginInstance> (copy, description.fileOrIdentifier, endpoint);

    if (instance->creationSucceeded)
    {
        callback (std::move (instance), {});
        return;
    }

    // Falls back to a fixed message when the instance gives no error text, so the callback never
    // receives a failure with an empty reason.
    const auto error = instance->getCreationError().isNotEmpty() ? instance->getCreationError()
                                                                  : juce::String ("The bridge could not load the plug-in");
    // The failed instance is destroyed before the callback runs.
    instance.reset();
    callback (nullptr, error);
}

juce::StringArray BridgedAudioUnitPluginFormat::searchPathsForPlugins (const juce::FileSearchPath& folders, bool, bool)
{
    juce::StringArray result;

    for (int i = 0; i < folders.getNumPaths(); ++i)
    {
        // Only direct children are listed, files and folders alike, so the recursive and async
        // flags are ignored; sorting gives a stable path order.
        auto entries = folders[i].findChildFiles (juce::File::findFilesAndDirectories,
                                                  false, "*");
        entries.sort();

        for (auto& entry : entries)
            if (fileMightContainThisPluginType (entry.getFullPathName()))
                result.add (entry.getFullPathName());
    }

    return result;
}

// Explicit instantiations matching the three extern declarations in the header.
template class BridgedPluginFormat<juce::VSTPluginFormat>;
template class BridgedPluginFormat<juce::VST3PluginFormat>;
template class BridgedPluginFormat<AudioUnitStandinFormat>;
