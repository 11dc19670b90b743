#pragma once

#include <juce_core/juce_core.h>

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
} // namespace testing_support
