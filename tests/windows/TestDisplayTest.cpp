// The launcher that gives each desktop test program an X server: with several
// programs on one server, another program's window that takes the focus and
// closes again makes the library's focus query fail with an X error here.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (TestDisplay, AProgramGetsAServerOfItsOwnUnlessSharingIsAskedFor)
{
    const juce::File launcher (juce::String (QUILLARBOR_SOURCE_DIR) + "/tests/support/on-test-display.sh");
    ASSERT_TRUE (launcher.existsAsFile());

    struct Case { const char* shared; bool ownServer; };
    const Case cases[] = {
        { nullptr, true },   // DISPLAY set, as under xvfb-run with CTest running programs side by side
        { "1", false },      // asked for: the test shows on DISPLAY
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.shared != nullptr ? "shared" : "own");
        // The program run is env: it prints the DISPLAY it was given. No display is allotted by CTest here.
        juce::StringArray command { "/usr/bin/env", "-u", "CTEST_RESOURCE_GROUP_0_DISPLAYS", "-u", "QUILLARBOR_SHARED_DISPLAY",
                                    "DISPLAY=:4242" };
        if (c.shared != nullptr)
            command.add (juce::String ("QUILLARBOR_SHARED_DISPLAY=") + c.shared);
        command.addArray ({ launcher.getFullPathName(), "/usr/bin/env" });

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (command));
        juce::StringArray lines;
        lines.addLines (child.readAllProcessOutput());
        ASSERT_TRUE (child.waitForProcessToFinish (60000));
        EXPECT_EQ (child.getExitCode(), 0u);

        juce::String display;
        for (auto& line : lines)
            if (line.startsWith ("DISPLAY="))
                display = line.fromFirstOccurrenceOf ("=", false, false);

        if (c.ownServer)
        {
            EXPECT_TRUE (display.matchesWildcard (":*", false)) << display;
            EXPECT_NE (display, ":4242");
        }
        else
        {
            EXPECT_EQ (display, ":4242");
        }
    }
}
