// Our windows paint through plain X images; a repaint must reach the screen
// even when nothing else goes over the library's X connection, and an event
// that a round trip read into that connection's queue must still arrive.
#include <gtest/gtest.h>   // before X11's macros

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif
#include "editor/X11PaintFlush.h"
#include "support/ScreenPixels.h"
#include "support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <utility>

namespace
{
struct Swatch : juce::Component
{
    juce::Colour colour { juce::Colours::red };
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
};

// One pixel of the screen, read through a connection of the test's own.
juce::uint32 screenPixel (juce::Point<int> at)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return 0xffffffffu;

    const auto pixels = testing_support::pixelsOf (display, { at.x, at.y, 1, 1 });
    const auto pixel = pixels.empty() ? 0xffffffffu : (juce::uint32) pixels.front() & 0xffffffu;

    XCloseDisplay (display);
    return pixel;
}

juce::uint32 rgb (juce::Colour c) { return c.getARGB() & 0xffffffu; }

struct Typed : juce::Component
{
    Typed() { setWantsKeyboardFocus (true); }
    bool keyPressed (const juce::KeyPress& key) override
    {
        text << juce::String::charToString (key.getTextCharacter());
        return true;
    }
    juce::String text;
};
} // namespace

TEST (PaintFlush, EveryRepaintReachesTheScreenWithoutOtherTraffic)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    // Held as our editor and plug-in windows hold it.
    juce::SharedResourcePointer<X11PaintFlush> paintFlush;

    Swatch swatch;
    swatch.setOpaque (true);
    swatch.setBounds (200, 150, 120, 90);
    swatch.addToDesktop (0);
    swatch.setVisible (true);
    ASSERT_TRUE (testing_support::waitForWindowMapped (swatch));

    const auto centre = swatch.getScreenBounds().getCentre();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return screenPixel (centre) == rgb (juce::Colours::red); }))
        << std::hex << screenPixel (centre);

    for (auto colour : { juce::Colours::lime, juce::Colours::blue, juce::Colours::white, juce::Colours::black })
    {
        // A small area: its image is far smaller than the connection's
        // buffer, so only a flush sends it.
        swatch.colour = colour;
        swatch.repaint (swatch.getLocalBounds().withSizeKeepingCentre (8, 8));
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return screenPixel (centre) == rgb (colour); }))
            << "shows " << std::hex << screenPixel (centre) << " instead of " << rgb (colour);
    }

    swatch.removeFromDesktop();
}

TEST (PaintFlush, AKeyReadIntoTheQueueByARoundTripIsDelivered)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    juce::SharedResourcePointer<X11PaintFlush> paintFlush;

    Typed typed;
    typed.setBounds (200, 150, 120, 90);
    typed.addToDesktop (0);
    typed.setVisible (true);
    ASSERT_TRUE (testing_support::waitForWindowMapped (typed));

    auto* test = XOpenDisplay (nullptr);
    ASSERT_NE (test, nullptr);
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (typed.getPeer()->getNativeHandle());
    XSetInputFocus (test, window, RevertToParent, CurrentTime);
    XSync (test, False);
    typed.grabKeyboardFocus();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return typed.hasKeyboardFocus (false); }));

    // The key is in the library's socket once the server has answered the
    // test's round trip; a round trip on the library's connection then moves
    // it into the queue, and nothing more arrives on the socket.
    const auto keyCode = XKeysymToKeycode (test, XK_q);
    XTestFakeKeyEvent (test, keyCode, True, CurrentTime);
    XTestFakeKeyEvent (test, keyCode, False, CurrentTime);
    XSync (test, False);

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
    }

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return typed.text.contains ("q"); }, 5000)) << typed.text;

    XCloseDisplay (test);
    typed.removeFromDesktop();
}

namespace
{
struct ClosableWindow : juce::DocumentWindow
{
    ClosableWindow() : juce::DocumentWindow ("Close me", juce::Colours::grey, juce::DocumentWindow::closeButton, false) {}
    void closeButtonPressed() override { closeRequested = true; }
    bool closeRequested = false;
};
} // namespace

// A close request that the library's connection read while waiting for a
// reply sits in the connection's queue, not on its socket: it must still be
// handled although nothing else arrives.
TEST (PaintFlush, CloseRequestReadWhileWaitingForAReplyIsHandled)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    juce::SharedResourcePointer<X11PaintFlush> paintFlush;

    ClosableWindow window;
    window.setUsingNativeTitleBar (true);
    window.setBounds (100, 100, 200, 150);
    window.addToDesktop();
    window.setVisible (true);
    ASSERT_TRUE (testing_support::waitForWindowMapped (window));
    testing_support::pumpMessages (200);

    auto* sender = XOpenDisplay (nullptr);
    ASSERT_NE (sender, nullptr);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) (juce::pointer_sized_uint) window.getWindowHandle();
    event.xclient.message_type = XInternAtom (sender, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (sender, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (sender, event.xclient.window, False, NoEventMask, &event);
    XSync (sender, False);
    XCloseDisplay (sender);

    // A round trip on the library's connection, as its mouse timer makes: the
    // request is read into the queue on the way.
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
    }

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return window.closeRequested; }, 10000));
    window.removeFromDesktop();
}

namespace
{
// The X errors that reach the handler installed before (a host's), while it lives.
struct HostErrorHandler
{
    HostErrorHandler() { previous = XSetErrorHandler (record); }
    ~HostErrorHandler() { XSetErrorHandler (previous); }

    static int record (Display* display, XErrorEvent* error)
    {
        char text[128] = {};
        XGetErrorText (display, error->error_code, text, (int) sizeof (text));
        seen().push_back (std::string (text) + " on 0x" + juce::String::toHexString ((juce::int64) error->resourceid).toStdString());
        return 0;
    }

    static std::vector<std::string>& seen()
    {
        static std::vector<std::string> errors;
        return errors;
    }

    XErrorHandler previous = nullptr;
};

// The library's focus query, made to run into the worst moment: the window it
// reports is destroyed (or another faulty request is made) before the library
// asks about it.
struct FocusQueryHook
{
    FocusQueryHook() : real (juce::X11Symbols::getInstance()->xGetInputFocus)
    {
        current() = this;
        juce::X11Symbols::getInstance()->xGetInputFocus = hooked;
    }

    ~FocusQueryHook()
    {
        juce::X11Symbols::getInstance()->xGetInputFocus = real;
        current() = nullptr;
    }

    static FocusQueryHook*& current()
    {
        static FocusQueryHook* hook = nullptr;
        return hook;
    }

    static void hooked (Display* display, Window* focus, int* revert)
    {
        auto* hook = current();
        hook->real (display, focus, revert);

        if (auto action = std::exchange (hook->armed, nullptr))
        {
            action (display, focus);
            ++hook->fired;
        }
    }

    juce::X11Symbols::XGetInputFocus real;
    std::function<void (Display*, Window*)> armed;
    int fired = 0;
};
} // namespace

// The library's own calls inside our dispatch of queued events may ask about a
// window of another client that has just been destroyed (its focus check walks
// up from whichever window holds the X focus). That error stays inside our
// dispatch; every other error still reaches the handler installed before, and
// that handler is back afterwards.
TEST (PaintFlush, XErrorsAboutForeignWindowsGoneDuringOurDispatchStayThere)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    auto* test = XOpenDisplay (nullptr);
    ASSERT_NE (test, nullptr);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    // A window of the library's connection that is gone.
    Window goneOfOurs = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        goneOfOurs = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow (display, goneOfOurs);
        XSync (display, False);
    }

    struct Case
    {
        const char* name;
        bool destroyFocusedWindow;                    // the focused foreign window goes before the library asks about it
        std::function<void (Display*)> faultyRequest;  // made on the library's connection meanwhile
        bool reachesHost;
    };

    const Case cases[] {
        { "a focused foreign window destroyed", true, nullptr, false },
        { "a window of ours that is gone", false, [&] (Display* d) { XWindowAttributes a {}; XGetWindowAttributes (d, goneOfOurs, &a); }, true },
        { "an atom that does not exist", false, [] (Display* d) { if (auto* name = XGetAtomName (d, (Atom) 0x7ffffff0)) XFree (name); }, true },
        { "a gone window asked about on another connection", false, [&] (Display*)
          {
              const auto gone = XCreateSimpleWindow (test, DefaultRootWindow (test), 0, 0, 10, 10, 0, 0, 0);
              XDestroyWindow (test, gone);
              Window root = 0, parent = 0, *children = nullptr;
              unsigned int count = 0;
              if (XQueryTree (test, gone, &root, &parent, &children, &count) != 0 && children != nullptr)
                  XFree (children);
          }, true },
    };

    juce::SharedResourcePointer<X11PaintFlush> paintFlush;   // held as our windows hold it

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Typed ours;
        ours.setBounds (200, 150, 120, 90);
        ours.addToDesktop (0);
        ours.setVisible (true);
        ASSERT_TRUE (testing_support::waitForWindowMapped (ours));

        const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (ours.getPeer()->getNativeHandle());
        XSetInputFocus (test, window, RevertToParent, CurrentTime);
        XSync (test, False);
        ours.grabKeyboardFocus();
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ours.hasKeyboardFocus (false); }));

        // Another client's window takes the focus: our window is told, and
        // asks the server where the focus went.
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        auto foreign = XCreateWindow (test, DefaultRootWindow (test), 400, 400, 20, 20, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow (test, foreign);
        XSync (test, False);

        FocusQueryHook hook;
        hook.armed = [&] (Display* d, Window* focus)
        {
            if (c.destroyFocusedWindow && *focus == foreign)
            {
                XDestroyWindow (test, foreign);
                XSync (test, False);
                foreign = 0;
            }

            if (c.faultyRequest)
                c.faultyRequest (d);
        };

        HostErrorHandler host;
        HostErrorHandler::seen().clear();

        XSetInputFocus (test, foreign, RevertToParent, CurrentTime);
        XSync (test, False);

        // The focus change is read into the library's queue (as a round trip
        // of its own reads it) and handed on by our dispatch.
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            XSync (display, False);
        }

        EXPECT_TRUE (X11PaintFlush::dispatchQueuedEvents());
        EXPECT_EQ (hook.fired, 1) << "the library did not ask where the focus went";

        if (c.destroyFocusedWindow)
        {
            EXPECT_EQ (foreign, 0u) << "the focused window was not destroyed in between";
        }

        if (c.reachesHost)
        {
            EXPECT_EQ (HostErrorHandler::seen().size(), 1u) << "the error did not reach the host's handler";
        }
        else
        {
            EXPECT_TRUE (HostErrorHandler::seen().empty()) << HostErrorHandler::seen().front();
        }

        // The host's handler is installed again.
        const auto current = XSetErrorHandler (HostErrorHandler::record);
        EXPECT_EQ (current, &HostErrorHandler::record);

        if (foreign != 0)
            XDestroyWindow (test, foreign);
        XSync (test, False);
        ours.removeFromDesktop();
    }

    XCloseDisplay (test);
}
