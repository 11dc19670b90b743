#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "graph/AudioProcessorGraph.h"

#include <array>
#include <atomic>
#include <memory>

class QuillarborFilter;
class MappedAudioParameterFloat;
class ParameterMappingTracker;

// One mapping of a host parameter onto a hosted parameter (or a node's "Dry/Wet").
// The echo guard is atomic: host threads and plug-in threads both touch it.
struct ParameterMappingSlot
{
    ParameterMappingSlot() = default;
    ParameterMappingSlot (bool suppress, int node, int parameter) noexcept
        : suppressEcho (suppress), nodeIndex (node), parameterIndex (parameter) {}
    ParameterMappingSlot (const ParameterMappingSlot& other) noexcept
        : suppressEcho (other.suppressEcho.load()), nodeIndex (other.nodeIndex.load()), parameterIndex (other.parameterIndex.load()) {}
    ParameterMappingSlot& operator= (const ParameterMappingSlot& other) noexcept
    {
        suppressEcho = other.suppressEcho.load();
        nodeIndex = other.nodeIndex.load();
        parameterIndex = other.parameterIndex.load();
        return *this;
    }

    // Host threads read the slot while the message thread maps and renumbers it.
    std::atomic<bool> suppressEcho { false };  // set while a hosted plug-in drives the slot
    std::atomic<int> nodeIndex { 0 };          // 1-based position in the graph's node list, 0 for none
    std::atomic<int> parameterIndex { 0 };     // 1-based hosted parameter; above the count: "Dry/Wet"; 0 for none
};

// The processor's 256 host parameters and their mapping onto hosted parameters:
// the slots, learn mode and the tracker that keeps each slot on its node and
// carries mapping work over to the message thread. The processor forwards its
// parameter and hosted-plug-in listener calls here; the parameters themselves
// belong to the processor (AudioProcessor::addParameter).
class HostParameterTable
{
public:
    static constexpr int numSlots = 256;
    using Mappings = std::array<ParameterMappingSlot, numSlots>;

    explicit HostParameterTable (QuillarborFilter& owner);
    ~HostParameterTable();

    // Constructor step of the processor: the tracker, then the parameters, each
    // added to the processor with the processor as its listener.
    void createParameters();

    void setMapping (int slot, int nodeIndex, int parameterIndex, bool notifyListeners);
    void clearMappingsForNode (AudioProcessorGraph::NodeID nodeId);
    // Slot's mapping followed to its node's current position (0 once the node has left the graph).
    ParameterMappingSlot getMapping (int slot) const;
    // Every slot's mapping as getMapping gives it, read in one pass.
    Mappings getMappings() const;

    // The first numSlots mappings as "mappednode<k>"/"mappedparam<k>" attributes, and back.
    void writeAttributes (juce::XmlElement& xml, int count) const;
    static void writeAttributes (juce::XmlElement& xml, int count, const Mappings& mappings);
    void applyAttributes (const juce::XmlElement& xml, int count, bool notifyEverySlot);

    // Maps hosted parameter parameterNumber (1-based) onto the first free slot. Message thread.
    void learnParameter (juce::AudioProcessor* hosted, int parameterNumber);
    void setLearnMode (bool on) noexcept { learnMode = on; }
    bool isLearnMode() const noexcept { return learnMode; }

    // A host change of slot's parameter (the parameter listener's call).
    void hostParameterChanged (int slot, float newValue);
    // A hosted plug-in's reports (the processor's AudioProcessorListener calls).
    void hostedParameterChanged (juce::AudioProcessor* hosted, int parameterIndex, float newValue);
    void hostedGestureChanged (juce::AudioProcessor* hosted, int parameterIndex, bool gestureIsStarting);

    // Runs mapping work queued for the message thread now. Message thread.
    void flushPending();

    // Slot's mapping as last set (not followed to its node's current position);
    // the tracker renumbers, clears and guards it.
    const ParameterMappingSlot& getStoredSlot (int slot) const { return slots[(size_t) slot]; }
    ParameterMappingSlot& getStoredSlot (int slot) { return slots[(size_t) slot]; }
    MappedAudioParameterFloat* getParameter (int slot) const noexcept { return parameters[slot]; }

    // The tracker, for a host parameter's text; null before createParameters.
    ParameterMappingTracker* getTracker() const noexcept { return tracker.get(); }

private:
    QuillarborFilter& processor;
    juce::Array<MappedAudioParameterFloat*> parameters;   // owned by the processor
    Mappings slots {};
    std::atomic<bool> learnMode { false };
    // Which node each slot follows, and mapping work handed to the message thread.
    std::unique_ptr<ParameterMappingTracker> tracker;

    JUCE_DECLARE_NON_COPYABLE (HostParameterTable)
};
