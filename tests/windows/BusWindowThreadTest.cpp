// A bus configuration window opened and closed while the audio thread runs
// blocks through the main processor, and opened while a host thread prepares
// its plug-in. Also built under ThreadSanitizer.
#include "tests/windows/WindowTestSupport.h"
#include "editor/IOConfigurationWindow.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace window_tests;
using Kind = testing_support::FakePluginCall::Kind;
using BusWindowThreadTest = WindowTest;

TEST_F (WindowTest, BusWindowOpensAndClosesWhileTheAudioThreadRuns)
{
    auto node = addPlugin (FakePluginSpec::named ("Busy"));
    ASSERT_NE (node, nullptr);
    processor->prepareToPlay (44100.0, 256);

    auto* input = processor_tests::findNodeNamed (*processor, "Audio Input");
    auto* output = processor_tests::findNodeNamed (*processor, "Audio Output");
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);
    ASSERT_TRUE (processor->addConnection ({ { input->nodeID, 0 }, { node->nodeID, 0 } }));
    ASSERT_TRUE (processor->addConnection ({ { node->nodeID, 0 }, { output->nodeID, 0 } }));
    testing_support::pumpMessages (20);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    // Blocks as the host's wrapper runs them: under the callback lock, silent while suspended.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;

        while (running)
        {
            {
                const juce::ScopedLock sl (processor->getCallbackLock());

                if (! processor->isSuspended())
                    processor->processBlock (buffer, midi);
            }

            ++blocks;
            std::this_thread::yield();
        }
    });

    auto& plugin = *node->getProcessor();

    for (int i = 0; i < 20; ++i)
    {
        auto window = std::make_unique<IOConfigurationWindow> (plugin, &document(), nullptr);
        EXPECT_TRUE (plugin.isSuspended());

        const int before = blocks;
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return blocks > before + 2; }, 20000));

        // Closing prepares the plug-in and the main processor again and resumes them.
        window.reset();
        EXPECT_FALSE (plugin.isSuspended());
    }

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return calls->count (Kind::process, "Busy") > 0; }, 20000));
    running = false;
    audio.join();

    // The plug-in was never processed while suspended, nor between a release
    // and the next preparation.
    bool prepared = true;

    for (auto& call : calls->snapshot())
    {
        if (call.plugin != "Busy")
            continue;

        if (call.kind == Kind::release)
            prepared = false;
        else if (call.kind == Kind::prepare)
            prepared = true;
        else
        {
            EXPECT_FALSE (call.suspended);
            EXPECT_TRUE (prepared);
        }
    }

    EXPECT_FALSE (processor->isSuspended());
}

// The window opened, and a bus added in it, while a host thread is inside the
// same plug-in's prepareToPlay: nothing calls the plug-in meanwhile; the bus
// is added once the host has let go, between a release and a preparation.
TEST_F (BusWindowThreadTest, BusWindowOpenedWhileAHostThreadPreparesThePlugin)
{
    auto node = addPlugin (FakePluginSpec::named ("Busy"));
    ASSERT_NE (node, nullptr);
    auto* plugin = dynamic_cast<FakePlugin*> (node->getProcessor());
    ASSERT_NE (plugin, nullptr);
    processor->prepareToPlay (44100.0, 256);
    ASSERT_TRUE (testing_support::deliverPendingMessages());

    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, opened = false;
    std::thread::id hostThread;
    std::vector<int> inputBusesWhenPrepared;

    plugin->onPrepare = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        inputBusesWhenPrepared.push_back (plugin->getBusCount (true));

        if (std::this_thread::get_id() != hostThread || opened)
            return;

        inside = true;
        changed.notify_all();
        changed.wait_for (lock, std::chrono::seconds (20), [&] { return opened; });
    };

    std::unique_ptr<IOConfigurationWindow> window;

    {
        std::unique_lock<std::mutex> lock (mutex);
        std::thread host ([&] { processor->prepareToPlay (48000.0, 256); });
        hostThread = host.get_id();
        lock.unlock();

        {
            std::unique_lock<std::mutex> waiting (mutex);
            EXPECT_TRUE (changed.wait_for (waiting, std::chrono::seconds (20), [&] { return inside; }))
                << "the host's preparation never reached the plug-in";
        }

        const auto before = calls->kindsOf ("Busy");
        window = std::make_unique<IOConfigurationWindow> (*plugin, &document(), nullptr);
        ASSERT_NE (window->inputConfig, nullptr);
        window->inputConfig->plusPressed();

        EXPECT_EQ (calls->kindsOf ("Busy"), before) << "the plug-in was called during its preparation";
        EXPECT_EQ (plugin->getBusCount (true), 1) << "its buses changed during its preparation";

        {
            const std::lock_guard<std::mutex> opening (mutex);
            opened = true;
        }
        changed.notify_all();
        host.join();
    }

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return plugin->getBusCount (true) == 2; }, 20000));
    EXPECT_TRUE (plugin->isSuspended());

    // Released before every preparation; the last one saw the new bus.
    bool prepared = false;

    for (auto kind : calls->kindsOf ("Busy"))
    {
        EXPECT_TRUE (kind == Kind::prepare ? ! prepared : prepared) << "prepared twice or released twice";
        prepared = kind == Kind::prepare;
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        ASSERT_FALSE (inputBusesWhenPrepared.empty());
        EXPECT_EQ (inputBusesWhenPrepared.back(), 2);
    }

    window.reset();
    EXPECT_FALSE (plugin->isSuspended());
    plugin->onPrepare = nullptr;
}
