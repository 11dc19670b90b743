#pragma once

#include <X11/Xlib.h>

// A bare X server (Xvfb without a window manager) has not interned the
// window-manager atoms that the library reads once and then sets on its
// windows, so the first window would end the process with BadAtom. Interning
// them on a connection kept open for the whole run lets tests open windows.
inline Display* internWindowManagerAtoms()
{
    static Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return nullptr;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE" })
        XInternAtom (display, name, False);

    XSync (display, False);
    return display;
}
