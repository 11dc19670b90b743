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
// Types a key (an X keysym) through XTest, into whatever window has the focus.
void typeKey (unsigned long keysym);
// Unmaps or maps an X window behind the library's back, as a window manager
// does with a minimised window or one on another workspace.
void setMapped (unsigned long window, bool mapped);
void focusWindow (unsigned long window);
// Destroys an X window as its owner would, from another connection.
void destroyWindow (unsigned long window);

unsigned long windowOf (juce::Component& component)
{
    return (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (component.getPeer()->getNativeHandle());
}

// A host window that shows a graph panel, as the host's window shows the main editor.
class KeyHandOver : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        host.setBounds (40, 40, 300, 200);
        host.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        host.setVisible (true);
        panel = std::make_unique<GraphEditorPanel> (document());
        host.addAndMakeVisible (*panel);
        panel->setBounds (0, 0, 300, 200);
    }

    void TearDown() override
    {
        panel = nullptr;
        WindowTest::TearDown();
    }

    // A plug-in window of a new fake plug-in, once it and the host window show.
    PluginWindow* openPluginWindow (const char* name, int type)
    {
        auto* window = pluginWindows (document()).findOrCreate (addPlugin (FakePluginSpec::named (name)), type);
        const bool shown = window != nullptr && testing_support::pumpUntil ([&] { return host.isShowing() && window->isShowing(); });
        return shown ? window : nullptr;
    }

    HostWindow host;
    std::unique_ptr<GraphEditorPanel> panel;
};
}

TEST_F (KeyHandOver, X11HandOverTypesSpaceIntoTheHostWindowAndTakesTheFocusBack)
{
    X11HostKeyHandOver x11;
    ASSERT_TRUE (x11.isAvailable());

    auto* window = openPluginWindow ("Focus", PluginWindow::Generic);
    ASSERT_NE (window, nullptr);

    ASSERT_NE (focusedWindow(), windowOf (host));
    x11.handOverSpaceKey (*panel->getPeer(), *window);

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return host.spaces == 1; }));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return focusedWindow() == windowOf (*window); }));

    // A window closed before the focus comes back is left alone.
    x11.handOverSpaceKey (*panel->getPeer(), *window);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return host.spaces == 2; }));
    window->closeButtonPressed();

    // A timer started now with a longer delay fires after the hand-over's.
    auto laterTimerFired = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (HostKeyHandOver::refocusDelayMs + 1, [laterTimerFired] { *laterTimerFired = true; });
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return *laterTimerFired; }));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (focusedWindow(), windowOf (host));
}

// The host destroys its window (from its own connection) while a key is being
// handed over: the queries about it fail quietly, no X error reaches the
// process (inside a GTK host it would end the host), and no key is posted.
TEST_F (KeyHandOver, AHostWindowDestroyedByItsOwnerRaisesNoXError)
{
    X11HostKeyHandOver x11;
    ASSERT_TRUE (x11.isAvailable());

    auto* window = openPluginWindow ("Gone", PluginWindow::Generic);
    ASSERT_NE (window, nullptr);

    // The library's own requests on the destroyed window fail too; they are counted apart.
    testing_support::ScopedXErrorTrap errors;
    auto* hostView = panel->getPeer();
    ASSERT_NE (hostView, nullptr);
    destroyWindow (windowOf (host));

    const auto before = errors.count();
    x11.handOverSpaceKey (*hostView, *window);
    EXPECT_EQ (errors.count(), before) << errors.lastError();
    EXPECT_EQ (x11.numKeysPosted, 0);

    // The library's window is taken down while the trap holds its errors.
    panel = nullptr;
    host.removeFromDesktop();
}

//==============================================================================
namespace
{
// The real hand-over, counted.
class CountingHandOver : public HostKeyHandOver
{
public:
    CountingHandOver() { HostKeyHandOver::setCurrent (this); }
    ~CountingHandOver() override { HostKeyHandOver::setCurrent (nullptr); }

    void handOverSpaceKey (juce::ComponentPeer& hostView, juce::Component& pluginWindow) override
    {
        ++calls;
        x11.handOverSpaceKey (hostView, pluginWindow);
    }

    X11HostKeyHandOver x11;
    int calls = 0;
};

// Sees every key that reaches a window, before the window does; consumes none.
struct KeysSeen : public juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        keys.add (juce::String::charToString (key.getTextCharacter()));
        return false;
    }

    juce::StringArray keys;
};

// Types a fence key until the window sees it: every key typed before it has
// then been delivered. On a loaded server a fake key now and then never
// reaches the library (not understood yet); a later one does. Each key typed
// again is counted and reported; a case that needed more than one fails.
struct KeyFence
{
    bool typeUntilSeen (char key, const KeysSeen& seen)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (attempt > 0)
            {
                ++retypes;
                std::fprintf (stderr, "key '%c' lost, typed again\n", key);
            }

            typeKey ((unsigned long) key);

            if (testing_support::pumpUntil ([&] { return seen.keys.contains (juce::String::charToString (key)); }, 4000))
                return true;
        }

        return false;
    }

    ~KeyFence()
    {
        ::testing::Test::RecordProperty ("lostKeys", retypes);
        EXPECT_LE (retypes, 1) << "fence keys typed again: the server lost keys more than once";
    }

    int retypes = 0;
};
}

TEST_F (KeyHandOver, TypedSpaceWithTheHostWindowUnmappedIsHandedOverAtMostOnce)
{
    CountingHandOver handOver;
    ASSERT_TRUE (handOver.x11.isAvailable());
    KeyFence fence;

    auto* window = openPluginWindow ("Typed", PluginWindow::Bare);
    ASSERT_NE (window, nullptr);
    KeysSeen seen;
    window->addKeyListener (&seen);

    // The host's window goes away as a minimised one does; the panel still counts as shown.
    setMapped (windowOf (host), false);
    focusWindow (windowOf (*window));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return focusedWindow() == windowOf (*window); }));

    typeKey (' ');
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return handOver.calls >= 1; }));

    // A key typed after it arrives after any space a hand-over posted meanwhile.
    ASSERT_TRUE (fence.typeUntilSeen ('a', seen));

    EXPECT_EQ (handOver.calls, 1) << seen.keys.joinIntoString ("|");
    EXPECT_EQ (handOver.x11.numKeysPosted, 0);
    EXPECT_EQ (host.spaces, 0);

    // With the host's window back, a typed space reaches it once.
    setMapped (windowOf (host), true);
    focusWindow (windowOf (*window));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return focusedWindow() == windowOf (*window); }));

    typeKey (' ');
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return host.spaces == 1; }));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return focusedWindow() == windowOf (*window); }));
    ASSERT_TRUE (fence.typeUntilSeen ('b', seen));
    EXPECT_EQ (host.spaces, 1);
    EXPECT_EQ (handOver.x11.numKeysPosted, 1);

    window->removeKeyListener (&seen);
}

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
Display* testDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

void typeKey (unsigned long keysym)
{
    auto* display = testDisplay();
    const auto keyCode = XKeysymToKeycode (display, (KeySym) keysym);
    XTestFakeKeyEvent (display, keyCode, True, CurrentTime);
    XTestFakeKeyEvent (display, keyCode, False, CurrentTime);
    XFlush (display);
}

void setMapped (unsigned long window, bool mapped)
{
    if (mapped)
        XMapWindow (testDisplay(), (::Window) window);
    else
        XUnmapWindow (testDisplay(), (::Window) window);

    XSync (testDisplay(), False);
}

void focusWindow (unsigned long window)
{
    // Mapping is asynchronous: the focus goes only to a viewable window.
    XWindowAttributes attributes {};

    for (int i = 0; i < 200; ++i)
    {
        if (XGetWindowAttributes (testDisplay(), (::Window) window, &attributes) != 0 && attributes.map_state == IsViewable)
            break;
        testing_support::pumpMessages (10);
    }

    XSetInputFocus (testDisplay(), (::Window) window, RevertToParent, CurrentTime);
    XSync (testDisplay(), False);
}

void destroyWindow (unsigned long window)
{
    XDestroyWindow (testDisplay(), (::Window) window);
    XSync (testDisplay(), False);
}

unsigned long focusedWindow()
{
    auto* display = testDisplay();
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    return focus;
}
}
