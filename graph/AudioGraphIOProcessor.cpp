/*
 * Implements the graph's input and output nodes, which move the graph's own audio and MIDI between
 * the caller's block and the nodes inside it. setParentGraph shapes a node's buses after the
 * parent's layout and records that layout in mirroredLayout, which mirrorsParentBuses later
 * compares against. While rendering, process finds whichever of the parent's float or double
 * render sequences is running, and exchange copies host input in, adds node audio to the output,
 * or moves MIDI in or out. The other overrides describe a node without editor, programs, state or
 * tail.
 */
#include "graph/AudioProcessorGraph.h"
#include "graph/GraphRenderSequence.h"

using IOProcessor = AudioProcessorGraph::AudioGraphIOProcessor;

IOProcessor::AudioGraphIOProcessor (IODeviceType type)
    : deviceType (type)
{
}

IOProcessor::~AudioGraphIOProcessor() = default;

const juce::String IOProcessor::getName() const
{
    switch (deviceType)
    {
        case audioInputNode:  return "Audio Input";
        case audioOutputNode: return "Audio Output";
        case midiInputNode:   return "MIDI Input";
        case midiOutputNode:  return "MIDI Output";
        default:              break;
    }

    return {};
}

void IOProcessor::setParentGraph (AudioProcessorGraph* graph)
{
    // A null graph only detaches; the buses stay as they were.
    parentGraph = graph;

    if (graph == nullptr)
        return;

    // Recorded before the buses change; mirrorsParentBuses compares against it.
    mirroredLayout = graph->getBusesLayout();

    // Mirrors the graph's buses of one direction onto this node's other direction
    // (a node whose stored layout listed no bus there gets them back; one bus
    // stays when the graph has none), then switches off the node's first bus of
    // the mirrored side (when it has one).
    auto mirrorBuses = [this, graph] (bool graphSideIsInput)
    {
        const bool nodeSideIsInput = ! graphSideIsInput;
        const int numGraphBuses = graph->getBusCount (graphSideIsInput);

        // E.g. a graph with no input buses still leaves an input node one output bus; with two,
        // exactly two.
        while (getBusCount (nodeSideIsInput) > juce::jmax (1, numGraphBuses))
            removeBus (nodeSideIsInput);

        // Stops early when addBus refuses, so the count may stay below the graph's.
        while (getBusCount (nodeSideIsInput) < numGraphBuses)
            if (! addBus (nodeSideIsInput))
                break;

        for (int j = 0; j < juce::jmin (numGraphBuses, getBusCount (nodeSideIsInput)); ++j)
            setChannelLayoutOfBus (nodeSideIsInput, j, graph->getChannelLayoutOfBus (graphSideIsInput, j));

        enableAllBuses();

        if (auto* bus = getBus (graphSideIsInput, 0))
            bus->enable (false);
    };

    // An input node mirrors the graph's inputs onto its outputs; an output node, the graph's
    // outputs onto its inputs.
    if (deviceType == audioInputNode)
    {
        mirrorBuses (true);
    }
    else if (deviceType == audioOutputNode)
    {
        mirrorBuses (false);
    }
    else if (deviceType == midiInputNode || deviceType == midiOutputNode)
    {
        // MIDI nodes carry no audio: bus 0 on each side and every later bus is disabled, and the
        // rate and block size read here are set again after the layout change.
        const double rate = getSampleRate();
        const int blockSize = getBlockSize();

        if (getTotalNumInputChannels() > 0)
            setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::disabled());

        if (getTotalNumOutputChannels() > 0)
            setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::disabled());

        auto layout = getBusesLayout();

        for (int i = 1; i < layout.inputBuses.size(); ++i)
            layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        for (int i = 1; i < layout.outputBuses.size(); ++i)
            layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        setBusesLayout (layout);
        setRateAndBufferSizeDetails (rate, blockSize);
    }

    // Tells listeners the node's non-parameter state changed.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

namespace
{
// Same type: a vector copy; float against double: a cast per sample.
template <typename Dest, typename Source>
void copySamples (Dest* dest, const Source* source, int numSamples) noexcept
{
    if constexpr (std::is_same_v<Dest, Source>)
        juce::FloatVectorOperations::copy (dest, source, numSamples);
    else
        for (int i = 0; i < numSamples; ++i)
            dest[i] = static_cast<Dest> (source[i]);
}

} // namespace

// The node meets the caller's block in the sequence that is running now (its
// inputBuffer is set only while it runs); the node itself may be processing a
// converted copy in the other precision.
bool IOProcessor::mirrorsParentBuses() const
{
    // False once the graph's buses differ from those seen at the last setParentGraph, until it
    // runs again.
    return parentGraph != nullptr && parentGraph->getBusesLayout() == mirroredLayout;
}

template <typename FloatType>
void IOProcessor::process (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi)
{
    if (parentGraph == nullptr)
        return;

    // The float sequence is tried first; a sequence counts as running while its inputBuffer is
    // set.
    if (auto* sequence = parentGraph->renderSequenceFloat.get(); sequence != nullptr && sequence->inputBuffer != nullptr)
        exchange (*sequence, buffer, midi);
    else if (auto* sequenceDouble = parentGraph->renderSequenceDouble.get(); sequenceDouble != nullptr && sequenceDouble->inputBuffer != nullptr)
        exchange (*sequenceDouble, buffer, midi);
}

template <typename SequenceType, typename FloatType>
void IOProcessor::exchange (GraphRenderSequence<SequenceType>& sequence, juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();

    switch (deviceType)
    {
        case audioInputNode:
        {
            auto& input = *sequence.inputBuffer;
            // Host 2 channels, node 4: channels 0 and 1 are copied, 2 and 3 cleared.
            const int numCopied = juce::jmin (input.getNumChannels(), buffer.getNumChannels());

            for (int ch = 0; ch < numCopied; ++ch)
                copySamples (buffer.getWritePointer (ch), input.getReadPointer (ch), numSamples);

            // Channels the host did not hand in carry silence, not what the
            // working buffer held before.
            for (int ch = numCopied; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), numSamples);

            break;
        }

        case audioOutputNode:
        {
            // Counts down over the channels both buffers share, handing each to the sequence's
            // output.
            for (int ch = juce::jmin (sequence.outputBuffer.getNumChannels(), buffer.getNumChannels()); --ch >= 0;)
                sequence.addToOutputChannel (ch, buffer.getReadPointer (ch), numSamples);

            break;
        }

        case midiInputNode:
            // Host MIDI may be absent; events in [0, numSamples) are added with no time shift.
            if (auto* input = sequence.inputMidi)
                midi.addEvents (*input, 0, numSamples, 0);
            break;

        case midiOutputNode:
            sequence.outputMidi.addEvents (midi, 0, numSamples, 0);
            break;

        default:
            break;
    }
}

void IOProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)  { process (buffer, midi); }
void IOProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) { process (buffer, midi); }

void IOProcessor::prepareToPlay (double, int)                    {}
void IOProcessor::releaseResources()                             {}
bool IOProcessor::canAddBus (bool) const                         { return true; }
bool IOProcessor::canRemoveBus (bool) const                      { return true; }

// A side without buses (removed by the bus window or a stored layout) can take
// one again: the mirror sets its layout.
bool IOProcessor::canApplyBusCountChange (bool isInput, bool isAdding, BusProperties& properties)
{
    // Only adding a bus to an empty side is handled here; everything else goes to the base class.
    if (! isAdding || getBusCount (isInput) > 0)
        return juce::AudioPluginInstance::canApplyBusCountChange (isInput, isAdding, properties);

    // The restored bus starts stereo and active until the mirror sets its layout.
    properties.busName = isInput ? "Input #0" : "Output #0";
    properties.defaultLayout = juce::AudioChannelSet::stereo();
    properties.isActivatedByDefault = true;
    return true;
}
bool IOProcessor::supportsDoublePrecisionProcessing() const      { return true; }
double IOProcessor::getTailLengthSeconds() const                 { return 0.0; }
// The MIDI output node takes MIDI from inside the graph; the MIDI input node hands it in.
bool IOProcessor::acceptsMidi() const                            { return deviceType == midiOutputNode; }
bool IOProcessor::producesMidi() const                           { return deviceType == midiInputNode; }
juce::AudioProcessorEditor* IOProcessor::createEditor()          { return nullptr; }
bool IOProcessor::hasEditor() const                              { return false; }
int IOProcessor::getNumPrograms()                                { return 0; }
int IOProcessor::getCurrentProgram()                             { return 0; }
void IOProcessor::setCurrentProgram (int)                        {}
const juce::String IOProcessor::getProgramName (int)             { return {}; }
void IOProcessor::changeProgramName (int, const juce::String&)   {}
void IOProcessor::getStateInformation (juce::MemoryBlock&)       {}
void IOProcessor::setStateInformation (const void*, int)         {}

void IOProcessor::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.descriptiveName = d.name;
    d.category = "I/O devices";
    d.pluginFormatName = "Internal";
    d.manufacturerName = "JUCE";
    d.version = "1.0";
    d.isInstrument = false;
    // Derived from the name, so every node of one kind has the same id.
    d.uniqueId = d.deprecatedUid = d.name.hashCode();

    d.numInputChannels = getTotalNumInputChannels();

    if (deviceType == audioOutputNode && parentGraph != nullptr)
        d.numInputChannels = parentGraph->getTotalNumInputChannels();

    d.numOutputChannels = getTotalNumOutputChannels();

    if (deviceType == audioInputNode && parentGraph != nullptr)
        d.numOutputChannels = parentGraph->getTotalNumOutputChannels();
}
