#include "editor/HostKeyHandOver.h"

#include <atomic>

// X11's headers define names (KeyPress, None, Bool) that clash with the
// library's; they come after it and are used only below.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace
{
std::atomic<HostKeyHandOver*> installedHandOver { nullptr };

Window windowOf (juce::ComponentPeer& peer)
{
    return (Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle());
}
}

HostKeyHandOver& HostKeyHandOver::current()
{
    if (auto* installed = installedHandOver.load())
        return *installed;

    static X11HostKeyHandOver platformHandOver;
    return platformHandOver;
}

void HostKeyHandOver::setCurrent (HostKeyHandOver* handOver) noexcept
{
    installedHandOver = handOver;
}

//==============================================================================
// A display connection of our own: the library keeps its connection to itself,
// and the fake key events and the focus change need one.
struct X11HostKeyHandOver::Connection
{
    Connection()
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
        wmState = XInternAtom (display, "WM_STATE", False);
        netActiveWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
    }

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool hasProperty (Window window, Atom property) const
    {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        const bool found = XGetWindowProperty (display, window, property, 0, 0, False, AnyPropertyType,
                                               &actualType, &actualFormat, &numItems, &bytesAfter, &data) == Success
                           && actualType != 0;

        if (data != nullptr)
            XFree (data);

        return found;
    }

    // The host's top-level window that holds view: the highest ancestor that
    // a window manager manages (it carries WM_STATE), else the ancestor right
    // below the root window.
    Window topLevelOf (Window view) const
    {
        Window current = view, managed = 0, belowRoot = view;

        for (;;)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int numChildren = 0;

            if (XQueryTree (display, current, &root, &parent, &children, &numChildren) == 0)
                break;

            if (children != nullptr)
                XFree (children);

            if (hasProperty (current, wmState))
                managed = current;

            if (parent == 0 || parent == root)
            {
                belowRoot = current;
                break;
            }

            current = parent;
        }

        return managed != 0 ? managed : belowRoot;
    }

    void activate (Window window) const
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            return;

        // A window manager is asked to activate the window; without one the
        // focus is set directly.
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = netActiveWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;   // the request comes from a tool acting for the user
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, attributes.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);

        XRaiseWindow (display, window);
        XSetInputFocus (display, window, RevertToParent, CurrentTime);
    }

    // True when the input focus lies in window or one of its descendants.
    bool hasFocusWithin (Window window) const
    {
        Window focus = 0;
        int revertTo = 0;
        XGetInputFocus (display, &focus, &revertTo);

        // None and PointerRoot are no windows.
        while (focus != 0 && focus != PointerRoot)
        {
            if (focus == window)
                return true;

            Window root = 0, parent = 0, *children = nullptr;
            unsigned int numChildren = 0;

            if (XQueryTree (display, focus, &root, &parent, &children, &numChildren) == 0)
                return false;

            if (children != nullptr)
                XFree (children);

            if (focus == root)
                return false;

            focus = parent;
        }

        return false;
    }

    void postSpaceKey() const
    {
        const auto keyCode = XKeysymToKeycode (display, XK_space);

        if (keyCode == 0)
            return;

        XTestFakeKeyEvent (display, keyCode, True, CurrentTime);
        XTestFakeKeyEvent (display, keyCode, False, CurrentTime);
    }

    Display* display = nullptr;
    bool hasXTest = false;
    // Set from a posted key until the plug-in window is activated again (message thread).
    bool handingOver = false;
    Atom wmState = 0, netActiveWindow = 0;
};

X11HostKeyHandOver::X11HostKeyHandOver() : connection (std::make_shared<Connection>()) {}
X11HostKeyHandOver::~X11HostKeyHandOver() = default;

bool X11HostKeyHandOver::isAvailable() const noexcept
{
    return connection->display != nullptr && connection->hasXTest;
}

void X11HostKeyHandOver::handOverSpaceKey (juce::ComponentPeer& hostView, juce::Component& pluginWindow)
{
    // A key that arrives while a hand-over of ours runs may be the one we
    // posted, back in the plug-in window: it is not handed over again.
    if (! isAvailable() || connection->handingOver)
        return;

    const auto view = windowOf (hostView);

    if (view == 0)
        return;

    const auto host = connection->topLevelOf (view);
    connection->activate (host);
    XSync (connection->display, False);

    // A host window that is not viewable (minimised, on another workspace)
    // cannot take the focus; the key would land in the plug-in window again.
    if (! connection->hasFocusWithin (host))
        return;

    connection->postSpaceKey();
    XFlush (connection->display);
    ++numKeysPosted;
    connection->handingOver = true;

    // The connection is shared with the task, which may run after this object has gone.
    juce::Component::SafePointer<juce::Component> window (&pluginWindow);
    std::shared_ptr<Connection> x11 (connection);

    juce::Timer::callAfterDelay (refocusDelayMs, [window, x11]
    {
        x11->handingOver = false;

        auto* w = window.getComponent();
        auto* peer = w != nullptr ? w->getPeer() : nullptr;

        if (peer == nullptr)
            return;

        w->toFront (false);
        x11->activate (x11->topLevelOf (windowOf (*peer)));
        XFlush (x11->display);
    });
}
