// In the sanitizer builds the library logs its assertions: here every one of
// them fails the test that was running, whatever thread it came from.
#include "support/TestSupport.h"

#include <cstdio>

namespace
{
class AssertionLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());

        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
    }
};

const bool installed = []
{
    static AssertionLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    return true;
}();
}
