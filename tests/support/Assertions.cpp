// The library's assertions (logged, as the build sets JUCE_LOG_ASSERTIONS)
// become test failures.
#include "support/Assertions.h"
#include "support/TestSupport.h"
#include "processor/PluginLogger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// The one list of assertions that do not fail a test. Most are the library's
// checks of what a third party (a hosted plug-in, a host, a stored document)
// does, not of our use of the library. An entry with a test name is allowed
// only in the tests whose "Suite.Name" starts with it; one with programs only
// in those test programs (by executable name, space-separated).
struct AllowedAssertion
{
    const char* file;
    int line;
    const char* reason;
    const char* onlyInTest = nullptr;
    const char* onlyInPrograms = nullptr;
};

// The programs whose cases prepare a hosted VST 3 on a host thread with the
// processor outside the plug-in's VST 2 entry (which runs those preparations
// where the message thread runs: the built plug-in raises neither).
constexpr const char* programsPreparingVst3OnHostThreads
    = "state_fx_tests processor_asan_tests processor_tsan_tests";

constexpr AllowedAssertion allowedAssertions[] = {
    { "juce_VSTPluginFormat.cpp", 2161, "Debian's VST 2 plug-ins leave the AEffect's object pointer empty" },
    { "juce_VST3PluginFormat.cpp", 998, "a VST 3 file without a plug-in factory (broken or another architecture's)" },
    { "juce_VST3PluginFormat.cpp", 3801, "a VST 3 file without a plug-in factory, on listing its types" },
    // Our own design choice, not a third party's behaviour: outside the VST 2
    // entry, a host's preparation on its own thread prepares the hosted VST 3s
    // there, and the library notes it where it sets up processing and buses
    // before it takes the message manager's lock itself.
    { "juce_VST3PluginFormat.cpp", 254, "our choice: a hosted VST 3 prepared on a host thread", nullptr,
      programsPreparingVst3OnHostThreads },
    { "juce_VST3PluginFormat.cpp", 2496, "our choice: a hosted VST 3 prepared on a host thread", nullptr,
      programsPreparingVst3OnHostThreads },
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

bool runningProgramIsOneOf (const char* programs)
{
    static const auto name = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    return juce::StringArray::fromTokens (programs, " ", {}).contains (name);
}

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
            && (allowed.onlyInTest == nullptr || currentTestStartsWith (allowed.onlyInTest))
            && (allowed.onlyInPrograms == nullptr || runningProgramIsOneOf (allowed.onlyInPrograms)))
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
    bool lastFound = false;

    for (auto& line : juce::StringArray::fromLines (log))
    {
        // The plug-in's lines about the assertion before (its thread, its stack) go with it.
        if (const auto context = line.indexOf (plugin_logger::assertionContextPrefix); context >= 0)
        {
            if (lastFound)
                found.set (found.size() - 1, found[found.size() - 1] + "\n" + line.substring (context).trimEnd());

            continue;
        }

        const auto message = line.fromFirstOccurrenceOf ("JUCE Assertion failure", true, false).trim();
        lastFound = message.isNotEmpty() && findAllowed (message) == nullptr;

        if (lastFound)
            found.add (message);
    }

    return found;
}

namespace
{
// Logger::logMessage is protected: reached through a class derived from Logger.
struct LoggerAccess : juce::Logger
{
    static void call (juce::Logger& logger, const juce::String& message) { (logger.*(&LoggerAccess::logMessage)) (message); }
};
} // namespace

testing_support::ScopedLogCapture::ScopedLogCapture() : previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

testing_support::ScopedLogCapture::~ScopedLogCapture() { juce::Logger::setCurrentLogger (previous); }

juce::StringArray testing_support::ScopedLogCapture::lines() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return captured;
}

void testing_support::ScopedLogCapture::logMessage (const juce::String& message)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        captured.add (message);
    }

    if (previous != nullptr)
        LoggerAccess::call (*previous, message);
}

testing_support::PluginAssertionLog::PluginAssertionLog()
{
    if (const char* named = std::getenv (pluginAssertionLogVariable); named != nullptr && *named != 0)
    {
        file = juce::File (named);
        readUpTo = file.getSize();
        return;
    }

    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("quillarbor-assertions-XXXXXX").getFullPathName().toStdString();

    if (const int fd = ::mkstemp (pattern.data()); fd >= 0)
    {
        ::close (fd);
        file = juce::File (pattern);
        ownsFile = true;
        ::setenv (pluginAssertionLogVariable, pattern.c_str(), 1);
    }
}

testing_support::PluginAssertionLog::~PluginAssertionLog()
{
    if (ownsFile)
    {
        ::unsetenv (pluginAssertionLogVariable);
        file.deleteFile();
    }
}

juce::StringArray testing_support::PluginAssertionLog::takeUnexpected()
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() <= readUpTo)
        return {};

    in.setPosition (readUpTo);
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);

    // A line still being written is read next time.
    const auto text = bytes.toString();
    const auto complete = text.substring (0, text.lastIndexOfChar ('\n') + 1);
    readUpTo += (juce::int64) complete.getNumBytesAsUTF8();

    juce::StringArray distinct;
    std::vector<int> counts;

    for (auto& line : unexpectedAssertions (complete))
    {
        const auto index = distinct.indexOf (line);

        if (index >= 0)
            ++counts[(size_t) index];
        else
        {
            distinct.add (line);
            counts.push_back (1);
        }
    }

    for (int i = 0; i < distinct.size(); ++i)
        if (counts[(size_t) i] > 1)
            distinct.set (i, distinct[i] + " (" + juce::String (counts[(size_t) i]) + " times)");

    return distinct;
}
