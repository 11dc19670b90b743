#pragma once

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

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

// A window's name (WM_NAME), empty when it has none.
inline juce::String windowName (Display* display, Window window)
{
    juce::String name;
    XTextProperty property {};
    if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
    {
        name = juce::String::fromUTF8 ((const char*) property.value, (int) property.nitems);
        XFree (property.value);
    }
    return name;
}

// How many items (of type, or AnyPropertyType) of property window has, reading
// at most length; 0 where it has none.
inline unsigned long propertyItems (Display* display, Window window, Atom property, long length, Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty (display, window, property, 0, length, False, type, &actualType, &format, &items, &after, &data);
    if (data != nullptr)
        XFree (data);
    return items;
}

// Whether a window manager has announced itself on the root window.
inline bool windowManagerRuns (Display* display)
{
    const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
    return propertyItems (display, DefaultRootWindow (display), check, 1, XA_WINDOW) == 1;
}

// Whether a window manager has set window's _NET_FRAME_EXTENTS (it does once
// it has framed the window and placed it), and area grown by that frame; area
// as it is where the window has none.
inline bool readFrameExtents (Display* display, Window window, juce::Rectangle<int>* area)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty (display, window, XInternAtom (display, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                        &type, &format, &items, &after, &data);
    const bool found = data != nullptr && items == 4;
    if (found && area != nullptr)
    {
        const auto* extents = reinterpret_cast<const long*> (data);   // left, right, top, bottom
        *area = { area->getX() - (int) extents[0], area->getY() - (int) extents[2],
                  area->getWidth() + (int) (extents[0] + extents[1]), area->getHeight() + (int) (extents[2] + extents[3]) };
    }
    if (data != nullptr)
        XFree (data);
    return found;
}

inline juce::Rectangle<int> withFrameExtents (Display* display, Window window, juce::Rectangle<int> area)
{
    readFrameExtents (display, window, &area);
    return area;
}

inline bool hasFrameExtents (Display* display, Window window)
{
    return readFrameExtents (display, window, nullptr);
}
} // namespace testing_support
