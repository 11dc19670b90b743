// The shared main's rule for skips: under CI=true a skipped case fails with its
// reason, unless the skip is allowed (a fact of the machine, in its one test);
// elsewhere a skip stays a skip.
#include "support/TestSupport.h"

namespace
{
struct ChildRun
{
    juce::String output;
    int exitCode = -1;
};

// The child program's cases, run under CI=true or without CI.
ChildRun runChild (bool underCi)
{
    juce::StringArray command { "/usr/bin/env", "-u", "CI", "-u", "GTEST_FILTER" };
    if (underCi)
        command.add ("CI=true");
    command.add (QUILLARBOR_SKIP_RULE_CHILD);

    ChildRun run;
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << QUILLARBOR_SKIP_RULE_CHILD;
        return run;
    }

    run.output = child.readAllProcessOutput();

    if (! child.waitForProcessToFinish (60000))
        ADD_FAILURE() << "the child program did not end";
    else
        run.exitCode = (int) child.getExitCode();

    return run;
}

// The line the result printer ends a case with.
juce::String verdictOf (const juce::String& output, const juce::String& test)
{
    for (const auto* verdict : { "[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] " })
        if (output.contains (verdict + test + " ("))
            return juce::String (verdict).trim();

    return "none";
}
} // namespace

TEST (SkipRule, ASkipFailsUnderCiUnlessAllowedAndStaysASkipElsewhere)
{
    struct Case
    {
        const char* test;
        const char* underCi;
        const char* elsewhere;
    };

    const Case cases[] = {
        { "SkipRule.SkipsOnMissingSetup", "[  FAILED  ]", "[  SKIPPED ]" },
        { "SkipsInSetUp.SkipsBeforeTheBody", "[  FAILED  ]", "[  SKIPPED ]" },
        { "CrashedProgram.LeavesAStackReadFromItsCore", "[  SKIPPED ]", "[  SKIPPED ]" },
        { "SkipRule.SkipsWithAnAllowedReasonInAnotherTest", "[  FAILED  ]", "[  SKIPPED ]" },
        { "SkipRule.Passes", "[       OK ]", "[       OK ]" },
    };

    const auto ci = runChild (true);
    const auto elsewhere = runChild (false);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.test);
        EXPECT_EQ (verdictOf (ci.output, c.test), juce::String (c.underCi)) << ci.output;
        EXPECT_EQ (verdictOf (elsewhere.output, c.test), juce::String (c.elsewhere)) << elsewhere.output;
    }

    EXPECT_NE (ci.exitCode, 0);
    EXPECT_EQ (elsewhere.exitCode, 0) << elsewhere.output;

    // The failure names the skip's reason; the allowed skip says why it is allowed.
    EXPECT_TRUE (ci.output.contains ("skipped (needs an X server); under CI=true a skip is a failure")) << ci.output;
    EXPECT_TRUE (ci.output.contains ("skipped (zam-plugins not installed)")) << ci.output;
    EXPECT_TRUE (ci.output.contains ("allowed, the kernel's core_pattern")) << ci.output;
    EXPECT_FALSE (ci.output.contains ("the body runs after a skip")) << ci.output;
}
