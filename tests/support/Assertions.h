#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace testing_support
{
// Makes every assertion the library logs fail the test that was running (or
// the program, when none was), from whatever thread it came, except those in
// the allow-list in Assertions.cpp. Installed once by the shared main.
void failOnLibraryAssertions();

// Assertions that were logged while no test was running and are not allowed.
int assertionsOutsideTests();

// The assertion lines in another process's log (a host running our plug-in)
// that the allow-list does not hold.
juce::StringArray unexpectedAssertions (const juce::String& log);

// Keeps the lines written to the library's log while it lives. Each line goes
// on to the logger it replaced (the assertion check stays on), and that
// logger is current again when it goes.
class ScopedLogCapture : public juce::Logger
{
public:
    ScopedLogCapture();
    ~ScopedLogCapture() override;

    juce::StringArray lines() const;

private:
    void logMessage (const juce::String& message) override;

    juce::Logger* previous = nullptr;
    mutable std::mutex lock;
    juce::StringArray captured;
};

// The plug-ins built for the tests carry their own copy of the library: they
// append every assertion they log, one line each, to the file this variable
// names. Processes started meanwhile (hosts) inherit it.
inline constexpr const char* pluginAssertionLogVariable = "QUILLARBOR_ASSERTION_LOG";

// Names a fresh file in that variable while it lives (or keeps the one a
// parent test process named) and reads what the plug-ins append to it.
class PluginAssertionLog
{
public:
    PluginAssertionLog();
    ~PluginAssertionLog();

    // The lines appended since the last call that unexpectedAssertions holds
    // (judged against the test running now), each once, with its count when
    // it came more than once (a block's assertion comes with every block).
    juce::StringArray takeUnexpected();

private:
    juce::File file;
    juce::int64 readUpTo = 0;
    bool ownsFile = false;
};
} // namespace testing_support
