// What the processor passes on: hosted latency changes, document changes and
// known-plug-in list changes.
#include "tests/state/StateTestSupport.h"

using namespace state_tests;

namespace
{
// Keeps the latency reported with every change that has latencyChanged set, and counts the changes
// that have nonParameterStateChanged set; parameter changes are ignored.
struct RecordingListener : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            latencyReports.push_back (processor->getLatencySamples());
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }

    std::vector<int> latencyReports;
    int stateChanges = 0;
};
} // namespace

TEST (ProcessorNotifications, HostedLatencyChangeRebuildsAndReachesTheHost)
{
    auto p = makeProcessor();
    p->prepareToPlay (44100.0, 256);

    auto node = p->getFilterGraph().addFilterSync (testDescription ("laggy", 1), { 0.5, 0.5 });
    const auto input = nodeNamed (*p, "Audio Input")->nodeID;
    const auto output = nodeNamed (*p, "Audio Output")->nodeID;
    ASSERT_TRUE (p->addConnection ({ { input, 0 }, { node->nodeID, 0 } }));
    ASSERT_TRUE (p->addConnection ({ { node->nodeID, 0 }, { output, 0 } }));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    // Latency starts at 0, so a later 100 can only come from the hosted plug-in's report.
    ASSERT_EQ (p->getLatencySamples(), 0);

    RecordingListener listener;
    p->addListener (&listener);
    // The changed flag is cleared here, so any flag seen later comes from the latency report
    // alone.
    p->getFilterGraph().setChangedFlag (false);

    testPluginOf (node.get())->setLatencySamples (100);
    // The wait's result is not asserted; the EXPECT below reports a timeout.
    testing_support::pumpUntil ([&] { return p->getLatencySamples() == 100; }, 20000);

    EXPECT_EQ (p->getLatencySamples(), 100);
    ASSERT_FALSE (listener.latencyReports.empty());
    // Only the last report must carry 100, since reports made while the change was passed on may
    // hold other values.
    EXPECT_EQ (listener.latencyReports.back(), 100);
    EXPECT_FALSE (p->getFilterGraph().hasChangedSinceSaved()) << "a hosted report is not a document change";

    // The listener is a local destroyed before p, so it is removed first.
    p->removeListener (&listener);
    p->releaseResources();
}

TEST (ProcessorNotifications, DocumentChangesTellTheHostTheStateChanged)
{
    auto p = makeProcessor();
    RecordingListener listener;
    p->addListener (&listener);

    // Adding a node is a document change; one nonParameterStateChanged report is enough.
    p->getFilterGraph().addFilterSync (testDescription ("gain", 1), { 0.5, 0.5 });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return listener.stateChanges > 0; }, 20000));

    p->removeListener (&listener);
}

TEST (ProcessorNotifications, KnownPluginListChangesAreSaved)
{
    auto p = makeProcessor();
    p->getKnownPluginList().addType (testDescription ("listed", 77));

    auto& settings = *settingsStore.getUserSettings();
    // The user settings must come to list the added type, and needsToBeSaved being false shows the
    // change was written rather than left pending.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return settings.getValue ("knownPlugins").contains ("test:listed"); }, 20000));
    EXPECT_FALSE (settings.needsToBeSaved());
}
