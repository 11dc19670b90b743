// The plug-in's logger in this process: it is the library's logger only while
// it is in use and no other logger (this program's) was installed first.
#include "processor/PluginLogger.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
// Takes this program's logger out for the test and puts it back afterwards.
class PluginLoggerAlone : public ::testing::Test
{
protected:
    void SetUp() override { juce::Logger::setCurrentLogger (nullptr); }
    void TearDown() override
    {
        juce::Logger::setCurrentLogger (programLogger);
        ::unsetenv (plugin_logger::assertionLogVariable);
    }

    juce::Logger* const programLogger = juce::Logger::getCurrentLogger();
};
} // namespace

TEST (PluginLogger, LeavesALoggerInstalledBeforeIt)
{
    auto* before = juce::Logger::getCurrentLogger();
    ASSERT_NE (before, nullptr) << "the test program installs its own logger";

    {
        const plugin_logger::Use use;
        EXPECT_EQ (juce::Logger::getCurrentLogger(), before);
        EXPECT_FALSE (plugin_logger::isInstalled());
    }

    EXPECT_EQ (juce::Logger::getCurrentLogger(), before);
}

TEST_F (PluginLoggerAlone, InstalledWhileInUseAndAppendsEachAssertionLineToTheNamedFile)
{
    const auto log = testing_support::homeDirectory().getChildFile ("assertions.log");
    log.deleteFile();
    ASSERT_EQ (::setenv (plugin_logger::assertionLogVariable, log.getFullPathName().toRawUTF8(), 1), 0);

    {
        auto first = std::make_unique<plugin_logger::Use>();
        EXPECT_TRUE (plugin_logger::isInstalled());

        {
            const plugin_logger::Use second;
            juce::Logger::writeToLog ("JUCE Assertion failure in First.cpp:1");
        }

        // Still in use by the first: the last one out takes it down.
        EXPECT_TRUE (plugin_logger::isInstalled());
        juce::Logger::writeToLog ("a line that is not an assertion");
        juce::Logger::writeToLog ("JUCE Assertion failure in Second.cpp:2");
        first.reset();
    }

    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);

    // Each assertion line is followed by its context: the thread (this one,
    // the message thread), and for the first at its file and line its stack.
    const auto lines = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
    const auto context = juce::String (plugin_logger::assertionContextPrefix);
    juce::StringArray assertions;
    for (auto& line : lines)
        if (! line.startsWith (context))
            assertions.add (line);
    EXPECT_EQ (assertions, juce::StringArray ({ "JUCE Assertion failure in First.cpp:1", "JUCE Assertion failure in Second.cpp:2" }));
    ASSERT_GE (lines.size(), 4) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[1].startsWith (context + "thread ") && lines[1].contains (", the message thread, ")) << lines[1];
    EXPECT_TRUE (lines[2].startsWith (context + "#0 ")) << lines[2];
}

TEST_F (PluginLoggerAlone, SaysWhenAnAssertionCameFromAnotherThreadThanTheMessageThread)
{
    const auto log = testing_support::homeDirectory().getChildFile ("assertions-other-thread.log");
    log.deleteFile();
    ASSERT_EQ (::setenv (plugin_logger::assertionLogVariable, log.getFullPathName().toRawUTF8(), 1), 0);

    {
        const plugin_logger::Use use;
        std::thread other ([]
        {
            juce::Logger::writeToLog ("JUCE Assertion failure in Other.cpp:3");
            juce::Logger::writeToLog ("JUCE Assertion failure in Other.cpp:3");
        });
        other.join();
    }

    // The stack comes with the first at that place only.
    const auto lines = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
    const auto second = lines.indexOf ("JUCE Assertion failure in Other.cpp:3", false, 1);
    ASSERT_GT (second, 2) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], "JUCE Assertion failure in Other.cpp:3");
    EXPECT_TRUE (lines[1].startsWith (juce::String (plugin_logger::assertionContextPrefix) + "thread ")
                 && lines[1].contains (", not the message thread, message thread ")) << lines[1];
    EXPECT_EQ (lines.size(), second + 2) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[second + 1], lines[1]);
}
