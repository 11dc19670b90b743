// Every request against a bridge that answers, and every fallback once it is gone.
#include "BridgeTestSupport.h"

using namespace bridge_tests;

namespace
{
struct BridgeRequests : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (standin.start());
        auto endpoint = standin.endpoint();
        endpoint.replyTimeoutMs = 30000; // never reached: a wait would show as a stall
        instance = makeInstance (endpoint);
        ASSERT_TRUE (instance->creationSucceeded);
    }

    void TearDown() override
    {
        // The instance is deleted first, while bridge logging is still enabled.
        instance.reset();
        setBridgeLogEnabled (false);
    }

    LogReader log;
    Standin standin;
    std::unique_ptr<BridgePluginInstance> instance;
};

// No bounds check: index must lie within the parameters the instance created, and the tests use
// only 0 and 1 of the two.
juce::AudioProcessorParameter& parameter (BridgePluginInstance& instance, int index)
{
    return *instance.getParameters()[index];
}
} // namespace

TEST_F (BridgeRequests, ProgramsComeFromTheBridge)
{
    EXPECT_EQ (instance->getNumPrograms(), 3);
    EXPECT_EQ (instance->getNumPrograms(), 3);
    EXPECT_EQ (standin.received ("getNumPrograms").size(), 1) << "the count is asked once";
    EXPECT_EQ (log.count ("getNumPrograms"), 1);

    EXPECT_EQ (instance->getCurrentProgram(), 0);
    instance->setCurrentProgram (2);
    EXPECT_EQ (instance->getCurrentProgram(), 2);
    EXPECT_TRUE (log.contains ("setCurrentProgram: 2"));
    EXPECT_EQ (instance->getProgramName (1), "Medium");
    // Quotes, an ampersand and angle brackets must survive the trip into the message and back
    // unchanged.
    instance->changeProgramName (1, "Renamed \"quoted\" & <more>");
    EXPECT_EQ (instance->getProgramName (1), "Renamed \"quoted\" & <more>");

    auto sent = standin.received ("getProgramName");
    ASSERT_EQ (sent.size(), 2);
    EXPECT_TRUE (sent[0].contains ("index=\"1\""));
}

TEST_F (BridgeRequests, PreparationTailAndLayouts)
{
    // The preparation never waits; its reply arrives later.
    instance->prepareToPlay (48000.0, 256);
    // prepareToPlay returns without waiting, so the completion line is polled for.
    EXPECT_TRUE (Standin::waitFor ([&] { return log.contains ("prepareToPlay completed"); }));
    EXPECT_TRUE (log.hasInOrder ({ "prepareToPlay started with 48000.0 Hz and 256 samples", "prepareToPlay completed" }));
    auto prepare = standin.received ("prepareToPlay");
    ASSERT_EQ (prepare.size(), 1);
    EXPECT_TRUE (prepare[0].contains ("sampleRate=\"48000.0\"")) << prepare[0];
    EXPECT_TRUE (prepare[0].contains ("samplesPerBlock=\"256\""));
    // The channel count is sent although the call does not pass one.
    EXPECT_TRUE (prepare[0].contains ("numChans=\"2\""));
    EXPECT_EQ (instance->getLatencySamples(), 0);

    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 0.25);
    EXPECT_TRUE (log.contains ("getTailLenghtSeconds"));

    instance->releaseResources();
    EXPECT_TRUE (Standin::waitFor ([&] { return standin.received ("releaseResources").size() == 1; }));

    using Layout = juce::AudioProcessor::BusesLayout;
    // Builds one canonical set per count, so layout ({ 1 }, { 2 }) gives one mono input bus and
    // one stereo output bus.
    auto layout = [] (std::vector<int> ins, std::vector<int> outs)
    {
        Layout l;
        for (auto n : ins) l.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (n));
        for (auto n : outs) l.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (n));
        return l;
    };

    struct Row { const char* name; Layout layout; bool accepted; const char* line; };
    // Only accepted layouts are expected to log a line; refused rows check just the return value.
    const Row rows[] = {
        { "no buses at all", layout ({}, {}), true, "bus layout with 0 input buses, 0 input chans and 0 output chans accepted" },
        { "mono in, stereo out", layout ({ 1 }, { 2 }), true, "bus layout with 1 input buses, 1 input chans and 2 output chans accepted" },
        { "too many input channels", layout ({ 3 }, { 2 }), false, nullptr },
        { "too many output channels", layout ({ 2 }, { 4 }), false, nullptr },
        { "a second input bus", layout ({ 2, 2 }, { 2 }), false, nullptr },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (instance->isBusesLayoutSupported (row.layout), row.accepted);
        if (row.line != nullptr)
        {
            EXPECT_TRUE (log.contains (row.line));
        }
    }
}

TEST_F (BridgeRequests, StateTravelsAsMemoryBlockText)
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    // The log reports the size of the block that came back, so it must match the block filled
    // here.
    EXPECT_TRUE (log.contains ("getStateInfo: 0 received size " + juce::String ((int) state.getSize())));

    parameter (*instance, 0).setValue (0.125f);
    EXPECT_FLOAT_EQ (parameter (*instance, 0).getValue(), 0.125f);

    // The restored value reaches the cache once the bridge has answered.
    instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (log.contains ("setStateInfo: 0"));
    EXPECT_TRUE (Standin::waitFor ([&] { return parameter (*instance, 0).getValue() == 1.0f; }));

    auto sent = standin.received ("setStateInformation");
    ASSERT_EQ (sent.size(), 1);
    // The state is sent as base64 text between an element's tags.
    EXPECT_TRUE (sent[0].contains (">" + state.toBase64Encoding() + "<"));
}

TEST_F (BridgeRequests, ParametersAreObjectsThatAskTheBridge)
{
    ASSERT_EQ (instance->getParameters().size(), 2);
    auto& gain = parameter (*instance, 0);
    auto& mix = parameter (*instance, 1);

    EXPECT_EQ (gain.getName (100), "Gain");
    // The length limit truncates the name: 2 gives "Mi".
    EXPECT_EQ (mix.getName (2), "Mi");
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter&> (mix).getParameterID(), "mix");
    EXPECT_FLOAT_EQ (mix.getDefaultValue(), 0.5f);

    // Values and texts come from the cache, filled by the bridge's answers.
    EXPECT_TRUE (Standin::waitFor ([&] { return gain.getValue() == 1.0f; }));
    EXPECT_TRUE (Standin::waitFor ([&] { return mix.getCurrentValueAsText() == "0.50"; }));
    // Repeated reads while polling still send one getParameter per parameter.
    EXPECT_EQ (standin.received ("getParameter").size(), 2) << "each value is asked once";
    EXPECT_TRUE (gain.isAutomatable());
    EXPECT_FALSE (gain.isMetaParameter());

    mix.setValue (0.75f);
    // The cache takes the new value at once; the text follows only after the bridge answers.
    EXPECT_FLOAT_EQ (mix.getValue(), 0.75f);
    EXPECT_TRUE (Standin::waitFor ([&] { return mix.getCurrentValueAsText() == "0.75"; }));
    auto sent = standin.received ("setParameter");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_TRUE (sent[0].contains ("index=\"1\""));
    EXPECT_TRUE (sent[0].contains ("value=\"0.75\""));

    // An index beyond the parameters is sent but remembered nowhere.
    instance->sendParameter (99, 0.5f);
    instance->sendParameter (-1, 0.5f);
    EXPECT_EQ (instance->getParameters().size(), 2);
}

// Once the bridge is gone, every request gives its fallback at once.
TEST_F (BridgeRequests, FallbacksOnceTheBridgeIsGone)
{
    // Waiting for the cached 1.0 before the kill is what lets the check below expect it as the
    // last value known.
    ASSERT_TRUE (Standin::waitFor ([&] { return parameter (*instance, 0).getValue() == 1.0f; }));
    standin.kill();
    ASSERT_TRUE (Standin::waitFor ([&] { return ! instance->isConnected(); }));
    // The reader thread logs the loss after it marks the connection gone.
    EXPECT_TRUE (Standin::waitFor ([&] { return log.contains ("connection lost"); }));

    auto before = juce::Time::getMillisecondCounter();
    // Unlike the connected case, each call here asks again and returns the fallback of 1.
    EXPECT_EQ (instance->getNumPrograms(), 1);
    EXPECT_EQ (instance->getNumPrograms(), 1);
    EXPECT_EQ (log.count ("getNumPrograms"), 2) << "no count is stored: each call asks and logs";
    EXPECT_EQ (instance->getCurrentProgram(), 0);
    EXPECT_EQ (instance->getProgramName (0), "");
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (parameter (*instance, 0).getName (100), "");
    EXPECT_EQ (parameter (*instance, 0).getValue(), 1.0f) << "the last value known";
    EXPECT_EQ (parameter (*instance, 0).getDefaultValue(), 0.0f);
    EXPECT_TRUE (parameter (*instance, 0).isAutomatable());
    EXPECT_FALSE (parameter (*instance, 0).isMetaParameter());

    // Filled beforehand so the test can show a failed request leaves the block as it was.
    juce::MemoryBlock state ("keep", 4);
    instance->getStateInformation (state);
    EXPECT_EQ (state, juce::MemoryBlock ("keep", 4));
    EXPECT_TRUE (log.contains ("getStateInfo: not received proper info"));

    // A failed preparation leaves the latency at whatever it was before.
    const auto latency = instance->getLatencySamples();
    instance->prepareToPlay (44100.0, 512);
    EXPECT_EQ (instance->getLatencySamples(), latency);

    instance->setCurrentProgram (1);
    EXPECT_TRUE (log.contains ("message not sent, no connection"));
    // With the reply time-out at 30 seconds, staying under 15 since the first fallback shows no
    // call waited for it.
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 15000u) << "no request waited";
}
