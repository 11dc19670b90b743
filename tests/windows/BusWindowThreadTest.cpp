// A bus configuration window opened and closed while the audio thread runs
// blocks through the main processor. Also built under ThreadSanitizer.
#include "tests/windows/WindowTestSupport.h"
#include "editor/IOConfigurationWindow.h"

#include <atomic>
#include <thread>

using namespace window_tests;
using Kind = testing_support::FakePluginCall::Kind;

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
