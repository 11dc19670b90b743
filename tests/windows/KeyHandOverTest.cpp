// The X11 hand-over of the space key on a real X server: the host's window
// receives the key, then the plug-in window gets the input focus back.
#include "tests/windows/WindowTestSupport.h"
#include "editor/GraphEditorPanel.h"

using namespace window_tests;

namespace
{
// Stands in for the host's window that holds the main editor: counts the
// space keys that reach it.
class HostWindow : public juce::Component
{
public:
    HostWindow() { setWantsKeyboardFocus (true); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::spaceKey)
            ++spaces;
        return true;
    }

    int spaces = 0;
};

// The X window that has the input focus (defined below, apart from X11's macros).
unsigned long focusedWindow();

unsigned long windowOf (juce::Component& component)
{
    return (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (component.getPeer()->getNativeHandle());
}
}

TEST_F (WindowTest, X11HandOverTypesSpaceIntoTheHostWindowAndTakesTheFocusBack)
{
    X11HostKeyHandOver x11;
    ASSERT_TRUE (x11.isAvailable());

    HostWindow host;
    host.setBounds (40, 40, 300, 200);
    host.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    host.setVisible (true);

    GraphEditorPanel panel (document());
    host.addAndMakeVisible (panel);
    panel.setBounds (0, 0, 300, 200);

    auto* window = document().findOrCreatePluginWindow (addPlugin (FakePluginSpec::named ("Focus")), PluginWindow::Generic);
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return host.isShowing() && window->isShowing(); }));

    ASSERT_NE (focusedWindow(), windowOf (host));
    x11.handOverSpaceKey (*panel.getPeer(), *window);

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return host.spaces == 1; }));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return focusedWindow() == windowOf (*window); }));

    // A window closed before the focus comes back is left alone.
    x11.handOverSpaceKey (*panel.getPeer(), *window);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return host.spaces == 2; }));
    window->closeButtonPressed();
    testing_support::pumpMessages (HostKeyHandOver::refocusDelayMs + 100);
    EXPECT_EQ (focusedWindow(), windowOf (host));
}

#include <X11/Xlib.h>

namespace
{
unsigned long focusedWindow()
{
    static Display* display = XOpenDisplay (nullptr);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    return focus;
}
}
