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
// One openbox for all the cases of the program (a window manager started again
// in the same process does not always map the next window).
class UnderOpenbox : public WindowTest
{
protected:
    static void SetUpTestSuite() { windowManager = std::make_unique<testing_support::OpenboxSession>(); }
    static void TearDownTestSuite() { windowManager.reset(); }

    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE (testing_support::OpenboxSession::isInstalled()) << "scripts/deps.sh installs openbox";
        ASSERT_TRUE (windowManager != nullptr && windowManager->running) << "openbox did not start";
    }

    static inline std::unique_ptr<testing_support::OpenboxSession> windowManager;
};

// The client area's top-left on the screen as the server has it.
juce::Point<int> serverPositionOf (Window window)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (queryDisplay(), window, DefaultRootWindow (queryDisplay()), 0, 0, &x, &y, &child);
    return { x, y };
}

// Opens the node's plug-in window (ours: its X window) and waits until it is
// framed and knows where the server has put it.
void openFramed (FilterGraph& graph, AudioProcessorGraph::Node::Ptr node, PluginWindow*& window, Window& ours)
{
    window = pluginWindows (graph).findOrCreate (node, PluginWindow::Normal);
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (testing_support::waitForWindowMapped (*window));
    ours = (Window) (juce::pointer_sized_uint) window->getWindowHandle();

    ASSERT_TRUE (testing_support::pumpUntil ([&]
    {
        auto* peer = window->getPeer();
        return peer != nullptr && peer->getFrameSize().getTop() > 0
            && window->getScreenPosition() == serverPositionOf (ours);
    })) << "no frame, or the window at " << window->getScreenPosition().toString() << " is at "
        << serverPositionOf (ours).toString() << " on the server";
}
} // namespace

// Under a window manager each plug-in window has a frame. Closed and opened
// again, the window must come back where it was (it came back a title bar
// lower each time), and the stored position must not drift.
TEST_F (UnderOpenbox, ReopenedHostedEditorWindowComesBackWhereItWasUnderAWindowManager)
{
    const auto description = vstDescription ("/usr/lib/vst/ZamComp-vst.so");
    ASSERT_EQ (description.pluginFormatName, "VST");
    auto node = document().addFilterSync (description, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    {
        const juce::ScopedLock sl (processor->connectionLock);
        node->properties.set (PluginWindow::lastXKey (PluginWindow::Normal), 200);
        node->properties.set (PluginWindow::lastYKey (PluginWindow::Normal), 150);
    }

    std::vector<juce::Point<int>> opened, stored;

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i + 1);
        PluginWindow* window = nullptr;
        Window ours = 0;
        ASSERT_NO_FATAL_FAILURE (openFramed (document(), node, window, ours));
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

namespace
{
// A fake plug-in whose editor has the given height.
class TallEditorPlugin : public FakePlugin
{
public:
    TallEditorPlugin (const juce::PluginDescription& d, const FakePluginSpec& s, int editorHeight)
        : FakePlugin (d, s, nullptr), height (editorHeight) {}

    juce::AudioProcessorEditor* createEditor() override
    {
        auto* editor = new testing_support::FakePluginEditor (*this);
        editor->setSize (300, height);
        return editor;
    }

    bool hasEditor() const override { return true; }

    int height;
};

// The window's area with the window manager's frame around it.
juce::Rectangle<int> framedAreaOf (Window window)
{
    auto* d = queryDisplay();
    XWindowAttributes attributes {};
    XGetWindowAttributes (d, window, &attributes);
    const auto at = serverPositionOf (window);
    return testing_support::withFrameExtents (d, window, { at.x, at.y, attributes.width, attributes.height });
}
} // namespace

// A new plug-in window nearly as tall as the screen opens whole on it, frame
// included, wherever its new place is drawn: each opening draws one (a place
// drawn anywhere fits one time in ten at most).
TEST_F (UnderOpenbox, NewTallPluginWindowOpensWholeOnTheScreen)
{
    auto* d = queryDisplay();
    const juce::Rectangle<int> screen (0, 0, DisplayWidth (d, DefaultScreen (d)), DisplayHeight (d, DefaultScreen (d)));
    auto spec = FakePluginSpec::named ("Tall");
    spec.hasEditor = true;
    auto node = document().insertCreatedFilter (std::make_unique<TallEditorPlugin> (FakePluginFormat::describe (spec, "Fake"), spec,
                                                                                    screen.getHeight() - 80),
                                                {}, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);

    for (int opening = 1; opening <= 5; ++opening)
    {
        SCOPED_TRACE (opening);
        {
            const juce::ScopedLock sl (processor->connectionLock);
            node->properties.remove (PluginWindow::lastXKey (PluginWindow::Normal));
            node->properties.remove (PluginWindow::lastYKey (PluginWindow::Normal));
        }

        PluginWindow* window = nullptr;
        Window ours = 0;
        ASSERT_NO_FATAL_FAILURE (openFramed (document(), node, window, ours));
        const auto framed = framedAreaOf (ours);
        EXPECT_TRUE (screen.contains (framed)) << framed.toString() << " on a screen of " << screen.toString();

        window->closeButtonPressed();
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! isTopLevelWindow (ours); }));
    }
}
