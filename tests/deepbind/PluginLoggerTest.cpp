// The plug-in's logger in this process: it is the library's logger only while
// it is in use and no other logger (this program's) was installed first.
#include "processor/PluginLogger.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>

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
    EXPECT_EQ (log.loadFileAsString(), "JUCE Assertion failure in First.cpp:1\nJUCE Assertion failure in Second.cpp:2\n");
}
