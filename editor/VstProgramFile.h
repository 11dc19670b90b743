#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// VST 2 program (FXP) and bank (FXB) files of a hosted VST 2 plug-in.
//
// The library's loader trusts the sizes written in a file; check() reads the
// whole structure first, so only a file that is complete and made for the
// plug-in reaches it. Big-endian layout: "CcnK", byte size, kind ("FxCk"
// parameter program, "FPCh" chunk program, "FxBk" parameter bank, "FBCh"
// chunk bank), version, plug-in id, plug-in version, parameter or program
// count, then the program name (programs) or 128 reserved bytes (banks),
// then the parameters, the programs or a sized chunk.
namespace VstProgramFile
{
// Largest file that is read at all.
constexpr juce::int64 maxFileSize = 64 * 1024 * 1024;

struct Target
{
    int uniqueId = 0;        // the plug-in's VST 2 id
    int numPrograms = 0;
    int currentProgram = 0;
};

// The facts about the plug-in that a file is checked against.
Target targetFor (juce::AudioPluginInstance& plugin);

// ok when data is a complete program or bank file for the target.
juce::Result check (const juce::MemoryBlock& data, const Target& target);

// True for a plug-in instance hosted through the library's VST 2 format (the
// only kind that can read and write program files).
bool canReadAndWrite (juce::AudioPluginInstance& plugin);

// Reads file, checks it and loads it into plugin. The plug-in's state is kept
// first and put back when the load fails part-way. Nothing changes on failure.
juce::Result load (juce::AudioPluginInstance& plugin, const juce::File& file);

// Writes the plug-in's current program as FXP into file (given the extension
// "fxp" when it has another). The data goes to a temporary file that replaces
// the target only when everything was written; on failure an existing file
// stays as it was. Returns the result and the file written.
juce::Result saveProgram (juce::AudioPluginInstance& plugin, const juce::File& file, juce::File& written);

// The name a program file is saved under.
juce::File programFileFor (const juce::File& chosen);
}
