// What a plug-in hosted in the effect's graph receives: the recording fixture
// is prepared, asked for its tail, bypassed, idled and shown in its window,
// and every request must arrive under the number hosts and plug-ins use.
#include "tests/processor/ProcessorTestHelpers.h"
#include "tests/parameters/MappingTestHelpers.h"
#include "editor/PluginWindow.h"
#include "processor/FilterGraph.h"

#include <dlfcn.h>

namespace
{
using Opcodes = std::vector<int>;

Opcodes recordedOpcodes()
{
    // The graph loaded the fixture already: this takes the same module.
    void* module = ::dlopen (QB_OPCODE_RECORDER, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        return {};
    using Reader = int (*) (int*, int);
    auto read = reinterpret_cast<Reader> (::dlsym (module, "qbRecordedOpcodes"));
    Opcodes opcodes (4096);
    const int count = read != nullptr ? read (opcodes.data(), (int) opcodes.size()) : 0;
    opcodes.resize ((size_t) juce::jmin (count, (int) opcodes.size()));
    ::dlclose (module);
    return opcodes;
}

bool received (int opcode)
{
    const auto opcodes = recordedOpcodes();
    return std::find (opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
}

std::string listed (const Opcodes& opcodes)
{
    std::string text;
    for (auto opcode : opcodes)
        text += std::to_string (opcode) + " ";
    return text;
}
} // namespace

TEST (HostedPluginOpcodes, HostedPluginReceivesEveryRequestUnderItsPublicNumber)
{
    auto processor = processor_tests::makeProcessor();
    const auto description = mapping_tests::vstDescription (QB_OPCODE_RECORDER);
    ASSERT_EQ (description.manufacturerName, "QuillarborTests");
    auto node = processor->getFilterGraph().addFilterSync (description, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    auto& hosted = *node->getProcessor();

    processor->prepareToPlay (44100.0, 512);
    ASSERT_TRUE (testing_support::deliverPendingMessages());

    // effConnectInput and effConnectOutput on preparation; the resumed plug-in asks for idle calls.
    EXPECT_TRUE (testing_support::pumpUntil ([] { return received (53); }, 10000)) << "no effIdle: " << listed (recordedOpcodes());

    EXPECT_NEAR (hosted.getTailLengthSeconds(), 4800.0 / 44100.0, 1.0e-9);
    ASSERT_NE (hosted.getBypassParameter(), nullptr);
    hosted.getBypassParameter()->setValue (1.0f);

    // Its window, as a double-click on the node opens it: effEditOpen, then effKeysRequired.
    if (testing_support::windowsCanOpen())
    {
        auto* window = pluginWindows (processor->getFilterGraph()).findOrCreate (node, PluginWindow::Normal);
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (testing_support::waitForWindowMapped (*window));
        window->closeButtonPressed();
        EXPECT_TRUE (testing_support::deliverPendingMessages());
    }

    const auto opcodes = recordedOpcodes();
    struct Expected { const char* name; int number; bool needsWindow; };
    const Expected expected[] = { { "effConnectInput", 31, false }, { "effConnectOutput", 32, false },
                                  { "effSetBypass", 44, false },   { "effGetTailSize", 52, false },
                                  { "effIdle", 53, false },        { "effEditOpen", 14, true },
                                  { "effKeysRequired", 57, true }, { "effEditClose", 15, true } };

    for (auto& e : expected)
    {
        if (e.needsWindow && ! testing_support::windowsCanOpen())
            continue;
        EXPECT_NE (std::find (opcodes.begin(), opcodes.end(), e.number), opcodes.end())
                << e.name << " (" << e.number << ") not received: " << listed (opcodes);
    }

    // Nothing under a number no plug-in knows (the public opcodes run from 0 to 79).
    for (auto opcode : opcodes)
        EXPECT_TRUE (opcode >= 0 && opcode <= 79) << "opcode " << opcode << " in " << listed (opcodes);

    processor->releaseResources();
    processor->removeNode (node->nodeID);
    node = nullptr;
    EXPECT_TRUE (testing_support::deliverPendingMessages());
}
