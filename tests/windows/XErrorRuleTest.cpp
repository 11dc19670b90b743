// The one X error the test support forgives: the library's property or
// stacking query about its own window that a test closed. Any other request on
// that window, or the same query from another connection, fails the test.
#include <gtest/gtest.h>   // before X11's macros

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif
#include <juce_gui_basics/juce_gui_basics.h>
#include "support/TestSupport.h"
#include "support/XWindowTree.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

TEST (XErrorRule, OnlyTheLibrarysQueryAboutItsOwnClosedWindowIsForgiven)
{
    ASSERT_TRUE (testing_support::windowsCanOpen());
    juce::Component closed;
    closed.setBounds (0, 0, 60, 40);
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (closed));
    // The X window id is read while the peer still exists, because removing the component from the
    // desktop deletes its peer.
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (closed.getPeer()->getNativeHandle());
    // From here on the window is gone on the server, so every request below names a closed window.
    ASSERT_TRUE (testing_support::removeFromDesktopAndWait (closed));

    auto* library = juce::XWindowSystem::getInstance()->getDisplay();
    // A second connection of the test's own, to show that the forgiveness is tied to the library's
    // connection and not to the request.
    auto* other = XOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);

    const auto getProperty = [window] (Display* d) { testing_support::propertyItems (d, window, XA_WM_NAME, 1, AnyPropertyType); };
    const auto queryTree = [window] (Display* d)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (d, window, &root, &parent, &children, &count);
        if (children != nullptr)
            XFree (children);
    };
    const auto map = [window] (Display* d) { XMapWindow (d, window); };

    // errors is how many X errors the trap must count for that request: 0 means forgiven, 1 means
    // reported.
    struct Case { const char* what; Display* display; std::function<void (Display*)> request; int errors; };
    const Case cases[] = {
        { "the library's property query", library, getProperty, 0 },
        { "the library's stacking query", library, queryTree, 0 },
        { "the library maps it", library, map, 1 },
        { "another connection's property query", other, getProperty, 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh trap for each case, so one case's error never counts toward the next.
        testing_support::ScopedXErrorTrap trap;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            c.request (c.display);
            // XSync waits for the server's replies, so any error the request causes is delivered
            // before the count is read.
            XSync (c.display, False);
        }
        EXPECT_EQ (trap.count(), c.errors) << trap.lastError();
    }

    XCloseDisplay (other);
}
