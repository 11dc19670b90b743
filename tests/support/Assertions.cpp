// The library's assertions (logged, as the build sets JUCE_LOG_ASSERTIONS)
// become test failures.
#include "support/Assertions.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cstdio>

namespace
{
// The one list of assertions that do not fail a test: each is the library's
// check of a hosted third-party plug-in's own behaviour, not of our use of it.
struct AllowedAssertion
{
    const char* file;
    int line;
    const char* reason;
};

constexpr AllowedAssertion allowedAssertions[] = {
    { "juce_VSTPluginFormat.cpp", 2161, "Debian's VST 2 plug-ins leave the AEffect's object pointer empty" },
};

std::atomic<int> outsideTests { 0 };

const AllowedAssertion* findAllowed (const juce::String& message)
{
    for (auto& allowed : allowedAssertions)
        if (message.endsWith (juce::String (" ") + allowed.file + ":" + juce::String (allowed.line)))
            return &allowed;

    return nullptr;
}

class AssertionLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith ("JUCE Assertion failure"))
        {
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
            return;
        }

        if (auto* allowed = findAllowed (message))
        {
            std::fprintf (stderr, "%s: allowed, %s\n", message.toRawUTF8(), allowed->reason);
            return;
        }

        std::fprintf (stderr, "%s\n", message.toRawUTF8());

        if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr)
            ++outsideTests;

        ADD_FAILURE() << message << "\nraised from:\n" << juce::SystemStats::getStackBacktrace();
    }
};
} // namespace

void testing_support::failOnLibraryAssertions()
{
    // Never destroyed: the library may still log while the process ends.
    static auto* logger = new AssertionLogger();
    juce::Logger::setCurrentLogger (logger);
}

int testing_support::assertionsOutsideTests() { return outsideTests.load(); }

juce::StringArray testing_support::unexpectedAssertions (const juce::String& log)
{
    juce::StringArray found;

    for (auto& line : juce::StringArray::fromLines (log))
    {
        const auto message = line.fromFirstOccurrenceOf ("JUCE Assertion failure", true, false).trim();
        if (message.isNotEmpty() && findAllowed (message) == nullptr)
            found.add (message);
    }

    return found;
}
