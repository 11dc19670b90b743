/*
 * Gates each VST 2 plug-in on its ".vstxml" description file before the stock format opens it.
 * refusalOf makes the decision. On a refusal, examination logs the reason to both the general log
 * and the bridge log and finds nothing, while creation reports the reason through the callback.
 * Otherwise both paths defer to the stock format.
 */
#include "hosting/CheckedVSTPluginFormat.h"

#include "graph/SafeXml.h"
#include "hosting/BridgeLog.h"

juce::String CheckedVSTPluginFormat::refusalOf (const juce::String& fileOrIdentifier)
{
    // The stock format opens only existing ".so" files, and looks for the
    // description beside them.
    const auto plugin = juce::File::createFileWithoutCheckingPath (fileOrIdentifier);

    if (! plugin.existsAsFile() || ! plugin.hasFileExtension (".so"))
        return {};

    const auto description = plugin.withFileExtension ("vstxml");

    if (! description.existsAsFile() || description.getSize() == 0)
        return {};

    juce::MemoryBlock text;
    // A file larger than the gate's limit is never read: fits stays false, both early returns are
    // skipped, and the plug-in is refused.
    const bool fits = description.getSize() <= (juce::int64) safe_xml::maxTextBytes;

    // What cannot be read here, the library cannot read either.
    if (fits && ! description.loadFileAsData (text))
        return {};

    // Only text the gate accepts lets the plug-in through; a readable file that the gate rejects
    // falls through to the refusal below.
    if (fits && safe_xml::accepts (text.getData(), text.getSize()))
        return {};

    return "The plug-in's description file " + description.getFileName()
         + " is damaged or not plain XML; the plug-in was not loaded (remove that file to load it).";
}

void CheckedVSTPluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                                  const juce::String& fileOrIdentifier)
{
    const auto refusal = refusalOf (fileOrIdentifier);

    if (refusal.isEmpty())
    {
        juce::VSTPluginFormat::findAllTypesForFile (results, fileOrIdentifier);
        return;
    }

    // The refusal is prefixed with the path, and results are left untouched, so the examination
    // finds nothing.
    const auto line = fileOrIdentifier + ": " + refusal;
    juce::Logger::writeToLog (line);
    writeBridgeLog (line);
}

void CheckedVSTPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                                                   int initialBufferSize, PluginCreationCallback callback)
{
    const auto refusal = refusalOf (description.fileOrIdentifier);

    if (refusal.isNotEmpty())
    {
        callback (nullptr, refusal);
        return;
    }

    // Called on the message thread (the library posts creations there), where
    // this creates at once.
    juce::String error;
    // The private stock member does the creation. Its error string is passed to the callback
    // whether or not an instance was made.
    auto instance = stock.createInstanceFromDescription (description, initialSampleRate, initialBufferSize, error);
    callback (std::move (instance), error);
}
