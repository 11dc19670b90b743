#pragma once

// Real X input (XTest) and screen reading for tests of the built plug-in's
// editor embedded as a VST 2 host embeds it.
#include "tests/support/ScreenPixels.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XWindowTree.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace embedded_editor
{
inline Display* inputDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

inline void moveAndClick (juce::Point<int> screenPoint, int clicks = 1, unsigned int button = 1)
{
    auto* d = inputDisplay();
    XTestFakeMotionEvent (d, DefaultScreen (d), screenPoint.x, screenPoint.y, CurrentTime);

    for (int i = 0; i < clicks; ++i)
    {
        XTestFakeButtonEvent (d, button, True, CurrentTime);
        XTestFakeButtonEvent (d, button, False, CurrentTime);
    }

    XSync (d, False);
}

inline void typeKeys (std::initializer_list<KeySym> keys)
{
    auto* d = inputDisplay();

    for (auto key : keys)
    {
        const auto code = XKeysymToKeycode (d, key);
        XTestFakeKeyEvent (d, code, True, CurrentTime);
        XTestFakeKeyEvent (d, code, False, CurrentTime);
    }

    XSync (d, False);
}

using testing_support::differingPixels;

// The screen's pixels in area, read through the input display connection.
inline std::vector<unsigned long> pixelsOf (juce::Rectangle<int> area)
{
    return testing_support::pixelsOf (inputDisplay(), area);
}

// The screen's area as a PNG in the test output folder, to see what the input did.
inline void writeScreenshot (juce::Rectangle<int> area, const juce::String& fileName)
{
    testing_support::writeScreenPng (inputDisplay(), area, testing_support::outputDirectory().getChildFile (fileName));
}

inline std::string joinedLines (const std::vector<std::string>& lines)
{
    std::string text;
    for (auto& line : lines)
        text += line + "\n";
    return text;
}

// Holds the X server for this connection alone while it lives: other clients
// (a window manager, the plug-in) cannot destroy a window between the
// requests of a walk through the window tree, which would raise X errors.
// Nested grabs hold it until the outermost one ends.
struct ServerGrab
{
    ServerGrab()
    {
        if (depth()++ == 0)
            XGrabServer (inputDisplay());
    }

    ~ServerGrab()
    {
        if (--depth() == 0)
        {
            XUngrabServer (inputDisplay());
            XSync (inputDisplay(), False);
        }
    }

    static int& depth()
    {
        static int grabs = 0;
        return grabs;
    }
};

// The descendant of window with exactly this size, depth first.
inline Window descendantOfSize (Window window, int width, int height)
{
    const ServerGrab grab;
    auto* d = inputDisplay();
    for (auto child : testing_support::childWindowsOf (d, window))
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, child, &attributes) != 0 && attributes.width == width && attributes.height == height)
            return child;
        if (auto found = descendantOfSize (child, width, height))
            return found;
    }
    return 0;
}

// A window's area on the screen as the server has it.
inline juce::Rectangle<int> screenAreaOf (Window window)
{
    const ServerGrab grab;
    auto* d = inputDisplay();
    XWindowAttributes attributes {};
    int x = 0, y = 0;
    Window child = 0;
    if (XGetWindowAttributes (d, window, &attributes) == 0
        || ! XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child))
        return {};
    return { x, y, attributes.width, attributes.height };
}

// A viewable window with this title anywhere below the root (a window manager
// puts top-level windows into frames of its own).
inline Window viewableWindowNamed (const juce::String& title, Window under = 0)
{
    const ServerGrab grab;
    auto* d = inputDisplay();
    for (auto child : testing_support::childWindowsOf (d, under != 0 ? under : DefaultRootWindow (d)))
    {
        XWindowAttributes attributes {};
        XTextProperty name {};
        const bool viewable = XGetWindowAttributes (d, child, &attributes) != 0 && attributes.map_state == IsViewable;
        const bool matches = viewable && XGetWMName (d, child, &name) != 0 && name.value != nullptr
                          && title == juce::String::fromUTF8 ((const char*) name.value, (int) name.nitems);
        if (name.value != nullptr)
            XFree (name.value);
        if (matches)
            return child;
        if (viewable)
            if (auto found = viewableWindowNamed (title, child))
                return found;
    }
    return 0;
}

// The window's ancestor just below the root (a window manager's frame around it).
inline Window frameOf (Window window)
{
    const ServerGrab grab;
    auto* d = inputDisplay();
    for (;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        if (parent == root)
            return window;
        window = parent;
    }
}

// Whether one top-level window (or frame) is stacked above another.
inline bool isStackedAbove (Window upper, Window lower)
{
    const ServerGrab grab;
    const auto tops = testing_support::childWindowsOf (inputDisplay(), DefaultRootWindow (inputDisplay()));   // bottom to top
    const auto u = std::find (tops.begin(), tops.end(), upper), l = std::find (tops.begin(), tops.end(), lower);
    return u != tops.end() && l != tops.end() && u > l;
}

// Whether the X focus is in window or inside it.
inline bool holdsTheFocus (Window window)
{
    const ServerGrab grab;
    auto* d = inputDisplay();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (d, &focus, &revert);

    for (std::vector<Window> inside { window }; ! inside.empty();)
    {
        const auto w = inside.back();
        inside.pop_back();
        if (w == focus)
            return true;
        for (auto child : testing_support::childWindowsOf (d, w))
            inside.push_back (child);
    }
    return false;
}
} // namespace embedded_editor
