// In the sanitizer builds the library logs its assertions: here every one of
// them fails the test that was running, whatever thread it came from.
#include "support/TestSupport.h"

#include <cstdio>

namespace
{
// Assertions the library makes about what a hosted plug-in does, not about our
// use of the library: Debian's VST 2 plug-ins leave the AEffect's object
// pointer empty; a hosted VST 3 prepared on a host thread (a host resumes on
// its own thread) is noted where it sets up processing and buses, and is then
// served under the message manager's lock that the library takes itself.
bool isAboutAHostedPlugin (const juce::String& message)
{
    return message.endsWith ("juce_VSTPluginFormat.cpp:2161")
        || message.endsWith ("juce_VST3PluginFormat.cpp:254")
        || message.endsWith ("juce_VST3PluginFormat.cpp:2496");
}

class AssertionLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());

        if (message.startsWith ("JUCE Assertion failure") && ! isAboutAHostedPlugin (message))
            ADD_FAILURE() << message;
    }
};

// Never destroyed: the library may still log while the process ends.
const bool installed = []
{
    juce::Logger::setCurrentLogger (new AssertionLogger());
    return true;
}();
}
