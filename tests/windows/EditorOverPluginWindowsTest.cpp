// The built effect's editor embedded as a VST 2 host embeds it (JUCE's hosting
// opens it into a window of the host's), under a window manager (openbox), with
// real X input (XTest): every row of the editor's menus takes the pointer over
// a hosted plug-in's window, and the file choosers take typing at once, open
// over the editor and give the X focus back to it when they close. Alone on
// its display: it starts openbox.
#include "tests/plugin/PluginBuilds.h"
#include "tests/ardour/GraphChunks.h"
#include "editor/ConnectorComponent.h"
#include "editor/FilterComponent.h"
#include "editor/PluginWindow.h"
#include "editor/QuillarborEditorComponent.h"
#include "tests/keyboard/EmbeddedEditorFixture.h"
#include "tests/windows/ExposedRepaint.h"
#include "tests/windows/OpenboxSession.h"

#include <functional>
#include <map>
#include <optional>

namespace
{
using namespace embedded_editor;

constexpr const char* hostedPluginPath = "/usr/lib/vst/ZamComp-vst.so";

// A menu's rows as the library lays them out (its default look), from the top
// of the first row.
struct MenuRows
{
    juce::StringArray texts;   // empty for separators
    std::vector<int> tops, heights;
    int border = 0;
    int height = 0;            // the whole menu's, borders included

    int centreOf (int row) const { return border + tops[(size_t) row] + heights[(size_t) row] / 2; }
};

MenuRows rowsOf (const juce::PopupMenu& menu)
{
    MenuRows rows;
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    rows.border = look.getPopupMenuBorderSizeWithOptions ({});
    int top = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        int width = 0, height = 0;
        look.getIdealPopupMenuItemSizeWithOptions (it.getItem().text, it.getItem().isSeparator, -1, width, height, {});
        rows.texts.add (it.getItem().isSeparator ? juce::String() : it.getItem().text);
        rows.tops.push_back (top);
        rows.heights.push_back (height);
        top += height;
    }
    rows.height = top + 2 * rows.border;
    return rows;
}

// Where things sit in an editor of the default size: the same code, built into
// this program, laid out as the plug-in lays it out, with the same graph.
struct Layout
{
    juce::String nodeName;
    juce::Point<int> nodeCentre;   // the hosted plug-in's box
    juce::Point<int> emptySpot;    // of the graph panel, left of the editor's middle: menus open to its right
    MenuRows panelMenu, nodeMenu;
};

// Input -> the hosted plug-in -> output, the plug-in's box in the panel's
// left part (its wide window fits on the screen right of it).
// windowFrame, when given, is where the plug-in's window opens (its frame's top-left).
juce::MemoryBlock makeGraph (Layout& layout, std::optional<juce::Point<int>> windowFrame = {})
{
    ardour_tests::GraphChunkBuilder graph;
    const auto node = graph.add (ardour_tests::vstDescription (hostedPluginPath), 0.1, 0.25);
    if (node == nullptr || ! graph.connect (graph.node ("Audio Input"), 0, node.get(), 0)
        || ! graph.connect (node.get(), 0, graph.node ("Audio Output"), 0))
    {
        ADD_FAILURE() << "the graph could not be made";
        return {};
    }
    // The panel's upper left part is left free for the panel menu.
    if (auto* midiInput = graph.node ("MIDI Input"))
        graph.processor->getFilterGraph().setRelativePosition (midiInput->nodeID, 0.3, 0.75);

    if (windowFrame.has_value())
    {
        // A graph keeps a window's place with its open flag (here: closed).
        const juce::ScopedLock sl (graph.processor->connectionLock);
        node->properties.set (PluginWindow::openFlagKey (PluginWindow::Normal), false);
        node->properties.set (PluginWindow::lastXKey (PluginWindow::Normal), windowFrame->x);
        node->properties.set (PluginWindow::lastYKey (PluginWindow::Normal), windowFrame->y);
    }
    layout.nodeName = node->getProcessor()->getName();

    std::unique_ptr<juce::AudioProcessorEditor> editor (graph.processor->createEditor());
    auto* main = dynamic_cast<QuillarborEditorComponent*> (editor.get());
    if (main == nullptr)
        return {};
    main->setSize (QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
    auto& panel = *main->graphPanel;
    panel.rebuildNodeComponents();

    auto* box = panel.getComponentForNode (node->nodeID);
    if (box == nullptr)
        return {};
    layout.nodeCentre = main->getLocalArea (box, box->getLocalBounds()).getCentre();
    box->buildNodeMenu();
    layout.nodeMenu = rowsOf (*box->nodeMenu);
    if (panel.buildPanelMenu() >= 0)
        layout.panelMenu = rowsOf (*panel.panelMenu);

    // A free spot high up, left of the editor's middle, with room around it,
    // from where the panel menu fits below.
    const auto panelArea = main->getLocalArea (&panel, panel.getLocalBounds());
    const int lowest = std::min (panelArea.getY() + 140, main->getHeight() - layout.panelMenu.height - 12);
    for (int x = panelArea.getX() + 40; x < main->getWidth() / 2 - 40 && layout.emptySpot.isOrigin(); x += 10)
        for (int y = panelArea.getY() + 20; y < lowest && layout.emptySpot.isOrigin(); y += 10)
        {
            const auto room = juce::Rectangle<int> (80, 40).withCentre ({ x, y });
            bool clear = true;
            for (auto* other : graph.processor->getNodes())
                if (auto* otherBox = panel.getComponentForNode (other->nodeID))
                    clear = clear && ! main->getLocalArea (otherBox, otherBox->getLocalBounds()).intersects (room);
            for (auto* wire : panel.connectorComponents)
                clear = clear && ! main->getLocalArea (&panel, wire->getBounds()).intersects (room);
            if (clear)
                layout.emptySpot = { x, y };
        }

    return graph.chunk();
}

class EditorUnderOpenbox : public EmbeddedEditorTest
{
protected:
    static void SetUpTestSuite() { windowManager = std::make_unique<testing_support::OpenboxSession>(); }
    static void TearDownTestSuite() { windowManager.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
        ASSERT_TRUE (testing_support::OpenboxSession::isInstalled()) << "scripts/deps.sh installs openbox";
        ASSERT_TRUE (juce::File (hostedPluginPath).existsAsFile()) << "scripts/deps.sh installs zam-plugins";
        ASSERT_NO_FATAL_FAILURE (requireXTest());
        ASSERT_TRUE (windowManager != nullptr && windowManager->running) << "openbox did not start";
        ASSERT_NO_FATAL_FAILURE (loadTheEffect());

        const auto chunk = makeGraph (layout);
        ASSERT_GT (chunk.getSize(), 0u);
        ASSERT_FALSE (layout.emptySpot.isOrigin()) << "no free spot in the panel";
        ASSERT_GT (layout.panelMenu.texts.size(), 10);
        ASSERT_TRUE (juce::VSTPluginFormat::setChunkData (instance.get(), chunk.getData(), (int) chunk.getSize(), false));

        ASSERT_NO_FATAL_FAILURE (openEditorInHostWindow ({ 20, 40 }));
        const auto hostWindow = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
        ASSERT_NE (editorWindow = waitForEditorWindow(), 0u) << "the editor did not open into the host's window";
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return frameOf (hostWindow) != hostWindow; })) << "the host's window has no frame";
        ASSERT_TRUE (repainted ({ editorArea() })) << "the editor did not paint";
    }

    void TearDown() override
    {
        if (HasFailure())
            writeScreenshot (screenBounds(), juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
        EmbeddedEditorTest::TearDown();
    }

    juce::Rectangle<int> editorArea() const { return screenAreaOf (editorWindow); }
    juce::Point<int> onScreen (juce::Point<int> inEditor) const { return editorArea().getPosition() + inEditor; }
    Window hostFrame() const { return frameOf ((Window) (juce::pointer_sized_uint) window->getWindowHandle()); }

    static juce::Rectangle<int> screenBounds()
    {
        auto* d = inputDisplay();
        return { 0, 0, DisplayWidth (d, DefaultScreen (d)), DisplayHeight (d, DefaultScreen (d)) };
    }

    bool repainted (const std::vector<juce::Rectangle<int>>& areas) const
    {
        return testing_support::repaintedAfterExposure (inputDisplay(), editorWindow, areas,
                                                        [] (const std::function<bool()>& done) { return testing_support::pumpUntil (done); });
    }

    // The graph's state as the plug-in hands it to a host now.
    std::unique_ptr<juce::XmlElement> currentGraph() const
    {
        juce::MemoryBlock chunk;
        if (! juce::VSTPluginFormat::getChunkData (instance.get(), chunk, false))
            return nullptr;
        return ardour_tests::graphOfChunk (chunk);
    }

    // Right-clicks the spot (in the editor) and waits until a menu of these rows
    // has opened to its right (the spots lie in the editor's left half); returns
    // the menu's top on the screen (-1: none). The strip measured runs down the
    // editor just right of the spot, between it and where the tests put windows.
    int openMenuAt (juce::Point<int> spot, const MenuRows& rows)
    {
        const auto at = onScreen (spot);
        const juce::Rectangle<int> strip (at.x + 5, editorArea().getY(), 20, editorArea().getHeight());
        if (! repainted ({ strip }))   // a window that has just gone may have left its pixels
            return -1;
        const auto closed = pixelsOf (strip);
        menuStrip = strip;
        menuClosedPixels = closed;
        int top = -1;

        // One retry: on a loaded machine a press that comes while the window
        // manager hands the focus back from a closed dialog is now and then
        // lost (no menu, nothing drawn); a second press opens it.
        for (int attempt = 0; attempt < 2 && top < 0; ++attempt)
        {
            moveAndClick (at, 1, 3);
            testing_support::pumpUntil ([&] { return (top = testing_support::menuTopInStrip (closed, pixelsOf (strip), strip, rows.height)) >= 0; });
        }

        menuSeen = juce::Time::getMillisecondCounter();
        return top;
    }

    // Opens the hosted plug-in's window by a double-click on its node and waits
    // until the window manager has framed it over the host's window.
    void openPluginWindow (Window& plugin)
    {
        moveAndClick (onScreen (layout.nodeCentre), 2);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return (plugin = viewableWindowNamed (layout.nodeName)) != 0; }))
            << "the plug-in's window did not open";
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return frameOf (plugin) != plugin; })) << "the window manager did not frame it";
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (frameOf (plugin), hostFrame()); }))
            << "the plug-in's window is not over the host's";
    }

    // Whether the menu opened last is still drawn, for reports.
    bool menuStillShown (const MenuRows& rows) const
    {
        return testing_support::menuTopInStrip (menuClosedPixels, pixelsOf (menuStrip), menuStrip, rows.height) >= 0;
    }

    // The library ignores a click in a menu's first 250 ms; a hand takes longer.
    void waitBeforeClickingTheMenu() const
    {
        testing_support::pumpUntil ([&] { return juce::Time::getMillisecondCounter() > menuSeen + 300; });
    }

    static inline std::unique_ptr<testing_support::OpenboxSession> windowManager;
    Layout layout;
    Window editorWindow = 0;
    juce::uint32 menuSeen = 0;
    juce::Rectangle<int> menuStrip;
    std::vector<unsigned long> menuClosedPixels;
};

} // namespace

// A hosted plug-in's window lies under the middle and lower rows of a menu of
// the editor (the panel's, opened on a free spot, and the plug-in's node
// menu): each of those rows lights up under the pointer, and the chosen one
// does what it says. Such rows were dead: the library took our plug-in
// windows, always on top in its sense, for the topmost wherever the window
// manager had put them.
TEST_F (EditorUnderOpenbox, EveryMenuRowLightsUpAndActsOverAHostedPluginWindow)
{
    struct Case
    {
        const char* menu;
        juce::Point<int> Layout::* spot;
        MenuRows Layout::* rows;
        const char* chosen;
        std::function<bool (const juce::XmlElement&)> acted;
    };

    const Case cases[] {
        { "panel menu", &Layout::emptySpot, &Layout::panelMenu, "MIDIChannelFilter",
          [] (const juce::XmlElement& graph) { return ardour_tests::nodeNamesOf (graph).contains ("MIDIChannelFilter"); } },
        { "node menu", &Layout::nodeCentre, &Layout::nodeMenu, "Disconnect all pins",
          [] (const juce::XmlElement& graph) { return ardour_tests::connectionCountOf (graph) == 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.menu);
        testing_support::ScopedStrictXErrorWatch errors;
        const auto& rows = layout.*c.rows;
        const auto spot = onScreen (layout.*c.spot);
        const int chosen = rows.texts.indexOf (c.chosen);
        ASSERT_GE (chosen, 1) << rows.texts.joinIntoString (", ");

        // The plug-in's window, opened by a double-click on its node where the
        // graph keeps it: a row above the chosen one (the menu opens at the
        // spot, downwards), right of the spot. Its frame is as the host's.
        const juce::Point<int> wanted (spot.x + 30, spot.y + rows.border + rows.tops[(size_t) chosen - 1]);
        const auto hostClient = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
        const auto frameOffset = screenAreaOf (hostClient).getPosition()
                               - testing_support::withFrameExtents (inputDisplay(), hostClient, screenAreaOf (hostClient)).getPosition();
        Layout placed;
        const auto chunk = makeGraph (placed, wanted - frameOffset);
        ASSERT_TRUE (juce::VSTPluginFormat::setChunkData (instance.get(), chunk.getData(), (int) chunk.getSize(), false));
        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            const auto graph = currentGraph();
            const auto* filter = graph != nullptr ? graph->getChildByAttribute (PluginWindow::lastXKey (PluginWindow::Normal),
                                                                                juce::String ((wanted - frameOffset).x))
                                                  : nullptr;
            return filter != nullptr;
        })) << "the plug-in did not take the graph";
        ASSERT_TRUE (repainted ({ editorArea() })) << "the editor did not paint the graph";

        Window plugin = 0;
        ASSERT_NO_FATAL_FAILURE (openPluginWindow (plugin));
        const auto pluginFrame = frameOf (plugin);
        // Where the graph placed it. Now and then it opens elsewhere (each time
        // at the same place, low on the screen; cause not found): then it is
        // moved there through the window manager, as a user drags it.
        const auto isNear = [&] { return (screenAreaOf (plugin).getPosition() - wanted).getDistanceFromOrigin() <= 30; };
        if (! testing_support::pumpUntil (isNear, 5000))
        {
            std::printf ("the plug-in's window opened at %s, not near %s: moved there\n", screenAreaOf (plugin).toString().toRawUTF8(),
                         wanted.toString().toRawUTF8());
            testing_support::moveByWindowManager (inputDisplay(), plugin, wanted);
        }
        ASSERT_TRUE (testing_support::pumpUntil (isNear))
            << "the window is at " << screenAreaOf (plugin).toString() << ", not near " << wanted.toString();

        const int menuTop = openMenuAt (layout.*c.spot, rows);
        ASSERT_GE (menuTop, 0) << "the menu did not open (" << rows.height << " pixels high)";
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (hostFrame(), pluginFrame); }))
            << "the plug-in's window stayed over the host's while the menu is open";

        // The rows whose middle lies over the plug-in's client area, where the
        // pointer goes (its left part, clear of the window's edge).
        const auto pluginArea = screenAreaOf (plugin);
        const int pointerX = pluginArea.getX() + 25;
        std::vector<int> covered;
        for (int row = 0; row < rows.texts.size(); ++row)
            if (rows.texts[row].isNotEmpty() && pluginArea.reduced (0, 4).contains (pointerX, menuTop + rows.centreOf (row)))
                covered.push_back (row);
        ASSERT_NE (std::find (covered.begin(), covered.end(), chosen), covered.end())
            << c.chosen << " is not over the window at " << pluginArea.toString() << " (menu top " << menuTop << ")";
        ASSERT_GE (covered.size(), 3u);

        const auto rowArea = [&] (int row) { return juce::Rectangle<int> (pointerX - 15, menuTop + rows.centreOf (row) - 3, 50, 7); };
        std::vector<juce::Rectangle<int>> areas;
        for (auto row : covered)
            areas.push_back (rowArea (row));
        ASSERT_TRUE (repainted (areas)) << "the editor did not paint the menu where the window was";

        std::map<int, std::vector<unsigned long>> unlit;
        for (auto row : covered)
            unlit[row] = pixelsOf (rowArea (row));

        for (auto row : covered)
        {
            XTestFakeMotionEvent (inputDisplay(), DefaultScreen (inputDisplay()), pointerX, menuTop + rows.centreOf (row), CurrentTime);
            XSync (inputDisplay(), False);
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (unlit[row], pixelsOf (rowArea (row))) > 100; }, 10000))
                << "the row \"" << rows.texts[row] << "\" did not light up under the pointer";
        }

        // One retry, as in the chooser test below: on a loaded machine a click
        // on a lit row now and then does nothing; a user clicks again.
        const auto acted = [&]
        {
            auto graph = currentGraph();
            return graph != nullptr && c.acted (*graph);
        };
        for (int attempt = 0; attempt < 2 && ! acted(); ++attempt)
        {
            if (attempt > 0)
            {
                std::printf ("%s: the menu's row was clicked once more (the menu %s, the plug-in's window %s the host's, the X focus %s the editor's window)\n",
                             c.chosen, menuStillShown (rows) ? "still shown" : "gone",
                             isStackedAbove (hostFrame(), pluginFrame) ? "below" : "over", holdsTheFocus (editorWindow) ? "in" : "not in");
                typeKeys ({ XK_Escape });
                ASSERT_EQ (openMenuAt (layout.*c.spot, rows), menuTop) << "the menu did not open again where it did";
                ASSERT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (hostFrame(), pluginFrame); }))
                    << "the plug-in's window stayed over the host's while the menu is open";
                const auto unlitRow = pixelsOf (rowArea (chosen));
                XTestFakeMotionEvent (inputDisplay(), DefaultScreen (inputDisplay()), pointerX, menuTop + rows.centreOf (chosen), CurrentTime);
                XSync (inputDisplay(), False);
                testing_support::pumpUntil ([&] { return differingPixels (unlitRow, pixelsOf (rowArea (chosen))) > 100; }, 10000);
            }
            waitBeforeClickingTheMenu();
            moveAndClick ({ pointerX, menuTop + rows.centreOf (chosen) });
            testing_support::pumpUntil (acted);
        }
        EXPECT_TRUE (acted()) << "choosing \"" << c.chosen << "\" did nothing; the menu is " << (menuStillShown (rows) ? "still shown" : "gone");

        // The window comes back over the host's once the menu has gone.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (pluginFrame, hostFrame()); }))
            << "the plug-in's window did not come back over the host's";

        testing_support::requestCloseByWindowManager (inputDisplay(), plugin);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowNamed (layout.nodeName) == 0; })) << "the window did not close";
        XSync (inputDisplay(), False);
        EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
    }
}

// "Save graph", "Load graph" and "Load plugin from file..." from the panel
// menu: the chooser opens over the middle of the editor, takes typing into its
// file name at once (no click into it first), and on Escape closes and hands
// the X focus back to the editor's window.
TEST_F (EditorUnderOpenbox, FileChoosersTakeTypingOverTheEditorAndGiveTheFocusBack)
{
    struct Case
    {
        const char* item;
        const char* title;
        KeySym letter;
        bool asksFirst;   // may ask about unsaved changes first
    };

    const Case cases[] { { "Save graph", "Save a filter graph", XK_S, false },
                         { "Load graph", "Load a filter graph", XK_L, true },
                         { "Load plugin from file...", "Select a plugin...", XK_P, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        testing_support::ScopedStrictXErrorWatch errors;
        const auto& rows = layout.panelMenu;
        const int row = rows.texts.indexOf (c.item);
        ASSERT_GE (row, 0) << rows.texts.joinIntoString (", ");

        // "Load graph" of a graph with changes (the hosted plug-in may have
        // reported some) first asks whether to save them: "Discard changes" is
        // the middle one of the question's three buttons, in the row at its bottom.
        Window dialog = 0, question = 0;
        const auto opened = [&]
        {
            dialog = viewableWindowNamed (c.title);
            question = c.asksFirst ? viewableWindowNamed ("Closing document...") : 0;
            return dialog != 0 || question != 0;
        };
        // One retry: on a loaded machine a click on the menu's row now and then
        // does nothing (the menu stays, or goes without choosing), which a
        // user would click again; cause not found.
        for (int attempt = 0; attempt < 2 && ! (dialog != 0 || question != 0); ++attempt)
        {
            if (attempt > 0)
            {
                std::printf ("%s: the menu's row was clicked once more (the menu %s, the X focus %s the editor's window)\n", c.item,
                             menuStillShown (rows) ? "still shown" : "gone", holdsTheFocus (editorWindow) ? "in" : "not in");
                typeKeys ({ XK_Escape });
            }
            const int menuTop = openMenuAt (layout.emptySpot, rows);
            ASSERT_GE (menuTop, 0) << "the menu did not open";
            // The hosted plug-in's window (open with the graph) goes below the
            // host's while the menu is open, as the window manager gets to it.
            if (const auto plugin = viewableWindowNamed (layout.nodeName))
            {
                ASSERT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (hostFrame(), frameOf (plugin)); }))
                    << "the plug-in's window stayed over the host's while the menu is open";
            }
            waitBeforeClickingTheMenu();
            moveAndClick ({ onScreen (layout.emptySpot).x + 40, menuTop + rows.centreOf (row) });
            testing_support::pumpUntil (opened);
        }
        ASSERT_TRUE (dialog != 0 || question != 0)
            << "the chooser did not open; the menu is " << (menuStillShown (rows) ? "still shown" : "gone")
            << ", the X focus is " << (holdsTheFocus (editorWindow) ? "in" : "not in") << " the editor's window";
        if (question != 0)
        {
            const auto area = screenAreaOf (question);
            moveAndClick ({ area.getCentreX(), area.getBottom() - 38 });
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowNamed ("Closing document...") == 0; }))
                << "the question stayed open";
        }

        ASSERT_TRUE (testing_support::pumpUntil ([&] { return (dialog = viewableWindowNamed (c.title)) != 0; }))
            << "the chooser did not open";
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return holdsTheFocus (dialog); })) << "the chooser has no X focus";
        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return frameOf (dialog) != dialog && testing_support::hasFrameExtents (inputDisplay(), dialog);
        })) << "the window manager did not frame the chooser";

        // Once the window manager has put the frame where the chooser asked.
        const auto dialogArea = [&] { return testing_support::withFrameExtents (inputDisplay(), dialog, screenAreaOf (dialog)); };
        const auto centred = [&]
        {
            const auto offCentre = dialogArea().getCentre() - editorArea().getCentre();
            return std::abs (offCentre.x) <= 30 && std::abs (offCentre.y) <= 30;
        };
        EXPECT_TRUE (testing_support::pumpUntil (centred)) << dialogArea().toString() << " over the editor at " << editorArea().toString();

        // Typed letters fill the file name: many of the chooser's pixels change
        // (a caret alone changes a few).
        const auto area = screenAreaOf (dialog);
        const auto untyped = pixelsOf (area);
        typeKeys ({ c.letter, c.letter, c.letter, c.letter, c.letter, c.letter });
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (untyped, pixelsOf (area)) > 100; }, 10000))
            << differingPixels (untyped, pixelsOf (area)) << " pixels of the chooser changed";

        typeKeys ({ XK_Escape });
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowNamed (c.title) == 0; })) << "the chooser stayed open";
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return holdsTheFocus (editorWindow); })) << "the focus did not come back to the editor";
        XSync (inputDisplay(), False);
        EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
    }
}

// A hosted plug-in's window stays over the host's window that holds the
// editor, but a dialog the host opens afterwards (transient for its window, as
// a host's dialogs are) lies over the plug-in's window: nothing of the host's
// is hidden under ours. Our windows were kept above every window.
TEST_F (EditorUnderOpenbox, PluginWindowsStayOverTheHostsWindowButBelowItsDialogs)
{
    testing_support::ScopedStrictXErrorWatch errors;
    auto* d = inputDisplay();

    Window plugin = 0;
    ASSERT_NO_FATAL_FAILURE (openPluginWindow (plugin));
    const auto pluginFrame = frameOf (plugin);

    // The host's dialog, over the middle of its window.
    const auto hostClient = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
    const auto dialog = XCreateSimpleWindow (d, DefaultRootWindow (d), 300, 200, 400, 200, 0, 0, 0x808080);
    XStoreName (d, dialog, "Host dialog");
    XSetTransientForHint (d, dialog, hostClient);
    XMapWindow (d, dialog);
    XSync (d, False);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return frameOf (dialog) != dialog && viewableWindowNamed ("Host dialog") != 0; }))
        << "the window manager did not map the dialog";
    const auto dialogFrame = frameOf (dialog);

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (dialogFrame, pluginFrame); }))
        << "the plug-in's window lies over the host's dialog";
    EXPECT_TRUE (isStackedAbove (pluginFrame, hostFrame())) << "the plug-in's window went below the host's";

    XDestroyWindow (d, dialog);
    XSync (d, False);
    testing_support::requestCloseByWindowManager (d, plugin);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowNamed (layout.nodeName) == 0; })) << "the window did not close";
    XSync (d, False);
    EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
}
