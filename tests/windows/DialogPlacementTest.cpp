// Where our dialogs end up when the window system reports a passing place
// before their first paint, as a window manager does while it reparents a new
// window into a frame at the screen's corner and then moves the frame to where
// the window asked to be. The library's first paint puts the native window
// back where the component is then: without a correction the dialog stays at
// the passing place, and asks the window manager for it.
#include <gtest/gtest.h>   // before X11's macros

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif
#include "editor/X11PaintFlush.h"
#include "hosting/NonModalAlertWindow.h"
#include "support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>

namespace
{
// A connection of its own, as the window manager's.
struct OtherClient
{
    OtherClient() : display (XOpenDisplay (nullptr)) {}
    ~OtherClient()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    juce::Point<int> placeOf (Window window) const
    {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y };
    }

    // The place the window's client asks the window manager for.
    std::optional<juce::Point<int>> placeAskedFor (Window window) const
    {
        XSizeHints hints {};
        long supplied = 0;
        if (XGetWMNormalHints (display, window, &hints, &supplied) == 0 || (hints.flags & (USPosition | PPosition)) == 0)
            return std::nullopt;
        return juce::Point<int> (hints.x, hints.y);
    }

    Display* display;
};

// A child painted with the window: the window's first paint has happened.
struct PaintProbe : public juce::Component
{
    void paint (juce::Graphics&) override { painted = true; }
    bool painted = false;
};

// Hands the library the events the server has sent its connection so far,
// before anything else it has to do (such as a first paint).
void handleSentEventsNow()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
    }
    X11PaintFlush::dispatchQueuedEvents();
}

class DialogPlacement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
        ASSERT_NE (client.display, nullptr);
        // The editor the dialog opens over, away from the screen's corner.
        editor.setBounds (300, 200, 600, 400);
        editor.addToDesktop (0);
        editor.setVisible (true);
        ASSERT_TRUE (testing_support::waitForWindowMapped (editor));
    }

    void TearDown() override
    {
        NonModalAlertWindow::dismissNow (dialog);
        editor.removeFromDesktop();
        testing_support::pumpMessages (50);
    }

    juce::Component editor;
    OtherClient client;
    juce::Component::SafePointer<NonModalAlertWindow> dialog;
};
} // namespace

TEST_F (DialogPlacement, APassingPlaceReportedBeforeTheFirstPaintIsNotKept)
{
    struct Case { const char* name; bool withField; };
    const Case cases[] = { { "Confirm", false }, { "Save new preset", true } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* window = new NonModalAlertWindow (c.name, "A message", juce::MessageBoxIconType::NoIcon);
        if (c.withField)
            window->addTextEditor ("name", {}, {}, false);
        window->addButton ("OK", 1);
        window->addButton ("Cancel", 0);
        PaintProbe probe;
        probe.setBounds (0, 0, 1, 1);
        window->addAndMakeVisible (probe);
        dialog = window;

        bool answered = false;
        window->show (&editor, [&] (int) { answered = true; });
        const auto asked = window->getPosition();
        ASSERT_EQ (asked, editor.getBounds().getCentre() - juce::Point<int> (window->getWidth() / 2, window->getHeight() / 2));

        // Before the library has handled anything of the new window: moved to
        // the corner, as a frame that is not yet where it goes.
        const auto native = (Window) window->getWindowHandle();
        ASSERT_NE (native, 0u);
        XMoveWindow (client.display, native, 0, 0);
        XSync (client.display, False);
        handleSentEventsNow();
        ASSERT_FALSE (probe.painted);

        // Once painted, it is where it asked to be, and still asks for that place.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return probe.painted; }));
        X11PaintFlush::flushNow();
        XSync (client.display, False);
        EXPECT_EQ (client.placeOf (native), asked)
            << "the dialog stayed at " << client.placeOf (native).toString() << ", where it was reported on its way";
        EXPECT_EQ (client.placeAskedFor (native).value_or (juce::Point<int> (-1, -1)), asked)
            << "the dialog asks the window manager for another place";
        EXPECT_EQ (window->getPosition(), asked);

        // Afterwards a move is the user's or the window manager's, and kept.
        XMoveWindow (client.display, native, 40, 30);
        XSync (client.display, False);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return window->getPosition() == juce::Point<int> (40, 30); }, 20000))
            << "a later move was undone: at " << window->getPosition().toString();

        window->removeChildComponent (&probe);
        NonModalAlertWindow::dismissNow (dialog);
        EXPECT_FALSE (answered);
    }
}
