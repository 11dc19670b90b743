#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The library's VST 2 hosting, opening a plug-in's module, reads the plug-in's
// description file (the plug-in's path with the extension ".vstxml") with its
// recursive XML parser, which a hostile or damaged file drives until the stack
// ends. This format is the stock VST 2 format, except that it first passes
// that file through the XML gate (safe_xml) and opens no plug-in whose file the
// gate refuses: its creation fails with the reason and its examination finds
// nothing (the log says why). Every place that hosts VST 2 plug-ins adds this
// format instead of the stock one.
class CheckedVSTPluginFormat : public juce::VSTPluginFormat
{
public:
    // Empty when the plug-in's description file is absent, empty, unreadable
    // or accepted by the gate; otherwise why the plug-in is not opened.
    static juce::String refusalOf (const juce::String& fileOrIdentifier);

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;

private:
    void createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback callback) override;

    // Does the stock creation (its own is private to the stock format).
    juce::VSTPluginFormat stock;
};
