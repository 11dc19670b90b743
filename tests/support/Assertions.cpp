// The library's assertions (logged, as the build sets JUCE_LOG_ASSERTIONS)
// become test failures.
#include "support/Assertions.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{
// The one list of assertions that do not fail a test: the library's checks of
// what a third party (a hosted plug-in, a host, a stored document) does, not
// of our use of the library. An
// entry with a test name is allowed only in the tests whose "Suite.Name"
// starts with it.
struct AllowedAssertion
{
    const char* file;
    int line;
    const char* reason;
    const char* onlyInTest = nullptr;
};

constexpr AllowedAssertion allowedAssertions[] = {
    { "juce_VSTPluginFormat.cpp", 2161, "Debian's VST 2 plug-ins leave the AEffect's object pointer empty" },
    { "juce_VST3PluginFormat.cpp", 998, "a VST 3 file without a plug-in factory (broken or another architecture's)" },
    { "juce_VST3PluginFormat.cpp", 3801, "a VST 3 file without a plug-in factory, on listing its types" },
    // Hosts resume on their own threads: a hosted VST 3 prepared there is noted
    // where it sets up processing and buses, and the library then takes the
    // message manager's lock itself.
    { "juce_VST3PluginFormat.cpp", 254, "a hosted VST 3 prepared on a host thread" },
    { "juce_VST3PluginFormat.cpp", 2496, "a hosted VST 3 prepared on a host thread" },
    { "juce_NormalisableRange.h", 253, "the test plays a host that sets a parameter to NaN",
      "CrossoverFilter.NonNumberFrequencyKeepsTheFilterWorking" },
    { "juce_NormalisableRange.h", 253, "the test plays a host and a plug-in that report NaN and infinity",
      "HostParameterMapping.NonFiniteValuesNeverCross" },
    // A stored buses document may give a bus no channels ("discrete" with a count
    // outside 1 to 8), which the processor keeps; the library expects every
    // default layout to have channels.
    { "juce_AudioProcessor.cpp", 1155, "a stored bus without channels", "BusesDocument." },
    { "juce_AudioProcessor.cpp", 984, "a stored bus without channels", "BusesDocument." },
};

bool currentTestStartsWith (const char* name)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr && (std::string (test->test_suite_name()) + "." + test->name()).rfind (name, 0) == 0;
}

std::atomic<int> outsideTests { 0 };

const AllowedAssertion* findAllowed (const juce::String& message)
{
    for (auto& allowed : allowedAssertions)
        if (message.endsWith (juce::String (" ") + allowed.file + ":" + juce::String (allowed.line))
            && (allowed.onlyInTest == nullptr || currentTestStartsWith (allowed.onlyInTest)))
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
