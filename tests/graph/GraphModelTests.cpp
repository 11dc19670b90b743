#include "GraphTestProcessors.h"
#include "support/TestSupport.h"

#include <ctime>
#include <thread>

using namespace graph_testing;

namespace
{
TestProcessor::Options stereo() { return {}; }

TestProcessor::Options midiStereo (bool accepts, bool produces)
{
    TestProcessor::Options o;
    o.acceptsMidi = accepts;
    o.producesMidi = produces;
    return o;
}

std::vector<juce::uint32> idsOf (const Graph& graph)
{
    std::vector<juce::uint32> ids;

    for (auto* node : graph.getNodes())
        ids.push_back (node->nodeID.uid);

    return ids;
}

struct CountingGraph : public Graph, private juce::ChangeListener
{
    CountingGraph() { addChangeListener (this); }
    ~CountingGraph() override { removeChangeListener (this); }

    void handleAsyncUpdate() override { ++rebuilds; Graph::handleAsyncUpdate(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }

    int rebuilds = 0, changes = 0;
};

struct IOGraph
{
    Graph graph;
    Graph::NodeID in = addIO (graph, IO::audioInputNode);
    Graph::NodeID out = addIO (graph, IO::audioOutputNode);
};
} // namespace

//==============================================================================
// Id allocation: each step adds (0 = automatic id) or removes; the table gives
// the id expected, 0 for a refusal.
TEST (GraphModel, NodeIdAllocation)
{
    enum Action { addAuto, addWithId, removeId, clearAll };
    struct Step { Action action; juce::uint32 id; juce::uint32 expected; };

    const std::vector<std::pair<const char*, std::vector<Step>>> cases {
        { "new graph counts from 1",        { { addAuto, 0, 1 }, { addAuto, 0, 2 }, { addAuto, 0, 3 } } },
        { "explicit id moves the counter",  { { addAuto, 0, 1 }, { addWithId, 10, 10 }, { addAuto, 0, 11 } } },
        { "lower explicit id keeps it",     { { addWithId, 10, 10 }, { addWithId, 4, 4 }, { addAuto, 0, 11 } } },
        { "duplicate id refused",           { { addWithId, 5, 5 }, { addWithId, 5, 0 }, { addAuto, 0, 6 } } },
        { "clear restarts at 1",            { { addAuto, 0, 1 }, { addAuto, 0, 2 }, { clearAll, 0, 0 }, { addAuto, 0, 1 } } },
        { "removals never lower the count", { { addAuto, 0, 1 }, { addAuto, 0, 2 }, { removeId, 1, 1 }, { removeId, 2, 2 }, { addAuto, 0, 3 } } },
        { "clear of an empty graph keeps",  { { addWithId, 7, 7 }, { removeId, 7, 7 }, { clearAll, 0, 0 }, { addAuto, 0, 8 } } },
    };

    for (auto& [name, steps] : cases)
    {
        SCOPED_TRACE (name);
        Graph graph;

        for (auto& step : steps)
        {
            switch (step.action)
            {
                case addAuto:
                case addWithId:
                {
                    auto node = graph.addNode (makeProcessor (stereo()), Graph::NodeID (step.id));
                    EXPECT_EQ (node != nullptr ? node->nodeID.uid : 0u, step.expected);
                    break;
                }
                case removeId:
                    EXPECT_NE (graph.removeNode (Graph::NodeID (step.id)), nullptr);
                    break;
                case clearAll:
                    graph.clear();
                    EXPECT_EQ (graph.getNumNodes(), 0);
                    break;
            }
        }
    }
}

TEST (GraphModel, RefusedAddDestroysTheProcessorButNeverOneTheGraphOwns)
{
    Graph graph;
    auto* first = add (graph, stereo());
    ASSERT_NE (first, nullptr);

    // Duplicate id: the processor handed in is destroyed, the list is unchanged.
    auto duplicate = makeProcessor (stereo());
    auto duplicateAlive = duplicate->alive;
    EXPECT_EQ (graph.addNode (std::move (duplicate), Graph::NodeID (1)), nullptr);
    EXPECT_FALSE (*duplicateAlive);

    // No processor, or the graph itself.
    EXPECT_EQ (graph.addNode (nullptr), nullptr);
    EXPECT_EQ (graph.addNode (std::unique_ptr<juce::AudioProcessor> (&graph)), nullptr);

    // The same processor again: refused, an id is used up, and the node's
    // processor stays alive (it belongs to the node).
    auto firstAlive = first->alive;
    EXPECT_EQ (graph.addNode (std::unique_ptr<juce::AudioProcessor> (first)), nullptr);
    EXPECT_TRUE (*firstAlive);
    EXPECT_EQ (graph.getNode (0)->getProcessor(), first);
    EXPECT_EQ (graph.addNode (makeProcessor (stereo()))->nodeID.uid, 3u);
    EXPECT_EQ (idsOf (graph), (std::vector<juce::uint32> { 1, 3 }));

    // A later node's processor offered again under an earlier node's id: still
    // refused without destroying it, whichever check meets it first.
    auto* third = static_cast<TestProcessor*> (graph.getNode (1)->getProcessor());
    auto thirdAlive = third->alive;
    EXPECT_EQ (graph.addNode (std::unique_ptr<juce::AudioProcessor> (third), Graph::NodeID (1)), nullptr);
    EXPECT_TRUE (*thirdAlive);
    EXPECT_EQ (graph.getNode (1)->getProcessor(), third);
    EXPECT_EQ (idsOf (graph), (std::vector<juce::uint32> { 1, 3 }));
}

TEST (GraphModel, LookupsAndRemovalKeepOrder)
{
    Graph graph;

    for (int i = 0; i < 4; ++i)
        add (graph, stereo());

    EXPECT_EQ (graph.getNodeForId (Graph::NodeID (3)), graph.getNode (2).get());
    EXPECT_EQ (graph.getNodeForId (Graph::NodeID (9)), nullptr);
    EXPECT_EQ (graph.getNode (4), nullptr);
    EXPECT_EQ (graph.getNode (-1), nullptr);

    auto removed = graph.removeNode (Graph::NodeID (2));
    ASSERT_NE (removed, nullptr);
    EXPECT_EQ (removed->nodeID.uid, 2u);
    EXPECT_EQ (idsOf (graph), (std::vector<juce::uint32> { 1, 3, 4 }));
    EXPECT_EQ (graph.removeNode (Graph::NodeID (2)), nullptr);
    EXPECT_FALSE (graph.disconnectNode (Graph::NodeID (2)));
}

//==============================================================================
TEST (GraphModel, CanConnectRefusals)
{
    Graph graph;
    auto a = idOf (graph, add (graph, midiStereo (false, true)));        // produces MIDI, no MIDI in
    auto b = idOf (graph, add (graph, midiStereo (true, false)));        // accepts MIDI, no MIDI out
    const auto midi = Graph::midiChannelIndex;

    ASSERT_TRUE (connect (graph, a, 0, b, 1, 0.25f));

    struct Case { const char* name; Graph::Connection c; bool expected; };
    const std::vector<Case> cases {
        { "audio to audio",                 { { a, 1 }, { b, 0 } }, true },
        { "MIDI to MIDI",                   { { a, midi }, { b, midi } }, true },
        { "MIDI pin to audio channel",      { { a, midi }, { b, 0 } }, false },
        { "audio channel to MIDI pin",      { { a, 0 }, { b, midi } }, false },
        { "node to itself",                 { { a, 0 }, { a, 1 } }, false },
        { "negative source channel",        { { a, -1 }, { b, 0 } }, false },
        { "negative destination channel",   { { a, 0 }, { b, -1 } }, false },
        { "source channel = channel count", { { a, 2 }, { b, 0 } }, false },
        { "dest channel = channel count",   { { a, 0 }, { b, 2 } }, false },
        { "source does not produce MIDI",   { { b, midi }, { a, midi } }, false },
        { "missing source node",            { { Graph::NodeID (9), 0 }, { b, 0 } }, false },
        { "missing destination node",       { { a, 0 }, { Graph::NodeID (9), 0 } }, false },
        { "exists with another gain",       { { a, 0 }, { b, 1 }, 1.0f }, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (graph.canConnect (c.c), c.expected);
    }

    // A destination that does not accept MIDI.
    auto c = idOf (graph, add (graph, midiStereo (false, false)));
    EXPECT_FALSE (graph.canConnect ({ { a, midi }, { c, midi } }));

    // A refused addConnection keeps the stored gain.
    EXPECT_FALSE (graph.addConnection ({ { a, 0 }, { b, 1 }, 0.75f }));
    EXPECT_FLOAT_EQ (graph.getConnectionGain ({ { a, 0 }, { b, 1 } }), 0.25f);
}

TEST (GraphModel, GainIsStoredButNotReportedByGetConnections)
{
    Graph graph;
    auto a = idOf (graph, add (graph, stereo()));
    auto b = idOf (graph, add (graph, stereo()));

    ASSERT_TRUE (connect (graph, a, 0, b, 0, 0.5f));

    const auto connections = graph.getConnections();
    ASSERT_EQ (connections.size(), 1u);
    EXPECT_FLOAT_EQ (connections[0].gain, 1.0f);
    EXPECT_FLOAT_EQ (graph.getConnectionGain ({ { a, 0 }, { b, 0 }, 3.0f }), 0.5f);
    EXPECT_FLOAT_EQ (graph.getConnectionGain ({ { a, 1 }, { b, 0 } }), -1.0f);
    EXPECT_FLOAT_EQ (graph.getConnectionGain ({ { Graph::NodeID (7), 0 }, { b, 0 } }), -1.0f);

    // Both ends hold the gain.
    ASSERT_EQ (graph.getNodeForId (a)->getOutputs().size(), 1u);
    EXPECT_FLOAT_EQ (graph.getNodeForId (a)->getOutputs()[0].gain, 0.5f);

    EXPECT_TRUE (graph.removeConnection ({ { a, 0 }, { b, 0 }, 1.0f }));
    EXPECT_TRUE (graph.getConnections().empty());
    EXPECT_TRUE (graph.getNodeForId (b)->getInputs().empty());
    EXPECT_FALSE (graph.removeConnection ({ { a, 0 }, { b, 0 } }));
}

TEST (GraphModel, ConnectionsSortByDestinationNodeBeforeSourceChannel)
{
    Graph graph;
    auto n1 = idOf (graph, add (graph, stereo()));
    auto n2 = idOf (graph, add (graph, stereo()));
    auto n3 = idOf (graph, add (graph, stereo()));

    connect (graph, n2, 0, n3, 0);
    connect (graph, n1, 0, n3, 0);
    connect (graph, n1, 1, n2, 0);

    const std::vector<Graph::Connection> expected {
        { { n1, 1 }, { n2, 0 } },
        { { n1, 0 }, { n3, 0 } },
        { { n2, 0 }, { n3, 0 } },
    };

    EXPECT_EQ (graph.getConnections(), expected);
}

TEST (GraphModel, DisconnectNodeAndIllegalConnections)
{
    CountingGraph graph;
    auto a = idOf (graph, add (graph, stereo()));
    auto b = idOf (graph, add (graph, stereo()));
    auto c = idOf (graph, add (graph, stereo()));
    ASSERT_TRUE (testing_support::deliverPendingMessages());
    graph.changes = 0;

    EXPECT_FALSE (graph.disconnectNode (b));
    ASSERT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (graph.changes, 0);

    connect (graph, a, 0, b, 0);
    connect (graph, a, 1, b, 1);
    connect (graph, b, 0, c, 0);
    connect (graph, a, 0, c, 1);

    EXPECT_TRUE (graph.disconnectNode (b));
    EXPECT_EQ (graph.getConnections(), (std::vector<Graph::Connection> { { { a, 0 }, { c, 1 } } }));

    // A bus change makes a connection illegal; only that one goes.
    connect (graph, a, 1, b, 1);
    auto* processorB = graph.getNodeForId (b)->getProcessor();
    ASSERT_TRUE (processorB->setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
    EXPECT_TRUE (graph.removeIllegalConnections());
    EXPECT_EQ (graph.getConnections().size(), 1u);
    EXPECT_FALSE (graph.removeIllegalConnections());
}

//==============================================================================
// Edits always send the change message; they request a rebuild only once the
// graph is prepared.
TEST (GraphModel, ChangeMessageVersusRebuildRequest)
{
    for (bool prepared : { false, true })
    {
        SCOPED_TRACE (prepared ? "prepared" : "never prepared");
        CountingGraph graph;

        if (prepared)
            graph.prepareToPlay (44100.0, 256);

        ASSERT_TRUE (testing_support::deliverPendingMessages());
        graph.changes = graph.rebuilds = 0;

        auto a = idOf (graph, add (graph, stereo()));
        auto b = idOf (graph, add (graph, stereo()));
        connect (graph, a, 0, b, 0);
        ASSERT_TRUE (testing_support::deliverPendingMessages());

        EXPECT_EQ (graph.changes, 1);                    // repeated requests fold into one
        EXPECT_EQ (graph.rebuilds, prepared ? 1 : 0);
        EXPECT_EQ (graph.isGraphPrepared(), prepared);

        graph.removeNode (a);
        ASSERT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (graph.changes, 2);
        EXPECT_EQ (graph.rebuilds, prepared ? 2 : 0);
    }

    // A direct request rebuilds an unprepared graph too, with the stored settings.
    CountingGraph graph;
    auto* p = add (graph, stereo());
    graph.setRateAndBufferSizeDetails (48000.0, 128);
    graph.triggerAsyncUpdate();
    ASSERT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (graph.rebuilds, 1);
    EXPECT_TRUE (graph.isGraphPrepared());
    EXPECT_EQ (p->prepareCount, 1);
    EXPECT_EQ (p->getSampleRate(), 48000.0);
}

TEST (GraphModel, PrepareReleaseAndRepeatedPrepare)
{
    CountingGraph graph;
    auto* p = add (graph, stereo());

    graph.prepareToPlay (44100.0, 256);
    graph.prepareToPlay (44100.0, 256);
    EXPECT_EQ (graph.rebuilds, 2);                       // every call rebuilds
    EXPECT_EQ (p->prepareCount, 1);                      // ... but prepares once

    graph.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p->releaseCount, 1);
    EXPECT_EQ (p->prepareCount, 2);

    graph.releaseResources();
    EXPECT_FALSE (graph.isGraphPrepared());
    EXPECT_EQ (p->releaseCount, 2);
    graph.releaseResources();
    EXPECT_EQ (p->releaseCount, 2);
}

// A removed node keeps running, and its processor stays alive, until the rebuilt
// sequence replaces the one that holds it.
TEST (GraphModel, RemovedNodeLivesUntilTheNextSequenceSwap)
{
    Graph graph;
    auto in = addIO (graph, IO::audioInputNode);
    auto out = addIO (graph, IO::audioOutputNode);
    auto* p = add (graph, stereo());
    auto pid = idOf (graph, p);
    connect (graph, in, 0, pid, 0);
    connect (graph, pid, 0, out, 0);
    graph.prepareToPlay (44100.0, 64);

    auto alive = p->alive;
    graph.removeNode (pid);                              // the returned reference is dropped at once
    EXPECT_TRUE (*alive);

    // The audio thread still runs the old sequence, with the removed node in it.
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        runBlock<float> (graph, 2, 64, 0, midi);
    });
    audio.join();
    EXPECT_TRUE (*alive);
    EXPECT_EQ (p->floatBlocks, 1);

    testing_support::pumpUntil ([&] { return ! *alive; }, 20000);
    EXPECT_FALSE (*alive);

    // After releaseResources the kept sequence holds it until the next rebuild.
    auto* q = add (graph, stereo());
    auto qAlive = q->alive;
    graph.prepareToPlay (44100.0, 64);
    graph.releaseResources();
    graph.removeNode (idOf (graph, q));
    ASSERT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_TRUE (*qAlive);
    graph.prepareToPlay (44100.0, 64);
    EXPECT_FALSE (*qAlive);
}

TEST (GraphModel, BlockBeforeTheFirstRebuildIsSilentOnTheAudioThread)
{
    Graph graph;
    auto in = addIO (graph, IO::audioInputNode);
    auto out = addIO (graph, IO::audioOutputNode);
    connect (graph, in, 0, out, 0);

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);

    std::thread audio ([&] {
        juce::MidiBuffer m;
        buffer = runBlock<float> (graph, 2, 32, 0, midi);
    });
    audio.join();

    EXPECT_EQ (buffer.getMagnitude (0, 32), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_FALSE (graph.isGraphPrepared());

    // A block never builds the graph, on the message thread neither (the caller
    // may hold the callback lock); once built, it passes audio through.
    graph.setRateAndBufferSizeDetails (44100.0, 32);
    auto still = runBlock<float> (graph, 2, 32, 0, midi);
    EXPECT_FALSE (graph.isGraphPrepared());
    EXPECT_EQ (still.getMagnitude (0, 32), 0.0f);

    graph.buildRenderingSequence();
    auto through = runBlock<float> (graph, 2, 32, 0, midi);
    EXPECT_TRUE (graph.isGraphPrepared());
    EXPECT_FLOAT_EQ (through.getSample (0, 5), (float) inputSample (0, 5));
}

namespace
{
// in -> P (gain 2) -> out on both channels, prepared at 44100 Hz, 32 samples.
struct DoublingGraph : IOGraph
{
    DoublingGraph()
    {
        TestProcessor::Options o;
        o.gain = 2.0f;
        doubler = idOf (graph, add (graph, o));

        for (int ch = 0; ch < 2; ++ch)
        {
            connect (graph, in, ch, doubler, ch);
            connect (graph, doubler, ch, out, ch);
        }

        graph.prepareToPlay (44100.0, 32);
    }

    // Puts a node of gain 3 between P and the output on channel 0: a rebuild is then pending.
    void insertTripler()
    {
        TestProcessor::Options o;
        o.gain = 3.0f;
        auto tripler = idOf (graph, add (graph, o));
        graph.removeConnection ({ { doubler, 0 }, { out, 0 } });
        connect (graph, doubler, 0, tripler, 0);
        connect (graph, tripler, 0, out, 0);
    }

    // One block on an audio thread; optionally holding the callback lock around it,
    // as the plug-in wrapper does.
    juce::AudioBuffer<float> blockOnAudioThread (juce::int64 start, bool holdCallbackLock = false)
    {
        juce::AudioBuffer<float> result;
        std::thread audio ([&] {
            juce::MidiBuffer midi;
            if (holdCallbackLock)
            {
                const juce::ScopedLock sl (graph.getCallbackLock());
                result = runBlock<float> (graph, 2, 32, start, midi);
            }
            else
            {
                result = runBlock<float> (graph, 2, 32, start, midi);
            }
        });
        audio.join();
        return result;
    }

    Graph::NodeID doubler;
};

void expectFactors (const juce::AudioBuffer<float>& b, juce::int64 start, double left, double right)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        ASSERT_NEAR (b.getSample (0, i), left * inputSample (0, start + i), 1.0e-5) << "left, sample " << i;
        ASSERT_NEAR (b.getSample (1, i), right * inputSample (1, start + i), 1.0e-5) << "right, sample " << i;
    }
}

// Holds connectionLock on a thread of its own until released.
struct ConnectionLockHolder
{
    explicit ConnectionLockHolder (Graph& g) : thread ([this, &g]
    {
        const juce::ScopedLock sl (g.connectionLock);
        holding.signal();
        release.wait();
    })
    {
        holding.wait();
    }

    ~ConnectionLockHolder() { stop(); }

    void stop()
    {
        release.signal();
        if (thread.joinable())
            thread.join();
    }

    juce::WaitableEvent holding, release;
    std::thread thread;
};

double threadCpuMilliseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}
} // namespace

// Offline, the block right after an edit renders the edited graph, also when the
// caller holds the callback lock around it (the plug-in wrapper does): the
// rebuild is built on the calling thread instead of waiting for the message
// thread, which would need that lock. Realtime blocks run the previous sequence
// until the message thread has swapped the new one in.
// A block never rebuilds, offline neither: the caller may hold the callback
// lock, under which no rebuild may take connectionLock or prepare plug-ins.
// Every block renders the sequence in place, whole and in order, until the
// message thread's rebuild swaps the edited graph in.
TEST (GraphModel, BlocksAfterAnEditRenderTheSequenceInPlaceUntilTheRebuild)
{
    struct Case { bool offline; bool holdCallbackLock; };
    const std::vector<Case> cases { { true, true }, { true, false }, { false, true }, { false, false } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.offline ? "offline" : "realtime") + (c.holdCallbackLock ? ", callback lock held" : ""));
        DoublingGraph g;
        g.graph.setNonRealtime (c.offline);
        g.insertTripler();
        ASSERT_TRUE (g.graph.isUpdatePending());

        for (juce::int64 start = 0; start < 96; start += 32)
            expectFactors (g.blockOnAudioThread (start, c.holdCallbackLock), start, 2.0, 2.0);

        EXPECT_TRUE (g.graph.isUpdatePending());
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! g.graph.isUpdatePending(); }));
        expectFactors (g.blockOnAudioThread (96, c.holdCallbackLock), 96, 6.0, 2.0);
    }

    // A graph never prepared has nothing to render offline either: silence.
    IOGraph unprepared;
    connect (unprepared.graph, unprepared.in, 0, unprepared.out, 0);
    unprepared.graph.setNonRealtime (true);
    juce::AudioBuffer<float> silent;
    std::thread audio ([&] { juce::MidiBuffer midi; silent = runBlock<float> (unprepared.graph, 2, 32, 0, midi); });
    audio.join();
    EXPECT_EQ (silent.getMagnitude (0, 32), 0.0f);
}

// A rebuild that cannot get connectionLock in time leaves the work to the
// message thread. Until that is done the previous sequence runs on (same
// settings) or blocks are silent (new settings): never the unprocessed input.
TEST (GraphModel, RebuildThatFallsBackToTheMessageThread)
{
    DoublingGraph g;
    g.graph.rebuildLockWaitLimitMs = 20;
    auto* doubler = static_cast<TestProcessor*> (g.graph.getNodeForId (g.doubler)->getProcessor());

    {
        ConnectionLockHolder holder (g.graph);

        g.graph.prepareToPlay (44100.0, 32);   // same settings: the previous sequence stays
        EXPECT_TRUE (g.graph.isUpdatePending());
        EXPECT_TRUE (g.graph.isGraphPrepared());
        expectFactors (g.blockOnAudioThread (0), 0, 2.0, 2.0);

        g.graph.prepareToPlay (48000.0, 32);   // new settings: nothing can run yet
        EXPECT_TRUE (g.graph.isUpdatePending());
        EXPECT_FALSE (g.graph.isGraphPrepared());
        EXPECT_EQ (g.blockOnAudioThread (32).getMagnitude (0, 32), 0.0f);
        EXPECT_EQ (doubler->getSampleRate(), 44100.0);
    }

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return g.graph.isGraphPrepared() && ! g.graph.isUpdatePending(); }));
    EXPECT_EQ (doubler->getSampleRate(), 48000.0);
    expectFactors (g.blockOnAudioThread (64), 64, 2.0, 2.0);
}

// While another thread holds connectionLock the rebuild waits blocked, not
// spinning: it uses only a small part of its wait in CPU time.
TEST (GraphModel, RebuildWaitsForTheConnectionLockWithoutSpinning)
{
    DoublingGraph g;
    g.graph.rebuildLockWaitLimitMs = 300;
    ConnectionLockHolder holder (g.graph);

    double cpu = 0.0, wall = 0.0;
    std::thread host ([&] {
        const double cpuStart = threadCpuMilliseconds();
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        g.graph.prepareToPlay (44100.0, 32);
        cpu = threadCpuMilliseconds() - cpuStart;
        wall = juce::Time::getMillisecondCounterHiRes() - wallStart;
    });
    host.join();
    holder.stop();

    EXPECT_GE (wall, 290.0);
    EXPECT_LT (cpu, 0.25 * wall);
    EXPECT_TRUE (g.graph.isUpdatePending());
}

// A rebuild that starts on a host thread reads the graph under connectionLock
// and node states are atomic, so the message thread's rebuilds and edits never
// race a host thread that re-prepares.
TEST (GraphModel, RebuildOnAHostThreadDoesNotRaceEditsOrMessageThreadRebuilds)
{
    Graph graph;
    auto in = addIO (graph, IO::audioInputNode);
    auto out = addIO (graph, IO::audioOutputNode);
    connect (graph, in, 1, out, 1);
    graph.prepareToPlay (44100.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<int> preparations { 0 }, edits { 0 };
    // A few preparations per edit, as a host's come now and then: without a
    // pause, the old render sequences each one hands to the message thread
    // pile up faster than that thread (busy with the edits) frees them.
    std::thread host ([&] {
        while (! stop)
        {
            const int done = preparations.load();

            if (done >= (edits.load() + 1) * 4)
            {
                std::this_thread::yield();
                continue;
            }

            graph.prepareToPlay (done % 2 == 0 ? 44100.0 : 48000.0, 64);
            ++preparations;
        }
    });

    for (int i = 0; i < 150; ++i)
    {
        auto* p = add (graph, stereo());
        auto id = idOf (graph, p);
        connect (graph, in, 0, id, 0);
        connect (graph, id, 0, out, 0);

        if (i % 3 == 0)
            graph.removeNode (id);
        else
            graph.disconnectNode (id);

        // The rebuild the edits asked for runs here, or on the host thread when
        // its preparation holds the graph at that moment (which one is the
        // machine's timing, so only the outcome is checked).
        testing_support::pumpUntil ([&] { return ! graph.isUpdatePending(); }, 20000);
        ++edits;
    }

    stop = true;
    host.join();
    EXPECT_GT (preparations.load(), 0);

    graph.prepareToPlay (44100.0, 64);
    EXPECT_EQ (graph.getNumNodes(), 2 + 100);
    EXPECT_EQ (graph.getConnections().size(), 1u);

    for (auto* node : graph.getNodes())
        EXPECT_TRUE (node->isNodePrepared());

    juce::MidiBuffer midi;
    auto result = runBlock<float> (graph, 2, 64, 0, midi);
    EXPECT_EQ (result.getMagnitude (0, 0, 64), 0.0f);
    EXPECT_FLOAT_EQ (result.getSample (1, 9), (float) inputSample (1, 9));
}

// What a host thread lets go of is deleted on the message thread, and never
// later than the graph: a message still queued when the library shuts down
// (the last plug-in instance closed) would delete hosted plug-ins after their
// modules were unloaded.
TEST (GraphModel, NodesLetGoOfOnAHostThreadEndWithTheGraphAtTheLatest)
{
    struct Case
    {
        const char* name;
        // Runs on a host thread with the removed node's last reference outside the graph (or none).
        std::function<void (Graph&, Graph::Node::Ptr&&, std::atomic<bool>& jobRan)> onHostThread;
    };

    const Case cases[] {
        { "the old render sequences of a preparation",
          [] (Graph& graph, Graph::Node::Ptr&&, std::atomic<bool>&) { graph.prepareToPlay (48000.0, 64); } },
        { "a reference handed to the release queue",
          [] (Graph& graph, Graph::Node::Ptr&& node, std::atomic<bool>&)
          {
              std::vector<Graph::Node::Ptr> held { std::move (node) };
              Graph::releaseOnMessageThread (graph.getReleaseQueue(), std::move (held));
          } },
        { "a job for the message thread",
          [] (Graph& graph, Graph::Node::Ptr&& node, std::atomic<bool>& jobRan)
          {
              graph.callOnMessageThread (std::move (node), [&jobRan] (Graph::Node&) { jobRan = true; });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto graph = std::make_unique<Graph>();
        const auto in = addIO (*graph, IO::audioInputNode);
        const auto out = addIO (*graph, IO::audioOutputNode);
        auto* processor = add (*graph, stereo());
        const auto id = idOf (*graph, processor);
        connect (*graph, in, 0, id, 0);
        connect (*graph, id, 0, out, 0);
        graph->prepareToPlay (44100.0, 64);

        // Removed here; the render sequences hold it until the next rebuild.
        const auto alive = processor->alive;
        auto removed = graph->removeNode (id);
        ASSERT_NE (removed, nullptr);

        std::atomic<bool> jobRan { false };
        std::thread host ([&] { c.onHostThread (*graph, std::move (removed), jobRan); });
        host.join();
        removed = nullptr;
        EXPECT_TRUE (alive->load()) << "deleted on the host thread";

        graph.reset();
        EXPECT_FALSE (alive->load()) << "outlived the graph, in a message";
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_FALSE (jobRan.load()) << "ran after the graph was gone";
    }
}

TEST (GraphModel, FixedAnswers)
{
    Graph graph;
    EXPECT_EQ (graph.getName(), "Audio Graph");
    EXPECT_TRUE (graph.supportsDoublePrecisionProcessing());
    EXPECT_EQ (graph.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (graph.acceptsMidi());
    EXPECT_TRUE (graph.producesMidi());
    EXPECT_FALSE (graph.hasEditor());
    EXPECT_EQ (graph.createEditor(), nullptr);
    EXPECT_EQ (graph.getNumPrograms(), 0);
    EXPECT_EQ (graph.getProgramName (0), juce::String());
    EXPECT_EQ (getVendorName (graph), "VOLQ");

    juce::MemoryBlock block ("abc", 3);
    graph.getStateInformation (block);
    EXPECT_EQ (block.getSize(), 3u);

    // setNonRealtime reaches every node.
    auto* p = add (graph, stereo());
    graph.setNonRealtime (true);
    EXPECT_TRUE (p->isNonRealtime());
}

TEST (GraphModel, BypassGoesThroughTheBypassParameterWhenThereIsOne)
{
    Graph graph;
    auto* plain = add (graph, stereo());
    TestProcessor::Options withParameter;
    withParameter.withBypassParameter = true;
    auto* parameterised = add (graph, withParameter);

    auto plainNode = graph.getNodeForId (idOf (graph, plain));
    auto paramNode = graph.getNodeForId (idOf (graph, parameterised));

    plainNode->setBypassed (true);
    EXPECT_TRUE (plainNode->isBypassed());

    paramNode->setBypassed (true);
    EXPECT_TRUE (paramNode->isBypassed());
    EXPECT_TRUE (parameterised->bypassParameter->get());

    parameterised->bypassParameter->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (paramNode->isBypassed());
}

// A host re-preparation meets an edit that holds connectionLock and waits for
// the callback lock, which an audio block holds: all three finish, and the
// preparation takes the callback lock only after the preparation lock (hosts
// never prepare from inside a block).
TEST (GraphModel, RebuildUnderTheCallbackLockMeetsAWaitingEdit)
{
    Graph graph;
    auto* kept = add (graph, stereo());
    auto* removed = add (graph, stereo());
    graph.prepareToPlay (44100.0, 64);

    std::atomic<bool> audioHasLock { false };
    std::thread audio ([&] {
        const juce::ScopedLock sl (graph.getCallbackLock());
        audioHasLock = true;
        juce::Thread::sleep (100);
    });

    while (! audioHasLock)
        juce::Thread::yield();

    std::thread host ([&] { graph.prepareToPlay (48000.0, 64); });

    EXPECT_NE (graph.removeNode (idOf (graph, removed)), nullptr);
    audio.join();
    host.join();

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return graph.isGraphPrepared(); }, 20000));
    EXPECT_EQ (kept->getSampleRate(), 48000.0);
}

// A rebuild on a host thread meets an edit that holds connectionLock and waits
// for the callback lock that the audio thread holds: the rebuild reads the graph
// only while the edit stands still, and both finish.
TEST (GraphModel, HostRebuildMeetsAnEditWaitingForTheAudioThread)
{
    IOGraph g;
    auto* removed = add (g.graph, stereo());
    auto removedId = idOf (g.graph, removed);
    connect (g.graph, g.in, 0, removedId, 0);
    connect (g.graph, removedId, 0, g.out, 0);
    connect (g.graph, g.in, 1, g.out, 1);
    g.graph.prepareToPlay (44100.0, 64);
    auto removedAlive = removed->alive;

    // Polls, bounded, until the condition holds.
    const auto waitFor = [] (const std::function<bool()>& condition)
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::yield();
        }

        return true;
    };

    std::atomic<bool> audioHasLock { false }, hostRebuilds { false }, editSeenWaiting { false };
    std::thread audio ([&] {
        const juce::ScopedLock sl (g.graph.getCallbackLock());
        audioHasLock = true;
        waitFor ([&] { return hostRebuilds.load(); });
        // The rebuild starts while the edit still waits; in whichever order
        // the two then go on, both must finish.
        juce::Thread::sleep (50);
    });

    ASSERT_TRUE (waitFor ([&] { return audioHasLock.load(); }));

    std::thread host ([&] {
        // The edit holds connectionLock only while it waits for the audio thread.
        editSeenWaiting = waitFor ([&]
        {
            if (! g.graph.connectionLock.tryEnter())
                return true;

            g.graph.connectionLock.exit();
            return false;
        });
        hostRebuilds = true;
        g.graph.buildRenderingSequence();                // as prepareToPlay's rebuild does
    });

    EXPECT_NE (g.graph.removeNode (removedId), nullptr);
    audio.join();
    host.join();
    EXPECT_TRUE (editSeenWaiting);

    testing_support::pumpUntil ([&] { return ! *removedAlive; }, 20000);
    EXPECT_FALSE (*removedAlive);
    EXPECT_TRUE (g.graph.isGraphPrepared());

    juce::MidiBuffer midi;
    auto result = runBlock<float> (g.graph, 2, 64, 0, midi);
    EXPECT_EQ (result.getMagnitude (0, 0, 64), 0.0f);
    EXPECT_FLOAT_EQ (result.getSample (1, 9), (float) inputSample (1, 9));
}
