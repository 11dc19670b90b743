// Writes the fuzzers' seed corpus: real state chunks and graph files of
// processors with internal plug-ins, windows, layouts, settings and mappings.
// Usage: state_corpus_writer <corpus folder>  (writes <folder>/state and <folder>/graphfile)
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace
{
// Only the name and the "Internal" format are set, and addFilterSync creates the built-in
// processor from them.
juce::PluginDescription internal (const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "Internal";
    return d;
}

// Linear search over the graph by processor name; a name that is not found gives a
// default-constructed NodeID.
AudioProcessorGraph::NodeID idOf (QuillarborFilter& p, const juce::String& name)
{
    for (auto* node : p.getNodes())
        if (node->getProcessor()->getName() == name)
            return node->nodeID;
    return {};
}

// Both target folders must already exist; main creates state and graphfile before any call.
void writeSeeds (QuillarborFilter& p, const juce::File& folder, const juce::String& name)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    folder.getChildFile ("state").getChildFile (name + ".chunk").replaceWithData (chunk.getData(), chunk.getSize());
    p.getFilterGraph().saveDocument (folder.getChildFile ("graphfile").getChildFile (name + ".quillarbor"));
}

void buildRichGraph (QuillarborFilter& p)
{
    auto& document = p.getFilterGraph();
    const char* names[] = { "VolumeKnob", "Crossover", "MidSide", "SignalInverter", "SendIt", "FourChanMixer",
                            "ABSwitch", "Multiplier", "VolumeKnob2Ch", "MIDIChannelFilter" };
    juce::Array<AudioProcessorGraph::Node::Ptr> nodes;

    // Nodes are spread along x at 0.1 per index, and any name that fails to create is skipped, so
    // nodes holds only the nodes that were added.
    for (int i = 0; i < (int) juce::numElementsInArray (names); ++i)
        if (auto node = document.addFilterSync (internal (names[i]), { 0.1 * i, 0.5 }))
            nodes.add (node);

    const auto input = idOf (p, "Audio Input");
    const auto output = idOf (p, "Audio Output");
    const auto midiIn = idOf (p, "MIDI Input");
    AudioProcessorGraph::NodeID previous = input;

    // The nodes form a chain from the audio input. Each link carries channel 0 at volume 0.5,
    // channel 1 at 0.75, and MIDI taken straight from the MIDI input.
    for (auto& node : nodes)
    {
        p.addConnection ({ { previous, 0 }, { node->nodeID, 0 }, 0.5f });
        p.addConnection ({ { previous, 1 }, { node->nodeID, 1 }, 0.75f });
        p.addConnection ({ { midiIn, AudioProcessorGraph::midiChannelIndex }, { node->nodeID, AudioProcessorGraph::midiChannelIndex } });
        previous = node->nodeID;
    }

    // The last node in the chain feeds output channel 0 at 2.0, and a direct input-to-output link
    // on channel 1 at 0.25 bypasses the chain.
    p.addConnection ({ { previous, 0 }, { output, 0 }, 2.0f });
    p.addConnection ({ { input, 1 }, { output, 1 }, 0.25f });

    if (! nodes.isEmpty())
    {
        // Node properties and the bypass flag are changed while connectionLock is held.
        const juce::ScopedLock sl (p.connectionLock);
        nodes[0]->properties.set ("sendAmount", 0.5);
        nodes[0]->properties.set ("uiopen_Generic", false);
        nodes[0]->properties.set ("uiLastX_Generic", 40);
        nodes[0]->properties.set ("uiLastY_Generic", 50);
        nodes.getLast()->setBypassed (true);
    }

    p.setRealtimeOversampling (2);
    p.setOfflineOversampling (4);
    p.applyTempoRatio (1.25f);
    p.applyFixedLatency (true, 64);

    // Slots 0 to 7 map to node indices 1 to 8, with the third argument cycling through 0, 1 and 2.
    for (int slot = 0; slot < 8; ++slot)
        p.setParameterMapping (slot, slot + 1, slot % 3, false);
}
// Gives every hosted VST 3 node in root's graph a state whose binary XML
// declares an entity that expands itself.
void damageHostedStates (juce::XmlElement& root)
{
    auto* graph = root.getChildByName ("FILTERGRAPH");

    if (graph == nullptr)
        return;

    for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
    {
        auto* plugin = filter->getChildByName ("PLUGIN");
        auto* state = filter->getChildByName ("STATE");
        juce::MemoryBlock block;

        // Filters are skipped when they lack a PLUGIN or STATE element, are not VST3, or hold
        // state that does not decode from base64.
        if (plugin == nullptr || state == nullptr || plugin->getStringAttribute ("format") != "VST3"
            || ! block.fromBase64Encoding (state->getAllSubText().trim()))
            continue;

        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

        if (xml == nullptr)
            continue;

        // The entity reference goes right after the root's start tag. For "<VST3PluginState
        // a=\"1\"><x/>", rootEnd points just past the first '>', so "&e;" lands before "<x/>".
        const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        const auto rootEnd = text.indexOfChar ('>') + 1;
        const auto damaged = "<!DOCTYPE VST3PluginState [<!ENTITY e \"&&e;\">]>" + text.substring (0, rootEnd) + "&e;" + text.substring (rootEnd);

        juce::MemoryOutputStream out;
        // The state is rebuilt in the library's binary XML layout: the header int, the UTF-8 byte
        // length, the text and a closing zero byte. It is then stored again as base64.
        out.writeInt (0x21324356);
        out.writeInt ((int) damaged.getNumBytesAsUTF8());
        out << damaged;
        out.writeByte (0);
        state->deleteAllTextElements();
        state->addTextElement (out.getMemoryBlock().toBase64Encoding());
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: state_corpus_writer <corpus folder>\n";
        return 2;
    }

    // HOME points to a new temporary folder before JUCE and the settings store start, so anything
    // the processors save below the home folder lands there.
    char home[] = "/tmp/quillarbor-corpus-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    setenv ("HOME", home, 1);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    settingsStore.setStorageParameters (settingsStoreOptions());

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.getChildFile ("state").createDirectory();
    folder.getChildFile ("graphfile").createDirectory();

    {
        // Each processor lives in its own scope and is destroyed before the next one is built.
        QuillarborFilter fresh;
        writeSeeds (fresh, folder, "fresh");
    }

    {
        QuillarborFilter rich;
        buildRichGraph (rich);
        // The rich graph is built on both sides of the A/B swap, so the chunk also carries a full
        // stored state.
        rich.swapStoredState();
        buildRichGraph (rich);
        writeSeeds (rich, folder, "rich-with-ab");
    }

    {
        // A plug-in that is not there, and one whose file has moved.
        QuillarborFilter missing;
        // A FILTER with uid 9 describes a VST plug-in at a path that does not exist, with short
        // state text, and a connection runs into it from filter 1. A Crossover is added after the
        // import.
        auto xml = missing.getFilterGraph().exportGraphXml();
        juce::PluginDescription gone;
        gone.name = "Gone";
        gone.pluginFormatName = "VST";
        gone.fileOrIdentifier = "/nonexistent/Gone.so";
        gone.uniqueId = 1234;
        auto* filter = xml->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", 9);
        filter->addChildElement (gone.createXml().release());
        filter->createNewChildElement ("STATE")->addTextElement ("3.AAAA");
        auto* connection = xml->createNewChildElement ("CONNECTION");
        connection->setAttribute ("srcFilter", 1);
        connection->setAttribute ("srcChannel", 0);
        connection->setAttribute ("dstFilter", 9);
        connection->setAttribute ("dstChannel", 0);
        connection->setAttribute ("volume", 0.5);
        missing.getFilterGraph().importGraphXml (*xml);
        missing.getFilterGraph().addFilterSync (internal ("Crossover"), { 0.3, 0.3 });
        writeSeeds (missing, folder, "missing-plugin");
    }

    {
        // A hosted VST 3 plug-in whose saved state is damaged inside its binary XML.
        QuillarborFilter hosting;
        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        vst3.findAllTypesForFile (found, "/usr/lib/vst3/ZamComp.vst3");

        // No seed is written when this VST3 file is absent or fails to load.
        if (! found.isEmpty() && hosting.getFilterGraph().addFilterSync (*found[0], { 0.4, 0.4 }) != nullptr)
        {
            juce::MemoryBlock chunk;
            hosting.getStateInformation (chunk);
            auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
            damageHostedStates (*state);
            juce::AudioProcessor::copyXmlToBinary (*state, chunk);
            folder.getChildFile ("state/hosted-vst3-damaged-state.chunk").replaceWithData (chunk.getData(), chunk.getSize());

            const auto file = folder.getChildFile ("graphfile/hosted-vst3-damaged-state.quillarbor");
            hosting.getFilterGraph().saveDocument (file);
            // The saved graph document is parsed again, damaged the same way as the chunk, and
            // written back over the file.
            auto document = juce::parseXML (file);
            damageHostedStates (*document);
            document->writeTo (file);
        }
    }

    std::cout << "corpus written to " << folder.getFullPathName() << "\n";
    return 0;
}
