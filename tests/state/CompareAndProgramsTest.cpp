// A/B compare, programs, channel names and the fixed latency at preparation.
#include "tests/state/StateTestSupport.h"

using namespace state_tests;

TEST (ABCompare, OneSwapShowsTheFreshStateAndTwoSwapsReturn)
{
    // The stored side has never been written here, so the first swap must show this fresh graph,
    // with the default tempo ratio and no mappings.
    auto p = makeProcessor();
    const auto freshGraph = normalisedGraphOf (*p);

    // Side A: one node with a payload, a tempo ratio of 2 and mapping slot 4 pointing at node
    // index 1; stateA keeps the whole chunk for the final comparison.
    auto node = p->getFilterGraph().addFilterSync (testDescription ("gain", 3), { 0.4, 0.4 });
    testPluginOf (node.get())->payload = "A side";
    p->applyTempoRatio (2.0f);
    p->setParameterMapping (4, 1, 1, false);
    auto stateA = stateXmlOf (*p);
    const auto graphA = normalisedGraphOf (*p);

    // The shown index becomes 1 and the fresh state is loaded: tempo ratio 1.0, and slot 4 reads
    // node index 0, i.e. unmapped.
    p->swapStoredState();
    EXPECT_EQ (p->getShownState(), 1);
    EXPECT_EQ (normalisedGraphOf (*p), freshGraph);
    EXPECT_FLOAT_EQ (p->getTempoRatio(), 1.0f);
    EXPECT_EQ (p->getStoredMapping (4).nodeIndex, 0);

    // The second swap brings A back, with index 0, A's graph, ratio 2.0 and slot 4 on node 1
    // again.
    p->swapStoredState();
    EXPECT_EQ (p->getShownState(), 0);
    EXPECT_EQ (normalisedGraphOf (*p), graphA);
    EXPECT_FLOAT_EQ (p->getTempoRatio(), 2.0f);
    EXPECT_EQ (p->getStoredMapping (4).nodeIndex, 1);

    // Everything but the A/B state itself is back.
    auto withoutAB = [] (std::unique_ptr<juce::XmlElement> xml)
    {
        // pluginTime and storedState are left out because the A/B round trip has rewritten them;
        // only the rest of the chunk must match A.
        xml->removeAttribute ("pluginTime");
        xml->removeAttribute ("storedState");
        // The graph child (element 0) is compared in normalised form, and the root's remaining
        // attributes as text once the children are deleted.
        const auto graph = normalisedGraph (*xml->getChildElement (0));
        xml->deleteAllChildElements();
        return textOf (*xml) + graph;
    };
    EXPECT_EQ (withoutAB (stateXmlOf (*p)), withoutAB (std::move (stateA)));
}

TEST (ABCompare, CopyMakesTheLiveStateTheStoredOne)
{
    auto p = makeProcessor();
    p->getFilterGraph().addFilterSync (testDescription ("gain", 3), { 0.4, 0.4 });
    const auto graph = normalisedGraphOf (*p);

    // Copying keeps the shown index at 0; the swap after it shows index 1, and the graph there
    // equals the live graph copied here.
    p->copyStateToStored();
    EXPECT_EQ (p->getShownState(), 0);

    p->swapStoredState();
    EXPECT_EQ (p->getShownState(), 1);
    EXPECT_EQ (normalisedGraphOf (*p), graph);
}

TEST (ABCompare, StoredStateWithoutSettingsTakesDefaults)
{
    auto p = makeProcessor();
    p->setRealtimeOversampling (4);
    p->applyFixedLatency (true, 99);
    p->setNextRealtimeFirFilter (true);
    const auto graph = normalisedGraphOf (*p);

    // A stored element with no child and no attributes.
    p->setStoredState (binaryOf (juce::XmlElement ("AllData")));
    // A bare AllData resets oversampling to 1 and the FIR filter to off, but the graph and both
    // fixed-latency values stay, because their elements and attributes are absent.
    p->swapStoredState();

    EXPECT_EQ (normalisedGraphOf (*p), graph) << "no child element: the graph stays";
    EXPECT_EQ (p->getRealtimeOversampling(), 1);
    EXPECT_FALSE (p->getRealtimeFirFilter());
    EXPECT_TRUE (p->getFixedLatency().on) << "without \"fixedlatency\" the mode stays";
    EXPECT_EQ (p->getFixedLatency().samples, 99);
    EXPECT_EQ (p->getShownState(), 1);
}

TEST (ABCompare, UnparsableStoredStateStillFlips)
{
    auto p = makeProcessor();
    p->getFilterGraph().addFilterSync (testDescription ("gain", 3), { 0.4, 0.4 });
    const auto graph = normalisedGraphOf (*p);

    // An empty block and seven bytes of plain text both fail to parse as a stored state.
    for (auto stored : { juce::MemoryBlock(), juce::MemoryBlock ("rubbish", 7) })
    {
        p->setStoredState (stored);
        auto live = stateXmlOf (*p);
        // A stored blob that cannot be parsed is not written into the live chunk.
        EXPECT_FALSE (live->hasAttribute ("storedState"));

        const int before = p->getShownState();
        // The swap still flips the index and leaves the graph as it was; afterwards the stored
        // blob is not empty.
        p->swapStoredState();
        EXPECT_NE (p->getShownState(), before);
        EXPECT_EQ (normalisedGraphOf (*p), graph);
        EXPECT_FALSE (p->getStoredState().isEmpty());
    }
}

TEST (ABCompare, NegativeFixedLatencySwitchesToZero)
{
    auto p = makeProcessor();
    auto stored = stateXmlOf (*p);
    // Fixed latency is on, with -5 samples; loading it gives 0 samples rather than a negative
    // latency.
    stored->setAttribute ("fixedlatency", 1);
    stored->setAttribute ("fixedlatencysamples", -5);
    p->setStoredState (binaryOf (*stored));
    p->swapStoredState();
    EXPECT_EQ (p->getFixedLatency().samples, 0);
}

//==============================================================================
TEST (Programs, TenNamedProgramsThatOnlySwitchTheIndex)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getNumPrograms(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (p->getProgramName (i), "init");

    p->getFilterGraph().addFilterSync (testDescription ("gain", 3), { 0.4, 0.4 });
    p->applyTempoRatio (1.25f);
    const auto before = comparableState (*p);

    // Switching program changes only the index: the graph and the tempo ratio compare equal to
    // before.
    p->setCurrentProgram (3);
    EXPECT_EQ (p->getCurrentProgram(), 3);
    EXPECT_EQ (comparableState (*p), before);

    p->changeProgramName (3, "Lead");
    EXPECT_EQ (p->getProgramName (3), "Lead");
    EXPECT_EQ (p->getProgramName (2), "init");

    // The tempo ratio is also noted in the current program.
    p->applyTempoRatio (0.75f);
    // Program 3 is current, so applying 0.75 also records it as that program's tempo ratio.
    EXPECT_FLOAT_EQ (p->getProgramTempoRatio (3), 0.75f);
}

TEST (Processor, ChannelNamesAndFixedAnswers)
{
    auto p = makeProcessor();
    // Channel names are one-based: channel 0 is "1", channel 15 is "16".
    EXPECT_EQ (p->getInputChannelName (0), "1");
    EXPECT_EQ (p->getOutputChannelName (15), "16");
    EXPECT_TRUE (p->isInputChannelStereoPair (3));
    EXPECT_TRUE (p->isOutputChannelStereoPair (0));
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 5.0);
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
}

TEST (FixedLatency, ReportedAtEveryFactorAndAfterRebuilds)
{
    // Each factor gets a fresh processor, so no oversampling or latency setting carries over
    // between iterations.
    for (int factor : { 1, 2, 4, 16 })
    {
        SCOPED_TRACE (factor);
        auto p = makeProcessor();
        p->setRealtimeOversampling (factor);
        p->applyFixedLatency (true, 256);
        p->prepareToPlay (48000.0, 256);
        // With fixed latency on, the host sees 256 samples at every oversampling factor, whatever
        // the graph itself adds.
        EXPECT_EQ (p->getLatencySamples(), 256);

        // A graph edit rebuilds; the fixed value stays.
        p->getFilterGraph().addFilterSync (testDescription ("gain", 3), { 0.4, 0.4 });
        // The graph edit only queues a rebuild; delivering the pending messages runs it before the
        // latency is checked.
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (p->getLatencySamples(), 256);

        // Switched off: the graph's own latency again.
        p->applyFixedLatency (false, 0);
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        // With fixed latency off, the reported value falls back to what getOversamplingLatency
        // returns.
        EXPECT_EQ (p->getLatencySamples(), p->getOversamplingLatency());
        p->releaseResources();
    }
}
