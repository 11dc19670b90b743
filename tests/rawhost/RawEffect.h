#pragma once

// Pieces of the raw VST 2 hosts in the tests (dlopen and the dispatcher only).
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst2.x/aeffectx.h>

#include "support/XAtoms.h"

#include <cstdio>

#include <vector>

using HostCallback = t_fstPtrInt (*) (AEffect*, int, int, t_fstPtrInt, void*, float);
using PluginEntry = AEffect* (*) (HostCallback);

// A host that answers only its version, its rate (44.1 kHz) and its block size (256).
inline t_fstPtrInt plainHost (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:       return 2400;
        case audioMasterGetSampleRate: return 44100;
        case audioMasterGetBlockSize:  return 256;
        default:                       return 0;
    }
}

// One instance made through the plug-in's entry.
struct RawEffect
{
    AEffect* effect = nullptr;

    // Opens the instance and resumes it at plainHost's rate and block size.
    void openAndResume()
    {
        dispatch (effOpen);
        dispatch (effSetSampleRate, 0, 0, nullptr, 44100.0f);
        dispatch (effSetBlockSize, 0, 256);
        dispatch (effMainsChanged, 0, 1);
    }

    t_fstPtrInt dispatch (int opcode, int index = 0, t_fstPtrInt value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    std::vector<char> getChunk()
    {
        void* data = nullptr;
        const auto size = dispatch (effGetChunk, 0, 0, &data);
        return data != nullptr && size > 0 ? std::vector<char> ((const char*) data, (const char*) data + size) : std::vector<char>();
    }

    void setChunk (std::vector<char>& chunk)
    {
        dispatch (effSetChunk, 0, (t_fstPtrInt) chunk.size(), chunk.data());
    }
};

// A host window on the test's X display with the plug-in's editor opened in
// it (opened says whether it did). Closing the editor is the host's business:
// only the window is destroyed here.
struct EditorWindow
{
    explicit EditorWindow (RawEffect& e)
    {
        display = internWindowManagerAtoms();

        if (display != nullptr)
        {
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1100, 600, 0, 0, 0);
            XMapWindow (display, window);
            XSync (display, False);
            opened = e.dispatch (effEditOpen, 0, 0, (void*) window) != 0;
        }

        if (! opened)
            std::fprintf (stderr, "the editor did not open (no X display?)\n");
    }

    ~EditorWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XSync (display, False);
        }
    }

    Display* display = nullptr;
    Window window = 0;
    bool opened = false;

    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;
};

// The plug-in's chunk with one more node (its uid hostedUid): a hosted plug-in
// wired from the audio input (when the graph has one) and into the audio
// output, on two channels. Made from the chunk the plug-in itself hands out,
// so it suits either build.
inline std::vector<char> chunkHosting (const std::vector<char>& defaultChunk, const juce::PluginDescription& hosted,
                                       int hostedUid = 100)
{
    auto state = juce::AudioProcessor::getXmlFromBinary (defaultChunk.data(), (int) defaultChunk.size());

    if (hosted.name.isEmpty() || state == nullptr || state->getChildByName ("FILTERGRAPH") == nullptr)
        return {};

    auto* graph = state->getChildByName ("FILTERGRAPH");
    int input = 0, output = 0;

    for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
    {
        if (auto* plugin = filter->getChildByName ("PLUGIN"))
        {
            const auto name = plugin->getStringAttribute ("name");

            if (name == "Audio Input")
                input = filter->getIntAttribute ("uid");
            else if (name == "Audio Output")
                output = filter->getIntAttribute ("uid");
        }
    }

    auto* filter = graph->createNewChildElement ("FILTER");
    filter->setAttribute ("uid", hostedUid);
    filter->setAttribute ("x", 0.5);
    filter->setAttribute ("y", 0.5);
    filter->addChildElement (hosted.createXml().release());

    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto [source, destination] : { std::pair<int, int> { input, hostedUid }, { hostedUid, output } })
        {
            if (source == 0 || destination == 0)
                continue;

            auto* connection = graph->createNewChildElement ("CONNECTION");
            connection->setAttribute ("srcFilter", source);
            connection->setAttribute ("srcChannel", ch);
            connection->setAttribute ("dstFilter", destination);
            connection->setAttribute ("dstChannel", ch);
        }
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state, block);
    return std::vector<char> ((const char*) block.getData(), (const char*) block.getData() + block.getSize());
}

// The first plug-in type in a VST 2 or VST 3 file (empty when none loads).
inline juce::PluginDescription firstTypeIn (const juce::String& file)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (file.endsWith (".vst3"))
        juce::VST3PluginFormat().findAllTypesForFile (found, file);
    else
        juce::VSTPluginFormat().findAllTypesForFile (found, file);

    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}
