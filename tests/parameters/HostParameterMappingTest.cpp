// The 256 host parameters: naming, the two directions of value flow, echo
// guard, gestures, learn mode, send amounts and mappings that follow their node.
#include "tests/parameters/MappingTestHelpers.h"
#include "internal/SignalInverter.h"
#include "processor/ParameterMappingTracker.h"
#include "tests/graph/GraphTestProcessors.h"

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace mapping_tests;

namespace
{
const juce::String zamComp ("/usr/lib/vst/ZamComp-vst.so");
const juce::String mVerb ("/usr/lib/vst/MVerb-vst.so");

// A parameter that counts how often its value is set and gives its own text.
class CountingParameter : public juce::AudioProcessorParameter
{
public:
    explicit CountingParameter (juce::String parameterName) : name (std::move (parameterName)) {}

    float getValue() const override { return value; }
    void setValue (float newValue) override { value = newValue; ++timesSet; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    juce::String getText (float v, int) const override { return "v=" + juce::String (v, 2); }
    float getValueForText (const juce::String&) const override { return 0.0f; }

    juce::String name;
    std::atomic<float> value { 0.0f };
    std::atomic<int> timesSet { 0 };
};

// A processor whose two parameters have names of 60 and 4 characters.
class NamedParameters : public graph_testing::TestProcessor
{
public:
    NamedParameters() : graph_testing::TestProcessor ({})
    {
        addParameter (longName = new CountingParameter (juce::String::repeatedString ("abcdefghij", 6)));
        addParameter (shortName = new CountingParameter ("Gain"));
    }

    const juce::String getName() const override { return "Named"; }

    // When on, every block moves the short-named parameter, as plug-ins driven by MIDI do.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        graph_testing::TestProcessor::processBlock (buffer, midi);

        if (reportWhileProcessing)
            shortName->setValueNotifyingHost ((float) (++blocks % 100) / 100.0f);
    }

    std::atomic<bool> reportWhileProcessing { false };
    int blocks = 0;
    CountingParameter* longName = nullptr;
    CountingParameter* shortName = nullptr;
};

struct HostParameterMapping : public ::testing::Test
{
    void SetUp() override
    {
        processor = makeProcessor();
        processor->addListener (&host);
    }

    void TearDown() override
    {
        processor->removeListener (&host);
    }

    // A NamedParameters node that reports to the processor like every hosted plug-in.
    Node::Ptr addNamed()
    {
        auto plugin = std::make_unique<NamedParameters>();
        plugin->addListener (processor.get());
        named = plugin.get();
        return processor->addNode (std::move (plugin));
    }

    // Runs action while another thread holds the node list, as a graph edit does.
    void duringAGraphEdit (const std::function<void()>& action)
    {
        juce::WaitableEvent editing, editDone;
        std::thread editor ([&]
        {
            const juce::ScopedLock sl (processor->connectionLock);
            editing.signal();
            editDone.wait();
        });
        editing.wait();
        action();
        editDone.signal();
        editor.join();
    }

    std::unique_ptr<QuillarborFilter> processor;
    HostRecorder host;
    NamedParameters* named = nullptr;
};
}

TEST_F (HostParameterMapping, NewProcessorOffersTwoHundredFiftySixUnmappedParameters)
{
    ASSERT_EQ (processor->getParameters().size(), 256);

    for (int slot : { 0, 9, 255 })
    {
        auto& parameter = hostParameter (*processor, slot);
        EXPECT_EQ (parameter.getName (100), "param" + juce::String (slot + 1));
        EXPECT_EQ (parameter.paramID, "param" + juce::String (slot + 1));
        EXPECT_EQ (hostValue (*processor, slot), 0.5f);
        for (int length : { 100, 4, 1, 0 })
            EXPECT_EQ (parameter.getText (0.5f, length), "0.500") << length;
    }

    EXPECT_EQ (hostParameter (*processor, 0).getName (3), "par");
    EXPECT_EQ (hostParameter (*processor, 0).getName (0), "");
}

TEST_F (HostParameterMapping, NamesFollowTheMappedParameter)
{
    auto comp = addVst (*processor, zamComp);
    ASSERT_NE (comp, nullptr);
    auto namedNode = addNamed();
    auto& hosted = *comp->getProcessor();
    const int count = hosted.getParameters().size();
    ASSERT_GE (count, 4);

    const juce::String compId (comp->nodeID.uid), namedId (namedNode->nodeID.uid);
    const int compAt = positionOf (*processor, comp), namedAt = positionOf (*processor, namedNode);

    struct Case { int nodeIndex, parameterIndex; juce::String expected; };
    const Case cases[] = {
        { compAt, 4, hosted.getParameters()[3]->getName (50) + " (" + compId + ": " + hosted.getName() + ")" },
        { compAt, 1, hosted.getParameters()[0]->getName (50) + " (" + compId + ": " + hosted.getName() + ")" },
        { compAt, count + 1, "Dry/Wet (" + compId + ": " + hosted.getName() + ")" },
        { namedAt, 1, juce::String::repeatedString ("abcdefghij", 5) + " (" + namedId + ": Named)" },   // cut to 50
        { namedAt, 3, "Dry/Wet (" + namedId + ": Named)" },
        { processor->getNumNodes() + 1, 1, "param10" },   // no node there
        { 0, 0, "param10" },
    };

    for (auto& c : cases)
    {
        processor->setParameterMapping (9, c.nodeIndex, c.parameterIndex, true);
        EXPECT_EQ (hostParameter (*processor, 9).getName (1000), c.expected) << c.nodeIndex << "/" << c.parameterIndex;
        EXPECT_EQ (processor->getStoredMapping (9).nodeIndex, c.nodeIndex);
        EXPECT_EQ (processor->getStoredMapping (9).parameterIndex, c.parameterIndex);
    }

    // Parameter 0 on a real node keeps the name it had; the text falls back to the value.
    processor->setParameterMapping (9, compAt, 2, false);
    const auto nameBefore = hostParameter (*processor, 9).getName (1000);
    processor->setParameterMapping (9, compAt, 0, false);
    EXPECT_EQ (hostParameter (*processor, 9).getName (1000), nameBefore);
    EXPECT_EQ (hostParameter (*processor, 9).getText (0.25f, 100), "0.250");

    // ...and host changes of it reach no parameter of the node.
    std::vector<float> before;
    for (auto* p : hosted.getParameters())
        before.push_back (p->getValue());
    hostSets (*processor, 9, before[1] < 0.5f ? 0.9f : 0.1f);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (hosted.getParameters()[i]->getValue(), before[(size_t) i]) << i;
    EXPECT_FALSE (comp->properties.contains ("sendAmount"));
}

TEST_F (HostParameterMapping, TextComesFromTheMappedParameter)
{
    auto comp = addVst (*processor, zamComp);
    ASSERT_NE (comp, nullptr);
    auto* hostedParameter = comp->getProcessor()->getParameters()[3];

    processor->setParameterMapping (0, positionOf (*processor, comp), 4, true);
    EXPECT_EQ (hostParameter (*processor, 0).getText (0.75f, 100), hostedParameter->getText (0.75f, 100));

    processor->setParameterMapping (0, positionOf (*processor, comp), comp->getProcessor()->getParameters().size() + 1, true);
    EXPECT_EQ (hostParameter (*processor, 0).getText (0.75f, 100), "0.750");
}

TEST_F (HostParameterMapping, MappingTellsTheHostOnlyWhenAsked)
{
    auto comp = addVst (*processor, zamComp);
    host.clear();
    processor->setParameterMapping (0, positionOf (*processor, comp), 1, false);
    EXPECT_EQ (host.parameterInfoChanges, 0);
    processor->setParameterMapping (0, positionOf (*processor, comp), 1, true);
    EXPECT_EQ (host.parameterInfoChanges, 1);
}

TEST_F (HostParameterMapping, ValuesFlowBothWaysWithTwoSlotsOnOneParameter)
{
    auto comp = addVst (*processor, zamComp);
    ASSERT_NE (comp, nullptr);
    auto* hostedParameter = comp->getProcessor()->getParameters()[3];
    const int at = positionOf (*processor, comp);

    processor->setParameterMapping (3, at, 4, true);
    processor->setParameterMapping (5, at, 4, true);

    // Host to hosted, through either slot.
    hostSets (*processor, 5, 0.2f);
    EXPECT_NEAR (hostedParameter->getValue(), 0.2f, 1e-6f);
    hostSets (*processor, 3, 0.7f);
    EXPECT_NEAR (hostedParameter->getValue(), 0.7f, 1e-6f);

    // Hosted to host: only the first slot follows, and the host hears it once.
    host.clear();
    hostedParameter->setValueNotifyingHost (0.4f);

    ASSERT_EQ (host.changes.size(), 1u);
    EXPECT_EQ (host.changes[0].index, 3);
    EXPECT_NEAR (host.changes[0].value, 0.4f, 1e-6f);
    EXPECT_NEAR (hostValue (*processor, 3), 0.4f, 1e-6f);
    EXPECT_NEAR (hostValue (*processor, 5), 0.2f, 1e-6f);
    EXPECT_FALSE (processor->getStoredMapping (3).suppressEcho.load());
    EXPECT_GE (host.parameterInfoChanges, 1);

    // An unmapped hosted parameter still tells the host parameter info changed.
    host.clear();
    comp->getProcessor()->getParameters()[0]->setValueNotifyingHost (0.9f);
    EXPECT_TRUE (host.changes.empty());
    EXPECT_EQ (host.parameterInfoChanges, 1);
}

TEST_F (HostParameterMapping, EchoGuard)
{
    auto namedNode = addNamed();
    auto& parameter = *named->shortName;
    processor->setParameterMapping (0, positionOf (*processor, namedNode), 2, true);

    // A hosted change differing from the host's value reaches the host and does not come back.
    host.clear();
    parameter.setValueNotifyingHost (0.3f);
    const int setsAfterMove = parameter.timesSet;
    EXPECT_EQ (host.changes.size(), 1u);
    EXPECT_EQ (parameter.timesSet, setsAfterMove);
    EXPECT_FALSE (processor->getStoredMapping (0).suppressEcho.load());

    // A hosted change equal to the host's value sends nothing and leaves no guard behind:
    // the next host change arrives.
    host.clear();
    parameter.setValueNotifyingHost (0.3f);
    EXPECT_TRUE (host.changes.empty());
    EXPECT_FALSE (processor->getStoredMapping (0).suppressEcho.load());
    hostSets (*processor, 0, 0.6f);
    EXPECT_FLOAT_EQ (parameter.value.load(), 0.6f);

    // A hosted gesture holds back exactly the next host change of the slot.
    parameter.beginChangeGesture();
    EXPECT_TRUE (processor->getStoredMapping (0).suppressEcho.load());
    hostSets (*processor, 0, 0.1f);
    EXPECT_FLOAT_EQ (parameter.value.load(), 0.6f);
    EXPECT_FALSE (processor->getStoredMapping (0).suppressEcho.load());
    hostSets (*processor, 0, 0.2f);
    EXPECT_FLOAT_EQ (parameter.value.load(), 0.2f);
    parameter.endChangeGesture();
    EXPECT_FALSE (processor->getStoredMapping (0).suppressEcho.load());

    // A host change equal to the hosted value is not set again.
    const int setsBefore = parameter.timesSet;
    hostSets (*processor, 0, 0.2f);
    EXPECT_EQ (parameter.timesSet, setsBefore);
}

TEST_F (HostParameterMapping, GesturesReachTheHostUnlessLearning)
{
    auto comp = addVst (*processor, zamComp);
    auto* hostedParameter = comp->getProcessor()->getParameters()[1];
    processor->setParameterMapping (7, positionOf (*processor, comp), 2, true);

    host.clear();
    hostedParameter->beginChangeGesture();
    hostedParameter->endChangeGesture();
    EXPECT_EQ (host.gestureBegins, std::vector<int> { 7 });
    EXPECT_EQ (host.gestureEnds, std::vector<int> { 7 });

    // Gestures of an unmapped parameter, and any gesture in learn mode, reach nobody.
    host.clear();
    comp->getProcessor()->getParameters()[2]->beginChangeGesture();
    comp->getProcessor()->getParameters()[2]->endChangeGesture();
    processor->setLearnMode (true);
    hostedParameter->beginChangeGesture();
    hostedParameter->endChangeGesture();
    EXPECT_TRUE (host.gestureBegins.empty());
    EXPECT_TRUE (host.gestureEnds.empty());
}

TEST_F (HostParameterMapping, LearnModeMapsOntoTheFirstFreeSlot)
{
    auto comp = addVst (*processor, zamComp);
    auto& hosted = *comp->getProcessor();
    const int at = positionOf (*processor, comp);
    processor->setParameterMapping (0, at, 1, true);

    ChangeCounter changes;
    testing_support::pumpMessages (50);
    processor->addChangeListener (&changes);
    processor->setLearnMode (true);

    // Free slot: slot 1 takes the moved parameter.
    hosted.getParameters()[2]->setValueNotifyingHost (0.3f);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (processor->getStoredMapping (1).nodeIndex, at);
    EXPECT_EQ (processor->getStoredMapping (1).parameterIndex, 3);
    EXPECT_TRUE (hostParameter (*processor, 1).getName (100).startsWith (hosted.getParameters()[2]->getName (50) + " ("));
    EXPECT_GE (changes.count, 1);

    // Already mapped (slot 0 holds parameter 1): nothing changes.
    changes.count = 0;
    hosted.getParameters()[0]->setValueNotifyingHost (0.3f);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (processor->getStoredMapping (2).nodeIndex, 0);
    EXPECT_EQ (changes.count, 0);

    // A move reported from another thread is learned on the message thread.
    std::thread ([&] { hosted.getParameters()[3]->setValueNotifyingHost (0.6f); }).join();
    EXPECT_EQ (processor->getStoredMapping (2).nodeIndex, 0);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return processor->getStoredMapping (2).parameterIndex == 4; }));
    EXPECT_EQ (processor->getStoredMapping (2).nodeIndex, at);

    // A processor outside the graph is never mapped; the change message still goes out.
    {
        NamedParameters outside;
        outside.addListener (processor.get());
        changes.count = 0;
        outside.shortName->setValueNotifyingHost (0.9f);
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (processor->getStoredMapping (3).nodeIndex, 0);
        EXPECT_EQ (processor->getStoredMapping (3).parameterIndex, 0);
        EXPECT_EQ (hostParameter (*processor, 3).getName (100), "param4");
        EXPECT_EQ (changes.count, 1);
        outside.removeListener (processor.get());
    }

    // No free slot: nothing is mapped, the change message still goes out.
    for (int slot = 3; slot < 256; ++slot)
        processor->setParameterMapping (slot, 99, 0, false);
    testing_support::pumpMessages (50);
    changes.count = 0;
    hosted.getParameters()[4]->setValueNotifyingHost (0.6f);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (changes.count, 1);
    for (int slot = 0; slot < 256; ++slot)
        EXPECT_NE (processor->getStoredMapping (slot).parameterIndex, 5) << slot;

    processor->removeChangeListener (&changes);
}

TEST_F (HostParameterMapping, SendAmountMappingRebuildsTheGraph)
{
    auto* input = processor->getNode (0).get();
    auto* output = processor->getNode (1).get();
    auto inverter = processor->getFilterGraph().addFilterSync (internalDescription ("SignalInverter"), { 0.5, 0.5 });
    ASSERT_NE (inverter, nullptr);
    auto* inverterPlugin = dynamic_cast<SignalInverter*> (inverter->getProcessor());
    ASSERT_NE (inverterPlugin, nullptr);
    inverterPlugin->invertButton.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (inverterPlugin->isInverting());
    ASSERT_TRUE (processor->addConnection ({ { input->nodeID, 0 }, { inverter->nodeID, 0 } }));
    ASSERT_TRUE (processor->addConnection ({ { inverter->nodeID, 0 }, { output->nodeID, 0 } }));

    const int dryWet = inverter->getProcessor()->getParameters().size() + 1;
    processor->setParameterMapping (0, positionOf (*processor, inverter), dryWet, true);
    EXPECT_TRUE (hostParameter (*processor, 0).getName (100).startsWith ("Dry/Wet ("));

    processor->prepareToPlay (44100.0, 64);

    auto firstOutputSample = [&]
    {
        juce::AudioBuffer<float> buffer (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 64);
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        return buffer.getSample (0, 0);
    };

    EXPECT_FLOAT_EQ (firstOutputSample(), -0.5f);

    // From a host thread the node's properties are not touched; the message thread writes them.
    std::thread ([&] { hostSets (*processor, 0, 0.0f); }).join();
    EXPECT_FALSE (inverter->properties.contains ("sendAmount"));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return firstOutputSample() == 0.5f; }));
    EXPECT_EQ ((double) inverter->properties["sendAmount"], 0.0);

    // On the message thread the write is immediate, the rebuild follows.
    hostSets (*processor, 0, 1.0f);
    EXPECT_EQ ((double) inverter->properties["sendAmount"], 1.0);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return firstOutputSample() == -0.5f; }));
    EXPECT_TRUE (processor->getFilterGraph().hasChangedSinceSaved());
}

TEST_F (HostParameterMapping, MappingsFollowTheirNodeWhenAnEarlierNodeIsRemoved)
{
    auto comp = addVst (*processor, zamComp);
    auto verb = addVst (*processor, mVerb);
    ASSERT_NE (comp, nullptr);
    ASSERT_NE (verb, nullptr);
    auto* verbParameter = verb->getProcessor()->getParameters()[0];
    auto* compParameter = comp->getProcessor()->getParameters()[0];
    const int verbAt = positionOf (*processor, verb);

    processor->setParameterMapping (0, positionOf (*processor, comp), 1, true);
    processor->setParameterMapping (1, verbAt, 1, true);
    const auto verbName = hostParameter (*processor, 1).getName (100);

    processor->removeNode (comp->nodeID);

    // At once: the verb's slot still drives the verb, the removed node's slot drives nothing.
    const float compValueBefore = compParameter->getValue();
    hostSets (*processor, 1, 0.25f);
    EXPECT_NEAR (verbParameter->getValue(), 0.25f, 1e-6f);
    const float verbValue = verbParameter->getValue();
    hostSets (*processor, 0, 0.9f);
    EXPECT_EQ (verbParameter->getValue(), verbValue);
    EXPECT_EQ (compParameter->getValue(), compValueBefore);
    EXPECT_EQ (processor->getParameterMapping (1).nodeIndex, verbAt - 1);
    EXPECT_EQ (processor->getParameterMapping (0).nodeIndex, 0);

    // Once the graph's change is delivered, the table itself says so.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (processor->getStoredMapping (1).nodeIndex, verbAt - 1);
    EXPECT_EQ (processor->getStoredMapping (1).parameterIndex, 1);
    EXPECT_EQ (processor->getStoredMapping (0).nodeIndex, 0);
    EXPECT_EQ (processor->getStoredMapping (0).parameterIndex, 0);
    EXPECT_EQ (hostParameter (*processor, 1).getName (100), verbName);
    EXPECT_EQ (hostParameter (*processor, 0).getText (0.5f, 100), "0.500");

    // The freed slot is the first free one again; a hosted move from the verb reaches slot 1.
    host.clear();
    verbParameter->setValueNotifyingHost (0.75f);
    ASSERT_EQ (host.changes.size(), 1u);
    EXPECT_EQ (host.changes[0].index, 1);
}

TEST_F (HostParameterMapping, ClearingTheMappingsOfANodeKeepsTheNames)
{
    auto comp = addVst (*processor, zamComp);
    auto verb = addVst (*processor, mVerb);
    processor->setParameterMapping (2, positionOf (*processor, comp), 2, true);
    processor->setParameterMapping (4, positionOf (*processor, comp), 3, true);
    processor->setParameterMapping (6, positionOf (*processor, verb), 1, true);
    const auto name = hostParameter (*processor, 2).getName (100);

    host.clear();
    processor->clearMappingsForNode (comp->nodeID);
    EXPECT_EQ (host.parameterInfoChanges, 1);
    EXPECT_EQ (processor->getStoredMapping (2).nodeIndex, 0);
    EXPECT_EQ (processor->getStoredMapping (4).parameterIndex, 0);
    EXPECT_EQ (processor->getStoredMapping (6).nodeIndex, positionOf (*processor, verb));

    processor->removeNode (comp->nodeID);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (hostParameter (*processor, 2).getName (100), name);
    EXPECT_EQ (hostParameter (*processor, 2).getText (0.5f, 100), "0.500");

    // Nothing left to clear: the host is not told.
    host.clear();
    processor->clearMappingsForNode (comp->nodeID);
    EXPECT_EQ (host.parameterInfoChanges, 0);
}

TEST_F (HostParameterMapping, ProcessorsWithOnlyIndexBasedParameters)
{
    // The mid/side converter reports one parameter through the index-based calls only.
    auto midSide = processor->getFilterGraph().addFilterSync (internalDescription ("MidSide"), { 0.5, 0.5 });
    ASSERT_NE (midSide, nullptr);
    ASSERT_TRUE (midSide->getProcessor()->getParameters().isEmpty());
    const int at = positionOf (*processor, midSide);
    const juce::String suffix = " (" + juce::String (midSide->nodeID.uid) + ": MidSide)";

    processor->setParameterMapping (0, at, 1, true);
    EXPECT_EQ (hostParameter (*processor, 0).getName (100), suffix);
    EXPECT_EQ (hostParameter (*processor, 0).getText (0.5f, 100), "0.500");

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    hostSets (*processor, 0, 1.0f);
    EXPECT_EQ (midSide->getProcessor()->getParameter (0), 1.0f);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // Any number above the count is its Dry/Wet.
    processor->setParameterMapping (1, at, 5, true);
    EXPECT_EQ (hostParameter (*processor, 1).getName (100), "Dry/Wet" + suffix);
    hostSets (*processor, 1, 0.5f);
    EXPECT_EQ ((double) midSide->properties["sendAmount"], 0.5);
}

TEST_F (HostParameterMapping, HostAndPluginThreadsRunWhileTheGraphIsEdited)
{
    auto comp = addVst (*processor, zamComp);
    ASSERT_NE (comp, nullptr);
    auto namedNode = addNamed();
    const int compAt = positionOf (*processor, comp);
    processor->setParameterMapping (0, compAt, 1, true);
    processor->setParameterMapping (1, compAt, comp->getProcessor()->getParameters().size() + 1, true);
    processor->setParameterMapping (2, positionOf (*processor, namedNode), 2, true);
    processor->prepareToPlay (44100.0, 64);
    named->reportWhileProcessing = true;

    std::atomic<bool> running { true };

    std::thread hostThread ([&]
    {
        for (int i = 0; running; ++i)
        {
            hostSets (*processor, i % 3, (float) (i % 50) / 50.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 64);
        juce::MidiBuffer midi;

        while (running)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // Nodes come and go before the mapped ones, so their positions keep moving.
    for (int round = 0; round < 30; ++round)
    {
        auto extra = processor->getFilterGraph().addFilterSync (internalDescription ("Multiplier"), { 0.2, 0.2 });
        ASSERT_NE (extra, nullptr);
        testing_support::pumpMessages (2);
        processor->removeNode (extra->nodeID);
        testing_support::pumpMessages (2);
    }

    running = false;
    hostThread.join();
    audioThread.join();
    EXPECT_TRUE (testing_support::deliverPendingMessages());

    EXPECT_EQ (processor->getStoredMapping (0).nodeIndex, positionOf (*processor, comp));
    EXPECT_EQ (processor->getParameterMapping (2).nodeIndex, positionOf (*processor, namedNode));
    hostSets (*processor, 0, 0.33f);
    EXPECT_NEAR (comp->getProcessor()->getParameters()[0]->getValue(), 0.33f, 1e-6f);
}

TEST_F (HostParameterMapping, AHostedMoveDuringAGraphEditReachesTheHostAfterIt)
{
    auto namedNode = addNamed();
    processor->setParameterMapping (0, positionOf (*processor, namedNode), 2, true);
    const float before = hostValue (*processor, 0);   // the hosted value at the mapping
    ASSERT_NE (before, 0.8f);

    // The plug-in's thread does not wait for the edit.
    duringAGraphEdit ([&]
    {
        std::thread ([&] { named->shortName->setValueNotifyingHost (0.8f); }).join();
        EXPECT_EQ (hostValue (*processor, 0), before);
    });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return hostValue (*processor, 0) == 0.8f; }));
    EXPECT_FALSE (processor->getStoredMapping (0).suppressEcho.load());
}

// A plug-in may report any float: the host hears only finite values in its
// range, whether the report is passed on at once or from the message thread
// after a graph edit; a non-finite host value reaches no plug-in.
TEST_F (HostParameterMapping, NonFiniteValuesNeverCross)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    auto namedNode = addNamed();
    auto& hosted = *named->shortName;
    processor->setParameterMapping (0, positionOf (*processor, namedNode), 2, true);
    hostSets (*processor, 0, 0.25f);

    struct Case { const char* what; float reported; float hostAfter; bool duringAnEdit; };
    const Case cases[] = {
        { "NaN", nan, 0.25f, false },
        { "infinity", inf, 1.0f, false },
        { "NaN after infinity", nan, 1.0f, false },
        { "minus infinity", -inf, 0.0f, false },
        { "NaN during an edit", nan, 0.0f, true },
        { "infinity during an edit", inf, 1.0f, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.clear();

        if (c.duringAnEdit)
        {
            // Queued while the node list is held, passed on by the message thread.
            duringAGraphEdit ([&] { std::thread ([&] { hosted.setValueNotifyingHost (c.reported); }).join(); });
            processor->flushPendingMappings();
        }
        else
        {
            hosted.setValueNotifyingHost (c.reported);
        }

        EXPECT_EQ (hostValue (*processor, 0), c.hostAfter);

        for (auto& change : host.changes)
            EXPECT_TRUE (std::isfinite (change.value)) << change.index;
    }

    // Host to plug-in: nothing non-finite is set on the hosted parameter.
    hostSets (*processor, 0, 0.5f);
    ASSERT_EQ (hosted.value.load(), 0.5f);
    const int setsBefore = hosted.timesSet;

    for (float value : { nan, inf, -inf })
        hostSets (*processor, 0, value);

    processor->flushPendingMappings();
    EXPECT_EQ (hosted.value.load(), 0.5f);
    EXPECT_EQ (hosted.timesSet, setsBefore);
}
