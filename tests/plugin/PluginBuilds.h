/*
 * Holds the table of what a host should see of each built plug-in, which the hosting tests are
 * parameterised on. It also locates each build's file in the test plug-in directory and offers a
 * loader that opens and prepares one through JUCE's VST 2 hosting. The tests compare the reported
 * name, ID, synth flag, channel counts and category against these fields.
 */
#pragma once

#include "support/TestSupport.h"

// What a host sees of each built plug-in.
struct PluginBuild
{
    const char* fileName;
    const char* name;
    int uniqueId;
    bool isSynth;
    int numInputs;
    int numOutputs;
    // Compared with the plug-in's answer to effGetPlugCategory.
    int category;
};

// Packs four characters big-endian, first character in the highest byte: "ABCD" gives 0x41424344.
// Each char goes through unsigned char so characters above 0x7f don't sign-extend into the upper
// bytes.
inline constexpr int fourCharCode (const char (&code)[5])
{
    return (int) (((unsigned) (unsigned char) code[0] << 24) | ((unsigned) (unsigned char) code[1] << 16)
                  | ((unsigned) (unsigned char) code[2] << 8) | (unsigned) (unsigned char) code[3]);
}

inline const PluginBuild pluginBuilds[] = {
    { "Quillarbor.so",      "Quillarbor",      fourCharCode ("QbFx"), false, 10, 8,  1 },
    { "QuillarborSynth.so", "QuillarborSynth", fourCharCode ("QbSy"), true,  0,  32, 2 },
};

// Keeps the parameter readable in test listings.
inline void PrintTo (const PluginBuild& build, std::ostream* os) { *os << build.name; }

// The test name suffix comes only from isSynth, so two entries with the same flag would get
// clashing names.
inline std::string pluginBuildName (const ::testing::TestParamInfo<PluginBuild>& info)
{
    return info.param.isSynth ? "Instrument" : "Effect";
}

inline juce::File builtPluginFile (const PluginBuild& build)
{
    return testing_support::pluginDirectory().getChildFile (build.fileName);
}

// Loads the built plug-in through JUCE's VST 2 hosting and prepares it, as a host does.
inline void loadBuiltPlugin (const PluginBuild& build, std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, builtPluginFile (build).getFullPathName());
    // A failed ASSERT returns from this helper only, so the caller must check HasFatalFailure or a
    // null instance itself.
    ASSERT_EQ (types.size(), 1);

    juce::String error;
    instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    // Prepared at 44100 Hz and 512 samples, the same values passed to
    // createInstanceFromDescription.
    instance->prepareToPlay (44100.0, 512);
}
