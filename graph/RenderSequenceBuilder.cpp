#include "graph/AudioProcessorGraph.h"
#include "graph/GraphRenderSequence.h"

#include <pthread.h>
#include <ctime>
#include <map>
#include <type_traits>
#include <set>
#include <unordered_map>

namespace
{
using NodeID = AudioProcessorGraph::NodeID;
using NodeAndChannel = AudioProcessorGraph::NodeAndChannel;

// Slot markers: what a buffer of the sequence holds while the builder runs.
constexpr juce::uint32 anonNodeID = 0x7ffffffd;
constexpr juce::uint32 zeroNodeID = 0x7ffffffe;
constexpr juce::uint32 freeNodeID = 0x7fffffff;

const NodeAndChannel zeroSlot { NodeID (zeroNodeID), 0 };
const NodeAndChannel freeSlot { NodeID (freeNodeID), 0 };
const NodeAndChannel anonSlot { NodeID (anonNodeID), 0 };

bool isAudioOutputNode (juce::AudioProcessor* processor)
{
    auto* io = dynamic_cast<AudioProcessorGraph::AudioGraphIOProcessor*> (processor);
    return io != nullptr && io->getType() == AudioProcessorGraph::AudioGraphIOProcessor::audioOutputNode;
}

int reportedLatency (juce::AudioProcessor& processor)
{
    return juce::jlimit (0, AudioProcessorGraph::maxNodeLatency, processor.getLatencySamples());
}

int boundedDelay (int samples)
{
    return juce::jmin (samples, AudioProcessorGraph::maxGraphLatency);
}
} // namespace

//==============================================================================
// One run of the builder: orders the nodes, assigns buffers and appends the same
// operations to the float and the double sequence.
struct AudioProcessorGraph::RenderSequenceBuilder
{
    struct BothSequences
    {
        GraphRenderSequence<float>& f;
        GraphRenderSequence<double>& d;

        void addClearChannelOp (int b)              { f.addClearChannelOp (b);        d.addClearChannelOp (b); }
        void addCopyChannelOp (int from, int to)    { f.addCopyChannelOp (from, to);  d.addCopyChannelOp (from, to); }
        void addAddChannelOp (int from, int to)     { f.addAddChannelOp (from, to);   d.addAddChannelOp (from, to); }
        void addSumChannelsOp (int a, int b, int to) { f.addSumChannelsOp (a, b, to); d.addSumChannelsOp (a, b, to); }
        void addGainChannelOp (int b, float gain)   { f.addGainChannelOp (b, gain);   d.addGainChannelOp (b, gain); }
        void addDelayChannelOp (int b, int delay)   { f.addDelayChannelOp (b, delay); d.addDelayChannelOp (b, delay); }
        void addClearMidiBufferOp (int b)           { f.addClearMidiBufferOp (b);     d.addClearMidiBufferOp (b); }
        void addCopyMidiBufferOp (int from, int to) { f.addCopyMidiBufferOp (from, to); d.addCopyMidiBufferOp (from, to); }
        void addAddMidiBufferOp (int from, int to)  { f.addAddMidiBufferOp (from, to);  d.addAddMidiBufferOp (from, to); }

        void addProcessOp (Node::Ptr node, const std::vector<int>& channelBuffers, int totalChannels, int midiBuffer,
                           float sendAmount, int nodeLatency, int inputLatency, int numInputChannels, int numOutputChannels)
        {
            f.addProcessOp (node, channelBuffers, totalChannels, midiBuffer, sendAmount, nodeLatency, inputLatency,
                            numInputChannels, numOutputChannels);
            d.addProcessOp (node, channelBuffers, totalChannels, midiBuffer, sendAmount, nodeLatency, inputLatency,
                            numInputChannels, numOutputChannels);
        }
    };

    RenderSequenceBuilder (AudioProcessorGraph& g, GraphRenderSequence<float>& floatSequence,
                           GraphRenderSequence<double>& doubleSequence, const std::vector<Connection>& allConnections)
        : graph (g), sequence { floatSequence, doubleSequence }, connections (allConnections)
    {
        createOrderedNodeList();
        indexConnections();
        findOutputAlignment();

        audioBuffers.push_back (zeroSlot);
        midiBuffers.push_back (zeroSlot);

        for (int i = 0; i < (int) orderedNodes.size(); ++i)
        {
            createRenderingOpsForNode (*orderedNodes[(size_t) i], i);
            markAnyUnusedBuffersAsFree (audioBuffers, i);
            markAnyUnusedBuffersAsFree (midiBuffers, i);
        }

        const int factor = juce::jmax (1, graph.oversamplingFactor.load());
        graph.setLatencySamples ((int) ((double) totalLatency / (double) factor));

        sequence.f.outputsInPlace = sequence.d.outputsInPlace = audioInputsRunBeforeOutputs();
        sequence.f.numBuffersNeeded = sequence.d.numBuffersNeeded = (int) audioBuffers.size();
        sequence.f.numMidiBuffersNeeded = sequence.d.numMidiBuffersNeeded = (int) midiBuffers.size();
    }

    AudioProcessorGraph& graph;
    BothSequences sequence;
    const std::vector<Connection>& connections;

    std::vector<Node*> orderedNodes;
    std::vector<NodeAndChannel> audioBuffers, midiBuffers;
    std::unordered_map<juce::uint32, int> delays;
    int totalLatency = 0;
    int outputAlignment = 0;   // the largest latency (input plus own) among the audio output nodes

    // Step index of every node, readers of every node output (step, input
    // channel), sources of every node input and of every node.
    std::unordered_map<const Node*, int> stepOfNode;
    std::map<NodeAndChannel, std::vector<std::pair<int, int>>> readers;
    std::map<NodeAndChannel, std::vector<NodeAndChannel>> sourcesOfInput;
    std::unordered_map<juce::uint32, std::vector<NodeID>> sourceNodesOf;

    //==============================================================================
    void createOrderedNodeList()
    {
        std::unordered_map<Node*, std::set<Node*>> parents;

        for (auto* node : graph.nodes)
        {
            auto insertAt = std::find_if (orderedNodes.begin(), orderedNodes.end(),
                                          [&] (Node* n) { return parents[n].count (node) != 0; });
            orderedNodes.insert (insertAt, node);

            auto& set = parents[node];
            getAllParentsOfNode (node, set, parents);
        }

        for (int i = 0; i < (int) orderedNodes.size(); ++i)
            stepOfNode[orderedNodes[(size_t) i]] = i;
    }

    static void getAllParentsOfNode (Node* child, std::set<Node*>& set, std::unordered_map<Node*, std::set<Node*>>& parents)
    {
        for (auto& input : child->inputs)
        {
            auto* parent = input.otherNode;

            if (parent == child)
                continue;

            if (set.insert (parent).second)
            {
                auto known = parents.find (parent);

                if (known != parents.end())
                {
                    if (&known->second != &set)
                        set.insert (known->second.begin(), known->second.end());
                }
                else
                {
                    getAllParentsOfNode (parent, set, parents);
                }
            }
        }
    }

    void indexConnections()
    {
        for (auto& c : connections)
        {
            sourcesOfInput[c.destination].push_back (c.source);
            sourceNodesOf[c.destination.nodeID.uid].push_back (c.source.nodeID);

            auto* dest = graph.getNodeForId (c.destination.nodeID);

            if (dest == nullptr)
                continue;

            auto step = stepOfNode.find (dest);

            if (step == stepOfNode.end())
                continue;

            const bool readsIt = c.source.isMIDI() ? c.destination.isMIDI()
                                                   : (c.destination.channelIndex >= 0
                                                      && c.destination.channelIndex < dest->getProcessor()->getTotalNumInputChannels());

            if (readsIt)
                readers[c.source].push_back ({ step->second, c.destination.channelIndex });
        }
    }

    // Whether every audio input node runs before the first audio output node:
    // then the output nodes may write into the caller's buffer, which no later
    // step reads.
    bool audioInputsRunBeforeOutputs() const
    {
        bool outputSeen = false;

        for (auto* node : orderedNodes)
        {
            auto* io = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor());

            if (io == nullptr)
                continue;

            if (io->getType() == AudioGraphIOProcessor::audioOutputNode)
                outputSeen = true;
            else if (io->getType() == AudioGraphIOProcessor::audioInputNode && outputSeen)
                return false;
        }

        return true;
    }

    // The audio output nodes all add into the host's output: each of them is
    // delayed to the largest latency among them (input plus own), the latency
    // the graph reports, so that what they sum lines up. Delays follow from the order
    // and the latencies alone, so a first pass finds it.
    void findOutputAlignment()
    {
        for (auto* node : orderedNodes)
        {
            const int inputLatency = getInputLatencyForNode (node->nodeID);
            delays[node->nodeID.uid] = boundedDelay (inputLatency + reportedLatency (*node->getProcessor()));

            if (isAudioOutputNode (node->getProcessor()))
                outputAlignment = juce::jmax (outputAlignment, delays[node->nodeID.uid]);
        }

        delays.clear();
    }

    //==============================================================================
    int getBufferContaining (NodeAndChannel output) const noexcept
    {
        auto& list = output.isMIDI() ? midiBuffers : audioBuffers;

        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == output)
                return (int) i;

        return -1;
    }

    static int getFreeBuffer (std::vector<NodeAndChannel>& list)
    {
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i] == freeSlot)
                return (int) i;

        list.push_back (freeSlot);
        return (int) list.size() - 1;
    }

    bool isBufferNeededLater (int step, int channelToIgnore, NodeAndChannel output) const
    {
        auto found = readers.find (output);

        if (found == readers.end())
            return false;

        for (auto& [readerStep, readerChannel] : found->second)
            if (readerStep > step || (readerStep == step && readerChannel != channelToIgnore))
                return true;

        return false;
    }

    void markAnyUnusedBuffersAsFree (std::vector<NodeAndChannel>& list, int step)
    {
        for (auto& slot : list)
            if (slot != zeroSlot && slot != freeSlot && ! isBufferNeededLater (step, -1, slot))
                slot = freeSlot;
    }

    int delayOf (NodeID id) const
    {
        auto found = delays.find (id.uid);
        return found != delays.end() ? found->second : 0;
    }

    int getInputLatencyForNode (NodeID id) const
    {
        int maxLatency = 0;
        auto found = sourceNodesOf.find (id.uid);

        if (found != sourceNodesOf.end())
            for (auto source : found->second)
                maxLatency = juce::jmax (maxLatency, delayOf (source));

        return maxLatency;
    }

    const std::vector<NodeAndChannel>& getSourcesForChannel (NodeID id, int channel) const
    {
        static const std::vector<NodeAndChannel> none;
        auto found = sourcesOfInput.find ({ id, channel });
        return found != sourcesOfInput.end() ? found->second : none;
    }

    //==============================================================================
    // What one source of an input channel needs: its connection gain (applied
    // when it is not 1 and not negative) and the delay that lines it up.
    struct SourceInfo
    {
        int buffer;
        float gain;
        bool gainApplies;
        int delay;
    };

    SourceInfo describeSource (NodeAndChannel source, Node& node, int channel, int maxLatency) const
    {
        const float gain = graph.getConnectionGain ({ source, { node.nodeID, channel } });
        return { getBufferContaining (source), gain, gain != 1.0f && gain >= 0.0f, maxLatency - delayOf (source.nodeID) };
    }

    void addGainAndDelay (int buffer, const SourceInfo& s)
    {
        if (s.gainApplies) sequence.addGainChannelOp (buffer, s.gain);
        if (s.delay > 0)   sequence.addDelayChannelOp (buffer, s.delay);
    }

    int findBufferForInputAudioChannel (Node& node, int channel, int step, int maxLatency, int numOuts)
    {
        auto& sources = getSourcesForChannel (node.nodeID, channel);

        if (sources.empty() || (sources.size() == 1 && getBufferContaining (sources[0]) < 0))
        {
            if (channel >= numOuts)
                return 0;

            const int buffer = getFreeBuffer (audioBuffers);
            sequence.addClearChannelOp (buffer);
            return buffer;
        }

        if (sources.size() == 1)
        {
            const auto source = describeSource (sources[0], node, channel, maxLatency);
            int buffer = source.buffer;

            if (isBufferNeededLater (step, channel, sources[0])
                && (channel < numOuts || source.gainApplies || source.delay > 0))
            {
                const int copy = getFreeBuffer (audioBuffers);
                sequence.addCopyChannelOp (buffer, copy);

                if (channel >= numOuts)
                    audioBuffers[(size_t) copy] = anonSlot;

                buffer = copy;
            }

            addGainAndDelay (buffer, source);
            return buffer;
        }

        // Several sources: mix into the buffer of one that nothing later reads,
        // or else into a fresh buffer.
        int buffer = -1;
        size_t reused = 0;
        bool summedSecond = false;

        for (size_t k = 0; k < sources.size(); ++k)
        {
            const auto source = describeSource (sources[k], node, channel, maxLatency);

            if (source.buffer >= 0 && ! isBufferNeededLater (step, channel, sources[k]))
            {
                buffer = source.buffer;
                reused = k;
                addGainAndDelay (buffer, source);
                break;
            }
        }

        if (buffer < 0)
        {
            buffer = getFreeBuffer (audioBuffers);
            audioBuffers[(size_t) buffer] = anonSlot;

            const auto first = describeSource (sources[0], node, channel, maxLatency);
            const auto second = describeSource (sources[1], node, channel, maxLatency);
            const auto plain = [] (const SourceInfo& s) { return s.buffer >= 0 && ! s.gainApplies && s.delay <= 0; };

            // The first two sources without gain or delay are summed in one pass.
            if (plain (first) && plain (second))
            {
                sequence.addSumChannelsOp (first.buffer, second.buffer, buffer);
                summedSecond = true;
            }
            else if (first.buffer >= 0)
            {
                sequence.addCopyChannelOp (first.buffer, buffer);

                if (first.gainApplies)
                    sequence.addGainChannelOp (buffer, first.gain);
            }
            else
            {
                sequence.addClearChannelOp (buffer);
            }

            if (first.delay > 0)
                sequence.addDelayChannelOp (buffer, first.delay);

            reused = 0;
        }

        for (size_t k = 0; k < sources.size(); ++k)
        {
            if (k == reused || (summedSecond && k == 1))
                continue;

            const auto source = describeSource (sources[k], node, channel, maxLatency);
            int from = source.buffer;

            if (from < 0)
                continue;

            if ((source.delay > 0 || source.gainApplies) && isBufferNeededLater (step, channel, sources[k]))
            {
                const int temp = getFreeBuffer (audioBuffers);
                sequence.addCopyChannelOp (from, temp);
                from = temp;
            }

            addGainAndDelay (from, source);
            sequence.addAddChannelOp (from, buffer);
        }

        return buffer;
    }

    int findBufferForInputMidiChannel (Node& node, int step)
    {
        auto* processor = node.getProcessor();
        auto& sources = getSourcesForChannel (node.nodeID, midiChannelIndex);

        if (sources.empty() || (sources.size() == 1 && getBufferContaining (sources[0]) < 0))
        {
            const int buffer = getFreeBuffer (midiBuffers);

            if (processor->acceptsMidi() || processor->producesMidi())
                sequence.addClearMidiBufferOp (buffer);

            return buffer;
        }

        if (sources.size() == 1)
        {
            const int buffer = getBufferContaining (sources[0]);

            if (isBufferNeededLater (step, midiChannelIndex, sources[0]))
            {
                const int copy = getFreeBuffer (midiBuffers);
                sequence.addCopyMidiBufferOp (buffer, copy);
                return copy;
            }

            return buffer;
        }

        int buffer = -1;
        size_t reused = 0;

        for (size_t k = 0; k < sources.size(); ++k)
        {
            const int b = getBufferContaining (sources[k]);

            if (b >= 0 && ! isBufferNeededLater (step, midiChannelIndex, sources[k]))
            {
                buffer = b;
                reused = k;
                break;
            }
        }

        if (buffer < 0)
        {
            buffer = getFreeBuffer (midiBuffers);
            reused = 0;

            const int first = getBufferContaining (sources[0]);

            if (first >= 0)
                sequence.addCopyMidiBufferOp (first, buffer);
            else
                sequence.addClearMidiBufferOp (buffer);
        }

        for (size_t k = 0; k < sources.size(); ++k)
        {
            if (k == reused)
                continue;

            const int b = getBufferContaining (sources[k]);

            if (b >= 0)
                sequence.addAddMidiBufferOp (b, buffer);
        }

        return buffer;
    }

    //==============================================================================
    void createRenderingOpsForNode (Node& node, int step)
    {
        auto* processor = node.getProcessor();
        const int numIns = processor->getTotalNumInputChannels();
        const int numOuts = processor->getTotalNumOutputChannels();
        const int totalChans = juce::jmax (numIns, numOuts);

        // Audio output nodes are aligned to each other (findOutputAlignment): each
        // one's input is delayed so that with its own latency it reaches the largest.
        const int inputLatency = getInputLatencyForNode (node.nodeID);
        const int maxLatency = isAudioOutputNode (processor) ? juce::jmax (inputLatency, outputAlignment - reportedLatency (*processor))
                                                             : inputLatency;
        node.properties.set ("inputLatency", maxLatency);

        std::vector<int> channelBuffers;
        channelBuffers.reserve ((size_t) totalChans);

        for (int ch = 0; ch < numIns; ++ch)
        {
            const int buffer = findBufferForInputAudioChannel (node, ch, step, maxLatency, numOuts);
            channelBuffers.push_back (buffer);

            if (ch < numOuts)
                audioBuffers[(size_t) buffer] = { node.nodeID, ch };
        }

        for (int ch = numIns; ch < numOuts; ++ch)
        {
            const int buffer = getFreeBuffer (audioBuffers);
            channelBuffers.push_back (buffer);
            audioBuffers[(size_t) buffer] = { node.nodeID, ch };
        }

        const int midiBuffer = findBufferForInputMidiChannel (node, step);

        if (processor->producesMidi())
            midiBuffers[(size_t) midiBuffer] = { node.nodeID, midiChannelIndex };

        const int latency = reportedLatency (*processor);
        delays[node.nodeID.uid] = boundedDelay (maxLatency + latency);

        // What the host hears is the audio output node: its latency is the graph's.
        if (isAudioOutputNode (processor))
            totalLatency = juce::jmax (totalLatency, delays[node.nodeID.uid]);

        const auto* sendAmount = node.properties.getVarPointer ("sendAmount");
        const float wet = sendAmount != nullptr ? (float) static_cast<double> (*sendAmount) : 1.0f;

        sequence.addProcessOp (Node::Ptr (&node), channelBuffers, totalChans, midiBuffer,
                               wet, latency, maxLatency, numIns, numOuts);
    }
};

//==============================================================================
// Nothing may edit the nodes or connections while a rebuild reads them. Normally
// the rebuild holds connectionLock. When an edit holds connectionLock and waits
// for the callback lock (held by the audio thread, or by the rebuilding thread
// itself during a re-preparation), the rebuild reads under the callback lock
// instead: the edit has made no change yet that needs that lock, and it cannot
// go on while the rebuild holds it. Any other holder of connectionLock is waited
// for up to a limit; after that the rebuild is left to the message thread, and
// until it is done the previous sequences run on (or, after new settings, blocks
// are silent).

AudioProcessorGraph::RebuildAccess AudioProcessorGraph::enterLocksForRebuild()
{
    // The wait blocks on connectionLock in short slices; between them it looks
    // for an edit that has come to wait for the callback lock.
    constexpr int sliceMs = 5;
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (connectionLock.tryEnter())
            return RebuildAccess::connectionLock;

        if (editsWaitingForCallbackLock.load() > 0 && getCallbackLock().tryEnter())
        {
            // Still waiting once we hold the lock: the edit is stopped before its change.
            if (editsWaitingForCallbackLock.load() > 0)
                return RebuildAccess::callbackLock;

            getCallbackLock().exit();
        }

        const int waited = (int) (juce::Time::getMillisecondCounter() - start);
        const int limit = rebuildLockWaitLimitMs.load();

        if (waited >= limit)
            return RebuildAccess::none;

        if (enterConnectionLockFor (juce::jmin (sliceMs, limit - waited)))
            return RebuildAccess::connectionLock;
    }
}

// A timed wait on connectionLock: a juce::CriticalSection is one recursive
// pthread mutex on this platform, which pthread_mutex_timedlock can wait on.
bool AudioProcessorGraph::enterConnectionLockFor (int milliseconds)
{
    static_assert (sizeof (juce::CriticalSection) == sizeof (pthread_mutex_t)
                   && std::is_standard_layout_v<juce::CriticalSection>,
                   "connectionLock is expected to be exactly one pthread mutex");

    timespec deadline {};
    clock_gettime (CLOCK_REALTIME, &deadline);
    const long long nanos = deadline.tv_nsec + (long long) juce::jmax (0, milliseconds) * 1000000LL;
    deadline.tv_sec += (time_t) (nanos / 1000000000LL);
    deadline.tv_nsec = (long) (nanos % 1000000000LL);

    return pthread_mutex_timedlock (reinterpret_cast<pthread_mutex_t*> (&connectionLock), &deadline) == 0;
}

void AudioProcessorGraph::buildRenderingSequence()
{
    // Asked for first: a holder that is about to let go runs it.
    rebuildRequested = true;
    const PreparationScope scope (*this, PreparationScope::onlyWhenFree);

    if (scope.owns())
        rebuildNow();
}

// Reads the graph and builds the sequences under the rebuild's locks, prepares
// the new nodes without them, then swaps the sequences in under the callback
// lock. Runs holding preparationLock, so no node is prepared or released
// meanwhile: every node of the new sequences is prepared when they go in.
void AudioProcessorGraph::rebuildNow()
{
    rebuildRequested = false;

    // Released (the host has suspended us): the next preparation builds; no
    // node is prepared before it.
    if (released)
        return;

    auto newFloat = std::make_unique<GraphRenderSequence<float>>();
    auto newDouble = std::make_unique<GraphRenderSequence<double>>();
    std::vector<Node::Ptr> toPrepare;

    const auto access = enterLocksForRebuild();

    if (access == RebuildAccess::none)
    {
        triggerAsyncUpdate();   // the message thread rebuilds once the lock is free
        return;
    }

    {
        // I/O nodes follow the graph's current buses before their channels are
        // read; only a change of those buses changes theirs (the editor reads
        // them on the message thread).
        for (auto* node : nodes)
            if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()))
                if (! io->mirrorsParentBuses())
                    node->setParentGraph (this);

        const auto connections = getConnections();

        RenderSequenceBuilder (*this, *newFloat, *newDouble, connections);

        for (auto* node : nodes)
            if (! node->isPrepared)
                toPrepare.push_back (node);

        if (access == RebuildAccess::connectionLock)
            connectionLock.exit();
        else
            getCallbackLock().exit();
    }

    // The settings of the graph's preparation; the library's own fields also
    // change when the client wrapper is about to prepare us again (without a lock).
    double sampleRate = 0.0;
    int blockSize = 0;

    {
        const juce::ScopedLock sl (getCallbackLock());
        sampleRate = prepareSettings.valid ? prepareSettings.sampleRate : getSampleRate();
        blockSize = prepareSettings.valid ? prepareSettings.blockSize : getBlockSize();
    }

    const auto precision = getProcessingPrecision();

    if (! toPrepare.empty())
        callHostedProcessors (toPrepare, [&] { for (auto& node : toPrepare) node->prepare (sampleRate, blockSize, precision); });

    const int ioChannels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    newFloat->prepareBuffers (blockSize, ioChannels);
    newDouble->prepareBuffers (blockSize, ioChannels);

    {
        const juce::ScopedLock sl (getCallbackLock());
        isPrepared = true;
        std::swap (renderSequenceFloat, newFloat);
        std::swap (renderSequenceDouble, newDouble);
    }

    dropOnMessageThread (std::move (toPrepare), std::move (newFloat), std::move (newDouble));
}
