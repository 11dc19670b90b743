#pragma once

// Waits until a window of another client (the plug-in's editor) has painted
// screen areas anew. A window that has just gone from above leaves its pixels
// until the one below has handled the exposure, so pixels read before then
// are no baseline: the areas are filled with a colour the editor never paints
// and exposed, and the window has painted them once none of that colour is left.
// A window that may go meanwhile raises X errors here: the caller handles them.
#include "tests/support/ScreenPixels.h"

#include <X11/Xlib.h>

#include <functional>
#include <vector>

namespace testing_support
{
inline bool repaintedAfterExposure (Display* display, Window window, const std::vector<juce::Rectangle<int>>& screenAreas,
                                    const std::function<bool (const std::function<bool()>&)>& waitFor)
{
    constexpr unsigned long marker = 0xfe01fd;

    XWindowAttributes attributes {};
    Window child = 0;
    int x = 0, y = 0;
    const bool alive = XGetWindowAttributes (display, window, &attributes) != 0
                    && XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child) != 0;

    if (alive)
    {
        auto gc = XCreateGC (display, window, 0, nullptr);
        XSetForeground (display, gc, attributes.depth == 32 ? (0xff000000ul | marker) : marker);
        for (auto& area : screenAreas)
        {
            const auto local = area - juce::Point<int> (x, y);
            XFillRectangle (display, window, gc, local.getX(), local.getY(), (unsigned) local.getWidth(), (unsigned) local.getHeight());
            XClearArea (display, window, local.getX(), local.getY(), (unsigned) local.getWidth(), (unsigned) local.getHeight(), True);
        }
        XFreeGC (display, gc);
    }
    XSync (display, False);

    return alive && waitFor ([&]
    {
        for (auto& area : screenAreas)
            for (auto pixel : pixelsOf (display, area))
                if ((pixel & 0xffffff) == marker)
                    return false;
        return true;
    });
}
} // namespace testing_support
