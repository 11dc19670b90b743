// Cases the skip rule test runs in a child process (not a test of its own):
// each ends as its name says, under the shared main's listeners.
#include <gtest/gtest.h>

namespace
{
class SkipsInSetUp : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_SKIP() << "zam-plugins not installed"; }
};
} // namespace

TEST (SkipRule, SkipsOnMissingSetup)
{
    GTEST_SKIP() << "needs an X server";
}

TEST_F (SkipsInSetUp, SkipsBeforeTheBody)
{
    ADD_FAILURE() << "the body runs after a skip in SetUp";
}

// The allowed reason, in the one test it is allowed in and in another.
TEST (CrashedProgram, LeavesAStackReadFromItsCore)
{
    GTEST_SKIP() << "cores go elsewhere on this system (|/usr/lib/collector %p)";
}

TEST (SkipRule, SkipsWithAnAllowedReasonInAnotherTest)
{
    GTEST_SKIP() << "cores go elsewhere on this system (|/usr/lib/collector %p)";
}

TEST (SkipRule, Passes) {}
