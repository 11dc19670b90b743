#pragma once

// openbox on the test's display while an OpenboxSession lives (it frames
// top-level windows). A program that starts one runs alone on its display: the
// library keeps using features of a window manager that has gone.
#include "tests/support/TestSupport.h"
#include "tests/support/XWindowTree.h"

#include <X11/Xlib.h>

#include <functional>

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

// Whether the window manager has handled every event the server sent it before
// now: it answers a frame-extents request on a new window in order. waitUntil
// waits for a condition (pumping this program's messages or not).
inline bool windowManagerCaughtUp (Display* display, const std::function<bool (const std::function<bool()>&)>& waitUntil)
{
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
    const auto extents = XInternAtom (display, "_NET_FRAME_EXTENTS", False);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (display, False);
    const bool answered = waitUntil ([&] { return propertyItems (display, window, extents, 4, AnyPropertyType) == 4; });
    XDestroyWindow (display, window);
    XSync (display, False);
    return answered;
}

// Asks the window manager to move a client's window, as a pager does
// (_NET_MOVERESIZE_WINDOW), so that its client area's top-left lands at
// topLeft. Errors about a window that has gone meanwhile are the caller's.
inline void moveByWindowManager (Display* display, Window client, juce::Point<int> topLeft)
{
    XWindowAttributes attributes {};
    Window child = 0;
    int x = 0, y = 0;
    if (XGetWindowAttributes (display, client, &attributes) == 0
        || XTranslateCoordinates (display, client, DefaultRootWindow (display), 0, 0, &x, &y, &child) == 0)
        return;
    const juce::Rectangle<int> area (x, y, attributes.width, attributes.height);
    const auto frame = topLeft - (area.getPosition() - withFrameExtents (display, client, area).getPosition());

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = client;
    event.xclient.message_type = XInternAtom (display, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12);   // x and y, from a pager
    event.xclient.data.l[1] = frame.x;
    event.xclient.data.l[2] = frame.y;
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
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
