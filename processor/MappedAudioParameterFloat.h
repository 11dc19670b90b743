#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "graph/AudioProcessorGraph.h"

#include <atomic>

class HostParameterTable;

// One of the 256 host parameters ("param1" to "param256", 0..1, default 0.5).
// A mapped one takes the name and the value text of the hosted parameter (or
// "Dry/Wet" for a node's send amount) it stands for. The host may read the name
// and text on any thread while the message thread changes the mapping.
class MappedAudioParameterFloat : public juce::AudioParameterFloat
{
public:
    MappedAudioParameterFloat (HostParameterTable& owner, int slot);
    ~MappedAudioParameterFloat() override;

    // The library's assignment: only a different value notifies the host and the listeners.
    MappedAudioParameterFloat& operator= (float newValue)
    {
        juce::AudioParameterFloat::operator= (newValue);
        return *this;
    }

    juce::String getName (int maximumStringLength) const override;
    juce::String getText (float value, int maximumStringLength) const override;

    // "param" followed by slot + 1.
    static juce::String defaultName (int slot);

    juce::String getDisplayName() const;
    void setDisplayName (const juce::String& newName);

private:
    // Written only by the table (mapping and unmapping) and its tracker (a node
    // that left the graph); read by getText on any thread.
    friend class HostParameterTable;
    friend class ParameterMappingTracker;

    void setTarget (AudioProcessorGraph::Node* mappedNode, int mappedParameterIndex) noexcept
    {
        node = mappedNode;
        parameterIndex = mappedParameterIndex;
    }

    // The name stays until the slot is mapped again; the text no longer asks the node.
    void forgetNode() noexcept { node = nullptr; }

    // The mapped node, not owned: only compared with the graph's nodes, and used
    // only while it is still one of them.
    std::atomic<AudioProcessorGraph::Node*> node { nullptr };
    // 1-based hosted parameter (above the node's count: its "Dry/Wet"); 0 when unmapped.
    std::atomic<int> parameterIndex { 0 };

    HostParameterTable& mapping;
    mutable juce::SpinLock nameLock;   // displayName; lock order: innermost
    juce::String displayName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappedAudioParameterFloat)
};
