// Shared main for the test programs: a fresh HOME per process, JUCE's
// message manager on the main thread, then GoogleTest.
#include "support/TestSupport.h"

#include <X11/Xlib.h>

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

// A bare X server (Xvfb without a window manager) has not interned the
// window-manager atoms that the library reads once and then sets on its
// windows, so the first window would end the process with BadAtom. Interning
// them on a connection kept open for the whole run lets tests open windows.
Display* internWindowManagerAtoms()
{
    static Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return nullptr;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE" })
        XInternAtom (display, name, False);

    XSync (display, False);
    return display;
}

Display* atomDisplay = nullptr;

juce::File& freshHome()
{
    static juce::File home;
    return home;
}
}

juce::File testing_support::homeDirectory() { return freshHome(); }

bool testing_support::windowsCanOpen() { return atomDisplay != nullptr; }

int main (int argc, char** argv)
{
    // HOME must be set before JUCE reads any folder location.
    freshHome() = makeFreshHome();
    atomDisplay = internWindowManagerAtoms();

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
