// Shared main for the test programs: a fresh HOME per process, JUCE's
// message manager on the main thread, then GoogleTest.
#include "support/TestSupport.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
juce::File makeFreshHome()
{
    char pattern[] = "/tmp/quillarbor-home-XXXXXX";
    if (char* dir = ::mkdtemp (pattern))
    {
        ::setenv ("HOME", dir, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        return juce::File (dir);
    }
    return {};
}

juce::File& freshHome()
{
    static juce::File home;
    return home;
}
}

juce::File testing_support::homeDirectory() { return freshHome(); }

int main (int argc, char** argv)
{
    // HOME must be set before JUCE reads any folder location.
    freshHome() = makeFreshHome();

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    if (freshHome().isDirectory() && std::getenv ("QUILLARBOR_KEEP_HOME") == nullptr)
        freshHome().deleteRecursively();

    return result;
}
