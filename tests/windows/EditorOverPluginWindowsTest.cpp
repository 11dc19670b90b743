// The built effect's editor embedded as a VST 2 host embeds it (JUCE's hosting
// opens it into a window of the host's), under a window manager (openbox), with
// real X input (XTest): every row of the editor's menus takes the pointer over
// a hosted plug-in's window, the file choosers take typing at once, open
// over the editor and give the X focus back to it when they close, and our
// windows stack as a user expects (the host's dialogs over them, a window from
// a node or an alert box in front of the others). Alone on its display: it
// starts openbox.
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
    juce::Point<int> nodeCentre;   // the (first) hosted plug-in's box
    juce::Point<int> emptySpot;    // of the graph panel, left of the editor's middle: menus open to its right
    MenuRows panelMenu, nodeMenu;
    juce::StringArray nodeNames;   // every hosted plug-in, in the order given
    std::vector<juce::Point<int>> nodeCentres;
};

// A hosted plug-in of a graph: where its box lies (fractions of the panel),
// and where its plug-in window opens (its frame's top-left), open or closed.
struct Hosted
{
    const char* path;
    double x, y;
    std::optional<juce::Point<int>> windowFrame = {};
    bool windowOpen = false;
};

// The hosted plug-ins between input and output (the first wired in), the
// MIDI input moved off the panel's upper left part, which is left free for
// the panel menu.
juce::MemoryBlock makeGraph (Layout& layout, const std::vector<Hosted>& hosted)
{
    ardour_tests::GraphChunkBuilder graph;
    std::vector<AudioProcessorGraph::Node::Ptr> nodes;
    for (auto& plugin : hosted)
    {
        nodes.push_back (graph.add (ardour_tests::vstDescription (plugin.path), plugin.x, plugin.y));
        if (nodes.back() == nullptr)
        {
            ADD_FAILURE() << plugin.path << " could not be added";
            return {};
        }
    }
    if (! graph.connect (graph.node ("Audio Input"), 0, nodes.front().get(), 0)
        || ! graph.connect (nodes.front().get(), 0, graph.node ("Audio Output"), 0))
    {
        ADD_FAILURE() << "the graph could not be wired";
        return {};
    }
    if (auto* midiInput = graph.node ("MIDI Input"))
        graph.processor->getFilterGraph().setRelativePosition (midiInput->nodeID, 0.3, 0.75);

    for (size_t i = 0; i < hosted.size(); ++i)
        if (hosted[i].windowFrame.has_value())
        {
            // A graph keeps a window's place with its open flag.
            const juce::ScopedLock sl (graph.processor->connectionLock);
            auto& properties = nodes[i]->properties;
            properties.set (PluginWindow::openFlagKey (PluginWindow::Normal), hosted[i].windowOpen);
            properties.set (PluginWindow::lastXKey (PluginWindow::Normal), hosted[i].windowFrame->x);
            properties.set (PluginWindow::lastYKey (PluginWindow::Normal), hosted[i].windowFrame->y);
        }

    std::unique_ptr<juce::AudioProcessorEditor> editor (graph.processor->createEditor());
    auto* main = dynamic_cast<QuillarborEditorComponent*> (editor.get());
    if (main == nullptr)
        return {};
    main->setSize (QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
    auto& panel = *main->graphPanel;
    panel.rebuildNodeComponents();

    for (auto& node : nodes)
    {
        auto* box = panel.getComponentForNode (node->nodeID);
        if (box == nullptr)
            return {};
        layout.nodeNames.add (node->getProcessor()->getName());
        layout.nodeCentres.push_back (main->getLocalArea (box, box->getLocalBounds()).getCentre());
    }
    layout.nodeName = layout.nodeNames[0];
    layout.nodeCentre = layout.nodeCentres.front();

    auto* box = panel.getComponentForNode (nodes.front()->nodeID);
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

// Input -> the hosted plug-in -> output, the plug-in's box in the panel's
// left part (its wide window fits on the screen right of it).
// windowFrame, when given, is where the plug-in's window opens (its frame's top-left).
juce::MemoryBlock makeGraph (Layout& layout, std::optional<juce::Point<int>> windowFrame = {})
{
    return makeGraph (layout, { { hostedPluginPath, 0.1, 0.25, windowFrame, false } });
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

    // Whether openbox has handled everything sent to it so far (a window of
    // ours that closed has lost its frame then).
    static bool windowManagerCaughtUp()
    {
        return testing_support::windowManagerCaughtUp (inputDisplay(), [] (const std::function<bool()>& done)
                                                       { return testing_support::pumpUntil (done); });
    }

    // Right-clicks the spot (in the editor) and waits until a menu of these rows
    // has opened to its right (the spots lie in the editor's left half); returns
    // the menu's top on the screen (-1: none). The strip measured runs down the
    // editor just right of the spot, between it and where the tests put windows.
    // Its pixels are read once the window manager has taken away the frames of
    // windows that closed and the editor has painted what they uncovered: a
    // frame still there when they are read, gone when the menu is measured,
    // lengthens the run of changed rows and puts the menu rows lower than they
    // are (a click then chooses another row, or a separator).
    int openMenuAt (juce::Point<int> spot, const MenuRows& rows)
    {
        const auto at = onScreen (spot);
        const juce::Rectangle<int> strip (at.x + 5, editorArea().getY(), 20, editorArea().getHeight());
        if (! windowManagerCaughtUp() || ! repainted ({ strip }))
            return -1;
        const auto closed = pixelsOf (strip);
        menuStrip = strip;
        menuClosedPixels = closed;
        int top = -1;
        moveAndClick (at, 1, 3);
        testing_support::pumpUntil ([&] { return (top = testing_support::menuTopInStrip (closed, pixelsOf (strip), strip, rows.height)) >= 0; });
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
        // Where the graph placed it (a window painted first where the window
        // manager's frame passed by kept that place).
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return (screenAreaOf (plugin).getPosition() - wanted).getDistanceFromOrigin() <= 30; }))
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

        const auto acted = [&]
        {
            auto graph = currentGraph();
            return graph != nullptr && c.acted (*graph);
        };
        waitBeforeClickingTheMenu();
        moveAndClick ({ pointerX, menuTop + rows.centreOf (chosen) });
        EXPECT_TRUE (testing_support::pumpUntil (acted))
            << "choosing \"" << c.chosen << "\" did nothing; the menu is " << (menuStillShown (rows) ? "still shown" : "gone");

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
        const int menuTop = openMenuAt (layout.emptySpot, rows);
        ASSERT_GE (menuTop, 0) << "the menu did not open";
        waitBeforeClickingTheMenu();
        moveAndClick ({ onScreen (layout.emptySpot).x + 40, menuTop + rows.centreOf (row) });
        testing_support::pumpUntil (opened);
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

namespace
{
// The viewable windows with this title anywhere below window (frames hold
// the top-level ones), depth first.
std::vector<Window> viewableWindowsNamed (const juce::String& title, Window under = 0)
{
    const ServerGrab grab;
    auto* d = inputDisplay();
    std::vector<Window> found;
    for (auto child : testing_support::childWindowsOf (d, under != 0 ? under : DefaultRootWindow (d)))
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, child, &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        if (testing_support::windowName (d, child) == title)
            found.push_back (child);
        for (auto inner : viewableWindowsNamed (title, child))
            found.push_back (inner);
    }
    return found;
}
} // namespace

// A graph that marks two plug-in windows open, loaded while the editor is not
// on the screen (a host restoring a session): no window opens until the editor
// is shown, then one for each node, over the host's window. Then a window
// opened or raised from its node, and an alert box (the panel menu's warning
// about an instrument), each come to the front of our other windows, as read
// from the X server. Windows such a load opened at once were kept above every
// window, over anything of ours that came later.
TEST_F (EditorUnderOpenbox, AWindowFromANodeOrAnAlertBoxComesToTheFrontOfOurWindows)
{
    testing_support::ScopedStrictXErrorWatch errors;
    closeEditor();

    // Windows below the editor, overlapping each other; the boxes in the
    // panel's left part, clear of the spot the panel menu opens from.
    const std::vector<Hosted> hosted { { "/usr/lib/vst/ZamComp-vst.so", 0.1, 0.25, juce::Point<int> (200, 690), true },
                                       { "/usr/lib/vst/ZamGate-vst.so", 0.1, 0.45, juce::Point<int> (260, 720), true },
                                       { "/usr/lib/vst/ZamEQ2-vst.so", 0.1, 0.65, juce::Point<int> (320, 750), false } };
    Layout graphLayout;
    const auto chunk = makeGraph (graphLayout, hosted);
    ASSERT_GT (chunk.getSize(), 0u);
    ASSERT_FALSE (graphLayout.emptySpot.isOrigin()) << "no free spot in the panel";
    const int warningRow = graphLayout.panelMenu.texts.indexOf ("MIDIChannelFilter");
    ASSERT_GE (warningRow, 1) << graphLayout.panelMenu.texts.joinIntoString (", ");
    ASSERT_TRUE (juce::VSTPluginFormat::setChunkData (instance.get(), chunk.getData(), (int) chunk.getSize(), false));

    const auto& names = graphLayout.nodeNames;
    ASSERT_TRUE (windowManagerCaughtUp());
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (viewableWindowsNamed (names[i]).empty()) << names[i] << "'s window opened with the editor closed";

    ASSERT_NO_FATAL_FAILURE (openEditorInHostWindow ({ 20, 40 }));
    const auto hostWindow = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
    ASSERT_NE (editorWindow = waitForEditorWindow(), 0u) << "the editor did not open into the host's window";
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return frameOf (hostWindow) != hostWindow; })) << "the host's window has no frame";

    // The marked windows come with the editor, one for each node, each over the host's window.
    std::map<juce::String, Window> frames;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowsNamed (names[i]).size() == 1; }))
            << names[i] << ": " << viewableWindowsNamed (names[i]).size() << " windows";
        const auto plugin = viewableWindowsNamed (names[i]).front();
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return frameOf (plugin) != plugin && isStackedAbove (frameOf (plugin), hostFrame()); }))
            << names[i] << "'s window is not over the host's";
        frames[names[i]] = frameOf (plugin);
    }
    ASSERT_TRUE (repainted ({ editorArea() })) << "the editor did not paint";

    const auto doubleClickNode = [&] (int index) { moveAndClick (onScreen (graphLayout.nodeCentres[(size_t) index]), 2); };
    struct Case
    {
        const char* what;
        juce::String title;   // of the window that comes
        std::function<void()> act;
    };
    const Case cases[] {
        { "a window opened from its node", names[2], [&] { doubleClickNode (2); } },
        { "a window raised from its node", names[0], [&] { doubleClickNode (0); } },
        { "an alert box", "Warning", [&]
          {
              const int menuTop = openMenuAt (graphLayout.emptySpot, graphLayout.panelMenu);
              ASSERT_GE (menuTop, 0) << "the panel menu did not open";
              waitBeforeClickingTheMenu();
              moveAndClick ({ onScreen (graphLayout.emptySpot).x + 40, menuTop + graphLayout.panelMenu.centreOf (warningRow) });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Below the others first, as far as the X server stacks it.
        if (frames.count (c.title) != 0)
        {
            for (auto& [title, frame] : frames)
            {
                if (title != c.title)
                {
                    EXPECT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (frame, frames[c.title]); })) << title << " is not over it";
                }
            }
        }

        ASSERT_NO_FATAL_FAILURE (c.act());
        Window shown = 0;
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowsNamed (c.title).size() == 1 && (shown = viewableWindowsNamed (c.title).front()) != 0; }))
            << c.title << ": " << viewableWindowsNamed (c.title).size() << " windows";
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return frameOf (shown) != shown; })) << "the window manager did not frame it";
        const auto front = frameOf (shown);
        for (auto& [title, frame] : frames)
        {
            if (frame != front)
            {
                EXPECT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (front, frame); })) << title << "'s window lies over it";
            }
        }
        if (c.title != "Warning")
            frames[c.title] = front;
    }

    typeKeys ({ XK_Return });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowsNamed ("Warning").empty(); })) << "the alert box stayed";
    for (auto& name : names)
        for (auto plugin : viewableWindowsNamed (name))
            testing_support::requestCloseByWindowManager (inputDisplay(), plugin);
    for (auto& name : names)
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowsNamed (name).empty(); })) << name << "'s window did not close";
    XSync (inputDisplay(), False);
    EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
}
