// The two built plug-ins loaded into one process with global symbol binding:
// each keeps its own SendIt channel state, because nothing but the VST 2 entry
// is exported and the objects bind their own symbols.
#include "support/TestSupport.h"

#include <dlfcn.h>
#include <elf.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
const char* const pluginNames[] = { "Quillarbor.so", "QuillarborSynth.so" };

juce::File pluginFile (const char* name) { return testing_support::pluginDirectory().getChildFile (name); }

struct DynamicInfo
{
    bool parsed = false;
    std::set<std::string> exported;     // defined global, weak or unique symbols
    std::set<std::string> unique;       // STB_GNU_UNIQUE: shared process-wide whatever the binding
    bool bindsSymbolically = false;     // DT_SYMBOLIC or DF_SYMBOLIC
};

// Reads the dynamic symbol table and the dynamic section of a 64-bit ELF object.
DynamicInfo readDynamicInfo (const juce::File& file)
{
    DynamicInfo info;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < sizeof (Elf64_Ehdr))
        return info;

    const auto* base = static_cast<const char*> (data.getData());
    const auto size = data.getSize();
    const auto& eh = *reinterpret_cast<const Elf64_Ehdr*> (base);

    if (std::memcmp (eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64
        || eh.e_shoff + (size_t) eh.e_shnum * sizeof (Elf64_Shdr) > size)
        return info;

    const auto* sections = reinterpret_cast<const Elf64_Shdr*> (base + eh.e_shoff);
    auto inFile = [size] (const Elf64_Shdr& s) { return s.sh_offset + s.sh_size <= size; };

    for (int i = 0; i < eh.e_shnum; ++i)
    {
        const auto& s = sections[i];

        if (s.sh_type == SHT_DYNSYM && inFile (s) && s.sh_link < eh.e_shnum && inFile (sections[s.sh_link]))
        {
            const auto* names = base + sections[s.sh_link].sh_offset;
            const auto namesSize = sections[s.sh_link].sh_size;
            const auto* syms = reinterpret_cast<const Elf64_Sym*> (base + s.sh_offset);
            info.parsed = true;

            for (size_t k = 0; k < s.sh_size / sizeof (Elf64_Sym); ++k)
            {
                const auto bind = ELF64_ST_BIND (syms[k].st_info);
                if (syms[k].st_shndx == SHN_UNDEF || syms[k].st_name >= namesSize
                    || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE))
                    continue;

                const std::string name (names + syms[k].st_name);
                info.exported.insert (name);
                if (bind == STB_GNU_UNIQUE)
                    info.unique.insert (name);
            }
        }
        else if (s.sh_type == SHT_DYNAMIC && inFile (s))
        {
            const auto* dyn = reinterpret_cast<const Elf64_Dyn*> (base + s.sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof (Elf64_Dyn) && dyn[k].d_tag != DT_NULL; ++k)
                if (dyn[k].d_tag == DT_SYMBOLIC || (dyn[k].d_tag == DT_FLAGS && (dyn[k].d_un.d_val & DF_SYMBOLIC) != 0))
                    info.bindsSymbolically = true;
        }
    }

    return info;
}

// Both objects opened with global binding before JUCE's host opens them again.
struct GloballyLoadedPlugins
{
    void* handles[2] = {};

    GloballyLoadedPlugins()
    {
        for (int i = 0; i < 2; ++i)
            handles[i] = ::dlopen (pluginFile (pluginNames[i]).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_GLOBAL);
    }

    ~GloballyLoadedPlugins()
    {
        for (auto* h : handles)
            if (h != nullptr)
                ::dlclose (h);
    }

    bool ok() const { return handles[0] != nullptr && handles[1] != nullptr; }
};

// The plug-in's own state chunk (the hosted instance's state wraps it in a bank file).
std::unique_ptr<juce::XmlElement> stateOf (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock block;
    if (! juce::VSTPluginFormat::getChunkData (&p, block, false))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::XmlElement* filterWithUid (juce::XmlElement& graph, int uid)
{
    for (auto* f : graph.getChildWithTagNameIterator ("FILTER"))
        if (f->getIntAttribute ("uid") == uid)
            return f;
    return nullptr;
}

int uidOfPlugin (juce::XmlElement& graph, const juce::String& name)
{
    for (auto* f : graph.getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = f->getChildByName ("PLUGIN"))
            if (plugin->getStringAttribute ("name") == name)
                return f->getIntAttribute ("uid");
    return 0;
}

juce::String sendItState (bool send, int channel, bool passThru)
{
    juce::XmlElement xml ("PLUGINSETTINGS");
    xml.setAttribute ("sendMode", send ? 1.0 : 0.0);
    xml.setAttribute ("channel", (channel - 1) / 127.0);
    xml.setAttribute ("passThru", passThru ? 1.0 : 0.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block.toBase64Encoding();
}

struct SendItNode { int uid; juce::String state; bool fromInput; };

// Replaces everything but the default I/O nodes of the plug-in's graph with
// SendIt nodes wired between the audio input (when asked and present) and the
// audio output. Returns what went wrong, or an empty text.
juce::String loadSendItGraph (juce::AudioPluginInstance& p, const std::vector<SendItNode>& nodes)
{
    auto state = stateOf (p);
    auto* graph = state != nullptr ? state->getChildByName ("FILTERGRAPH") : nullptr;
    if (graph == nullptr)
        return "no graph in the state: " + (state != nullptr ? state->toString() : juce::String ("none"));

    const int input = uidOfPlugin (*graph, "Audio Input");
    const int output = uidOfPlugin (*graph, "Audio Output");
    if (output == 0)
        return "no audio output node: " + graph->toString();

    for (int i = graph->getNumChildElements(); --i >= 0;)
    {
        auto* child = graph->getChildElement (i);
        const int uid = child->getIntAttribute ("uid");
        if (! child->hasTagName ("FILTER") || (uid != input && uid != output))
            graph->removeChildElement (child, true);
    }

    juce::PluginDescription d;
    d.name = d.descriptiveName = d.fileOrIdentifier = "SendIt";
    d.pluginFormatName = "Internal";

    for (const auto& node : nodes)
    {
        auto* filter = graph->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", node.uid);
        filter->addChildElement (d.createXml().release());
        if (node.state.isNotEmpty())
            filter->createNewChildElement ("STATE")->addTextElement (node.state);
    }

    auto connect = [graph] (int src, int dst, int ch)
    {
        auto* c = graph->createNewChildElement ("CONNECTION");
        c->setAttribute ("srcFilter", src);
        c->setAttribute ("srcChannel", ch);
        c->setAttribute ("dstFilter", dst);
        c->setAttribute ("dstChannel", ch);
    };

    for (const auto& node : nodes)
        for (int ch = 0; ch < 2; ++ch)
        {
            if (node.fromInput && input != 0)
                connect (input, node.uid, ch);
            connect (node.uid, output, ch);
        }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state, block);
    if (! juce::VSTPluginFormat::setChunkData (&p, block.getData(), (int) block.getSize(), false))
        return "the chunk was not taken";
    return {};
}

// The "PLUGINSETTINGS" of the SendIt node with that uid as the plug-in reports it; null when missing.
std::unique_ptr<juce::XmlElement> sendItNodeState (juce::AudioPluginInstance& p, int uid)
{
    auto state = stateOf (p);
    auto* graph = state != nullptr ? state->getChildByName ("FILTERGRAPH") : nullptr;
    auto* filter = graph != nullptr ? filterWithUid (*graph, uid) : nullptr;
    auto* stateText = filter != nullptr ? filter->getChildByName ("STATE") : nullptr;
    if (stateText == nullptr)
        return nullptr;

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (stateText->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// One block with 0.25 on the first two inputs; returns the first output channel's last sample.
float processBlockOf (juce::AudioPluginInstance& p)
{
    const int channels = juce::jmax (2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 256);
    buffer.clear();
    if (p.getTotalNumInputChannels() >= 2)
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer.getSample (0, 255);
}

std::unique_ptr<juce::AudioPluginInstance> host (juce::VSTPluginFormat& format, const juce::File& file, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, file.getFullPathName());
    if (types.isEmpty())
    {
        error = "no types in " + file.getFileName();
        return {};
    }
    return format.createInstanceFromDescription (*types[0], 44100.0, 256, error);
}
}

TEST (SendItPlugins, OnlyTheEntryAndTheSharedHandlerAreExportedAndOwnSymbolsBindInside)
{
    for (auto* name : pluginNames)
    {
        SCOPED_TRACE (name);
        const auto file = pluginFile (name);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        const auto info = readDynamicInfo (file);
        ASSERT_TRUE (info.parsed);
        // Besides the entry, the X I/O error handler every build shares: each finds
        // another build's by that name (vst2/LibraryDisplay.cpp).
        EXPECT_EQ (info.exported, (std::set<std::string> { "VSTPluginMain", "main", "quillarbor_library_display_io_error" }));
        EXPECT_TRUE (info.unique.empty());
        EXPECT_TRUE (info.bindsSymbolically);
    }
}

TEST (SendItPlugins, GlobalLoadingExposesNoChannelCode)
{
    GloballyLoadedPlugins loaded;
    ASSERT_TRUE (loaded.ok()) << ::dlerror();
    auto* const* handles = loaded.handles;

    // Each object answers its own entry; the channel code of neither is reachable
    // by name, so neither can bind to the other's channel state.
    auto* entry0 = ::dlsym (handles[0], "VSTPluginMain");
    auto* entry1 = ::dlsym (handles[1], "VSTPluginMain");
    ASSERT_NE (entry0, nullptr);
    ASSERT_NE (entry1, nullptr);
    EXPECT_NE (entry0, entry1);

    for (const char* symbol : { "_ZN6sendit8getCountENS_5TableEi", "_ZN6sendit15instanceCreatedEv",
                                "_ZN6sendit20firstFreeSendChannelEv", "_ZN20SendItAudioProcessorC1Ev" })
    {
        EXPECT_EQ (::dlsym (RTLD_DEFAULT, symbol), nullptr) << symbol;
        EXPECT_EQ (::dlsym (handles[0], symbol), nullptr) << symbol;
        EXPECT_EQ (::dlsym (handles[1], symbol), nullptr) << symbol;
    }
}

TEST (SendItPlugins, EffectAndInstrumentNeverHearEachOther)
{
    GloballyLoadedPlugins loaded;
    ASSERT_TRUE (loaded.ok()) << ::dlerror();

    juce::VSTPluginFormat format;
    juce::String error;
    auto effect = host (format, pluginFile (pluginNames[0]), error);
    ASSERT_NE (effect, nullptr) << error;
    auto instrument = host (format, pluginFile (pluginNames[1]), error);
    ASSERT_NE (instrument, nullptr) << error;
    effect->prepareToPlay (44100.0, 256);
    instrument->prepareToPlay (44100.0, 256);

    // The effect sends on channel 1; a new SendIt in the instrument still starts on channel 1.
    EXPECT_EQ (loadSendItGraph (*effect, { { 100, sendItState (true, 1, false), true } }), "");
    EXPECT_EQ (loadSendItGraph (*instrument, { { 100, {}, false } }), "");
    auto fresh = sendItNodeState (*instrument, 100);
    ASSERT_NE (fresh, nullptr) << "the instrument's graph holds no SendIt node";
    EXPECT_EQ (fresh->getDoubleAttribute ("sendMode"), 1.0);
    EXPECT_EQ (fresh->getDoubleAttribute ("channel"), 0.0);

    // The instrument listens on channel 1 before the effect gets a receiver there too:
    // with shared channels it would be the one to hear the effect.
    EXPECT_EQ (loadSendItGraph (*instrument, { { 100, sendItState (false, 1, false), false } }), "");
    EXPECT_EQ (loadSendItGraph (*effect, { { 100, sendItState (true, 1, false), true },
                                             { 101, sendItState (false, 1, false), false } }), "");

    float instrumentPeak = 0.0f;
    bool effectHeardItself = false;

    // The graphs rebuild on the plug-ins' own message threads; wait for that, at most 10 s.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (! effectHeardItself && juce::Time::getMillisecondCounter() < deadline)
    {
        effectHeardItself = std::abs (processBlockOf (*effect) - 0.25f) < 1.0e-6f;
        instrumentPeak = juce::jmax (instrumentPeak, std::abs (processBlockOf (*instrument)));
        juce::Thread::sleep (5);
    }

    for (int block = 0; block < 20; ++block)
    {
        processBlockOf (*effect);
        instrumentPeak = juce::jmax (instrumentPeak, std::abs (processBlockOf (*instrument)));
    }

    EXPECT_TRUE (effectHeardItself);
    EXPECT_EQ (instrumentPeak, 0.0f);

    effect->releaseResources();
    instrument->releaseResources();
}
