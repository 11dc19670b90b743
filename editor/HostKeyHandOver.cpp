#include "editor/HostKeyHandOver.h"

#include <atomic>

// X11's headers define names (KeyPress, None, Bool) that clash with the
// library's; they come after it and are used only below.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdlib>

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
// and the fake key events and the focus change need one. The host's windows
// and the focused window belong to other clients and may be destroyed at any
// moment, so every request that names one goes through XCB with its error
// taken back here: an error never reaches the process's Xlib error handler,
// which ends GTK hosts.
struct X11HostKeyHandOver::Connection
{
    Connection()
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        xcb = XGetXCBConnection (display);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
        wmState = XInternAtom (display, "WM_STATE", False);
        netActiveWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        XSync (display, False);
    }

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    struct Freed
    {
        void operator() (void* p) const noexcept { std::free (p); }
    };

    template <typename Reply>
    using ReplyPtr = std::unique_ptr<Reply, Freed>;

    // A reply, or nothing when the server answered with an error (discarded).
    template <typename Reply, typename Cookie>
    ReplyPtr<Reply> take (Cookie cookie, Reply* (*fetch) (xcb_connection_t*, Cookie, xcb_generic_error_t**)) const
    {
        xcb_generic_error_t* error = nullptr;
        ReplyPtr<Reply> reply (fetch (xcb, cookie, &error));
        const bool failed = error != nullptr;
        std::free (error);
        return failed ? nullptr : std::move (reply);
    }

    // Sends a request without reply and waits for its outcome: true when the server took it.
    bool succeeded (xcb_void_cookie_t cookie) const
    {
        auto* error = xcb_request_check (xcb, cookie);
        const bool failed = error != nullptr;
        std::free (error);
        return ! failed;
    }

    ReplyPtr<xcb_query_tree_reply_t> queryTree (Window window) const
    {
        return take (xcb_query_tree (xcb, (xcb_window_t) window), &xcb_query_tree_reply);
    }

    bool hasProperty (Window window, Atom property) const
    {
        auto reply = take (xcb_get_property (xcb, 0, (xcb_window_t) window, (xcb_atom_t) property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                           &xcb_get_property_reply);
        return reply != nullptr && reply->type != XCB_NONE;
    }

    // The host's top-level window that holds view: the highest ancestor that
    // a window manager manages (it carries WM_STATE), else the ancestor right
    // below the root window; 0 when view is gone.
    Window topLevelOf (Window view) const
    {
        Window current = view, managed = 0, belowRoot = 0;

        while (auto tree = queryTree (current))
        {
            if (hasProperty (current, wmState))
                managed = current;

            if (tree->parent == XCB_NONE || tree->parent == tree->root)
            {
                belowRoot = current;
                break;
            }

            current = tree->parent;
        }

        return managed != 0 ? managed : belowRoot;
    }

    void activate (Window window) const
    {
        if (window == 0)
            return;

        auto attributes = take (xcb_get_window_attributes (xcb, (xcb_window_t) window), &xcb_get_window_attributes_reply);
        auto geometry = take (xcb_get_geometry (xcb, (xcb_window_t) window), &xcb_get_geometry_reply);

        if (attributes == nullptr || geometry == nullptr || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return;

        // A window manager is asked to activate the window; without one the
        // focus is set directly.
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.window = (xcb_window_t) window;
        event.type = (xcb_atom_t) netActiveWindow;
        event.format = 32;
        event.data.data32[0] = 2;   // the request comes from a tool acting for the user
        event.data.data32[1] = XCB_CURRENT_TIME;
        const auto sent = xcb_send_event_checked (xcb, 0, geometry->root,
                                                  XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                                  reinterpret_cast<const char*> (&event));
        const uint32_t above[] = { XCB_STACK_MODE_ABOVE };
        const auto raised = xcb_configure_window_checked (xcb, (xcb_window_t) window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        const auto focused = xcb_set_input_focus_checked (xcb, XCB_INPUT_FOCUS_PARENT, (xcb_window_t) window, XCB_CURRENT_TIME);

        // Each outcome is fetched so that a window gone meanwhile raises nothing.
        succeeded (sent);
        succeeded (raised);
        succeeded (focused);
    }

    // True when the input focus lies in window or one of its descendants.
    bool hasFocusWithin (Window window) const
    {
        auto focusReply = take (xcb_get_input_focus (xcb), &xcb_get_input_focus_reply);

        // None and PointerRoot are no windows.
        Window focus = focusReply != nullptr ? focusReply->focus : 0;

        while (focus != 0 && focus != PointerRoot)
        {
            if (focus == window)
                return true;

            auto tree = queryTree (focus);

            if (tree == nullptr || focus == tree->root)
                return false;

            focus = tree->parent;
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
    xcb_connection_t* xcb = nullptr;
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

    if (host == 0)
        return;

    connection->activate (host);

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
