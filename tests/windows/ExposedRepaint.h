#pragma once

// Waits until a window of another client (the plug-in's editor) has painted
// screen areas anew. A window that has just gone from above leaves its pixels
// until the one below has handled the exposure, so pixels read before then
// are no baseline: the areas are filled with a colour the editor never paints
// and exposed, and the window has painted them once none of that colour is left.
// A window that may go meanwhile raises X errors here: the caller handles them.
#include "tests/support/ScreenPixels.h"

#include <X11/Xlib.h>

#include <algorithm>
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

// Where a menu opened in a strip of the screen (a column through it): the
// strip's pixels before and now, the run of changed rows at least as tall as
// the menu; its top lies a menu's height above the run's end, as other things
// above it may have changed too. -1 when there is no such run.
inline int menuTopInStrip (const std::vector<unsigned long>& before, const std::vector<unsigned long>& now,
                           juce::Rectangle<int> strip, int menuHeight)
{
    const auto width = (size_t) strip.getWidth();
    if (now.size() != before.size() || now.size() != width * (size_t) strip.getHeight())
        return -1;

    int run = 0;
    for (int y = 0; y <= strip.getHeight(); ++y)
    {
        const auto start = (size_t) y * width;
        const bool changed = y < strip.getHeight()
                          && ! std::equal (now.begin() + (long) start, now.begin() + (long) (start + width), before.begin() + (long) start);
        if (changed)
            ++run;
        else if (run >= menuHeight)
            return strip.getY() + y - menuHeight;
        else
            run = 0;
    }
    return -1;
}
} // namespace testing_support
