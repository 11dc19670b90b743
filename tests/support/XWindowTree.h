#pragma once

#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <vector>

namespace testing_support
{
// The child windows of an X window that is alive (none when the query fails).
inline std::vector<Window> childWindowsOf (Display* display, Window window)
{
    std::vector<Window> result;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        result.assign (children, children + count);
        XFree (children);
    }

    return result;
}

// Whether a window manager has announced itself on the root window.
inline bool windowManagerRuns (Display* display)
{
    const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data);
    if (data != nullptr)
        XFree (data);
    return items == 1;
}
} // namespace testing_support
