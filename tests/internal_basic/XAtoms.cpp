// A bare X server without a window manager has not interned the window-manager
// protocol atoms, and the library reads them once when it first talks to the server
// and then sets one of them as a window property. Interning them before main (on a
// connection kept open, so the server does not reset) lets test windows open.

#include <X11/Xlib.h>

#include <initializer_list>

namespace internal_test
{
static Display* internWindowManagerAtomsOnce()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE" })
        XInternAtom (display, name, False);

    XSync (display, False);
    return display;
}

static Display* const atomDisplay = internWindowManagerAtomsOnce();

bool internWindowManagerAtoms()
{
    return atomDisplay != nullptr;
}
}
