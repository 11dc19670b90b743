// Where our dialogs end up when a window manager reparents them: it
// reports the frame's passing place (the screen's corner) first, then moves
// the frame to where the window asks to be (its size hints). The library's
// first paint moves the native window back to wherever the component is at
// that moment, so a first paint after the passing report made the corner
// final, size hints included. The window manager is played here by another
// X client, and the library handles its report before anything else.
#include "editor/X11PaintFlush.h"
#include "hosting/NonModalAlertWindow.h"
#include "tests/windows/LibraryEventsNow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>

namespace
{
// A connection of its own, as the window manager's.
struct WindowManagerStandIn
{
    WindowManagerStandIn() : display (XOpenDisplay (nullptr)) {}
    ~WindowManagerStandIn()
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

    // The place the window's client asks for.
    std::optional<juce::Point<int>> placeAskedFor (Window window) const
    {
        XSizeHints hints {};
        long supplied = 0;
        if (XGetWMNormalHints (display, window, &hints, &supplied) == 0 || (hints.flags & (USPosition | PPosition)) == 0)
            return std::nullopt;
        return juce::Point<int> (hints.x, hints.y);
    }

    void move (Window window, juce::Point<int> place) const
    {
        XMoveWindow (display, window, place.x, place.y);
        XSync (display, False);
    }

    Display* display;
};

// A child painted with the window: the window has been painted since it was added.
struct PaintProbe : public juce::Component
{
    void paint (juce::Graphics&) override { painted = true; }
    bool painted = false;
};

class DialogPlacement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
        ASSERT_NE (windowManager.display, nullptr);
        // The editor dialogs open over, away from the screen's corner.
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
    WindowManagerStandIn windowManager;
    juce::Component::SafePointer<NonModalAlertWindow> dialog;
};
} // namespace

TEST_F (DialogPlacement, APassingPlaceReportedByTheWindowManagerIsNotKept)
{
    struct Case { const char* name; bool withField; };
    const Case cases[] = { { "dialog with a text field", true }, { "message box", false } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PaintProbe probe;
        probe.setBounds (0, 0, 1, 1);

        auto* window = new NonModalAlertWindow ("Placed", "A message", juce::MessageBoxIconType::NoIcon);
        if (c.withField)
            window->addTextEditor ("name", {}, {}, false);
        window->addButton ("OK", 1);
        window->addButton ("Cancel", 0);
        window->addAndMakeVisible (probe);
        dialog = window;
        window->show (&editor, [] (int) {});

        const auto asked = window->getPosition();
        const auto native = (Window) window->getWindowHandle();
        ASSERT_NE (native, 0u);
        ASSERT_EQ (window->getBounds().getCentre(), editor.getBounds().getCentre());

        // The frame's passing place, reported before the library has handled
        // anything of the new window; then the library paints it.
        windowManager.move (native, {});
        handleLibraryEventsSentSoFar();
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return probe.painted; }));
        X11PaintFlush::flushNow();
        XSync (windowManager.display, False);

        // The frame goes where the window asks to be.
        const auto hinted = windowManager.placeAskedFor (native);
        EXPECT_EQ (hinted.value_or (juce::Point<int> (-1, -1)), asked) << "the window asks for another place";
        if (hinted)
            windowManager.move (native, *hinted);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return window->getPosition() == asked; }, 5000))
            << "the window is at " << window->getPosition().toString() << ", not at " << asked.toString();
        EXPECT_EQ (windowManager.placeOf (native), asked);

        window->removeChildComponent (&probe);
        NonModalAlertWindow::dismissNow (dialog);
    }
}
