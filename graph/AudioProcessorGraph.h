#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "graph/MyAudioPlayHead.h"
#include "graph/VendorName.h"

/*  The processing graph: a juce::AudioProcessor whose work is done by nodes that
    each own one processor, joined by audio and MIDI connections.

    Use: addNode hands the graph a processor and gives back a Node::Ptr; ids count up
    from 1 (pass an explicit NodeID to restore a saved one; ids restart at 1 after
    clear() of a non-empty graph). Connections are {source node:channel, destination
    node:channel, gain}; the MIDI pin is channel midiChannelIndex. Every connection
    carries a linear gain: addConnection stores it, getConnectionGain reads it back
    (getConnections always reports 1.0). A node's wet share is its property
    "sendAmount" (1 when absent): write it, then call triggerAsyncUpdate(); the value
    takes effect when the rebuilt render sequence is swapped in. Edits run on the
    message thread; they send a change message and, once the graph is prepared,
    request an asynchronous rebuild. Any other thread that reads or writes the node
    list, the connections or node properties holds connectionLock. Lock order,
    wherever more than one is held: preparationLock, connectionLock, then the
    callback lock (getCallbackLock), then a node's processor lock. The render sequence runs in
    float and double; the reported latency is the latency at the audio output
    node(s) divided by oversamplingFactor, and every audio output node is delayed
    to it. A block runs the current sequence, or is silent when there is none for
    the current settings; a block never rebuilds (offline neither): a rebuild
    still pending runs on the message thread, or on a thread that holds
    preparationLock, and the block after it renders the edited graph.
*/

template <typename FloatType>
class GraphRenderSequence;

class AudioProcessorGraph : public juce::AudioProcessor,
                            public juce::ChangeBroadcaster,
                            public juce::AsyncUpdater
{
public:
    //==============================================================================
    struct NodeID
    {
        constexpr NodeID() noexcept : uid (0) {}
        explicit constexpr NodeID (juce::uint32 i) noexcept : uid (i) {}

        juce::uint32 uid;

        bool operator== (const NodeID& other) const noexcept { return uid == other.uid; }
        bool operator!= (const NodeID& other) const noexcept { return uid != other.uid; }
        bool operator<  (const NodeID& other) const noexcept { return uid <  other.uid; }
    };

    // The channel index that stands for a node's MIDI pin.
    enum { midiChannelIndex = 0x1000 };

    // A node's latency is what its plug-in reports: the render sequence takes it
    // as at most maxNodeLatency samples, and delays nothing by more than
    // maxGraphLatency, so that no report sizes delay lines beyond memory.
    static constexpr int maxNodeLatency = 1 << 20;
    static constexpr int maxGraphLatency = 1 << 22;

    struct NodeAndChannel
    {
        NodeID nodeID;
        int channelIndex = 0;

        bool isMIDI() const noexcept { return channelIndex == midiChannelIndex; }

        bool operator== (const NodeAndChannel& other) const noexcept { return nodeID == other.nodeID && channelIndex == other.channelIndex; }
        bool operator!= (const NodeAndChannel& other) const noexcept { return ! operator== (other); }
        bool operator<  (const NodeAndChannel& other) const noexcept
        {
            return nodeID != other.nodeID ? nodeID < other.nodeID : channelIndex < other.channelIndex;
        }
    };

    // A connection with its linear gain. Equality and order ignore the gain;
    // order is source node, destination node, source channel, destination channel.
    struct Connection
    {
        Connection() = default;
        Connection (NodeAndChannel sourceIn, NodeAndChannel destinationIn, float gainIn = 1.0f) noexcept
            : source (sourceIn), destination (destinationIn), gain (gainIn) {}

        NodeAndChannel source, destination;
        float gain = 1.0f;

        bool operator== (const Connection& other) const noexcept;
        bool operator!= (const Connection& other) const noexcept { return ! operator== (other); }
        bool operator<  (const Connection& other) const noexcept;
    };

    //==============================================================================
    // One node: owns its processor; reference counted. A render sequence keeps the
    // nodes it processes alive, so a removed node runs until the next rebuild.
    // A node that goes releases its processor first when it is prepared.
    class Node : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<Node>;

        // One end of a connection as seen from this node; the gain is not compared.
        struct Connection
        {
            Node* otherNode = nullptr;
            int otherChannel = 0;
            int thisChannel = 0;
            float gain = 1.0f;

            bool operator== (const Connection& other) const noexcept
            {
                return otherNode == other.otherNode && otherChannel == other.otherChannel && thisChannel == other.thisChannel;
            }
        };

        const NodeID nodeID;

        // Free-form values attached to the node. The engine reads "sendAmount" when it
        // rebuilds and writes "inputLatency" (samples at the graph's rate).
        juce::NamedValueSet properties;

        juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }

        // The plug-in's description as read when the node joined the graph (empty for
        // a processor that is no plug-in instance). Any thread may read it: asking a
        // hosted VST 3 for its description calls its factory, which VST 3 allows on
        // the message thread only.
        const juce::PluginDescription& getDescription() const noexcept { return description; }

        // Connections arriving at / leaving this node, in the order they were added.
        const std::vector<Connection>& getInputs() const noexcept  { return inputs; }
        const std::vector<Connection>& getOutputs() const noexcept { return outputs; }

        // Bypass goes through the processor's bypass parameter when it has one
        // (on when its value is not 0), else through the node's own flag.
        bool isBypassed() const noexcept;
        void setBypassed (bool shouldBeBypassed) noexcept;

        // The same, for a caller that looked up the processor's bypass parameter
        // once (null when it has none): no lookup per call.
        bool isBypassed (const juce::AudioProcessorParameter* bypassParameter) const noexcept
        {
            return bypassParameter != nullptr ? bypassParameter->getValue() != 0.0f
                                              : bypassed.load (std::memory_order_relaxed);
        }

        // Whether the processor is prepared for the graph's current settings.
        bool isNodePrepared() const noexcept { return isPrepared.load(); }

        ~Node() override;

    private:
        friend class AudioProcessorGraph;

        Node (NodeID, std::unique_ptr<juce::AudioProcessor>, juce::PluginDescription) noexcept;

        void prepare (double sampleRate, int blockSize, juce::AudioProcessor::ProcessingPrecision);
        void unprepare();
        void setParentGraph (AudioProcessorGraph*);

        std::unique_ptr<juce::AudioProcessor> processor;
        const juce::PluginDescription description;
        std::vector<Connection> inputs, outputs;
        // Written under the graph's preparationLock; read by rebuilds on other threads.
        std::atomic<bool> isPrepared { false };
        std::atomic<bool> bypassed { false };
        juce::CriticalSection processorLock;   // lock order: innermost, after the callback lock

        JUCE_DECLARE_NON_COPYABLE (Node)
    };

    //==============================================================================
    // The graph's own audio and MIDI input and output nodes.
    class AudioGraphIOProcessor : public juce::AudioPluginInstance
    {
    public:
        enum IODeviceType
        {
            audioInputNode = 0,
            audioOutputNode = 1,
            midiInputNode = 2,
            midiOutputNode = 3
        };

        explicit AudioGraphIOProcessor (IODeviceType type);
        ~AudioGraphIOProcessor() override;

        IODeviceType getType() const noexcept               { return deviceType; }
        AudioProcessorGraph* getParentGraph() const noexcept { return parentGraph; }
        bool isInput() const noexcept   { return deviceType == audioInputNode || deviceType == midiInputNode; }
        bool isOutput() const noexcept  { return deviceType == audioOutputNode || deviceType == midiOutputNode; }

        // Mirrors the graph's buses onto this node (audio input: one output bus per
        // graph input bus; audio output: one input bus per graph output bus; MIDI
        // nodes: no audio channels), then tells the listeners. Null only forgets.
        void setParentGraph (AudioProcessorGraph* graph);

        // Whether the buses mirror the parent graph's current bus layout.
        bool mirrorsParentBuses() const;

        const juce::String getName() const override;
        void prepareToPlay (double, int) override;
        void releaseResources() override;
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
        void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
        bool canAddBus (bool isInput) const override;
        bool canRemoveBus (bool isInput) const override;
        bool canApplyBusCountChange (bool isInput, bool isAdding, BusProperties&) override;
        bool supportsDoublePrecisionProcessing() const override;
        double getTailLengthSeconds() const override;
        bool acceptsMidi() const override;
        bool producesMidi() const override;
        juce::AudioProcessorEditor* createEditor() override;
        bool hasEditor() const override;
        int getNumPrograms() override;
        int getCurrentProgram() override;
        void setCurrentProgram (int) override;
        const juce::String getProgramName (int) override;
        void changeProgramName (int, const juce::String&) override;
        void getStateInformation (juce::MemoryBlock&) override;
        void setStateInformation (const void*, int) override;
        void fillInPluginDescription (juce::PluginDescription&) const override;

    private:
        template <typename FloatType>
        void process (juce::AudioBuffer<FloatType>&, juce::MidiBuffer&);

        template <typename SequenceType, typename FloatType>
        void exchange (GraphRenderSequence<SequenceType>&, juce::AudioBuffer<FloatType>&, juce::MidiBuffer&);

        const IODeviceType deviceType;
        AudioProcessorGraph* parentGraph = nullptr;
        juce::AudioProcessor::BusesLayout mirroredLayout;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioGraphIOProcessor)
    };

    //==============================================================================
    // The processor base's bus layout type, public here.
    using BusesProperties = juce::AudioProcessor::BusesProperties;

    // One stereo input and one stereo output bus.
    static BusesProperties stereoBuses();

    explicit AudioProcessorGraph (const BusesProperties& buses = stereoBuses());
    ~AudioProcessorGraph() override;

    //==============================================================================
    // Nodes
    int getNumNodes() const noexcept                             { return nodes.size(); }
    Node::Ptr getNode (int index) const noexcept                 { return nodes[index]; }
    const juce::ReferenceCountedArray<Node>& getNodes() const noexcept { return nodes; }
    Node* getNodeForId (NodeID) const;

    // Takes the processor over. Gives none (and destroys the processor) when it is
    // missing, the graph itself, already in the graph, or the id is taken. The node
    // keeps the plug-in's description: the one given, else read here, before any
    // lock is taken (call it on the message thread, where plug-ins are made).
    Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> newProcessor, NodeID nodeId = NodeID(),
                       std::optional<juce::PluginDescription> description = std::nullopt);

    // What a node made of this processor would keep as its description.
    static juce::PluginDescription descriptionOf (const juce::AudioProcessor&);

    // Gives the removed node (kept alive by the returned reference), or none.
    Node::Ptr removeNode (NodeID);
    Node::Ptr removeNode (Node*);

    // Removes every node; the next automatic id is 1 again (when there were nodes).
    void clear();

    // Told, on the thread that edits and holding connectionLock, as soon as a
    // node has left the node list (removed, or the graph cleared), before the
    // edit returns. It must neither wait nor let go of the last reference to a
    // node. One at a time; null for none.
    struct NodeListObserver
    {
        virtual ~NodeListObserver() = default;
        virtual void nodesLeft() = 0;
    };

    void setNodeListObserver (NodeListObserver*);

    // Where references to nodes go that other threads let go of: the last one
    // deletes a hosted plug-in, which happens on the message thread. One message
    // takes what piles up meanwhile, and the graph deletes what is still queued
    // when it goes (a message left at the library's shutdown would delete hosted
    // plug-ins after their modules were unloaded). Shared: holders may outlive the graph.
    struct ReleaseQueue;
    std::shared_ptr<ReleaseQueue> getReleaseQueue() const noexcept   { return releaseQueue; }

    // On the message thread (or without one) the references go at once.
    static void releaseOnMessageThread (const std::shared_ptr<ReleaseQueue>&, std::vector<Node::Ptr>&& held);

    // Runs job on the message thread with the node held, unless the graph goes first.
    void callOnMessageThread (Node::Ptr node, std::function<void (Node&)> job);

    //==============================================================================
    // Connections
    std::vector<Connection> getConnections() const;
    float getConnectionGain (const Connection&) const;   // -1.0 when there is no such connection
    bool isConnected (const Connection&) const noexcept;
    bool isConnected (NodeID possibleSource, NodeID possibleDestination) const noexcept;
    bool canConnect (const Connection&) const;
    bool addConnection (const Connection&);
    bool removeConnection (const Connection&);
    bool disconnectNode (NodeID);
    bool isConnectionLegal (const Connection&) const;
    bool removeIllegalConnections();

    // Every connection of a node, inputs first, each with gain 1.0.
    void getNodeConnections (Node&, std::vector<Connection>&) const;

    //==============================================================================
    // Rebuilds both render sequences now, on the calling thread, unless another
    // thread is preparing: that one rebuilds before it lets go.
    void buildRenderingSequence();

    // A render sequence for the current settings is in place.
    bool isGraphPrepared() const noexcept { return isPrepared.load(); }

    // The rate and block size of the last preparation (0 before the first),
    // read under the callback lock. The library's own rate and block size are
    // no use off the host's thread: the VST 2 client wrapper writes them,
    // without a lock, before it prepares.
    std::pair<double, int> getPreparedRateAndBlockSize() const;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int estimatedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    void setNonRealtime (bool) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void handleAsyncUpdate() override;

    //==============================================================================
    // How many times faster than the host the graph runs (1 or more). Set before
    // prepareToPlay; the reported latency is divided by it.
    std::atomic<int> oversamplingFactor { 1 };

    // Guards the node list, the connection lists and node properties against
    // readers and writers off the message thread.
    // Lock order: after preparationLock, before the callback lock.
    juce::CriticalSection connectionLock;

    // How long a rebuild waits for connectionLock before it leaves the work to
    // the message thread (blocked, not spinning).
    std::atomic<int> rebuildLockWaitLimitMs { 1000 };

    // Serialises preparations, releases and rebuilds. Hosted processors are
    // prepared and released holding this lock only, never connectionLock or
    // the callback lock: a hosted plug-in may wait for the message thread
    // there, and the message thread may be waiting for those. The message
    // thread never waits for this one; what it cannot start is left to the
    // holder, which runs it before it lets go. Lock order: outermost.
    juce::CriticalSection preparationLock;

protected:
    std::atomic<bool> isPrepared { false };

    // One block read from input and written to output (same length, separate
    // storage; input may have fewer channels, or none): saves the copies of an
    // in-place block when the caller holds the two sides apart.
    void processBlockInto (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, juce::MidiBuffer&);
    void processBlockInto (const juce::AudioBuffer<double>& input, juce::AudioBuffer<double>& output, juce::MidiBuffer&);

    // Holds preparationLock (waiting for it, or only when it is free). The
    // outermost scope of a thread, on leaving, runs what other threads asked
    // for meanwhile (runRequestedPreparations) before it lets go.
    class PreparationScope
    {
    public:
        enum Entry { wait, onlyWhenFree };
        PreparationScope (AudioProcessorGraph&, Entry);
        ~PreparationScope();
        bool owns() const noexcept { return owned; }

    private:
        AudioProcessorGraph& graph;
        bool owned = false;
        JUCE_DECLARE_NON_COPYABLE (PreparationScope)
    };

    // The work that other threads left to the holder of preparationLock; run
    // by it, holding the lock. anyPreparationRequested tells whether there is any.
    virtual void runRequestedPreparations();
    virtual bool anyPreparationRequested() const noexcept { return rebuildRequested.load(); }

    // Waits for preparationLock off the message thread, else takes it only when free.
    static PreparationScope::Entry entryForThisThread();

    // Runs calls that prepare or release the processors of nodes, holding
    // preparationLock (and no other lock of ours): here at once, on this
    // thread. A derived graph may run them on the thread some hosted plug-ins
    // need for that, while this one waits.
    virtual void callHostedProcessors (const std::vector<Node::Ptr>& nodes, const std::function<void()>& calls);

private:
    //==============================================================================
    struct PrepareSettings
    {
        juce::AudioProcessor::ProcessingPrecision precision = juce::AudioProcessor::singlePrecision;
        double sampleRate = 0.0;
        int blockSize = 0;
        bool valid = false;

        bool operator== (const PrepareSettings& other) const noexcept
        {
            return precision == other.precision && sampleRate == other.sampleRate
                && blockSize == other.blockSize && valid == other.valid;
        }
        bool operator!= (const PrepareSettings& other) const noexcept { return ! operator== (other); }
    };

    template <typename FloatType> friend class GraphRenderSequence;
    struct RenderSequenceBuilder;

    template <typename FloatType>
    void processBlockImpl (const juce::AudioBuffer<FloatType>& input, juce::AudioBuffer<FloatType>& output, juce::MidiBuffer&);

    GraphRenderSequence<float>*  getSequence (float*) const noexcept  { return renderSequenceFloat.get(); }
    GraphRenderSequence<double>* getSequence (double*) const noexcept { return renderSequenceDouble.get(); }

    // The callback lock as taken by an edit that holds connectionLock. While such
    // an edit waits, a rebuild that cannot get connectionLock may read the graph
    // under the callback lock instead (the edit cannot go on meanwhile).
    struct EditCallbackLock
    {
        explicit EditCallbackLock (AudioProcessorGraph&);
        ~EditCallbackLock();
        AudioProcessorGraph& graph;
        JUCE_DECLARE_NON_COPYABLE (EditCallbackLock)
    };

    // What a rebuild holds while it reads the graph.
    enum class RebuildAccess { none, connectionLock, callbackLock };
    RebuildAccess enterLocksForRebuild();

    void topologyChanged();
    void rebuildNow();
    // Under the callback lock, with blocks already silent: the nodes to release
    // once the lock is let go.
    void collectPreparedNodes (std::vector<Node::Ptr>& prepared) const;
    // Releases them (callHostedProcessors), holding preparationLock only.
    void unprepareAll (const std::vector<Node::Ptr>& prepared);

    // Drops node references and old sequences, which may hold the last reference
    // to a removed node: hosted plug-ins are released and deleted on the message
    // thread, after the holder of preparationLock has let go of it.
    void dropOnMessageThread (std::vector<Node::Ptr>&& held,
                              std::unique_ptr<GraphRenderSequence<float>>&& oldFloat = {},
                              std::unique_ptr<GraphRenderSequence<double>>&& oldDouble = {});
    struct Retired
    {
        std::vector<Node::Ptr> nodes;
        std::vector<std::unique_ptr<GraphRenderSequence<float>>> floatSequences;
        std::vector<std::unique_ptr<GraphRenderSequence<double>>> doubleSequences;
    };
    void dropRetired (Retired);
    void destroySequences();
    bool enterConnectionLockFor (int milliseconds);

    juce::ReferenceCountedArray<Node> nodes;
    NodeListObserver* nodeListObserver = nullptr;   // under connectionLock
    NodeID lastNodeID;
    std::unique_ptr<GraphRenderSequence<float>>  renderSequenceFloat;
    std::unique_ptr<GraphRenderSequence<double>> renderSequenceDouble;
    PrepareSettings prepareSettings;
    std::atomic<int> editsWaitingForCallbackLock { 0 };
    std::atomic<bool> rebuildRequested { false };
    int preparationDepth = 0;   // the holder's nesting of PreparationScopes
    bool released = false;      // from releaseResources to the next prepareToPlay; under preparationLock
    Retired retired;   // dropped under preparationLock, handed on after it
    std::shared_ptr<ReleaseQueue> releaseQueue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorGraph)
};
