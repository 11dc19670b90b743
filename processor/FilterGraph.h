#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "graph/AudioProcessorGraph.h"
#include "processor/GraphSnapshot.h"
#include "processor/NodeWindows.h"

#include <atomic>
#include <memory>

class QuillarborFilter;
class GraphEditorPanel;

// The document of one QuillarborFilter's processing graph: adds plug-in
// nodes, keeps node positions relative to the graph panel, resets to the
// build's default I/O nodes, converts the graph to and from XML, reads and
// writes graph files (".quillarbor") and owns the open plug-in windows.
class FilterGraph : public juce::FileBasedDocument,
                    public juce::AudioProcessorListener,
                    public juce::ChangeListener
{
public:
    FilterGraph (QuillarborFilter& processor, juce::AudioPluginFormatManager& formatManager,
                 juce::KnownPluginList& knownPluginList);
    ~FilterGraph() override;

    //==============================================================================
    // Adding plug-ins
    void addFilter (const juce::PluginDescription& description, juce::Point<double> position);
    AudioProcessorGraph::Node::Ptr addFilterSync (const juce::PluginDescription& description, juce::Point<double> position);
    AudioProcessorGraph::Node::Ptr insertCreatedFilter (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                        const juce::String& error, juce::Point<double> position);

    //==============================================================================
    // Positions (fractions of the graph panel's size)
    void setRelativePosition (AudioProcessorGraph::NodeID nodeId, double x, double y);
    juce::Point<double> getRelativePosition (AudioProcessorGraph::NodeID nodeId) const;

    // A node's wet share ("sendAmount", clamped to 0..1), written under the graph's
    // connectionLock; the render sequence takes it at the next rebuild, which this asks for.
    void setSendAmount (AudioProcessorGraph::NodeID nodeId, double amount);

    // A node's property read or written under the graph's connectionLock (the
    // host's thread reads node properties while it saves).
    juce::var getNodeProperty (const AudioProcessorGraph::Node& node, const juce::Identifier& key,
                               const juce::var& defaultValue) const;
    void setNodeProperty (AudioProcessorGraph::Node& node, const juce::Identifier& key, const juce::var& value);

    //==============================================================================
    void resetToDefaultGraph();

    //==============================================================================
    // XML form of the graph
    // The graph now (a snapshot taken under the connection lock), or the graph of a snapshot.
    std::unique_ptr<juce::XmlElement> exportGraphXml() const;
    std::unique_ptr<juce::XmlElement> exportGraphXml (const GraphSnapshot& snapshot) const;
    GraphSnapshot takeSnapshot() const;
    std::unique_ptr<juce::XmlElement> exportFilterXml (const AudioProcessorGraph::Node::Ptr& node) const;
    // One node as a snapshot read it; asks the plug-in for program, bypass and
    // state, so no lock of ours may be held.
    std::unique_ptr<juce::XmlElement> exportFilterXml (const GraphSnapshot::NodeEntry& entry) const;
    static std::unique_ptr<juce::XmlElement> exportBusLayoutXml (const juce::AudioProcessor::BusesLayout& layout, bool isInput);
    void importGraphXml (const juce::XmlElement& xml);
    void importFilterXml (const juce::XmlElement& xml);
    static void importBusLayoutXml (juce::AudioProcessor::BusesLayout& layout, juce::AudioPluginInstance& plugin,
                                    const juce::XmlElement& layoutXml, bool isInput);

    //==============================================================================
    // Hosted VST 3 plug-ins give their state on the message thread only. Each one's
    // state as last read there (as it joins the graph, whenever the message
    // thread saves it, and soon after the plug-in reports a change) is what other
    // threads write out, with the parameter values the plug-in holds at the save,
    // which a load sets after the state. Any thread may ask for a new reading;
    // it happens on the message thread. A save waits for one (bounded) only
    // after a change that is no parameter's (QuillarborFilter::readChangedHostedStates);
    // a copy written although such a change came after it was read (or no copy
    // at all) is named in the log, with the copy's age.
    static bool givesStateOnMessageThreadOnly (const juce::PluginDescription& description);
    void refreshCachedStates();
    void refreshCachedStatesSoon();
    // A hosted plug-in reported a change of its state that is no parameter's
    // (any thread): the copies are stale until the message thread reads them again.
    void hostedStateChanged();
    // Whether every copy was read after the last such report (any thread).
    bool cachedStatesAreCurrent() const noexcept { return ! anyCachedState.load() || statesReadAt.load() == stateChanges.load(); }

    //==============================================================================
    // Plug-in windows, through the editor's NodeWindows (see there).
    void deleteAllPluginWindows()       { windows->deleteAll(); }
    void deleteWindowsOfRemovedNodes()  { windows->deleteWindowsOfRemovedNodes(); }

    //==============================================================================
    // FileBasedDocument
    juce::String getDocumentTitle() override;
    juce::Result loadDocument (const juce::File& file) override;
    juce::Result saveDocument (const juce::File& file) override;
    juce::File getLastDocumentOpened() override;
    void setLastDocumentOpened (const juce::File& file) override;

    //==============================================================================
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    // The graph panel that shows this document: a panel registers itself while
    // it lives (the last one made wins); null when none does.
    GraphEditorPanel* getEditorPanel() const noexcept { return editorPanel; }
    void registerEditorPanel (GraphEditorPanel& panel) noexcept { editorPanel = &panel; }
    // Forgets panel only when it is the registered one.
    void unregisterEditorPanel (GraphEditorPanel& panel) noexcept
    {
        if (editorPanel == &panel)
            editorPanel = nullptr;
    }

    //==============================================================================
    // The processor this document belongs to, and that processor as the graph
    // of nodes and connections (what the panel draws and edits).
    QuillarborFilter& getProcessor() const noexcept { return processor; }
    AudioProcessorGraph& getGraph() const noexcept;

private:
    QuillarborFilter& processor;   // made first: the members below are made with it

public:
    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPluginList;
    const std::unique_ptr<NodeWindows> windows;
    juce::ApplicationProperties* settings = nullptr;

    static constexpr const char* fileExtension = ".quillarbor";
    static constexpr const char* creationFailedTitle = "Couldn't create plugin";

private:
    GraphEditorPanel* editorPanel = nullptr;
    // Adds a created plug-in as a node; one whose state is read on the message
    // thread only has it read first, and joins the graph with that copy.
    AudioProcessorGraph::Node::Ptr addHostedNode (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                  AudioProcessorGraph::NodeID nodeId);
    // Keeps state, read on the message thread, as the copy of node's state that
    // other threads write out, with when it was read and the count of reported
    // state changes before the reading began.
    void cacheStateOf (AudioProcessorGraph::Node& node, const juce::MemoryBlock& state, juce::uint64 changesBefore);
    // The node properties that hold such a copy.
    static void setCachedState (juce::NamedValueSet& properties, const juce::MemoryBlock& state, juce::uint64 changesBefore);

    struct CachedStateRefresh : juce::AsyncUpdater
    {
        explicit CachedStateRefresh (FilterGraph& g) : graph (g) {}
        void handleAsyncUpdate() override { graph.refreshCachedStates(); }
        FilterGraph& graph;
    };

    mutable CachedStateRefresh cachedStateRefresh { *this };
    // Set on the message thread while the graph holds a plug-in whose state is cached.
    std::atomic<bool> anyCachedState { false };
    // Reports of changes that are no parameter's, and their count when every copy was last read.
    std::atomic<juce::uint64> stateChanges { 0 }, statesReadAt { 0 };

    // Rate and block size for new plug-ins: the processor's, or the host's last ones before it is prepared.
    double creationSampleRate() const;
    int creationBlockSize() const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FilterGraph)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};
