// What a plug-in hosted in the effect's graph receives: the recording fixture
// is prepared, asked for its tail, bypassed, idled and shown in its window,
// and every request must arrive under the number hosts and plug-ins use; it
// is switched off (effMainsChanged 0) before it is closed however its node
// goes, and never switched on while the host has the effect suspended.
#include "tests/processor/ProcessorTestHelpers.h"
#include "tests/parameters/MappingTestHelpers.h"
#include "editor/PluginWindow.h"
#include "processor/FilterGraph.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <dlfcn.h>

namespace
{
using Opcodes = std::vector<int>;

constexpr int effMainsChangedOpcode = 12;
constexpr int effCloseOpcode = 1;

// The fixture's module, the same one the graph loads. The record lives in it:
// a test that outlives its instances holds the module loaded meanwhile.
struct RecorderModule
{
    RecorderModule() : handle (::dlopen (QB_OPCODE_RECORDER, RTLD_NOW)) {}
    ~RecorderModule()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }

    template <typename Function>
    Function find (const char* name) const
    {
        return handle != nullptr ? reinterpret_cast<Function> (::dlsym (handle, name)) : nullptr;
    }

    void* handle;
};

Opcodes recordedOpcodes()
{
    const RecorderModule module;
    auto read = module.find<int (*) (int*, int)> ("qbRecordedOpcodes");
    Opcodes opcodes (4096);
    const int count = read != nullptr ? read (opcodes.data(), (int) opcodes.size()) : 0;
    opcodes.resize ((size_t) juce::jmin (count, (int) opcodes.size()));
    return opcodes;
}

struct RecordedCall
{
    int instance;
    int opcode;
    long long value;
};

std::vector<RecordedCall> recordedCalls()
{
    const RecorderModule module;
    auto read = module.find<int (*) (long long*, int)> ("qbRecordedCalls");
    std::vector<long long> raw (3 * 4096);
    const int count = read != nullptr ? juce::jmin (4096, read (raw.data(), 4096)) : 0;
    std::vector<RecordedCall> calls;
    for (int i = 0; i < count; ++i)
        calls.push_back ({ (int) raw[(size_t) (3 * i)], (int) raw[(size_t) (3 * i + 1)], raw[(size_t) (3 * i + 2)] });
    return calls;
}

void clearRecord()
{
    const RecorderModule module;
    if (auto clear = module.find<void (*)()> ("qbClearRecord"))
        clear();
}

void setMainsHook (void (*hook) (int, int))
{
    const RecorderModule module;
    if (auto set = module.find<void (*) (void (*) (int, int))> ("qbSetMainsHook"))
        set (hook);
}

// Per instance: whether it is switched on now, whether it was ever, and
// whether it was closed while on.
struct PowerHistory
{
    bool on = false;
    bool everOn = false;
    bool closed = false;
    bool closedWhileOn = false;
};

std::map<int, PowerHistory> powerHistories (const std::vector<RecordedCall>& calls)
{
    std::map<int, PowerHistory> histories;

    for (auto& call : calls)
    {
        auto& h = histories[call.instance];

        if (call.opcode == effMainsChangedOpcode)
        {
            h.on = call.value != 0;
            h.everOn = h.everOn || h.on;
        }
        else if (call.opcode == effCloseOpcode)
        {
            h.closed = true;
            h.closedWhileOn = h.on;
        }
    }

    return histories;
}

AudioProcessorGraph::Node::Ptr addRecorder (QuillarborFilter& processor, double x)
{
    return processor.getFilterGraph().addFilterSync (mapping_tests::vstDescription (QB_OPCODE_RECORDER), { x, 0.5 });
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

namespace
{
// Whether the graph's locks are held while a plug-in is switched off: another
// thread tries each of them (meaningful while no other thread may hold them).
struct LockWatch
{
    std::atomic<AudioProcessorGraph*> graph { nullptr };
    std::atomic<int> switchedOff { 0 }, underLock { 0 };
};

LockWatch lockWatch;

void watchLocks (int, int on)
{
    auto* graph = lockWatch.graph.load();

    if (on != 0 || graph == nullptr)
        return;

    bool held = false;
    std::thread other ([&] {
        const juce::CriticalSection* locks[] = { &graph->preparationLock, &graph->connectionLock, &graph->getCallbackLock() };

        for (auto* lock : locks)
        {
            if (lock->tryEnter())
                lock->exit();
            else
                held = true;
        }
    });
    other.join();

    ++lockWatch.switchedOff;
    lockWatch.underLock += held ? 1 : 0;
}
} // namespace

// However a prepared node goes, its plug-in is switched off before it is
// closed, and with none of the graph's locks held.
TEST (HostedPluginLifecycle, EveryRemovedNodeIsSwitchedOffBeforeItIsClosed)
{
    struct Case
    {
        const char* name;
        std::function<void (std::unique_ptr<QuillarborFilter>&, const std::vector<AudioProcessorGraph::NodeID>&)> remove;
        bool otherThreads = false;   // the locks are not watched
    };

    juce::MemoryBlock defaultState;
    processor_tests::makeProcessor()->getStateInformation (defaultState);

    const Case cases[] = {
        { "a restore", [&] (auto& p, auto&) { p->setStateInformation (defaultState.getData(), (int) defaultState.getSize()); } },
        { "nodes removed", [] (auto& p, auto& ids) { for (auto id : ids) EXPECT_NE (p->removeNode (id), nullptr); } },
        { "the graph cleared", [] (auto& p, auto&) { p->clear(); } },
        { "the processor deleted", [] (auto& p, auto&) { p.reset(); } },
        { "a restore and a new preparation on a host thread while blocks run", [&] (auto& p, auto&) {
            std::atomic<bool> hostDone { false }, audioRuns { true };

            std::thread audio ([&] {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;

                while (audioRuns)
                {
                    const juce::ScopedLock sl (p->getCallbackLock());
                    buffer.clear();
                    p->processBlock (buffer, midi);
                }
            });

            std::thread host ([&] {
                p->setStateInformation (defaultState.getData(), (int) defaultState.getSize());
                p->prepareToPlay (48000.0, 256);
                hostDone = true;
            });

            // The host thread's restore is applied on this one.
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return hostDone.load(); }, 20000));
            host.join();
            audioRuns = false;
            audio.join();
        }, true },
    };

    const RecorderModule keepLoaded;
    setMainsHook (watchLocks);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearRecord();

        auto processor = processor_tests::makeProcessor();
        std::vector<AudioProcessorGraph::NodeID> ids;

        for (double x : { 0.3, 0.7 })
        {
            auto node = addRecorder (*processor, x);
            ASSERT_NE (node, nullptr);
            ids.push_back (node->nodeID);
        }

        processor->prepareToPlay (44100.0, 512);
        ASSERT_TRUE (testing_support::deliverPendingMessages());

        lockWatch.switchedOff = lockWatch.underLock = 0;
        lockWatch.graph = c.otherThreads ? nullptr : processor.get();
        c.remove (processor, ids);

        // Describing the file makes instances of its own, never prepared.
        const auto closedAfterUse = [] {
            int count = 0;
            for (auto& [instance, h] : powerHistories (recordedCalls()))
                count += h.everOn && h.closed ? 1 : 0;
            return count;
        };

        EXPECT_TRUE (testing_support::pumpUntil ([&] { return closedAfterUse() == 2; }, 20000))
            << closedAfterUse() << " of 2 prepared instances closed";

        for (auto& [instance, h] : powerHistories (recordedCalls()))
            EXPECT_FALSE (h.closedWhileOn) << "instance " << instance << " was closed while switched on";

        lockWatch.graph = nullptr;

        if (! c.otherThreads)
        {
            EXPECT_GE (lockWatch.switchedOff.load(), 2);
            EXPECT_EQ (lockWatch.underLock.load(), 0) << "switched off while a lock of the graph was held";
        }

        processor.reset();
        EXPECT_TRUE (testing_support::deliverPendingMessages());
    }

    setMainsHook (nullptr);
}

namespace
{
// Holds the host's suspend inside the plug-in's effMainsChanged (0) until the
// test has asked for its re-preparations.
struct HeldSuspend
{
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool inside = false;
    bool asked = false;
};

HeldSuspend heldSuspend;

void holdSuspend (int, int on)
{
    std::unique_lock<std::mutex> lock (heldSuspend.mutex);

    if (on != 0 || ! heldSuspend.holding || juce::MessageManager::existsAndIsCurrentThread())
        return;

    heldSuspend.inside = true;
    heldSuspend.changed.notify_all();
    heldSuspend.changed.wait_for (lock, std::chrono::seconds (20), [] { return heldSuspend.asked; });
}
} // namespace

// Re-preparations and rebuilds asked for on the message thread while the
// host's suspend is under way take effect with the host's next preparation:
// no hosted plug-in is switched on in between.
TEST (HostedPluginLifecycle, NoHostedPluginIsSwitchedOnWhileTheHostHasUsSuspended)
{
    struct Request
    {
        const char* name;
        std::function<void (QuillarborFilter&)> ask;
    };

    // As the editor and the host ask meanwhile.
    const Request requests[] = {
        { "oversampling", [] (QuillarborFilter& p) { p.setRealtimeOversampling (2); } },
        { "a re-preparation", [] (QuillarborFilter& p) { p.prepareAgain (true); } },
        { "a rebuild", [] (QuillarborFilter& p) { p.buildRenderingSequence(); } },
        { "offline processing", [] (QuillarborFilter& p) { p.setNonRealtime (true); } },
    };

    const RecorderModule keepLoaded;

    for (auto& request : requests)
    {
        SCOPED_TRACE (request.name);
        clearRecord();
        auto processor = processor_tests::makeProcessor();
        ASSERT_NE (addRecorder (*processor, 0.5), nullptr);
        processor->prepareToPlay (44100.0, 512);
        ASSERT_TRUE (testing_support::deliverPendingMessages());

        {
            const std::lock_guard<std::mutex> lock (heldSuspend.mutex);
            heldSuspend.inside = heldSuspend.asked = false;
            heldSuspend.holding = true;
        }
        setMainsHook (holdSuspend);

        std::thread host ([&] { processor->releaseResources(); });

        bool inside = false;
        {
            std::unique_lock<std::mutex> lock (heldSuspend.mutex);
            inside = heldSuspend.changed.wait_for (lock, std::chrono::seconds (20), [] { return heldSuspend.inside; });
        }
        EXPECT_TRUE (inside) << "the host's suspend never switched the plug-in off";

        request.ask (*processor);

        {
            const std::lock_guard<std::mutex> lock (heldSuspend.mutex);
            heldSuspend.asked = true;
            heldSuspend.holding = false;
        }
        heldSuspend.changed.notify_all();
        host.join();
        setMainsHook (nullptr);
        EXPECT_TRUE (testing_support::deliverPendingMessages());

        const auto prepared = [] {
            for (auto& [instance, h] : powerHistories (recordedCalls()))
                if (h.everOn)
                    return h;
            return PowerHistory();
        };

        ASSERT_TRUE (prepared().everOn);
        EXPECT_FALSE (prepared().on) << "switched on while the host has the effect suspended";

        // The host's resume switches it on again.
        processor->prepareToPlay (44100.0, 512);
        EXPECT_TRUE (prepared().on);

        processor.reset();
        EXPECT_TRUE (testing_support::deliverPendingMessages());
    }
}
