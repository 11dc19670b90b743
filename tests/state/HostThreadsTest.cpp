// Host threads meet the message thread: saving while the graph is edited or
// restored, automation while the node list is held, reading the chunk while a
// restore is under way, and host preparations during a restore's own.
#include "tests/state/StateTestSupport.h"
#include "processor/MappedAudioParameterFloat.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace state_tests;

namespace
{
int positionOf (const QuillarborFilter& p, const AudioProcessorGraph::Node* node)
{
    return p.getNodes().indexOf (node) + 1;
}

void hostSets (QuillarborFilter& p, int slot, float value)
{
    juce::AudioProcessorParameter& parameter = *p.getHostParameter (slot);
    parameter.setValue (value);
    parameter.sendValueChangedMessageToListeners (value);
}
} // namespace

//==============================================================================
// A plug-in that needs the message thread while it saves (the library's VST 3
// hosting takes the message manager's lock) must not be asked while we hold a
// lock that the message thread waits for.
TEST (HostThreads, SavingWhileTheMessageThreadEditsAndRestoresNeverDeadlocks)
{
    auto p = makeProcessor();
    auto vst3 = addTestPlugin (*p, "plain-msglock", 21, { 0.3, 0.3 });
    auto other = addTestPlugin (*p, "gain", 22, { 0.6, 0.6 });
    ASSERT_TRUE (vst3 != nullptr && other != nullptr);
    p->setParameterMapping (0, positionOf (*p, vst3.get()), 1, false);
    const auto chunk = chunkOf (*p);

    const DeadlockWatch watch ("saving with a plug-in that takes the message manager's lock");
    std::atomic<int> saves { 0 }, restores { 0 };
    constexpr int rounds = 150;

    std::thread saver ([&]
    {
        for (int i = 0; i < rounds; ++i, ++saves)
            EXPECT_GT (chunkOf (*p).getSize(), 0u);
    });

    std::thread restorer ([&]
    {
        for (int i = 0; i < rounds / 3; ++i, ++restores)
            p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    });

    // The message thread edits the graph under its connection lock and runs the restores.
    for (int i = 0; saves < rounds || restores < rounds / 3; ++i)
    {
        for (auto* node : p->getNodes())
            p->getFilterGraph().setRelativePosition (node->nodeID, (i % 10) / 10.0, 0.5);

        testing_support::pumpMessages (1);
    }

    saver.join();
    restorer.join();

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return p->getPendingRestore() == nullptr; }));
    auto restored = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (filterNames (*stateXmlOf (*p)), filterNames (*restored));
}

//==============================================================================
// The host automates on its audio thread while the node list is held elsewhere:
// the host thread goes on at once, and every value reaches the plug-in in order.
TEST (HostThreads, AutomationNeverWaitsAndEveryValueArrivesInOrder)
{
    auto p = makeProcessor();
    auto automated = addTestPlugin (*p, "plain-automated", 31);
    ASSERT_NE (automated, nullptr);
    auto* level = testPluginOf (automated.get())->level;
    ASSERT_NE (level, nullptr);
    const int position = positionOf (*p, automated.get());
    p->setParameterMapping (0, position, 1, false);   // the recording parameter
    p->setParameterMapping (1, position, 2, false);   // the node's Dry/Wet

    const DeadlockWatch watch ("automation while the node list was held");
    constexpr int numValues = 1000;
    std::vector<float> sent;

    for (int i = 1; i <= numValues; ++i)
        sent.push_back ((float) i / (float) numValues);

    juce::WaitableEvent lockTaken, automationDone;
    std::atomic<bool> finishedWhileHeld { false };
    juce::String textWhileHeld;

    // Stands for an edit in progress: holds the node list until the host thread is through.
    std::thread editor ([&]
    {
        const juce::ScopedLock sl (p->connectionLock);
        lockTaken.signal();
        finishedWhileHeld = automationDone.wait (20000);
    });

    lockTaken.wait (-1);

    std::thread audio ([&]
    {
        for (auto value : sent)
            hostSets (*p, 0, value);

        hostSets (*p, 1, 0.25f);
        textWhileHeld = p->getHostParameter (0)->getText (0.5f, 20);
        automationDone.signal();
    });

    audio.join();
    editor.join();
    EXPECT_TRUE (finishedWhileHeld.load()) << "the host thread waited for the node list";
    EXPECT_EQ (textWhileHeld, "0.500") << "a value text asked for meanwhile is the number";

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return level->recorded().size() >= sent.size(); }));
    EXPECT_EQ (level->recorded(), sent);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return (double) automated->properties["sendAmount"] == 0.25; }));

    // With the list free, values go straight through, after the queued ones.
    hostSets (*p, 0, 0.125f);
    EXPECT_EQ (level->recorded().back(), 0.125f);
    EXPECT_EQ (p->getHostParameter (0)->getText (0.5f, 20), "level 0.50");
}

//==============================================================================
// While the message thread restores a chunk, a host that reads the state gets
// that chunk, not the half-built graph.
TEST (HostThreads, TheChunkReadDuringARestoreIsThePendingOne)
{
    auto source = makeProcessor();
    auto slow = addTestPlugin (*source, "slow", 41, { 0.2, 0.2 });
    ASSERT_NE (slow, nullptr);
    testPluginOf (slow.get())->payload = "slow settings";
    addTestPlugin (*source, "after", 42, { 0.8, 0.8 });
    source->applyTempoRatio (1.5f);
    const auto chunk = chunkOf (*source);

    auto target = makeProcessor();
    const auto targetBefore = chunkOf (*target);

    // The restore's plug-ins are made on the message thread; the first one takes
    // its time over its state, and the host reads the chunk meanwhile.
    juce::WaitableEvent restoreUnderWay, chunkRead;
    juce::MemoryBlock readDuringRestore;
    std::atomic<bool> hooked { false };

    pluginCreationHook() = [&] (StateTestPlugin& plugin)
    {
        if (plugin.getName() == "slow")
        {
            plugin.onSetState = [&]
            {
                hooked = true;
                restoreUnderWay.signal();
                chunkRead.wait (20000);
            };
        }
    };

    const DeadlockWatch watch ("reading the chunk during a restore");
    std::atomic<bool> restored { false };

    // The host thread that restores returns once the message thread has applied the chunk.
    std::thread host ([&]
    {
        target->setStateInformation (chunk.getData(), (int) chunk.getSize());
        restored = true;
    });

    std::thread reader ([&]
    {
        restoreUnderWay.wait (20000);
        readDuringRestore = chunkOf (*target);
        chunkRead.signal();
    });

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return restored.load(); }, 20000));
    EXPECT_NE (nodeNamed (*target, "after"), nullptr);
    host.join();
    reader.join();
    pluginCreationHook() = nullptr;
    EXPECT_TRUE (hooked.load());
    EXPECT_EQ (readDuringRestore, chunk);

    // Once applied, the state is the live graph again.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return target->getPendingRestore() == nullptr; }));
    EXPECT_EQ (filterNames (*stateXmlOf (*target)), filterNames (*stateXmlOf (*source)));
    EXPECT_NE (chunkOf (*target), targetBefore);
    EXPECT_FLOAT_EQ (target->getTempoRatio(), 1.5f);
}

// A newer restore makes an older one still on its way void, from any thread.
TEST (HostThreads, TheNewestRestoreWins)
{
    auto first = makeProcessor();
    addTestPlugin (*first, "first", 51);
    auto second = makeProcessor();
    addTestPlugin (*second, "second", 52);
    const auto chunkA = chunkOf (*first), chunkB = chunkOf (*second);

    // Waits, without delivering messages, until target's pending chunk is expected.
    auto awaitPending = [] (QuillarborFilter& target, const juce::MemoryBlock& expected)
    {
        for (int i = 0; i < 1000000; ++i)
        {
            if (auto pending = target.getPendingRestore(); pending != nullptr && *pending == expected)
                return true;

            std::this_thread::yield();
        }

        return false;
    };

    for (bool newestOnMessageThread : { false, true })
    {
        SCOPED_TRACE (newestOnMessageThread ? "newest on the message thread" : "both on host threads");
        auto target = makeProcessor();
        std::atomic<int> returned { 0 };

        std::thread older ([&] { target->setStateInformation (chunkA.getData(), (int) chunkA.getSize()); ++returned; });
        ASSERT_TRUE (awaitPending (*target, chunkA));

        std::thread newer;

        if (newestOnMessageThread)
        {
            target->setStateInformation (chunkB.getData(), (int) chunkB.getSize());
            EXPECT_EQ (target->getPendingRestore(), nullptr);
            ++returned;
        }
        else
        {
            newer = std::thread ([&] { target->setStateInformation (chunkB.getData(), (int) chunkB.getSize()); ++returned; });
            ASSERT_TRUE (awaitPending (*target, chunkB));
            EXPECT_EQ (chunkOf (*target), chunkB);
        }

        EXPECT_TRUE (testing_support::pumpUntil ([&] { return returned == 2; }));
        older.join();

        if (newer.joinable())
            newer.join();

        EXPECT_EQ (target->getPendingRestore(), nullptr);
        EXPECT_NE (nodeNamed (*target, "second"), nullptr);
        EXPECT_EQ (nodeNamed (*target, "first"), nullptr);
    }
}

// A host preparation that comes while a restore prepares the graph again waits
// for that preparation instead of running through it.
TEST (HostThreads, HostPreparationsAreSerialisedWithTheRestoresOwn)
{
    auto target = makeProcessor();
    target->prepareToPlay (44100.0, 256);
    auto plugin = addTestPlugin (*target, "plain-prepared", 61);
    ASSERT_NE (plugin, nullptr);
    target->handleAsyncUpdate();

    std::atomic<int> inside { 0 }, mostAtOnce { 0 }, preparations { 0 };
    juce::WaitableEvent restorePreparing;

    testPluginOf (plugin.get())->onPrepare = [&]
    {
        const int now = ++inside;
        mostAtOnce = juce::jmax (mostAtOnce.load(), now);
        ++preparations;

        // The restore's preparation gives the host a moment to come in.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            restorePreparing.signal();
            juce::Thread::sleep (50);
        }

        --inside;
    };

    const DeadlockWatch watch ("a host preparation during a restore");
    std::thread host ([&]
    {
        restorePreparing.wait (20000);
        target->prepareToPlay (48000.0, 512);
    });

    // A change of the realtime factor prepares again, on the message thread.
    const int before = preparations;
    target->setRealtimeOversampling (2);
    host.join();

    EXPECT_GE (preparations.load(), before + 2);
    EXPECT_EQ (mostAtOnce.load(), 1) << "two preparations ran at once";
    EXPECT_EQ (target->getLastHostSampleRate(), 48000.0);
    EXPECT_EQ (target->getSampleRate(), 96000.0);
}

//==============================================================================
// The graph and the 256 mappings of one chunk come from one moment: a node
// removed while the chunk is written leaves every mapping on the node it named.
TEST (HostThreads, ChunkGraphAndMappingsComeFromOneMoment)
{
    auto p = makeProcessor();
    auto removed = addTestPlugin (*p, "removed", 71, { 0.1, 0.1 });
    auto kept = addTestPlugin (*p, "kept", 72, { 0.5, 0.5 });
    auto hook = addTestPlugin (*p, "hook", 73, { 0.9, 0.9 });
    ASSERT_TRUE (removed != nullptr && kept != nullptr && hook != nullptr);
    p->setParameterMapping (0, positionOf (*p, kept.get()), 1, false);
    p->setParameterMapping (7, positionOf (*p, hook.get()), 1, false);

    // The host is writing the chunk (asking the last plug-in for its state) when
    // the message thread removes a node before both mapped ones.
    juce::WaitableEvent writing, removedNow;
    testPluginOf (hook.get())->onGetState = [&]
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
        {
            writing.signal();
            removedNow.wait (20000);
        }
    };

    const DeadlockWatch watch ("writing the chunk while a node was removed");
    juce::MemoryBlock chunk;
    std::atomic<bool> written { false };
    std::thread host ([&] { chunk = chunkOf (*p); written = true; });

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return writing.wait (0); }, 20000));
    p->removeNode (removed->nodeID);
    removedNow.signal();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return written.load(); }, 20000));
    host.join();
    testPluginOf (hook.get())->onGetState = nullptr;

    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (state, nullptr);
    const auto names = filterNames (*state);

    for (auto [slot, name] : { std::pair<int, const char*> { 0, "kept" }, { 7, "hook" } })
    {
        const int nodeIndex = state->getIntAttribute ("mappednode" + juce::String (slot));
        EXPECT_EQ (names[nodeIndex - 1], name) << "slot " << slot << " names " << nodeIndex << " of " << names.joinIntoString (",");
    }

    // The next chunk has the graph without the node, and the mappings moved with it.
    auto after = stateXmlOf (*p);
    EXPECT_EQ (filterNames (*after)[after->getIntAttribute ("mappednode0") - 1], "kept");
}

//==============================================================================
// The editor swaps A/B and resizes on the message thread while the host saves
// on its own: every chunk holds a shown state and a size the editor set, never
// half of one size and half of another.
TEST (HostThreads, SavingWhileTheEditorSwapsAndResizesReadsWholeValues)
{
    auto p = makeProcessor();
    p->setEditorSize (300, 400);
    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 }, torn { 0 };

    std::thread saver ([&]
    {
        while (! done || saves == 0)
        {
            auto xml = stateXmlOf (*p);
            const int width = xml->getIntAttribute ("lastUIWidth"), height = xml->getIntAttribute ("lastUIHeight");
            const int shown = xml->getIntAttribute ("currentState", -1);

            if (height != width + 100 || (shown != 0 && shown != 1))
                ++torn;

            ++saves;
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        p->setEditorSize (300 + i, 400 + i);

        if (i % 20 == 0)
            p->swapStoredState();
    }

    done = true;
    saver.join();

    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (p->getShownState(), 0) << "ten swaps";
}
