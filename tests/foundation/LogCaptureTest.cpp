// A test that reads the library's log keeps the assertion check on.
#include "support/Assertions.h"
#include "support/TestSupport.h"

namespace
{
// Keeps every message it is handed, so the test can see what the captures forward to the logger
// they replaced.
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
            // The inner capture becomes current and forwards each line to the outer capture, which
            // forwards it to the logger it replaced.
            testing_support::ScopedLogCapture inner;
            juce::Logger::writeToLog ("first");
            EXPECT_EQ (inner.lines(), juce::StringArray ("first"));
        }
        // Destroying the inner capture puts back the outer capture, not the original logger.
        EXPECT_EQ (juce::Logger::getCurrentLogger(), &outer);
        juce::Logger::writeToLog ("second");
        EXPECT_EQ (outer.lines(), juce::StringArray ("first", "second"));
    }

    EXPECT_EQ (juce::Logger::getCurrentLogger(), &replaced);
    EXPECT_EQ (replaced.seen, juce::StringArray ("first", "second"));
    // Restores the check the shared main installed, so later tests still have it.
    juce::Logger::setCurrentLogger (assertionCheck);
}
