// The test support's assertion checks: a test that reads the library's log
// keeps the check on, and the built plug-ins' assertion file is judged.
#include "support/Assertions.h"
#include "support/TestSupport.h"

#include <cstdlib>

namespace
{
// Keeps every message it is handed, so the test can check which lines the captures pass on to the
// logger they replaced.
struct RecordingLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override { seen.add (message); }
    juce::StringArray seen;
};
} // namespace

TEST (LogCapture, HandsEachLineOnAndRestoresTheLoggerItReplaced)
{
    auto* assertionCheck = juce::Logger::getCurrentLogger();
    ASSERT_NE (assertionCheck, nullptr) << "the shared main installs the assertion check";

    RecordingLogger replaced;
    juce::Logger::setCurrentLogger (&replaced);

    {
        testing_support::ScopedLogCapture outer;
        {
            // The inner capture replaces the outer one as the current logger. It hands each line
            // on to the outer capture, which hands it on to the logger it replaced.
            testing_support::ScopedLogCapture inner;
            juce::Logger::writeToLog ("first");
            EXPECT_EQ (inner.lines(), juce::StringArray ("first"));
        }
        // Destroying the inner capture restores exactly the logger it replaced, which is the outer
        // capture and not the original logger.
        EXPECT_EQ (juce::Logger::getCurrentLogger(), &outer);
        juce::Logger::writeToLog ("second");
        // "first" reached the outer capture too, because the inner capture passed it on.
        EXPECT_EQ (outer.lines(), juce::StringArray ("first", "second"));
    }

    EXPECT_EQ (juce::Logger::getCurrentLogger(), &replaced);
    // Both lines reached the logger that was current before the outer capture, one step at a time
    // through the chain.
    EXPECT_EQ (replaced.seen, juce::StringArray ("first", "second"));
    juce::Logger::setCurrentLogger (assertionCheck);
}

TEST (PluginAssertionLog, JudgesEachLineAppendedSinceItLastReadOnce)
{
    using testing_support::pluginAssertionLogVariable;

    // This process's own file (the shared main's) is set aside meanwhile.
    const auto shared = juce::SystemStats::getEnvironmentVariable (pluginAssertionLogVariable, {});
    ::unsetenv (pluginAssertionLogVariable);
    juce::File file;

    {
        // The log makes its own file and publishes that file's path in the environment variable,
        // which the next line reads back.
        testing_support::PluginAssertionLog log;
        file = juce::File (juce::SystemStats::getEnvironmentVariable (pluginAssertionLogVariable, {}));
        ASSERT_TRUE (file.existsAsFile());

        const auto append = [&] (const char* text) { ASSERT_TRUE (file.appendText (text)); };
        append ("JUCE Assertion failure in juce_Made.cpp:12\n"
                "Attempting to load VST: a line that is no assertion\n"
                "JUCE Assertion failure in juce_VSTPluginFormat.cpp:2161\n"
                "JUCE Assertion failure in juce_Made.cpp:12\n"
                "JUCE Assertion fail");
        // Of the four whole lines, the two juce_Made.cpp:12 lines fold into one entry marked "(2
        // times)". The "Attempting to load VST" line is not an assertion, and the
        // juce_VSTPluginFormat line is not reported. The trailing "JUCE Assertion fail" has no
        // newline yet, so it is held back.
        EXPECT_EQ (log.takeUnexpected(), juce::StringArray ("JUCE Assertion failure in juce_Made.cpp:12 (2 times)"));
        EXPECT_TRUE (log.takeUnexpected().isEmpty()) << "each line is judged once";

        // This completes the held-back fragment into a full line ending in a newline, so the next
        // read judges it.
        append ("ure in juce_Made.cpp:30\n");
        EXPECT_EQ (log.takeUnexpected(), juce::StringArray ("JUCE Assertion failure in juce_Made.cpp:30"))
            << "a line read half written is judged whole";
    }

    // Destroying the log removes its file and clears the variable. The previous value is then
    // restored by hand.
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (juce::SystemStats::getEnvironmentVariable (pluginAssertionLogVariable, {}).isEmpty());
    ::setenv (pluginAssertionLogVariable, shared.toRawUTF8(), 1);
}
