#pragma once

// openbox on the test's display while an OpenboxSession lives (it frames
// top-level windows). A program that starts one runs alone on its display: the
// library keeps using features of a window manager that has gone.
#include "tests/support/TestSupport.h"
#include "tests/support/XWindowTree.h"

#include <X11/Xlib.h>

namespace testing_support
{
// What a window manager's close button sends to a client's window.
inline void requestCloseByWindowManager (Display* display, Window client)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = client;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, client, False, NoEventMask, &event);
    XSync (display, False);
}

struct OpenboxSession
{
    OpenboxSession()
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr || ! process.start (juce::StringArray { "/usr/bin/openbox" }, 0))
            return;

        running = pumpUntil ([this] { return windowManagerRuns (display); }, 30000);
    }

    // Asked to exit, it frees the windows it framed; its announcement on the
    // root goes too (left there, the library would use features of a window
    // manager that is gone).
    ~OpenboxSession()
    {
        if (display == nullptr)
            return;

        juce::ChildProcess exit;
        if (! exit.start (juce::StringArray { "/usr/bin/openbox", "--exit" }, 0) || ! process.waitForProcessToFinish (20000))
            process.kill();

        for (auto* name : { "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED" })
            XDeleteProperty (display, DefaultRootWindow (display), XInternAtom (display, name, False));
        XSync (display, False);
        XCloseDisplay (display);
    }

    static bool isInstalled() { return juce::File ("/usr/bin/openbox").existsAsFile(); }

    Display* display = nullptr;
    juce::ChildProcess process;
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE (OpenboxSession)
};
} // namespace testing_support
