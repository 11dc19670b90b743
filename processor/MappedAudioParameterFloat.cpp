/*
 * Gives each host parameter slot a name and value text that follow its mapping. The name is read
 * and set under a spin lock, so host threads and the message thread can share it. getText reaches
 * the mapped node through the table's tracker and asks the hosted plug-in for the parameter's
 * text, else shows the number.
 */
#include "processor/MappedAudioParameterFloat.h"
#include "processor/HostParameterTable.h"
#include "processor/HostedParameterAccess.h"
#include "processor/ParameterMappingTracker.h"

// Each slot starts unmapped, with ID and name "param" plus slot + 1, so slot 0 is "param1", in the
// range 0..1 with default 0.5.
MappedAudioParameterFloat::MappedAudioParameterFloat (HostParameterTable& owner, int slot)
    : juce::AudioParameterFloat (juce::ParameterID (defaultName (slot), 1), defaultName (slot),
                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f),
      mapping (owner),
      displayName (defaultName (slot))
{
}

MappedAudioParameterFloat::~MappedAudioParameterFloat() = default;

juce::String MappedAudioParameterFloat::defaultName (int slot)
{
    return "param" + juce::String (slot + 1);
}

juce::String MappedAudioParameterFloat::getDisplayName() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return displayName;
}

void MappedAudioParameterFloat::setDisplayName (const juce::String& newName)
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    displayName = newName;
}

juce::String MappedAudioParameterFloat::getName (int maximumStringLength) const
{
    if (maximumStringLength < 1)
        return {};

    return getDisplayName().substring (0, maximumStringLength);
}

juce::String MappedAudioParameterFloat::getText (float value, int maximumStringLength) const
{
    // The index is 1-based, and 0 means unmapped, so only a mapped slot with a tracker asks a
    // node.
    const int index = parameterIndex.load();

    auto* tracker = mapping.getTracker();

    if (index >= 1 && tracker != nullptr)
    {
        // The node is held, not the node list: the plug-in is asked without our lock.
        // A host thread that finds the list being edited shows the number instead of waiting.
        const auto held = tracker->holdGraphNode (node);

        if (held)
        {
            const AudioProcessorGraph::Node::Ptr hosted (held.get());
            juce::String text;

            // Past the plug-in's own count (the node's "Dry/Wet"), or when the plug-in gives no
            // text, it falls through to the number.
            if (index <= hosted_parameters::count (*hosted->getProcessor())
                && hosted_parameters::text (tracker->getGraph(), hosted, index - 1, value, maximumStringLength, text))
                return text;
        }
    }

    // Whatever length is asked for: three decimals.
    return juce::String (value, 3);
}
