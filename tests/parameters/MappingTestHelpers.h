/*
 * Helpers for mapping tests that build a QuillarborFilter, load a VST plug-in into its filter
 * graph, and read or set the processor's host parameters the way a host does. HostRecorder and
 * ChangeCounter act as listeners, so a test can check which parameter changes, gesture begins and
 * ends, and change messages the processor sends out. makeProcessor must be used to create the
 * processor, so that the shared settingsStore is configured first.
 */
#pragma once

#include "support/TestSupport.h"
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/MappedAudioParameterFloat.h"
#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

#include <vector>

namespace mapping_tests
{
using Node = AudioProcessorGraph::Node;

inline std::unique_ptr<QuillarborFilter> makeProcessor()
{
    // The storage parameters go onto the shared settingsStore before the QuillarborFilter is
    // constructed, so every processor made here starts after the store has been configured.
    settingsStore.setStorageParameters (settingsStoreOptions());
    return std::make_unique<QuillarborFilter>();
}

inline juce::PluginDescription vstDescription (const juce::String& path)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    // An empty description comes back when the file holds no plug-in type; otherwise the first
    // type found is used.
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

using testing_support::internalDescription;

inline Node::Ptr addVst (QuillarborFilter& processor, const juce::String& path)
{
    // When the path held no plug-in, the empty description from vstDescription is passed on to
    // addFilterSync unchanged.
    return processor.getFilterGraph().addFilterSync (vstDescription (path), { 0.5, 0.5 });
}

inline int positionOf (const QuillarborFilter& processor, const Node::Ptr& node)
{
    // indexOf gives -1 for a node that is not in the list, so the result is 0 then; the first node
    // gives 1.
    return processor.getNodes().indexOf (node.get()) + 1;
}

inline MappedAudioParameterFloat& hostParameter (QuillarborFilter& processor, int slot)
{
    // The pointer from getHostParameter is dereferenced without a check, so the slot must exist.
    return *processor.getHostParameter (slot);
}

// The normalised value the host reads.
inline float hostValue (QuillarborFilter& processor, int slot)
{
    // getValue is called through the AudioProcessorParameter base class interface.
    return static_cast<juce::AudioProcessorParameter&> (hostParameter (processor, slot)).getValue();
}

// What the library's VST 2 wrapper does when the host sets a parameter.
inline void hostSets (QuillarborFilter& processor, int slot, float value)
{
    juce::AudioProcessorParameter& parameter = hostParameter (processor, slot);
    parameter.setValue (value);
    // setValue alone notifies no listeners, so the change message is sent afterwards with the same
    // value.
    parameter.sendValueChangedMessageToListeners (value);
}

// Stands in for the host: records what the processor tells its listeners.
struct HostRecorder : public juce::AudioProcessorListener
{
    struct Change { int index; float value; };

    // Calls may come from several threads at once.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Every record and the clear method take this same lock, so the vectors and the counter
        // are never changed at the same time.
        const juce::ScopedLock sl (lock);
        changes.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        const juce::ScopedLock sl (lock);
        if (details.parameterInfoChanged)
            ++parameterInfoChanges;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        const juce::ScopedLock sl (lock);
        gestureBegins.push_back (index);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const juce::ScopedLock sl (lock);
        gestureEnds.push_back (index);
    }

    void clear()
    {
        const juce::ScopedLock sl (lock);
        changes.clear(); gestureBegins.clear(); gestureEnds.clear(); parameterInfoChanges = 0;
    }

    juce::CriticalSection lock;

    std::vector<Change> changes;
    std::vector<int> gestureBegins, gestureEnds;
    // Counts only the processor-change callbacks whose details have parameterInfoChanged set.
    int parameterInfoChanges = 0;
};

// Counts the processor's own change messages.
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
}
