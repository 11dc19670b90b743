#pragma once

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// The test's X server. A server shared by several test programs refused a
// connection now and then (cause unknown): the connection is tried again for
// up to 20 s, and a late success or the failure says so on stderr.
inline Display* openTestDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;

    const auto start = std::chrono::steady_clock::now();

    for (int attempt = 1;; ++attempt)
    {
        errno = 0;

        if (auto* display = XOpenDisplay (nullptr))
        {
            if (attempt > 1)
                std::fprintf (stderr, "test display %s opened at attempt %d\n", std::getenv ("DISPLAY"), attempt);

            return display;
        }

        if (std::chrono::steady_clock::now() - start > std::chrono::seconds (20))
        {
            std::fprintf (stderr, "test display %s refused %d connections (last: %s)\n", std::getenv ("DISPLAY"), attempt,
                          std::strerror (errno));
            return nullptr;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

// A bare X server (Xvfb without a window manager) has not interned the
// window-manager atoms that the library reads once and then sets on its
// windows, so the first window would end the process with BadAtom. Interning
// them on a connection kept open for the whole run lets tests open windows.
inline Display* internWindowManagerAtoms()
{
    static Display* display = openTestDisplay();

    if (display == nullptr)
        return nullptr;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE" })
        XInternAtom (display, name, False);

    XSync (display, False);
    return display;
}
