// A plug-in window under a window manager (openbox): this program runs alone on
// its display, as the library keeps using features of a window manager that
// has gone.
#include "tests/windows/WindowTestSupport.h"
#include "tests/support/XWindowTree.h"
#include "tests/windows/OpenboxSession.h"

#include <X11/Xlib.h>

using namespace window_tests;

namespace
{
Display* queryDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

bool isTopLevelWindow (Window window)
{
    const auto tops = testing_support::childWindowsOf (queryDisplay(), DefaultRootWindow (queryDisplay()));
    return std::find (tops.begin(), tops.end(), window) != tops.end();
}
// The client area's top-left on the screen as the server has it.
juce::Point<int> serverPositionOf (Window window)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (queryDisplay(), window, DefaultRootWindow (queryDisplay()), 0, 0, &x, &y, &child);
    return { x, y };
}
} // namespace

// Under a window manager each plug-in window has a frame. Closed and opened
// again, the window must come back where it was (it came back a title bar
// lower each time), and the stored position must not drift.
TEST_F (WindowTest, ReopenedHostedEditorWindowComesBackWhereItWasUnderAWindowManager)
{
    ASSERT_TRUE (testing_support::OpenboxSession::isInstalled()) << "scripts/deps.sh installs openbox";
    const auto description = vstDescription ("/usr/lib/vst/ZamComp-vst.so");
    ASSERT_EQ (description.pluginFormatName, "VST");
    auto node = document().addFilterSync (description, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    {
        const juce::ScopedLock sl (processor->connectionLock);
        node->properties.set (PluginWindow::lastXKey (PluginWindow::Normal), 200);
        node->properties.set (PluginWindow::lastYKey (PluginWindow::Normal), 150);
    }

    testing_support::OpenboxSession windowManager;
    ASSERT_TRUE (windowManager.running) << "openbox did not start";

    std::vector<juce::Point<int>> opened, stored;

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i + 1);
        auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Normal);
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (testing_support::waitForWindowMapped (*window));
        const auto ours = (Window) (juce::pointer_sized_uint) window->getWindowHandle();

        // Framed, and the window knows where the server has put it.
        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            auto* peer = window->getPeer();
            return peer != nullptr && peer->getFrameSize().getTop() > 0
                && window->getScreenPosition() == serverPositionOf (ours);
        })) << "no frame, or the window at " << window->getScreenPosition().toString() << " is at "
            << serverPositionOf (ours).toString() << " on the server";
        opened.push_back (serverPositionOf (ours));

        window->closeButtonPressed();
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! isTopLevelWindow (ours); }));
        stored.push_back ({ (int) node->properties[PluginWindow::lastXKey (PluginWindow::Normal)],
                            (int) node->properties[PluginWindow::lastYKey (PluginWindow::Normal)] });
    }

    for (size_t i = 1; i < opened.size(); ++i)
    {
        EXPECT_EQ (opened[i].toString(), opened[0].toString()) << "opening " << i + 1;
        EXPECT_EQ (stored[i].toString(), stored[0].toString()) << "closing " << i + 1;
    }
}
