#pragma once

#include <X11/Xlib.h>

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
} // namespace testing_support
