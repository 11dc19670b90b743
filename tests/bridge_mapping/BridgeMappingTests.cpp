// A parameter of a bridged plug-in mapped to a host parameter: host moves
// reach the bridge, the bridge's own moves reach the host, echoes do not.
#include "../bridge/BridgeTestSupport.h"
#include "../parameters/MappingTestHelpers.h"

using namespace bridge_tests;
using namespace mapping_tests;

TEST (BridgeMapping, BridgedParameterMappedToAHostParameterAndAutomated)
{
    LogReader log;
    Standin standin;
    ASSERT_TRUE (standin.start());

    auto processor = makeProcessor();
    HostRecorder host;
    processor->addListener (&host);

    auto instance = makeInstance (standin.endpoint());
    ASSERT_TRUE (instance->creationSucceeded);
    auto* bridged = instance.get();
    auto node = processor->getFilterGraph().insertCreatedFilter (std::move (instance), {}, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    const int at = positionOf (*processor, node);

    // Slot 2 drives the bridged plug-in's second parameter ("Mix").
    processor->setParameterMapping (2, at, 2, true);
    EXPECT_TRUE (hostParameter (*processor, 2).getName (100).startsWith ("Mix")) << hostParameter (*processor, 2).getName (100);

    // Host automation reaches the bridge...
    for (float value : { 0.2f, 0.65f, 0.9f })
    {
        hostSets (*processor, 2, value);
        EXPECT_NEAR (bridged->getParameters()[1]->getValue(), value, 1.0e-6f);

        // ...and the bridge's report of the same value is not announced again.
        host.clear();
        bridged->getCurrentProgram(); // the echo has arrived after this round trip
        testing_support::pumpMessages (30);
        EXPECT_TRUE (host.changes.empty());
    }

    auto sent = standin.received ("setParameter");
    ASSERT_EQ (sent.size(), 3);
    EXPECT_TRUE (sent[2].contains ("index=\"1\""));
    EXPECT_NEAR (sent[2].fromFirstOccurrenceOf ("value=\"", false, false).getDoubleValue(), 0.9, 1.0e-6);

    // A move inside the bridged plug-in reaches the host parameter.
    host.clear();
    auto* changed = new juce::XmlElement ("ParameterChanged");
    changed->setAttribute ("parameterIndex", 1);
    changed->setAttribute ("newValue", 0.4);
    juce::XmlElement emit ("standinEmit");
    emit.addChildElement (changed);
    ASSERT_TRUE (bridged->sendXmlMessage (emit));

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! host.changes.empty(); }));
    EXPECT_EQ (host.changes[0].index, 2);
    EXPECT_NEAR (host.changes[0].value, 0.4f, 1.0e-6f);
    EXPECT_NEAR (hostValue (*processor, 2), 0.4f, 1.0e-6f);

    processor->removeListener (&host);
    node = nullptr;
    processor.reset();
    EXPECT_TRUE (log.contains ("start deletion: 0"));
}
