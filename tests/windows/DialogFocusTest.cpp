// Keys typed into a dialog of ours when the host takes the X focus back right
// after the dialog appeared, before the library has handled the dialog's
// focus event (a host that answers a window manager's focus offer late). The
// host here is a plain X window of another client holding our editor, that
// keeps the space key for itself and sends every other key to the editor's
// window, as a host with a transport shortcut on space does.
#include "hosting/NonModalAlertWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace
{
struct ForwardingHost
{
    ForwardingHost() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 200, 150, 800, 500, 0, 0, 0);
        // The focus goes to a child of its own, wherever the pointer is (as a GTK window has it).
        focusProxy = XCreateWindow (display, window, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
        XSelectInput (display, focusProxy, KeyPressMask | KeyReleaseMask);
        XMapWindow (display, focusProxy);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~ForwardingHost()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    juce::String describe (Window w) const
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes (display, w, &a) == 0)
            return "gone";
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (display, w, &root, &parent, &children, &count);
        if (children != nullptr)
            XFree (children);
        return "map state " + juce::String (a.map_state) + " at " + juce::String (a.x) + "," + juce::String (a.y) + " " + juce::String (a.width) + "x" + juce::String (a.height)
             + " parent 0x" + juce::String::toHexString ((juce::int64) parent);
    }

    // Whether the X focus lies in window or below it.
    bool focusWithin (Window target) const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        while (focus != 0 && focus != PointerRoot)
        {
            if (focus == target)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, focus, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            if (focus == root)
                return false;
            focus = parent;
        }
        return false;
    }

    void takeFocus()
    {
        XSetInputFocus (display, focusProxy, RevertToParent, CurrentTime);
        XSync (display, False);
    }

    void type (const char* text)
    {
        for (auto* c = text; *c != 0; ++c)
        {
            const auto code = XKeysymToKeycode (display, *c == ' ' ? XK_space : (KeySym) *c);
            XTestFakeKeyEvent (display, code, True, CurrentTime);
            XTestFakeKeyEvent (display, code, False, CurrentTime);
        }
        XSync (display, False);
    }

    // Sends the keys the host received so far, but the space key, to view.
    void forwardKeysTo (Window view)
    {
        XSync (display, False);
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);
            if ((event.type != KeyPress && event.type != KeyRelease) || event.xkey.window != focusProxy)
                continue;
            if (XLookupKeysym (&event.xkey, 0) == XK_space)
                continue;
            event.xkey.window = view;
            event.xkey.subwindow = 0;
            XSendEvent (display, view, False, event.type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
        XSync (display, False);
    }

    Display* display;
    Window window = 0, focusProxy = 0;
};
} // namespace

TEST (DialogFocus, KeysGoToADialogWhoseFocusTheHostTookBackAsItAppeared)
{
    ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
    ForwardingHost host;
    ASSERT_NE (host.display, nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE (XTestQueryExtension (host.display, &eventBase, &errorBase, &major, &minor)) << "the server lacks XTest";

    // Our editor inside the host's window, which has the X focus.
    juce::Component editor;
    editor.setBounds (0, 0, 800, 500);
    editor.setWantsKeyboardFocus (true);
    editor.addToDesktop (0, (void*) host.window);
    editor.setVisible (true);
    ASSERT_TRUE (testing_support::waitForWindowMapped (editor)) << host.describe ((Window) editor.getWindowHandle()) << "; host: " << host.describe (host.window);
    host.takeFocus();
    testing_support::pumpMessages (50);

    juce::Component::SafePointer<NonModalAlertWindow> dialog = new NonModalAlertWindow ("Save new preset", "A name", juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("name", {}, {}, false);
    dialog->addButton ("OK", 1);
    dialog->show (&editor, [] (int) {});
    auto* field = dialog->getTextEditor ("name");
    const auto dialogWindow = (Window) dialog->getWindowHandle();
    ASSERT_NE (dialogWindow, 0u);

    // The host takes the focus back before the library has handled anything.
    host.takeFocus();

    // A hang guard only: the dialog gets the X focus and its field the keys.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return host.focusWithin (dialogWindow) && field->hasKeyboardFocus (false); }, 10000))
        << "the X focus stayed " << (host.focusWithin (host.window) ? "on the host's window" : "elsewhere") << "; the field "
        << (field->hasKeyboardFocus (false) ? "has" : "has not") << " the library's keyboard focus";

    host.type ("h2 preset one");
    host.forwardKeysTo ((Window) editor.getWindowHandle());
    testing_support::pumpUntil ([&] { return field->getText().removeCharacters (" ").length() >= 11; }, 10000);
    EXPECT_EQ (field->getText(), "h2 preset one");

    NonModalAlertWindow::dismissNow (dialog);
    editor.removeFromDesktop();
    testing_support::pumpMessages (50);
}
