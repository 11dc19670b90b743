// The runner that starts every Ardour process: a program and whatever it
// starts end together, at its exit or at the time limit.
#include "tests/ardour/ArdourHost.h"

#include <csignal>

using namespace ardour_tests;

namespace
{
// True while the process exists and has not ended (a zombie has ended).
bool isRunning (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && stat.fromLastOccurrenceOf (")", false, false).trim()[0] != 'Z';
}

struct GroupCase
{
    const char* name;
    const char* script;      // prints the id of a child it leaves running
    int timeoutMilliseconds;
    bool timesOut;
    int exitCode;
};

void PrintTo (const GroupCase& c, std::ostream* os) { *os << c.name; }

const GroupCase groupCases[] = {
    { "ExitsLeavingAChild", "sleep 60 & echo child $!; exit 3", 30000, false, 3 },
    { "OutlivesTheLimit", "sleep 60 & echo child $!; wait", 300, true, -1 },
};

class ProcessGroup : public ::testing::TestWithParam<GroupCase> {};
} // namespace

TEST_P (ProcessGroup, EndsTheProgramAndEverythingItStarted)
{
    const auto& param = GetParam();
    juce::StringPairArray environment;
    environment.set ("PATH", "/usr/bin:/bin");

    const auto run = runInOwnProcessGroup ({ "/bin/sh", "-c", param.script }, environment,
                                           testing_support::homeDirectory(), param.timeoutMilliseconds);

    EXPECT_EQ (run.timedOut, param.timesOut);
    EXPECT_EQ (run.exitCode, param.exitCode);
    const int child = run.value ("child").getIntValue();
    ASSERT_GT (child, 0) << run.output;
    EXPECT_FALSE (isRunning (child));
}

INSTANTIATE_TEST_SUITE_P (Runs, ProcessGroup, ::testing::ValuesIn (groupCases),
                          [] (const ::testing::TestParamInfo<GroupCase>& info) { return std::string (info.param.name); });
