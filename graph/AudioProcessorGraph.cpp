/*
 * Owns a set of nodes, each wrapping an AudioProcessor, and keeps every connection twice: once in
 * the source node's outputs and once in the destination node's inputs. Edits take connectionLock
 * and then the callback lock through EditCallbackLock, and end in topologyChanged, which sends a
 * change message and, once prepared, asks for an asynchronous rebuild of the float and double
 * render sequences. Preparation runs inside a PreparationScope on preparationLock; replaced
 * sequences and released nodes are parked in retired and handed to dropRetired only after that
 * lock is left. Off the message thread they go to ReleaseQueue, which a callAsync drains on the
 * message thread. processBlock takes the callback lock and either performs the current sequence or
 * outputs silence.
 */
#include "graph/AudioProcessorGraph.h"
#include "graph/GraphRenderSequence.h"

#include <algorithm>
#include <mutex>
#include <utility>

// Queue of things that must be destroyed, or jobs that must run, on the message thread; it is held
// by shared_ptr so the posted lambda keeps it alive even after the graph has gone.
struct AudioProcessorGraph::ReleaseQueue
{
    // Any of the four fields may be empty; dropRetired fills exactly one of them per item, while
    // callOnMessageThread fills nodes and job.
    struct Item
    {
        std::vector<Node::Ptr> nodes;
        std::unique_ptr<GraphRenderSequence<float>> f;
        std::unique_ptr<GraphRenderSequence<double>> d;
        std::function<void (Node&)> job;   // run with nodes[0], unless the graph goes first
    };

    // Posts a drain only when the queue goes from empty to non-empty. Three adds before the
    // message thread runs give one callAsync, and that single takeAll handles all three items.
    static void add (const std::shared_ptr<ReleaseQueue>& queue, Item&& item)
    {
        bool wasEmpty = false;

        {
            const std::lock_guard<std::mutex> sl (queue->lock);
            wasEmpty = queue->items.empty();
            queue->items.push_back (std::move (item));
        }

        // callAsync is called after the lock is released, so the lock is never held across a call
        // out of this struct.
        if (wasEmpty)
            juce::MessageManager::callAsync ([queue] { queue->takeAll (true); });
    }

    // Runs the jobs (or not) and deletes what was queued, outside the lock.
    void takeAll (bool runJobs)
    {
        // Swapping into a local lets jobs and destructors run unlocked; anything they add lands in
        // the now-empty items vector and posts a fresh drain.
        std::vector<Item> taken;

        {
            const std::lock_guard<std::mutex> sl (lock);
            taken.swap (items);
        }

        for (auto& item : taken)
        {
            // A job needs a node to run on, so items without nodes skip it, and the destructor's
            // takeAll (false) discards jobs unrun.
            if (runJobs && item.job != nullptr && ! item.nodes.empty())
                item.job (*item.nodes.front());

            // Teardown order is fixed: the job's captures go first, then the double and float
            // sequences, and the node references last.
            item.job = nullptr;
            item.d.reset();
            item.f.reset();
            item.nodes.clear();
        }
    }

    // Innermost: held only to move items in or out, never while anything is called.
    std::mutex lock;
    std::vector<Item> items;
};

// True when there is no MessageManager or when this is the message thread; callers then destroy
// things in place instead of queueing them.
static bool mayReleaseHere()
{
    return juce::MessageManager::getInstanceWithoutCreating() == nullptr || juce::MessageManager::existsAndIsCurrentThread();
}

//==============================================================================
bool AudioProcessorGraph::Connection::operator== (const Connection& other) const noexcept
{
    // Equality and ordering look only at the two endpoints, so two Connections that differ only in
    // gain compare equal.
    return source == other.source && destination == other.destination;
}

// Orders by source node, then destination node, then source channel, then destination channel. For
// example, (1:0→2:0) sorts before (1:1→2:0), which sorts before (1:0→3:0). getConnections relies
// on this ordering to sort and de-duplicate.
bool AudioProcessorGraph::Connection::operator< (const Connection& other) const noexcept
{
    if (source.nodeID != other.source.nodeID)
        return source.nodeID < other.source.nodeID;

    if (destination.nodeID != other.destination.nodeID)
        return destination.nodeID < other.destination.nodeID;

    if (source.channelIndex != other.source.channelIndex)
        return source.channelIndex < other.source.channelIndex;

    return destination.channelIndex < other.destination.channelIndex;
}

//==============================================================================
AudioProcessorGraph::Node::Node (NodeID id, std::unique_ptr<juce::AudioProcessor> p, juce::PluginDescription d) noexcept
    : nodeID (id), processor (std::move (p)), description (std::move (d))
{
}

// JUCE's VST 2 instance closes a plug-in without powering it off: a node that
// goes releases its prepared processor first. The last reference goes on the
// message thread and with no lock of ours held (see dropRetired), and nothing
// else can be inside the processor then.
AudioProcessorGraph::Node::~Node()
{
    unprepare();
}

// A bypass parameter, when the processor has one, takes precedence over the atomic flag; any
// non-zero value, such as 0.5, counts as bypassed.
bool AudioProcessorGraph::Node::isBypassed() const noexcept
{
    if (processor != nullptr)
        if (auto* parameter = processor->getBypassParameter())
            return parameter->getValue() != 0.0f;

    return bypassed.load();
}

// With a bypass parameter, only the parameter is written (notifying the host) and the flag is left
// unchanged; the flag is used only when there is no such parameter.
void AudioProcessorGraph::Node::setBypassed (bool shouldBeBypassed) noexcept
{
    if (processor != nullptr)
    {
        if (auto* parameter = processor->getBypassParameter())
        {
            parameter->setValueNotifyingHost (shouldBeBypassed ? 1.0f : 0.0f);
            return;
        }
    }

    bypassed = shouldBeBypassed;
}

// Both run under the graph's preparationLock and no other lock of ours; the
// node is in no sequence that runs meanwhile.
void AudioProcessorGraph::Node::prepare (double sampleRate, int blockSize, juce::AudioProcessor::ProcessingPrecision precision)
{
    // A prepared node ignores further calls, so new settings need unprepare first; prepareToPlay
    // does that for every prepared node when the settings change.
    if (isPrepared)
        return;

    // Processors that cannot run in double precision are set to single precision whatever the
    // graph asks for.
    processor->setProcessingPrecision (processor->supportsDoublePrecisionProcessing() ? precision
                                                                                     : juce::AudioProcessor::singlePrecision);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    isPrepared = true;
}

void AudioProcessorGraph::Node::unprepare()
{
    // exchange makes releaseResources run at most once per prepare, even when unprepare is called
    // explicitly and again from the destructor.
    if (isPrepared.exchange (false))
        processor->releaseResources();
}

void AudioProcessorGraph::Node::setParentGraph (AudioProcessorGraph* graph)
{
    const juce::ScopedLock sl (processorLock);

    // Only graph I/O processors are told about their parent graph; other processors are left
    // alone.
    if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (processor.get()))
        io->setParentGraph (graph);
}

//==============================================================================
AudioProcessorGraph::BusesProperties AudioProcessorGraph::stereoBuses()
{
    // Default layout: one stereo input bus and one stereo output bus, both enabled.
    return juce::AudioProcessor::BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

// The release queue exists from construction on, so dropRetired never has to check it for null.
AudioProcessorGraph::AudioProcessorGraph (const BusesProperties& buses)
    : juce::AudioProcessor (buses), releaseQueue (std::make_shared<ReleaseQueue>())
{
}

// Sequences are destroyed before the nodes are cleared. The second cancelPendingUpdate removes the
// rebuild that clear's topologyChanged may have triggered. Anything still queued is discarded here
// without running its jobs when that is allowed; otherwise the pending callAsync keeps the queue
// alive through its shared_ptr.
AudioProcessorGraph::~AudioProcessorGraph()
{
    cancelPendingUpdate();
    destroySequences();
    clear();
    cancelPendingUpdate();

    if (mayReleaseHere())
        releaseQueue->takeAll (false);
}

// Both sequences are moved out under the callback lock so that no block is inside one, and are
// destroyed after the lock is released, the double sequence first.
void AudioProcessorGraph::destroySequences()
{
    std::unique_ptr<GraphRenderSequence<float>> oldFloat;
    std::unique_ptr<GraphRenderSequence<double>> oldDouble;

    {
        const juce::ScopedLock sl (getCallbackLock());
        oldFloat = std::move (renderSequenceFloat);
        oldDouble = std::move (renderSequenceDouble);
    }

    oldDouble.reset();
    oldFloat.reset();
}

//==============================================================================
AudioProcessorGraph::EditCallbackLock::EditCallbackLock (AudioProcessorGraph& g)
    : graph (g)
{
    // The counter is raised only while this thread waits in enter(), so it is non-zero only while
    // an edit is blocked on the callback lock.
    ++graph.editsWaitingForCallbackLock;
    graph.getCallbackLock().enter();
    --graph.editsWaitingForCallbackLock;
}

AudioProcessorGraph::EditCallbackLock::~EditCallbackLock()
{
    graph.getCallbackLock().exit();
}

//==============================================================================
AudioProcessorGraph::Node* AudioProcessorGraph::getNodeForId (NodeID nodeID) const
{
    // Linear search over all nodes, so each call costs O(number of nodes); returns null for an
    // unknown ID.
    for (auto* node : nodes)
        if (node->nodeID == nodeID)
            return node;

    return nullptr;
}

// Only plug-in instances fill in a description; any other processor gets a default-constructed
// one.
juce::PluginDescription AudioProcessorGraph::descriptionOf (const juce::AudioProcessor& processor)
{
    juce::PluginDescription description;

    if (auto* instance = dynamic_cast<const juce::AudioPluginInstance*> (&processor))
        instance->fillInPluginDescription (description);

    return description;
}

AudioProcessorGraph::Node::Ptr AudioProcessorGraph::addNode (std::unique_ptr<juce::AudioProcessor> newProcessor, NodeID nodeID,
                                                             std::optional<juce::PluginDescription> description)
{
    // A null processor or the graph itself is refused; releasing this stops the unique_ptr from
    // deleting the graph.
    if (newProcessor == nullptr || newProcessor.get() == this)
    {
        if (newProcessor.get() == this)
            newProcessor.release();   // the graph is not ours to destroy

        return {};
    }

    if (! description.has_value())
        description = descriptionOf (*newProcessor);

    const juce::ScopedLock cl (connectionLock);

    // An ID of 0 asks for a new one: if lastNodeID is 5, the node gets 6.
    if (nodeID.uid == 0)
    {
        ++lastNodeID.uid;
        nodeID = lastNodeID;
    }

    // If a node already owns this processor, the unique_ptr must not delete it.
    for (auto* node : nodes)
    {
        if (node->getProcessor() == newProcessor.get())
        {
            // Already owned by that node: refuse without destroying it twice.
            newProcessor.release();
            return {};
        }
    }

    // With a duplicate explicit ID, newProcessor is still owned here, so it is destroyed on
    // return.
    if (getNodeForId (nodeID) != nullptr)
        return {};

    // Keeps lastNodeID at the highest ID seen: after adding ID 10 explicitly, the next automatic
    // ID is 11.
    if (lastNodeID < nodeID)
        lastNodeID = nodeID;

    newProcessor->setPlayHead (getPlayHead());

    Node::Ptr node (new Node (nodeID, std::move (newProcessor), std::move (*description)));

    {
        // The node list changes only under the callback lock, so a block never sees it
        // half-updated.
        const EditCallbackLock sl (*this);
        nodes.add (node);
    }

    node->setParentGraph (this);
    topologyChanged();
    return node;
}

AudioProcessorGraph::Node::Ptr AudioProcessorGraph::removeNode (NodeID nodeID)
{
    const juce::ScopedLock cl (connectionLock);

    // Stops at the first node with this ID; addNode refuses duplicate IDs, so at most one node can
    // match.
    for (int i = nodes.size(); --i >= 0;)
    {
        if (nodes.getUnchecked (i)->nodeID == nodeID)
        {
            Node::Ptr removed;

            {
                const EditCallbackLock sl (*this);
                // disconnectNode takes connectionLock again; juce::CriticalSection is re-entrant,
                // so this does not deadlock.
                disconnectNode (nodeID);
                removed = nodes.getUnchecked (i);
                nodes.remove (i);
            }

            // The observer is told only after the callback lock has been left.
            if (nodeListObserver != nullptr)
                nodeListObserver->nodesLeft();

            topologyChanged();
            // The caller gets the last graph-side reference; the node and its processor are
            // released when that Ptr and any sequence holding it let go.
            return removed;
        }
    }

    return {};
}

// Checking membership first stops a node from another graph from removing a different node here
// that has the same ID.
AudioProcessorGraph::Node::Ptr AudioProcessorGraph::removeNode (Node* node)
{
    if (node != nullptr && nodes.contains (node))
        return removeNode (node->nodeID);

    return {};
}

void AudioProcessorGraph::clear()
{
    // The nodes go after the locks: deleting one may release its plug-in.
    juce::ReferenceCountedArray<Node> removed;
    // removed is declared before the lock, so it is destroyed after the lock is released.
    const juce::ScopedLock cl (connectionLock);
    bool changed = false;

    {
        const EditCallbackLock sl (*this);

        if (! nodes.isEmpty())
        {
            // Resetting the counter means the next automatic ID starts again from 1.
            lastNodeID = {};

            // Nodes that outlive the graph (held by a sequence or a caller) must not
            // keep pointers to nodes that are about to go.
            for (auto* node : nodes)
            {
                node->inputs.clear();
                node->outputs.clear();
            }

            // After the swap, nodes is empty and removed holds every reference the graph had.
            removed.swapWith (nodes);

            changed = true;
        }
    }

    if (changed)
    {
        if (nodeListObserver != nullptr)
            nodeListObserver->nodesLeft();

        topologyChanged();
    }
}

// The graph stores this pointer but does not own it.
void AudioProcessorGraph::setNodeListObserver (NodeListObserver* observer)
{
    const juce::ScopedLock cl (connectionLock);
    nodeListObserver = observer;
}

//==============================================================================
void AudioProcessorGraph::getNodeConnections (Node& node, std::vector<Connection>& connections) const
{
    // Appends without clearing the vector. Each edge appears once from each of its ends, so
    // collecting over every node yields each edge twice.
    for (auto& i : node.inputs)
        connections.push_back ({ { i.otherNode->nodeID, i.otherChannel }, { node.nodeID, i.thisChannel } });

    for (auto& o : node.outputs)
        connections.push_back ({ { node.nodeID, o.thisChannel }, { o.otherNode->nodeID, o.otherChannel } });
}

std::vector<AudioProcessorGraph::Connection> AudioProcessorGraph::getConnections() const
{
    std::vector<Connection> connections;

    for (auto* node : nodes)
        getNodeConnections (*node, connections);

    // Sorting and then unique collapse the two copies of each edge: A→B, found in both A's outputs
    // and B's inputs, is kept once.
    std::sort (connections.begin(), connections.end());
    connections.erase (std::unique (connections.begin(), connections.end()), connections.end());
    return connections;
}

// Returns -1 when either node is missing or the edge is absent; otherwise returns the gain stored
// on the destination's input entry.
float AudioProcessorGraph::getConnectionGain (const Connection& c) const
{
    auto* dest = getNodeForId (c.destination.nodeID);

    if (dest == nullptr)
        return -1.0f;

    auto* source = getNodeForId (c.source.nodeID);

    if (source == nullptr)
        return -1.0f;

    for (auto& i : dest->inputs)
        if (i.otherNode == source && i.otherChannel == c.source.channelIndex && i.thisChannel == c.destination.channelIndex)
            return i.gain;

    return -1.0f;
}

// Checks only the source's outputs, relying on the inputs and outputs being kept in step by
// addConnection and removeConnection.
bool AudioProcessorGraph::isConnected (const Connection& c) const noexcept
{
    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    if (source == nullptr || dest == nullptr)
        return false;

    for (auto& o : source->outputs)
        if (o.otherNode == dest && o.thisChannel == c.source.channelIndex && o.otherChannel == c.destination.channelIndex)
            return true;

    return false;
}

// True if any channel of the source feeds any channel of the destination, audio or MIDI.
bool AudioProcessorGraph::isConnected (NodeID possibleSource, NodeID possibleDestination) const noexcept
{
    auto* source = getNodeForId (possibleSource);
    auto* dest = getNodeForId (possibleDestination);

    if (source == nullptr || dest == nullptr)
        return false;

    for (auto& o : source->outputs)
        if (o.otherNode == dest)
            return true;

    return false;
}

namespace
{
// MIDI is legal only if the processor produces MIDI. An audio channel must lie in [0, total
// outputs): on a stereo output, channels 0 and 1 are legal and 2 is not.
bool isLegalSource (juce::AudioProcessor& p, int channel)
{
    if (channel == AudioProcessorGraph::midiChannelIndex)
        return p.producesMidi();

    return channel >= 0 && channel < p.getTotalNumOutputChannels();
}

bool isLegalDestination (juce::AudioProcessor& p, int channel)
{
    if (channel == AudioProcessorGraph::midiChannelIndex)
        return p.acceptsMidi();

    return channel >= 0 && channel < p.getTotalNumInputChannels();
}
} // namespace

// Checks only that both nodes exist and that the channels are in range; removeIllegalConnections
// uses it to find edges that have become invalid.
bool AudioProcessorGraph::isConnectionLegal (const Connection& c) const
{
    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    return source != nullptr && dest != nullptr
        && isLegalSource (*source->getProcessor(), c.source.channelIndex)
        && isLegalDestination (*dest->getProcessor(), c.destination.channelIndex);
}

// Rejects, in this order: a missing node, a mix of MIDI and audio, a node connected to itself, a
// negative channel, an out-of-range channel, and an edge that already exists.
bool AudioProcessorGraph::canConnect (const Connection& c) const
{
    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    if (source == nullptr || dest == nullptr)
        return false;

    if (c.source.isMIDI() != c.destination.isMIDI())
        return false;

    if (source == dest)
        return false;

    if (c.source.channelIndex < 0 || c.destination.channelIndex < 0)
        return false;

    if (! isLegalSource (*source->getProcessor(), c.source.channelIndex)
        || ! isLegalDestination (*dest->getProcessor(), c.destination.channelIndex))
        return false;

    return ! isConnected (c);
}

bool AudioProcessorGraph::addConnection (const Connection& c)
{
    const juce::ScopedLock cl (connectionLock);

    if (! canConnect (c))
        return false;

    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    // Both ends record the edge; each entry holds the other node, the other channel, this node's
    // channel and the gain.
    source->outputs.push_back ({ dest, c.destination.channelIndex, c.source.channelIndex, c.gain });
    dest->inputs.push_back ({ source, c.source.channelIndex, c.destination.channelIndex, c.gain });

    topologyChanged();
    return true;
}

bool AudioProcessorGraph::removeConnection (const Connection& c)
{
    const juce::ScopedLock cl (connectionLock);

    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    if (source == nullptr || dest == nullptr || ! isConnected (c))
        return false;

    // The entries are built with the same field layout addConnection uses; std::remove then drops
    // every entry that compares equal to them.
    const Node::Connection outEntry { dest, c.destination.channelIndex, c.source.channelIndex, 1.0f };
    const Node::Connection inEntry { source, c.source.channelIndex, c.destination.channelIndex, 1.0f };

    source->outputs.erase (std::remove (source->outputs.begin(), source->outputs.end(), outEntry), source->outputs.end());
    dest->inputs.erase (std::remove (dest->inputs.begin(), dest->inputs.end(), inEntry), dest->inputs.end());

    topologyChanged();
    return true;
}

// Connections are copied out first because removeConnection edits the very vectors that would
// otherwise be iterated.
bool AudioProcessorGraph::disconnectNode (NodeID nodeID)
{
    const juce::ScopedLock cl (connectionLock);

    auto* node = getNodeForId (nodeID);

    if (node == nullptr)
        return false;

    std::vector<Connection> connections;
    getNodeConnections (*node, connections);

    if (connections.empty())
        return false;

    // Each edge appears in the copy once; a self-edge cannot exist because canConnect refuses it.
    for (auto& c : connections)
        removeConnection (c);

    return true;
}

// Removal is written before the || so short-circuiting can never skip it. An edge found again from
// its other node is already gone, and that removeConnection simply returns false.
bool AudioProcessorGraph::removeIllegalConnections()
{
    bool anyRemoved = false;

    for (int i = 0; i < nodes.size(); ++i)
    {
        std::vector<Connection> connections;
        getNodeConnections (*nodes.getUnchecked (i), connections);

        for (auto& c : connections)
            if (! isConnectionLegal (c))
                anyRemoved = removeConnection (c) || anyRemoved;
    }

    return anyRemoved;
}

//==============================================================================
void AudioProcessorGraph::topologyChanged()
{
    // The change message is always sent. The rebuild is requested only when prepared; otherwise
    // prepareToPlay builds the sequences itself.
    sendChangeMessage();

    if (isPrepared)
        triggerAsyncUpdate();
}

// Collects strong references so the nodes stay alive while they are unprepared outside the
// callback lock.
void AudioProcessorGraph::collectPreparedNodes (std::vector<Node::Ptr>& prepared) const
{
    for (auto* node : nodes)
        if (node->isPrepared)
            prepared.push_back (node);
}

void AudioProcessorGraph::dropOnMessageThread (std::vector<Node::Ptr>&& held,
                                               std::unique_ptr<GraphRenderSequence<float>>&& oldFloat,
                                               std::unique_ptr<GraphRenderSequence<double>>&& oldDouble)
{
    // Called holding preparationLock: the outermost scope hands them on once it
    // has let go (dropRetired).
    for (auto& node : held)
        retired.nodes.push_back (std::move (node));

    // Null sequences are skipped; releaseResources passes only nodes.
    if (oldFloat != nullptr)
        retired.floatSequences.push_back (std::move (oldFloat));

    if (oldDouble != nullptr)
        retired.doubleSequences.push_back (std::move (oldDouble));
}

// Takes the retired items by value. When releasing is allowed here, returning early destroys them
// at the end of this function. Otherwise each sequence becomes its own queue item and all nodes
// share one, queued last so that they are released after the sequences.
void AudioProcessorGraph::dropRetired (Retired items)
{
    // On the message thread, or without one (shutting down), they go here.
    if (mayReleaseHere())
        return;

    for (auto& sequence : items.floatSequences)
        ReleaseQueue::add (releaseQueue, { {}, std::move (sequence), {}, {} });

    for (auto& sequence : items.doubleSequences)
        ReleaseQueue::add (releaseQueue, { {}, {}, std::move (sequence), {} });

    if (! items.nodes.empty())
        ReleaseQueue::add (releaseQueue, { std::move (items.nodes), {}, {}, {} });
}

void AudioProcessorGraph::releaseOnMessageThread (const std::shared_ptr<ReleaseQueue>& queue, std::vector<Node::Ptr>&& held)
{
    // On an early return nothing is moved out of held, so the caller's vector still holds the
    // references.
    if (held.empty() || queue == nullptr || mayReleaseHere())
        return;

    ReleaseQueue::add (queue, { std::move (held), {}, {}, {} });
}

// Runs at once on the message thread and is queued from other threads. When no MessageManager
// exists, the job is dropped and the node reference goes with this call.
void AudioProcessorGraph::callOnMessageThread (Node::Ptr node, std::function<void (Node&)> job)
{
    if (node == nullptr || job == nullptr)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        job (*node);
        return;
    }

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        ReleaseQueue::add (releaseQueue, { { std::move (node) }, {}, {}, std::move (job) });
}

//==============================================================================
AudioProcessorGraph::PreparationScope::Entry AudioProcessorGraph::entryForThisThread()
{
    // The message thread never blocks on preparationLock; other threads wait for it.
    return juce::MessageManager::existsAndIsCurrentThread() ? PreparationScope::onlyWhenFree : PreparationScope::wait;
}

// With onlyWhenFree and the lock busy, owned stays false and the destructor does nothing.
AudioProcessorGraph::PreparationScope::PreparationScope (AudioProcessorGraph& g, Entry entry)
    : graph (g)
{
    if (entry == wait)
        graph.preparationLock.enter();
    else if (! graph.preparationLock.tryEnter())
        return;

    owned = true;
    ++graph.preparationDepth;
}

AudioProcessorGraph::PreparationScope::~PreparationScope()
{
    if (! owned)
        return;

    // Nested scopes only unwind; the outermost scope does the real work.
    if (graph.preparationDepth > 1)
    {
        --graph.preparationDepth;
        graph.preparationLock.exit();
        return;
    }

    // The outermost scope runs the requested preparations, takes retired, releases the lock and
    // drops what was retired. It loops only if a request arrived and it can take the lock again;
    // otherwise the thread holding the lock runs that request.
    for (;;)
    {
        // Still one deep while the requests run, so that their own scopes only nest.
        graph.runRequestedPreparations();
        // exchange leaves retired empty for the next scope.
        auto retired = std::exchange (graph.retired, {});
        graph.preparationDepth = 0;
        graph.preparationLock.exit();

        // Old sequences and nodes go with no lock of ours held (before this
        // line ends): a removed node releases its plug-in when it goes.
        graph.dropRetired (std::move (retired));

        // Asked for after the check: whoever gets the lock first runs it.
        if (! graph.anyPreparationRequested() || ! graph.preparationLock.tryEnter())
            return;

        graph.preparationDepth = 1;
    }
}

// Here it just runs the calls; the list of nodes is not used by this definition.
void AudioProcessorGraph::callHostedProcessors (const std::vector<Node::Ptr>&, const std::function<void()>& calls)
{
    calls();
}

// Only a pending rebuild request counts as a requested preparation.
void AudioProcessorGraph::runRequestedPreparations()
{
    if (rebuildRequested.load())
        handleAsyncUpdate();
}

void AudioProcessorGraph::handleAsyncUpdate()
{
    // Runs both from the AsyncUpdater callback and directly from prepareToPlay.
    buildRenderingSequence();
}

//==============================================================================
const juce::String AudioProcessorGraph::getName() const                { return "Audio Graph"; }
// The graph itself reports double-precision support, no tail, MIDI in and out, no editor and no
// programs, and it neither saves nor restores any state.
bool AudioProcessorGraph::supportsDoublePrecisionProcessing() const    { return true; }
double AudioProcessorGraph::getTailLengthSeconds() const               { return 0.0; }
bool AudioProcessorGraph::acceptsMidi() const                          { return true; }
bool AudioProcessorGraph::producesMidi() const                         { return true; }
juce::AudioProcessorEditor* AudioProcessorGraph::createEditor()        { return nullptr; }
bool AudioProcessorGraph::hasEditor() const                            { return false; }
int AudioProcessorGraph::getNumPrograms()                              { return 0; }
int AudioProcessorGraph::getCurrentProgram()                           { return 0; }
void AudioProcessorGraph::setCurrentProgram (int)                      {}
const juce::String AudioProcessorGraph::getProgramName (int)           { return {}; }
void AudioProcessorGraph::changeProgramName (int, const juce::String&) {}
void AudioProcessorGraph::getStateInformation (juce::MemoryBlock&)     {}
void AudioProcessorGraph::setStateInformation (const void*, int)       {}

std::pair<double, int> AudioProcessorGraph::getPreparedRateAndBlockSize() const
{
    // Read under the callback lock so that the rate and the block size come from the same prepare.
    const juce::ScopedLock sl (getCallbackLock());
    return { prepareSettings.sampleRate, prepareSettings.blockSize };
}

void AudioProcessorGraph::prepareToPlay (double sampleRate, int estimatedSamplesPerBlock)
{
    const PreparationScope scope (*this, PreparationScope::wait);
    std::vector<Node::Ptr> toRelease;
    std::unique_ptr<GraphRenderSequence<float>> oldFloat;
    std::unique_ptr<GraphRenderSequence<double>> oldDouble;

    {
        const juce::ScopedLock sl (getCallbackLock());
        setRateAndBufferSizeDetails (sampleRate, estimatedSamplesPerBlock);
        // Clears the flag that releaseResources sets.
        released = false;

        PrepareSettings newSettings;
        newSettings.precision = getProcessingPrecision();
        newSettings.sampleRate = sampleRate;
        newSettings.blockSize = estimatedSamplesPerBlock;
        newSettings.valid = true;

        // With new settings the old sequences cannot run (their nodes are
        // released): until the rebuild below, or the message thread's when this
        // one has to leave it, blocks are silent. With the same settings the old
        // ones run on meanwhile.
        if (newSettings != prepareSettings)
        {
            isPrepared = false;
            oldFloat = std::move (renderSequenceFloat);
            oldDouble = std::move (renderSequenceDouble);
            // Only nodes that are prepared now are collected; they are unprepared below, outside
            // the callback lock.
            collectPreparedNodes (toRelease);
            prepareSettings = newSettings;
        }
    }

    // Hosted plug-ins are released without the callback lock held.
    unprepareAll (toRelease);
    // The old sequences and nodes stay in retired until the outermost PreparationScope lets go of
    // preparationLock.
    dropOnMessageThread (std::move (toRelease), std::move (oldFloat), std::move (oldDouble));
    // Rebuilds at once, still inside the scope; with unchanged settings the nodes are already
    // prepared and prepare returns early.
    handleAsyncUpdate();
}

void AudioProcessorGraph::unprepareAll (const std::vector<Node::Ptr>& prepared)
{
    // The nodes are unprepared inside callHostedProcessors.
    if (! prepared.empty())
        callHostedProcessors (prepared, [&prepared] { for (auto& node : prepared) node->unprepare(); });
}

void AudioProcessorGraph::releaseResources()
{
    const PreparationScope scope (*this, PreparationScope::wait);
    std::vector<Node::Ptr> toRelease;

    // Removing the pending rebuild and its flag stops a queued rebuild from preparing nodes again
    // after they are released.
    cancelPendingUpdate();
    rebuildRequested = false;

    {
        // Blocks are silent from here on; the sequences are kept (a removed node
        // in them lives until the next rebuild) but never run unprepared nodes.
        const juce::ScopedLock sl (getCallbackLock());
        // Marks the settings invalid and clears isPrepared, so processBlockImpl outputs silence.
        prepareSettings.valid = false;
        released = true;
        isPrepared = false;
        collectPreparedNodes (toRelease);

        // The sequences are kept but their buffers are freed.
        if (renderSequenceFloat != nullptr)
            renderSequenceFloat->releaseBuffers();

        if (renderSequenceDouble != nullptr)
            renderSequenceDouble->releaseBuffers();
    }

    unprepareAll (toRelease);
    // Only nodes are retired here; the sequences stay in place.
    dropOnMessageThread (std::move (toRelease));
}

void AudioProcessorGraph::reset()
{
    // Under the callback lock, no block runs while the processors reset.
    const juce::ScopedLock sl (getCallbackLock());

    for (auto* node : nodes)
        node->getProcessor()->reset();
}

void AudioProcessorGraph::setNonRealtime (bool isProcessingNonRealtime) noexcept
{
    const juce::ScopedLock sl (getCallbackLock());

    // The graph's own flag is set first, then each node's processor, all under the callback lock.
    juce::AudioProcessor::setNonRealtime (isProcessingNonRealtime);

    for (auto* node : nodes)
        node->getProcessor()->setNonRealtime (isProcessingNonRealtime);
}

template <typename FloatType>
void AudioProcessorGraph::processBlockImpl (const juce::AudioBuffer<FloatType>& input, juce::AudioBuffer<FloatType>& output,
                                            juce::MidiBuffer& midi)
{
    // A block never rebuilds or prepares, offline neither: the caller may hold
    // the callback lock (the plug-in wrapper does around every block), and a
    // rebuild takes connectionLock and prepares hosted plug-ins, which must not
    // happen under it. Every block renders the sequence in place; restores and
    // preset loads swap theirs in before they return, and an edit's rebuild
    // follows on the message thread.
    const juce::ScopedLock sl (getCallbackLock());

    // Without a sequence for the current settings the block is silent, never
    // the unprocessed input.
    if (auto* sequence = isPrepared ? getSequence ((FloatType*) nullptr) : nullptr)
    {
        // The graph's play head is passed along with the buffers and the MIDI.
        sequence->perform (input, output, midi, getPlayHead());
    }
    else
    {
        // Both audio and MIDI are cleared, so nothing from the input passes through.
        output.clear();
        midi.clear();
    }
}

void AudioProcessorGraph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // In place: the same buffer is both the input and the output.
    processBlockImpl (buffer, buffer, midi);
}

void AudioProcessorGraph::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, buffer, midi);
}

// Renders from a separate, read-only input into the given output buffer.
void AudioProcessorGraph::processBlockInto (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, juce::MidiBuffer& midi)
{
    processBlockImpl (input, output, midi);
}

void AudioProcessorGraph::processBlockInto (const juce::AudioBuffer<double>& input, juce::AudioBuffer<double>& output, juce::MidiBuffer& midi)
{
    processBlockImpl (input, output, midi);
}
