// Heap use of automating a bridged parameter, counted by HeapCounter (every
// allocation of the calling thread, malloc included).
#include "BridgeTestSupport.h"
#include "../graph/HeapCounter.h"

using namespace bridge_tests;

// Once warmed up (the thread's first steps may set up its thread-local
// state), a step of automation touches no heap on the automating thread, and
// every value still reaches the bridge.
TEST (BridgeSendingAllocation, AutomationStepAllocatesNothing)
{
    Standin standin ({ "noEcho" });
    ASSERT_TRUE (standin.start());
    auto instance = makeInstance (standin.endpoint());
    ASSERT_TRUE (instance->creationSucceeded);
    auto* parameter = instance->getParameters()[1];

    constexpr int warmUp = 20, counted = 2000;
    for (int i = 0; i < warmUp; ++i)
        parameter->setValue ((float) i / (float) warmUp);

    // Values of every printed form: whole, fractions of each length, tiny.
    const float values[] = { 0.0f, 1.0f, 0.5f, 0.123456f, 0.015f, 0.0025f, 0.00042f, 3.0e-6f };
    const auto allocations = heap_counter::allocationsDuring ([&]
    {
        for (int i = 0; i < counted; ++i)
            parameter->setValue (values[i % (int) std::size (values)]);
    });

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (Standin::waitFor ([&] { return standin.received ("setParameter").size() == warmUp + counted; }))
        << standin.received ("setParameter").size();
    const auto tiny = standin.received ("setParameter")[warmUp + 7];
    EXPECT_EQ (tiny.fromFirstOccurrenceOf ("value=\"", false, false).getDoubleValue(), (double) 3.0e-6f) << tiny;
}
