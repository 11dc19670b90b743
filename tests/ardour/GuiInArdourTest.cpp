// The built effect inside Ardour 7's own GUI (GTK: any X protocol error ends
// it) on this program's X server, with a window manager, driven by real X
// events (XTest): its editor opened from the mixer strip, the windows of two
// hosted plug-ins with their own X11 editors opened by double-clicks on their
// nodes and closed by the window manager's close request, ten times each, a
// node added from the graph panel's menu (the window manager's active window
// stays the editor's), then letters typed into the plug-in list's search box,
// a double-click where a wire runs across a node's label, and a name typed into
// the "Save new preset" dialog without a click into its field.
#include "tests/ardour/ArdourHost.h"
#include "tests/ardour/GraphChunks.h"
#include "editor/FilterComponent.h"
#include "editor/QuillarborEditorComponent.h"
#include "editor/PresetManager.h"
#include "hosting/CustomPluginListComponent.h"
#include "tests/keyboard/CrossedNode.h"
#include "support/Assertions.h"
#include "support/ScreenPixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include "tests/support/XWindowTree.h"
#include "tests/windows/OpenboxSession.h"

#include <algorithm>
#include <csignal>
#include <thread>

using namespace ardour_tests;

namespace
{
constexpr const char* sessionName = "gui";
constexpr int openings = 10;
const char* const hostedPlugins[] = { "/usr/lib/vst/ZamComp-vst.so", "/usr/lib/vst/lsp-plugins/compressor-stereo.so" };
// Listed for the search box; "Zam" keeps only the first.
const char* const listedPlugins[] = { "/usr/lib/vst/ZamComp-vst.so", "/usr/lib/vst/lsp-plugins/compressor-stereo.so",
                                      "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/3BandEQ-vst.so" };

Display* display()
{
    static Display* d = XOpenDisplay (nullptr);
    return d;
}

juce::String nameOf (Window window)
{
    return testing_support::windowName (display(), window);
}

// Every window below root, depth first; queries on windows that vanish meanwhile fail quietly.
void collectWindows (Window window, std::vector<Window>& out)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display(), window, &root, &parent, &children, &count) == 0)
        return;
    std::vector<Window> list (children, children + count);
    if (children != nullptr)
        XFree (children);
    for (auto child : list)
    {
        out.push_back (child);
        collectWindows (child, out);
    }
}

int ignoreErrors (Display*, XErrorEvent*) { return 0; }

// Queries of other clients' windows, which may go at any time: errors are expected.
template <typename Fn>
auto withoutErrorReports (Fn&& fn)
{
    XSync (display(), False);
    auto* previous = XSetErrorHandler (ignoreErrors);
    auto result = fn();
    XSync (display(), False);
    XSetErrorHandler (previous);
    return result;
}

Window findViewableWindow (const std::function<bool (const juce::String&)>& nameMatches)
{
    return withoutErrorReports ([&]
    {
        std::vector<Window> windows;
        collectWindows (DefaultRootWindow (display()), windows);
        for (auto w : windows)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display(), w, &attributes) != 0 && attributes.map_state == IsViewable
                && nameMatches (nameOf (w)))
                return w;
        }
        return (Window) 0;
    });
}

// The window's state as text: mapped or not, its parent and place.
juce::String describeWindow (Window window)
{
    return withoutErrorReports ([&]
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display(), window, &attributes) == 0)
            return juce::String ("gone");
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (display(), window, &root, &parent, &children, &count);
        if (children != nullptr)
            XFree (children);
        return juce::String (attributes.map_state == IsViewable ? "viewable" : attributes.map_state == IsUnmapped ? "unmapped" : "unviewable")
             + " in 0x" + juce::String::toHexString ((juce::int64) parent) + " at " + juce::String (attributes.x) + "," + juce::String (attributes.y)
             + " " + juce::String (attributes.width) + "x" + juce::String (attributes.height);
    });
}

// The windows below window with their state, one a line, for reports.
juce::String windowsBelow (Window window)
{
    std::vector<Window> windows;
    withoutErrorReports ([&] { collectWindows (window, windows); return 0; });
    juce::String text;
    for (auto w : windows)
        text << "\n  0x" << juce::String::toHexString ((juce::int64) w) << " " << describeWindow (w);
    return text;
}

// The window holding the X input focus, for reports.
juce::String focusedWindow()
{
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (display(), &focus, &revertTo);
    return "0x" + juce::String::toHexString ((juce::int64) focus) + " (" + describeWindow (focus) + ")";
}

juce::Rectangle<int> screenBoundsOf (Window window)
{
    return withoutErrorReports ([&]
    {
        XWindowAttributes attributes {};
        Window child = 0;
        int x = 0, y = 0;
        if (XGetWindowAttributes (display(), window, &attributes) == 0
            || XTranslateCoordinates (display(), window, DefaultRootWindow (display()), 0, 0, &x, &y, &child) == 0)
            return juce::Rectangle<int>();
        return juce::Rectangle<int> (x, y, attributes.width, attributes.height);
    });
}

// The descendant of window with exactly this size (the embedded editor's own window).
Window descendantOfSize (Window window, int width, int height)
{
    return withoutErrorReports ([&]
    {
        std::vector<Window> windows;
        collectWindows (window, windows);
        for (auto w : windows)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display(), w, &attributes) != 0 && attributes.width == width
                && attributes.height == height && attributes.map_state == IsViewable)
                return w;
        }
        return (Window) 0;
    });
}

void click (juce::Point<int> p, int clicks = 1)
{
    XTestFakeMotionEvent (display(), DefaultScreen (display()), p.x, p.y, CurrentTime);
    XSync (display(), False);
    for (int i = 0; i < clicks; ++i)
    {
        XTestFakeButtonEvent (display(), 1, True, CurrentTime);
        XTestFakeButtonEvent (display(), 1, False, CurrentTime);
        XSync (display(), False);
    }
}

void typeKeys (std::initializer_list<KeySym> keys, KeySym modifier = NoSymbol)
{
    auto* d = display();
    if (modifier != NoSymbol)
        XTestFakeKeyEvent (d, XKeysymToKeycode (d, modifier), True, CurrentTime);
    for (auto key : keys)
    {
        XTestFakeKeyEvent (d, XKeysymToKeycode (d, key), True, CurrentTime);
        XTestFakeKeyEvent (d, XKeysymToKeycode (d, key), False, CurrentTime);
    }
    if (modifier != NoSymbol)
        XTestFakeKeyEvent (d, XKeysymToKeycode (d, modifier), False, CurrentTime);
    XSync (d, False);
}

// What the window manager sends when its close button is pressed.
void requestClose (Window window)
{
    withoutErrorReports ([&]
    {
        testing_support::requestCloseByWindowManager (display(), window);
        return 0;
    });
}

// The window the window manager holds active (its _NET_ACTIVE_WINDOW on the root).
Window activeWindow()
{
    const auto atom = XInternAtom (display(), "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty (display(), DefaultRootWindow (display()), atom, 0, 1, False, XA_WINDOW, &type, &format, &items,
                            &after, &data) == Success && data != nullptr)
    {
        if (items == 1 && format == 32)
            active = (Window) *(const long*) data;
        XFree (data);
    }
    return active;
}

juce::String hex (Window window)
{
    return "0x" + juce::String::toHexString ((juce::int64) window);
}

juce::Rectangle<int> screenArea()
{
    auto* d = display();
    return { 0, 0, DisplayWidth (d, DefaultScreen (d)), DisplayHeight (d, DefaultScreen (d)) };
}

using testing_support::differingPixels;

// The screen's pixels in area, read through this program's display connection.
std::vector<unsigned long> pixelsOf (juce::Rectangle<int> area)
{
    return testing_support::pixelsOf (display(), area);
}

void writeScreenshot (const juce::File& file)
{
    testing_support::writeScreenPng (display(), screenArea(), file);
}

// Waits without pumping this program's messages: nothing of ours runs here.
bool waitFor (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}

// Waits until the editor has painted these screen areas anew. A plug-in window
// that closes leaves its pixels on the editor's window until the editor has
// handled the exposure, so pixels read before then are no baseline: the areas
// are filled with a colour the editor never paints and exposed, and the editor
// has painted them once none of that colour is left.
bool editorRepainted (Window editorWindow, const std::vector<juce::Rectangle<int>>& areas)
{
    constexpr unsigned long marker = 0xfe01fd;
    auto* d = display();
    const auto origin = screenBoundsOf (editorWindow).getPosition();
    withoutErrorReports ([&]
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, editorWindow, &attributes) == 0)
            return 0;
        auto gc = XCreateGC (d, editorWindow, 0, nullptr);
        XSetForeground (d, gc, attributes.depth == 32 ? (0xff000000ul | marker) : marker);
        for (auto& area : areas)
        {
            const auto local = area - origin;
            XFillRectangle (d, editorWindow, gc, local.getX(), local.getY(), (unsigned) local.getWidth(), (unsigned) local.getHeight());
            XClearArea (d, editorWindow, local.getX(), local.getY(), (unsigned) local.getWidth(), (unsigned) local.getHeight(), True);
        }
        XFreeGC (d, gc);
        return 0;
    });
    return waitFor ([&]
    {
        for (auto& area : areas)
            for (auto pixel : pixelsOf (area))
                if ((pixel & 0xffffff) == marker)
                    return false;
        return true;
    }, 20000);
}

// Whether the window manager has handled every event the server sent it before
// now: it answers a frame-extents request on a new window of ours in order.
bool windowManagerCaughtUp()
{
    auto* d = display();
    const auto window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 10, 10, 0, 0, 0);
    const auto extents = XInternAtom (d, "_NET_FRAME_EXTENTS", False);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (d, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent (d, DefaultRootWindow (d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (d, False);
    const bool answered = waitFor ([&] { return testing_support::propertyItems (d, window, extents, 4, AnyPropertyType) == 4; }, 10000);
    XDestroyWindow (d, window);
    XSync (d, False);
    return answered;
}

// Ardour's mixer draws a plug-in inserted before the fader as a box in this colour.
constexpr unsigned long preFaderProcessorColour = 0x642f2f;

// The box of the strip's only pre-fader plug-in on screen, searched by its colour.
juce::Rectangle<int> processorEntryIn (juce::Rectangle<int> window)
{
    const auto area = window.getIntersection (screenArea());
    const auto pixels = pixelsOf (area);
    juce::Rectangle<int> found;
    for (int y = 0; y < area.getHeight() && ! pixels.empty(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if ((pixels[(size_t) (y * area.getWidth() + x)] & 0xffffff) == preFaderProcessorColour)
                found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });
    // One strip's box: about as wide as a strip, one line high.
    if (found.getWidth() < 40 || found.getWidth() > 300 || found.getHeight() > 40)
        return {};
    return found + area.getPosition();
}

// A program of its own group run on a thread of its own, ended by the test.
struct Background
{
    Background (const juce::StringArray& command, const juce::StringPairArray& environment, const juce::File& folder)
        : thread ([=, this] { result = runInOwnProcessGroup (command, environment, folder, 600000, &group); finished = true; })
    {
        waitFor ([this] { return group.load() != 0 || finished.load(); }, 10000);
    }

    ~Background() { stop(); }

    bool running() const { return ! finished.load() && group.load() != 0 && ::kill (-group.load(), 0) == 0; }

    void stop()
    {
        if (group.load() != 0 && ! finished.load())
            ::kill (-group.load(), SIGTERM);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> group { 0 };
    std::atomic<bool> finished { false };
    RunResult result;
    std::thread thread;
};

// Where things sit in the editor at its default size: the same code, built
// into this program, laid out as the plug-in lays it out with the same graph.
struct EditorLayout
{
    std::vector<juce::Point<int>> nodeCentres;   // one per hosted plug-in, in editor coordinates
    juce::StringArray nodeNames;
    juce::Rectangle<int> searchField, pluginList;
    juce::Point<int> emptySpot;    // of the graph panel
    juce::Point<int> wireOnLabel;  // where the wire runs across the first node's label
    juce::Rectangle<int> presetsTab, saveNewPresetButton;
    int crossoverRowCentre = -1;   // below the top of the panel menu's first row
    int menuBorder = 0;
    int menuHeight = 0;            // the whole menu's, borders included
};

class GuiInArdour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ArdourHost::isInstalled()) << "Ardour 7 is missing: scripts/deps.sh installs the package ardour";
        ASSERT_TRUE (juce::File ("/usr/bin/openbox").existsAsFile()) << "scripts/deps.sh installs openbox";
        ASSERT_NE (display(), nullptr) << "no X server";
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        ASSERT_TRUE (XTestQueryExtension (display(), &eventBase, &errorBase, &major, &minor)) << "no XTest";
    }

    // The graph's chunk and the editor's layout for it, and the plug-in list
    // stored in this program's settings (copied to the host's home).
    juce::MemoryBlock makeGraph()
    {
        GraphChunkBuilder graph;
        double x = 0.3;
        std::vector<AudioProcessorGraph::Node::Ptr> nodes;
        for (auto* path : hostedPlugins)
        {
            const auto description = vstDescription (path);
            EXPECT_TRUE (description.name.isNotEmpty()) << path;
            nodes.push_back (graph.add (description, x, 0.45));
            EXPECT_NE (nodes.back(), nullptr) << path;
            x += 0.35;
        }

        for (auto* path : listedPlugins)
            graph.processor->getKnownPluginList().addType (vstDescription (path));
        // The list is stored on its change message: sent now, before the settings are copied.
        graph.processor->getKnownPluginList().dispatchPendingMessages();

        std::unique_ptr<juce::AudioProcessorEditor> editor (graph.processor->createEditor());
        auto* main = dynamic_cast<QuillarborEditorComponent*> (editor.get());
        EXPECT_NE (main, nullptr);
        if (main == nullptr)
            return {};

        main->setSize (QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
        main->graphPanel->rebuildNodeComponents();

        // A wire from the input to the output runs down across the first node's label.
        EXPECT_TRUE (graph.connect (graph.node ("Audio Input"), 0, graph.node ("Audio Output"), 0));
        if (nodes.front() != nullptr)
            if (const auto spots = embedded_editor::placeUnderTheWire (*main->graphPanel, graph.processor->getFilterGraph(), nodes.front()->nodeID))
                layout.wireOnLabel = main->getLocalPoint (main->graphPanel.get(), spots->onTheWire);

        for (auto& node : nodes)
            if (node != nullptr)
                if (auto* box = main->graphPanel->getComponentForNode (node->nodeID))
                {
                    layout.nodeCentres.push_back (main->getLocalArea (box, box->getLocalBounds()).getCentre());
                    layout.nodeNames.add (node->getProcessor()->getName());
                }

        // The panel menu's rows as the library lays them out (its default look).
        auto& panel = *main->graphPanel;
        auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
        layout.menuBorder = look.getPopupMenuBorderSizeWithOptions ({});
        int rowTop = 0;
        if (panel.buildPanelMenu() >= 0)
            for (juce::PopupMenu::MenuItemIterator it (*panel.panelMenu); it.next();)
            {
                int width = 0, height = 0;
                look.getIdealPopupMenuItemSizeWithOptions (it.getItem().text, it.getItem().isSeparator, -1, width, height, {});
                if (it.getItem().text == "Crossover")
                    layout.crossoverRowCentre = rowTop + height / 2;
                rowTop += height;
            }
        layout.menuHeight = rowTop + 2 * layout.menuBorder;

        // An empty spot in the panel's left half (the menu opens to its right), with room for a new node around it.
        const auto panelArea = main->getLocalArea (&panel, panel.getLocalBounds()).reduced (70, 40);
        for (int y = panelArea.getY(); y < panelArea.getBottom() && layout.emptySpot.isOrigin(); y += 20)
            for (int x = panelArea.getX(); x < panelArea.getCentreX() && layout.emptySpot.isOrigin(); x += 20)
            {
                const auto room = juce::Rectangle<int> (180, 80).withCentre ({ x, y });
                bool clear = true;
                for (auto* node : graph.processor->getNodes())
                    if (auto* box = panel.getComponentForNode (node->nodeID))
                        clear = clear && ! main->getLocalArea (box, box->getLocalBounds()).intersects (room);
                for (auto* wire : panel.connectorComponents)
                    clear = clear && ! main->getLocalArea (&panel, wire->getBounds()).intersects (room);
                if (clear)
                    layout.emptySpot = { x, y };
            }

        auto& list = *main->pluginListComponent;
        layout.searchField = main->getLocalArea (list.searchLabel.get(), list.searchLabel->getLocalBounds());
        layout.pluginList = main->getLocalArea (&list, list.getLocalBounds());

        if (auto* presetsTab = main->tabs.getTabbedButtonBar().getTabButton (1))
        {
            layout.presetsTab = main->getLocalArea (presetsTab, presetsTab->getLocalBounds());
            main->tabs.setCurrentTabIndex (1);
            auto& save = main->presetManager->saveNewPresetButton;
            layout.saveNewPresetButton = main->getLocalArea (&save, save.getLocalBounds());
        }
        editor.reset();
        return graph.chunk();
    }

    void startHost()
    {
        host = std::make_unique<ArdourHost> (ArdourHost::folderForCurrentTest());
        ASSERT_TRUE (host->installPlugin (testing_support::pluginDirectory().getChildFile ("Quillarbor.so")));

        const auto chunk = makeGraph();
        ASSERT_GT (chunk.getSize(), 0u);
        ASSERT_EQ (layout.nodeCentres.size(), std::size (hostedPlugins));

        const auto made = host->runLua (lua::startEngine() + lua::createSession (*host, sessionName) + R"lua(
local fx = Session:new_audio_track (1, 1, nil, 1, "Fx", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Quillarbor", ARDOUR.PluginType.LXVST, "")
assert (not plugin:isnil (), "Quillarbor not found")
assert (fx:add_processor_by_index (plugin, 0, nil, true) == 0, "Quillarbor not added")
)lua" + lua::saveAndClose());
        ASSERT_TRUE (made.exitedCleanly()) << describe (made);
        ASSERT_TRUE (replaceStoredChunk (host->sessionFile (sessionName), "Quillarbor", chunk));

        // The plug-in list as this program's instance stored it, for the host's instance.
        const auto settings = testing_support::homeDirectory().getChildFile (".config/VOLQ");
        ASSERT_TRUE (settings.isDirectory());
        const auto stored = settings.getChildFile ("quillarbor64.settings").loadFileAsString();
        for (auto* path : listedPlugins)
            ASSERT_TRUE (stored.contains (juce::File (path).getFileName())) << path << " is not in the stored plug-in list";
        ASSERT_TRUE (settings.copyDirectoryTo (host->environment()["HOME"] + juce::String ("/.config/VOLQ")));

        host->prepareForGui();
        auto environment = host->environment();
        environment.set ("DISPLAY", juce::String (std::getenv ("DISPLAY")));

        windowManager = std::make_unique<Background> (juce::StringArray { "/usr/bin/openbox" }, environment, host->folder());
        ASSERT_TRUE (waitFor ([&] { return testing_support::windowManagerRuns (display()); }, 30000)) << "openbox did not start";

        ardour = std::make_unique<Background> (juce::StringArray { "/usr/bin/ardour", "-n", "-a",
                                                                   host->sessionFile (sessionName).getFullPathName() },
                                               environment, host->folder());
    }

    void TearDown() override
    {
        if (HasFailure())
            writeScreenshot (host != nullptr ? host->folder().getChildFile ("failure.png") : juce::File());
        if (ardour != nullptr && ! ardour->finished.load())
            endArdour();
        if (windowManager != nullptr)
            windowManager->stop();
    }

    // GTK ends the process on any X error, so a living Ardour has had none.
    ::testing::AssertionResult ardourAlive (const juce::String& when) const
    {
        if (ardour->running())
            return ::testing::AssertionSuccess();
        ardour->stop();   // its result is complete once its thread has ended
        return ::testing::AssertionFailure() << "Ardour ended " << when << ":\n" << describe (ardour->result);
    }

    // Three samples of the stacks of Ardour's threads, a second apart (a thread
    // stuck in one place, or busy), kept in the host's folder (gdb, when installed).
    void keepArdourStacks (const juce::String& name) const
    {
        if (! juce::File ("/usr/bin/gdb").existsAsFile() || ! ardour->running())
            return;
        juce::String samples;
        for (int sample = 1; sample <= 3; ++sample)
        {
            if (sample > 1)
                juce::Thread::sleep (1000);
            const auto run = runInOwnProcessGroup ({ "/usr/bin/gdb", "-p", juce::String (ardour->group.load()), "-batch",
                                                     "-ex", "thread apply all bt 40" },
                                                   host->environment(), host->folder(), 60000);
            samples << "==== sample " << sample << "\n" << run.output;
        }
        host->folder().getChildFile (name).replaceWithText (samples);
        std::printf ("Ardour's stacks: %s\n", host->folder().getChildFile (name).getFullPathName().toRawUTF8());
    }

    // Ends Ardour and checks what it printed.
    void endArdour()
    {
        ardour->stop();
        host->folder().getChildFile ("ardour.log").replaceWithText (ardour->result.output);
        EXPECT_FALSE (ardour->result.output.contains ("X Window System error")) << ardour->result.output;
    }

    EditorLayout layout;
    std::unique_ptr<ArdourHost> host;
    std::unique_ptr<Background> windowManager, ardour;
};
} // namespace

TEST_F (GuiInArdour, HostedPluginWindowsOpenTenTimesThePanelMenuLeavesTheEditorActiveAndSearchFilters)
{
    ASSERT_NO_FATAL_FAILURE (startHost());

    // The session's main window, then the mixer (Alt+M) with the track's strip.
    Window main = 0;
    ASSERT_TRUE (waitFor ([&] { return (main = findViewableWindow ([] (const juce::String& n) { return n.endsWith ("- Ardour"); })) != 0; },
                          90000)) << "no session window";
    typeKeys ({ XK_m }, XK_Alt_L);

    // The strip's first processor, Quillarbor: a double-click opens its editor.
    const auto isEditorWindow = [] (const juce::String& n) { return n.contains ("Quillarbor") && ! n.contains ("Ardour"); };
    Window editorFrame = 0;
    const auto mainBounds = screenBoundsOf (main);
    juce::Point<int> entry;
    ASSERT_TRUE (waitFor ([&]
    {
        const auto area = processorEntryIn (mainBounds);
        if (area.isEmpty())
            return false;
        entry = area.getCentre();
        click (entry, 2);
        return waitFor ([&] { return (editorFrame = findViewableWindow (isEditorWindow)) != 0; }, 3000);
    }, 30000)) << "the editor did not open from " << entry.toString() << " in " << mainBounds.toString();

    Window editorWindow = 0;
    ASSERT_TRUE (waitFor ([&] { return (editorWindow = descendantOfSize (editorFrame, QuillarborEditorComponent::defaultWidth,
                                                                        QuillarborEditorComponent::defaultHeight)) != 0; }, 20000))
        << "no window of the editor's size in " << hex (editorFrame) << " \"" << nameOf (editorFrame) << "\" ("
        << describeWindow (editorFrame) << "):" << windowsBelow (editorFrame);
    ASSERT_TRUE (ardourAlive ("opening the editor"));
    const auto origin = screenBoundsOf (editorWindow).getPosition();

    for (size_t plugin = 0; plugin < layout.nodeCentres.size(); ++plugin)
    {
        const auto name = layout.nodeNames[(int) plugin];
        const auto isPluginWindow = [&] (const juce::String& n) { return n.contains (name) && ! n.contains ("Quillarbor"); };
        int opened = 0, closed = 0;

        for (int i = 0; i < openings; ++i)
        {
            // The library counts presses within twice its double-click time at
            // one spot as one gesture (a third click is no double-click): each
            // double-click lands 20 pixels from the previous one, as a user's would.
            Window window = 0;
            click (origin + layout.nodeCentres[plugin] + juce::Point<int> (i % 2 == 0 ? -10 : 10, 0), 2);
            if (! waitFor ([&] { return (window = findViewableWindow (isPluginWindow)) != 0; }, 20000))
            {
                keepArdourStacks ("stacks-not-opened.txt");
                break;
            }
            ++opened;
            // Lives a moment: the plug-in's editor draws and idles.
            juce::Thread::sleep (300);
            requestClose (window);
            if (! waitFor ([&] { return findViewableWindow (isPluginWindow) == 0; }, 20000))
            {
                const auto left = findViewableWindow (isPluginWindow);
                ADD_FAILURE() << name << " " << (i + 1) << ": asked 0x" << juce::String::toHexString ((juce::int64) window)
                              << " (" << describeWindow (window) << ") to close; 0x" << juce::String::toHexString ((juce::int64) left)
                              << " \"" << nameOf (left) << "\" (" << describeWindow (left) << ") is still there";
                keepArdourStacks ("stacks-not-closed.txt");
                // Any new event on the plug-in's X connection: a request read but left queued goes with it.
                XTestFakeMotionEvent (display(), DefaultScreen (display()), origin.x + 5, origin.y + 5, CurrentTime);
                XTestFakeMotionEvent (display(), DefaultScreen (display()), origin.x + 9, origin.y + 9, CurrentTime);
                XSync (display(), False);
                const bool closedAfterMotion = waitFor ([&] { return findViewableWindow (isPluginWindow) == 0; }, 10000);
                std::printf ("%s %d: closed after pointer motion over the editor: %s\n", name.toRawUTF8(), i + 1,
                             closedAfterMotion ? "yes" : "no");
                break;
            }
            ++closed;
            if (! ardourAlive ("with " + name))
                break;
            const auto editorState = describeWindow (editorWindow);
            EXPECT_TRUE (editorState.startsWith ("viewable")) << "the editor's window after closing " << name << " "
                                                              << (i + 1) << " times: " << editorState;
            if (! editorState.startsWith ("viewable"))
                break;
        }

        std::printf ("%s: opened %d/%d, closed %d/%d\n", name.toRawUTF8(), opened, openings, closed, openings);
        EXPECT_EQ (opened, openings) << name;
        EXPECT_EQ (closed, openings) << name;
        ASSERT_TRUE (ardourAlive ("with " + name));
    }

    // The panel menu: a right-click on an empty spot opens it inside the
    // editor, to the right of the pointer (as high as it fits); choosing
    // "Crossover" adds that node at the spot, and the editor's window stays
    // the active one (no switch to the host's main window when the menu goes).
    ASSERT_GE (layout.crossoverRowCentre, 0);
    ASSERT_FALSE (layout.emptySpot.isOrigin()) << "no empty spot in the graph panel";
    const auto spot = origin + layout.emptySpot;
    // A strip of the editor's height right of the spot, where the menu opens.
    const juce::Rectangle<int> menuStrip (spot.x + 10, origin.y, 60, QuillarborEditorComponent::defaultHeight);
    // Inside the new node (at least 100 x 60 around the spot), left of the menu.
    const juce::Rectangle<int> nodeArea (spot.x - 45, spot.y - 10, 40, 20);
    const auto listArea = layout.pluginList + origin;
    ASSERT_TRUE (editorRepainted (editorWindow, { menuStrip, nodeArea, listArea }))
        << "the editor did not paint the areas the plug-in windows uncovered";
    const auto closedMenu = pixelsOf (menuStrip);
    const auto emptySpot = pixelsOf (nodeArea);
    XTestFakeMotionEvent (display(), DefaultScreen (display()), spot.x, spot.y, CurrentTime);
    XTestFakeButtonEvent (display(), 3, True, CurrentTime);
    XTestFakeButtonEvent (display(), 3, False, CurrentTime);
    XSync (display(), False);

    // The menu's top: the start of the first run of the strip's changed rows as
    // tall as the whole menu, so a menu only partly on screen is not measured.
    int menuTop = -1;
    const auto findMenuTop = [&]
    {
        const auto now = pixelsOf (menuStrip);
        const auto width = (size_t) menuStrip.getWidth();
        int run = 0;
        for (int y = 0; y < menuStrip.getHeight() && now.size() == closedMenu.size(); ++y)
        {
            const auto rowStart = (size_t) y * width;
            const bool changed = ! std::equal (now.begin() + (long) rowStart, now.begin() + (long) (rowStart + width),
                                               closedMenu.begin() + (long) rowStart);
            run = changed ? run + 1 : 0;
            if (run >= layout.menuHeight)
                return (menuTop = y + 1 - run) >= 0;
        }
        return false;
    };
    ASSERT_TRUE (waitFor (findMenuTop, 20000)) << "the panel menu did not open (" << layout.menuHeight << " pixels high)";
    // The library ignores a click in the first 250 ms of a menu.
    const auto menuSeen = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (waitFor ([&] { return activeWindow() == editorFrame; }, 10000))
        << "after the right-click the active window is " << hex (activeWindow()) << " \"" << nameOf (activeWindow())
        << "\", not the editor's " << hex (editorFrame);

    waitFor ([&] { return juce::Time::getMillisecondCounterHiRes() > menuSeen + 300; }, 1000);

    // The row lights up under the pointer before it is clicked, as for a user.
    const juce::Point<int> row (spot.x + 40, menuStrip.getY() + menuTop + layout.menuBorder + layout.crossoverRowCentre);
    const juce::Rectangle<int> rowArea (row.x, row.y - 4, 60, 8);
    const auto unlit = pixelsOf (rowArea);
    XTestFakeMotionEvent (display(), DefaultScreen (display()), row.x, row.y, CurrentTime);
    XSync (display(), False);
    ASSERT_TRUE (waitFor ([&] { return differingPixels (unlit, pixelsOf (rowArea)) > 50; }, 20000))
        << "the row at " << row.toString() << " did not light up (menu top " << menuTop << ")";
    click (row);
    EXPECT_TRUE (waitFor ([&] { return differingPixels (emptySpot, pixelsOf (nodeArea)) > 200; }, 20000))
        << "no node appeared at the spot";
    // Twice: the window manager's answer to a focus change it made comes back to it as an event.
    ASSERT_TRUE (windowManagerCaughtUp() && windowManagerCaughtUp()) << "openbox did not answer a frame-extents request";
    EXPECT_EQ (activeWindow(), editorFrame) << "after choosing from the panel menu the active window is " << hex (activeWindow()) << " \""
                                            << nameOf (activeWindow()) << "\", not the editor's " << hex (editorFrame) << " (main: " << hex (main) << ")";
    ASSERT_TRUE (ardourAlive ("choosing from the panel menu"));
    writeScreenshot (host->folder().getChildFile ("chosen.png"));

    // The search box: a click opens it; "Zam" leaves one of the listed plug-ins.
    // The keys go once the field shows it is open (its prompt selected); the
    // menu may have covered the field and the list until the editor repainted them.
    const auto searchArea = (layout.searchField + origin).reduced (2);
    ASSERT_TRUE (editorRepainted (editorWindow, { listArea, searchArea })) << "the editor did not paint the list";
    const auto before = pixelsOf (listArea);
    const auto closedSearch = pixelsOf (searchArea);
    click (origin + layout.searchField.getCentre());
    EXPECT_TRUE (waitFor ([&] { return differingPixels (closedSearch, pixelsOf (searchArea)) > 0; }, 20000))
        << "the search box did not open";
    const auto focusBeforeTyping = focusedWindow();
    typeKeys ({ XK_Z, XK_a, XK_m });
    EXPECT_TRUE (waitFor ([&] { return differingPixels (before, pixelsOf (listArea)) > 500; }, 10000))
        << differingPixels (before, pixelsOf (listArea)) << " pixels of the list changed; the X focus was on "
        << focusBeforeTyping << ", the editor's window is 0x" << juce::String::toHexString ((juce::int64) editorWindow);
    writeScreenshot (host->folder().getChildFile ("searched.png"));
    EXPECT_TRUE (ardourAlive ("typing"));

    // A double-click where the wire runs across the first node's label opens that node's window.
    {
        ASSERT_FALSE (layout.wireOnLabel.isOrigin()) << "no wire across the first node's label";
        const auto name = layout.nodeNames[0];
        const auto isPluginWindow = [&] (const juce::String& n) { return n.contains (name) && ! n.contains ("Quillarbor"); };
        click (origin + layout.wireOnLabel, 2);
        Window window = 0;
        const bool opened = waitFor ([&] { return (window = findViewableWindow (isPluginWindow)) != 0; }, 20000);
        std::printf ("double-click on the wire across %s: %s\n", name.toRawUTF8(), opened ? "opened" : "nothing opened");
        EXPECT_TRUE (opened) << "a double-click on the wire across " << name << "'s label opened nothing";
        if (opened)
        {
            requestClose (window);
            EXPECT_TRUE (waitFor ([&] { return findViewableWindow (isPluginWindow) == 0; }, 20000)) << name << " did not close";
        }
        ASSERT_TRUE (ardourAlive ("opening a node under a wire"));
    }

    // "Save new preset" on the presets tab: the dialog opens over the editor
    // and the typed name lands in its field without a click into it.
    {
        const auto tabArea = screenBoundsOf (editorWindow).withTrimmedTop (layout.presetsTab.getBottom() + 2).withWidth (layout.saveNewPresetButton.getRight());
        const auto listShown = pixelsOf (tabArea);
        click (origin + layout.presetsTab.getCentre());
        ASSERT_TRUE (waitFor ([&] { return differingPixels (listShown, pixelsOf (tabArea)) > 1000; }, 20000)) << "the presets tab did not show";
        click (origin + layout.saveNewPresetButton.getCentre());
        Window dialog = 0;
        ASSERT_TRUE (waitFor ([&] { return (dialog = findViewableWindow ([] (const juce::String& n) { return n == "Save new preset"; })) != 0; }, 20000))
            << "the dialog did not open";
        const auto dialogArea = screenBoundsOf (dialog);
        const auto offCentre = dialogArea.getCentre() - screenBoundsOf (editorWindow).getCentre();
        std::printf ("preset dialog at %s, %d,%d from the editor's centre\n", dialogArea.toString().toRawUTF8(), offCentre.x, offCentre.y);
        EXPECT_LE (std::abs (offCentre.x), 40) << "the dialog at " << dialogArea.toString() << " is not over the editor's middle";
        EXPECT_LE (std::abs (offCentre.y), 40) << "the dialog at " << dialogArea.toString() << " is not over the editor's middle";

        // Typed once the window manager has given the dialog the X focus, as a hand would.
        waitFor ([&] { return activeWindow() != 0 && nameOf (activeWindow()) == "Save new preset"; }, 5000);
        const auto untyped = pixelsOf (dialogArea);
        const auto focusBeforeTyping = focusedWindow();
        typeKeys ({ XK_M, XK_M, XK_M, XK_M, XK_M, XK_M });
        const bool typed = waitFor ([&] { return differingPixels (untyped, pixelsOf (dialogArea)) > 100; }, 10000);
        std::printf ("typing into the preset dialog: %s\n", typed ? "arrived" : "lost");
        EXPECT_TRUE (typed) << differingPixels (untyped, pixelsOf (dialogArea)) << " pixels of the dialog changed; the X focus was on "
                            << focusBeforeTyping;
        writeScreenshot (host->folder().getChildFile ("preset-dialog.png"));
        typeKeys ({ XK_Return });
        EXPECT_TRUE (waitFor ([&] { return findViewableWindow ([] (const juce::String& n) { return n == "Save new preset"; }) == 0; }, 20000))
            << "the dialog stayed open";
        EXPECT_TRUE (ardourAlive ("typing into the preset dialog"));
    }
    endArdour();
}
