// The built effect inside Ardour 7's own GUI (GTK: any X protocol error ends
// it) on this program's X server, with a window manager, driven by real X
// events (XTest). The session is saved with a hosted plug-in's window open
// and our editor closed: no window comes with the session (a save meanwhile
// keeps the window's open flag); it opens with the editor, opened from the
// mixer strip, where the graph put it, and Ardour's Preferences open over it.
// Then the windows of two hosted plug-ins with their own X11 editors are
// opened by double-clicks on their nodes and closed by the window manager's
// close request, ten times each, each where the graph put it; a graph is
// saved through the "Save graph" file chooser, a node added from the graph
// panel's menu over a plug-in's window (the window manager's active window
// stays the editor's), then letters typed into the plug-in list's search
// box, a double-click where a wire runs across a node's label, and a preset
// saved under a name with spaces typed into the "Save new preset" dialog
// without a click into its field. Waits are on what the screen, the window
// manager or the files show, each with a generous bound.
#include "tests/ardour/ArdourHost.h"
#include "tests/ardour/GraphChunks.h"
#include "editor/FilterComponent.h"
#include "editor/QuillarborEditorComponent.h"
#include "editor/PresetManager.h"
#include "hosting/CustomPluginListComponent.h"
#include "processor/NodeWindows.h"
#include "tests/keyboard/CrossedNode.h"
#include "support/Assertions.h"
#include "support/ScreenPixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include "tests/support/XWindowTree.h"
#include "tests/windows/ExposedRepaint.h"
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

// The first window whose name matches: a viewable one, or (viewable false) one in any map state.
Window findViewableWindow (const std::function<bool (const juce::String&)>& nameMatches, bool viewable = true)
{
    return withoutErrorReports ([&]
    {
        std::vector<Window> windows;
        collectWindows (DefaultRootWindow (display()), windows);
        for (auto w : windows)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display(), w, &attributes) != 0 && (! viewable || attributes.map_state == IsViewable)
                && nameMatches (nameOf (w)))
                return w;
        }
        return (Window) 0;
    });
}

// Where the window's client asked to be (its size hints) and what it is transient for, for reports.
juce::String requestedPlace (Window window)
{
    return withoutErrorReports ([&]
    {
        XSizeHints hints {};
        long supplied = 0;
        Window transientFor = 0;
        juce::String text;
        if (XGetWMNormalHints (display(), window, &hints, &supplied) != 0)
            text << ((hints.flags & USPosition) != 0 ? "US" : (hints.flags & PPosition) != 0 ? "P" : "no ") << "position "
                 << hints.x << "," << hints.y;
        else
            text << "no size hints";
        if (XGetTransientForHint (display(), window, &transientFor) != 0)
            text << ", transient for 0x" << juce::String::toHexString ((juce::int64) transientFor);
        return text;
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

// The presses of a double-click go in one request batch: the server stamps
// them with one time, so no round trip on a busy machine parts them by more
// than a double-click's time.
void click (juce::Point<int> p, int clicks = 1)
{
    XTestFakeMotionEvent (display(), DefaultScreen (display()), p.x, p.y, CurrentTime);
    XSync (display(), False);
    for (int i = 0; i < clicks; ++i)
    {
        XTestFakeButtonEvent (display(), 1, True, CurrentTime);
        XTestFakeButtonEvent (display(), 1, False, CurrentTime);
    }
    XSync (display(), False);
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

// The window's ancestor just below the root (the window manager's frame around it).
Window frameOf (Window window)
{
    return withoutErrorReports ([&]
    {
        for (auto w = window;;)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display(), w, &root, &parent, &children, &count) == 0)
                return (Window) 0;
            if (children != nullptr)
                XFree (children);
            if (parent == root)
                return w;
            w = parent;
        }
    });
}

// How many viewable windows have a name that matches (another client's
// windows may go meanwhile: queries on them fail quietly).
int viewableWindowCount (const std::function<bool (const juce::String&)>& nameMatches)
{
    return withoutErrorReports ([&]
    {
        std::vector<Window> windows;
        collectWindows (DefaultRootWindow (display()), windows);
        int count = 0;
        for (auto w : windows)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display(), w, &attributes) != 0 && attributes.map_state == IsViewable && nameMatches (nameOf (w)))
                ++count;
        }
        return count;
    });
}

// Asks the window manager to activate a window, as a pager does.
void activate (Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display(), DefaultRootWindow (display()), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (display(), False);
}

// Whether one top-level window (a frame) is stacked above another.
bool isStackedAbove (Window upper, Window lower)
{
    const auto tops = withoutErrorReports ([&] { return testing_support::childWindowsOf (display(), DefaultRootWindow (display())); });
    const auto u = std::find (tops.begin(), tops.end(), upper), l = std::find (tops.begin(), tops.end(), lower);
    return u != tops.end() && l != tops.end() && u > l;
}

// Asks openbox to move a client's window, as a pager does.
void moveByWindowManager (Window client, juce::Point<int> topLeft)
{
    withoutErrorReports ([&] { testing_support::moveByWindowManager (display(), client, topLeft); return 0; });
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

// Waits until the editor has painted these screen areas anew (see
// repaintedAfterExposure); the editor's window is another client's.
bool editorRepainted (Window editorWindow, const std::vector<juce::Rectangle<int>>& areas)
{
    return withoutErrorReports ([&]
    {
        return testing_support::repaintedAfterExposure (display(), editorWindow, areas,
                                                        [] (const std::function<bool()>& done) { return waitFor (done, 20000); });
    });
}

// Whether openbox has handled every event the server sent it before now.
bool windowManagerCaughtUp()
{
    return testing_support::windowManagerCaughtUp (display(), [] (const std::function<bool()>& done) { return waitFor (done, 10000); });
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
    int saveGraphRowCentre = -1;
    int menuBorder = 0;
    int menuHeight = 0;            // the whole menu's, borders included
    // Where the first plug-in's window opens on the screen (its frame's
    // top-left), as the graph keeps it: right of the empty spot, under the
    // panel menu's "Crossover" row while the editor lies at editorOrigin.
    juce::Point<int> pluginWindowFrame;
};

// Where the test puts the editor on the screen, moving Ardour's window that holds it.
const juce::Point<int> editorOrigin (90, 110);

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

        // The panel's upper left part is left free for the panel menu.
        if (auto* midiInput = graph.node ("MIDI Input"))
            graph.processor->getFilterGraph().setRelativePosition (midiInput->nodeID, 0.3, 0.8);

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
                if (it.getItem().text == "Save graph")
                    layout.saveGraphRowCentre = rowTop + height / 2;
                rowTop += height;
            }
        layout.menuHeight = rowTop + 2 * layout.menuBorder;

        // An empty spot left of the editor's middle (the menu opens to its right), with room for a new node around it.
        const auto panelArea = main->getLocalArea (&panel, panel.getLocalBounds()).reduced (70, 40);
        for (int y = panelArea.getY(); y < panelArea.getBottom() && layout.emptySpot.isOrigin(); y += 10)
            for (int x = panelArea.getX(); x < main->getWidth() / 2 - 40 && layout.emptySpot.isOrigin(); x += 10)
            {
                const auto room = juce::Rectangle<int> (140, 70).withCentre ({ x, y });
                bool clear = true;
                for (auto* node : graph.processor->getNodes())
                    if (auto* box = panel.getComponentForNode (node->nodeID))
                        clear = clear && ! main->getLocalArea (box, box->getLocalBounds()).intersects (room);
                for (auto* wire : panel.connectorComponents)
                    clear = clear && ! main->getLocalArea (&panel, wire->getBounds()).intersects (room);
                if (clear)
                    layout.emptySpot = { x, y };
            }

        // The menu opens at the spot, as high as it fits (the library's placing
        // of a menu inside a component); the window's top lies 40 pixels above
        // the "Crossover" row, so a few pixels either way still put it under.
        const int menuTop = juce::jlimit (layout.menuBorder + 1, main->getHeight() - layout.menuBorder - (layout.menuHeight + 6),
                                          layout.emptySpot.y - layout.menuBorder);
        layout.pluginWindowFrame = editorOrigin + juce::Point<int> (layout.emptySpot.x + 20,
                                                                    menuTop + layout.menuBorder + layout.crossoverRowCentre - 40);
        if (nodes.front() != nullptr)
        {
            // Saved with the window open: the session reopens it.
            auto& document = graph.processor->getFilterGraph();
            document.setNodeProperty (*nodes.front(), NodeWindows::openFlagKey (NodeWindows::normal), true);
            document.setNodeProperty (*nodes.front(), NodeWindows::lastXKey (NodeWindows::normal), layout.pluginWindowFrame.x);
            document.setNodeProperty (*nodes.front(), NodeWindows::lastYKey (NodeWindows::normal), layout.pluginWindowFrame.y);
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
        // Ardour's own key bindings, with Alt+P showing its Preferences in a
        // window of their own (Ardour binds no key to them).
        const auto bindings = juce::File ("/etc/ardour7/ardour.keys").loadFileAsString();
        const auto global = bindings.indexOf ("<Bindings name=\"Global\">");
        const auto press = bindings.indexOf (global, "<Press>");
        ASSERT_TRUE (global > 0 && press > global) << "no global key bindings in /etc/ardour7/ardour.keys";
        const auto withPreferences = bindings.substring (0, press + 7)
                                   + "\n   <Binding key=\"Secondary-p\" action=\"Common/detach-preferences\" group=\"Global Window Visibility\"/>"
                                   + bindings.substring (press + 7);
        ASSERT_TRUE (juce::File (host->environment()["XDG_CONFIG_HOME"]).getChildFile ("ardour7/ardour.keys").replaceWithText (withPreferences));
        // Where a file chooser starts for a graph never saved.
        ASSERT_TRUE (juce::File (host->environment()["HOME"]).getChildFile ("Documents").createDirectory());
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

    // Right-clicks the spot and waits until the panel menu has opened to its
    // right; returns its top on the screen (-1: none). The strip measured runs
    // down the editor just right of the spot (left of where the test puts a window).
    int openPanelMenu (juce::Point<int> spot, Window editorWindow) const
    {
        const auto editorArea = screenBoundsOf (editorWindow);
        const juce::Rectangle<int> strip (spot.x + 5, editorArea.getY(), 10, editorArea.getHeight());
        // Read once openbox has taken away the frames of windows that closed and
        // the editor has painted what they uncovered (see the editor-over-windows test).
        if (! windowManagerCaughtUp() || ! editorRepainted (editorWindow, { strip }))
            return -1;
        const auto closed = pixelsOf (strip);
        XTestFakeMotionEvent (display(), DefaultScreen (display()), spot.x, spot.y, CurrentTime);
        XTestFakeButtonEvent (display(), 3, True, CurrentTime);
        XTestFakeButtonEvent (display(), 3, False, CurrentTime);
        XSync (display(), False);

        int top = -1;
        waitFor ([&] { return (top = testing_support::menuTopInStrip (closed, pixelsOf (strip), strip, layout.menuHeight)) >= 0; }, 20000);
        return top;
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
        entry = area.getCentre();
        return ! area.isEmpty();
    }, 60000)) << "no processor box in the mixer strip of " << mainBounds.toString();

    // The session holds a hosted plug-in's window open: it waits for our
    // editor. None is there once the session is shown, and a save meanwhile
    // (Ctrl+S) keeps its open flag.
    const auto firstName = layout.nodeNames[0];
    const auto isFirstPluginWindow = [&] (const juce::String& n) { return n.contains (firstName) && ! n.contains ("Quillarbor"); };
    {
        ASSERT_TRUE (windowManagerCaughtUp()) << "openbox did not answer a frame-extents request";
        EXPECT_EQ (viewableWindowCount (isFirstPluginWindow), 0) << firstName << "'s window opened with the session, our editor closed";
        const auto sessionFile = host->sessionFile (sessionName);
        const auto before = sessionFile.getLastModificationTime();
        activate (main);
        typeKeys ({ XK_s }, XK_Control_L);
        EXPECT_TRUE (waitFor ([&] { return sessionFile.getLastModificationTime() != before; }, 20000)) << "Ctrl+S saved no session";
        const auto saved = storedChunk (sessionFile, "Quillarbor");
        const auto graph = saved.has_value() ? graphOfChunk (*saved) : nullptr;
        ASSERT_NE (graph, nullptr) << "no graph in the saved session";
        const auto* filter = graph->getChildByAttribute (NodeWindows::openFlagKey (NodeWindows::normal), "1");
        EXPECT_NE (filter, nullptr) << "the saved session lost the window's open flag";
        EXPECT_EQ (viewableWindowCount (isFirstPluginWindow), 0) << firstName << "'s window opened with the save";
        ASSERT_TRUE (ardourAlive ("saving the session"));
    }

    // Retries: Ardour draws the strip's processor box before the box takes
    // button presses (its session is still being set up, for longer on a busy
    // machine), and a double-click that comes meanwhile is dropped. A click
    // comes again only while no editor window is on its way (a second
    // double-click would close it again); eight rounds of 20 s guard against a hang.
    int attempts = 0;
    for (int round = 0; round < 8 && editorFrame == 0; ++round)
    {
        if (round == 0 || findViewableWindow (isEditorWindow, false) == 0)
        {
            click (entry, 2);
            ++attempts;
        }
        waitFor ([&] { return (editorFrame = findViewableWindow (isEditorWindow)) != 0; }, 20000);
    }
    std::printf ("the editor opened at double-click %d\n", attempts);
    ASSERT_NE (editorFrame, 0u) << "the editor did not open from " << entry.toString() << " in " << mainBounds.toString();

    Window editorWindow = 0;
    ASSERT_TRUE (waitFor ([&] { return (editorWindow = descendantOfSize (editorFrame, QuillarborEditorComponent::defaultWidth,
                                                                        QuillarborEditorComponent::defaultHeight)) != 0; }, 20000))
        << "no window of the editor's size in " << hex (editorFrame) << " \"" << nameOf (editorFrame) << "\" ("
        << describeWindow (editorFrame) << "):" << windowsBelow (editorFrame);
    ASSERT_TRUE (ardourAlive ("opening the editor"));

    // The window comes with the editor, once, where the graph put it, over the editor's window.
    const auto frameOrigin = [] (Window client)
    {
        return testing_support::withFrameExtents (display(), client, screenBoundsOf (client)).getPosition();
    };
    {
        Window pluginWindow = 0;
        ASSERT_TRUE (waitFor ([&] { return (pluginWindow = findViewableWindow (isFirstPluginWindow)) != 0; }, 60000))
            << firstName << "'s window did not come with the editor";
        ASSERT_TRUE (waitFor ([&] { return frameOf (pluginWindow) != pluginWindow && testing_support::hasFrameExtents (display(), pluginWindow); }, 20000))
            << firstName << " has no frame";
        EXPECT_TRUE (waitFor ([&] { return frameOrigin (pluginWindow) == layout.pluginWindowFrame; }, 20000))
            << firstName << "'s window is at " << frameOrigin (pluginWindow).toString() << ", not at " << layout.pluginWindowFrame.toString();
        EXPECT_TRUE (waitFor ([&] { return isStackedAbove (frameOf (pluginWindow), frameOf (editorFrame)); }, 20000))
            << firstName << "'s window is not over the editor's";
        ASSERT_TRUE (windowManagerCaughtUp());
        EXPECT_EQ (viewableWindowCount (isFirstPluginWindow), 1) << "windows of " << firstName;

        // Ardour's Preferences open over it (Alt+P in Ardour's main window).
        activate (main);
        ASSERT_TRUE (waitFor ([&] { return activeWindow() == main; }, 20000)) << "Ardour's main window did not become active";
        typeKeys ({ XK_p }, XK_Alt_L);
        Window preferences = 0;
        const auto isPreferences = [] (const juce::String& n) { return n == "Ardour - Preferences"; };
        EXPECT_TRUE (waitFor ([&] { return (preferences = findViewableWindow (isPreferences)) != 0; }, 20000))
            << "Ardour's Preferences did not open";
        writeScreenshot (host->folder().getChildFile ("preferences.png"));
        if (preferences != 0)
        {
            const bool over = waitFor ([&] { return frameOf (preferences) != preferences && isStackedAbove (frameOf (preferences), frameOf (pluginWindow)); }, 20000);
            std::printf ("Ardour's Preferences, stacked by the X server: %s %s's window\n", over ? "over" : "under", firstName.toRawUTF8());
            EXPECT_TRUE (over) << "Ardour's Preferences lie under " << firstName << "'s window";
            requestClose (preferences);
            EXPECT_TRUE (waitFor ([&] { return findViewableWindow (isPreferences) == 0; }, 20000)) << "the Preferences stayed open";
        }
        ASSERT_TRUE (ardourAlive ("opening the Preferences"));

        requestClose (pluginWindow);
        ASSERT_TRUE (waitFor ([&] { return findViewableWindow (isFirstPluginWindow) == 0; }, 20000)) << firstName << " did not close";
        ASSERT_TRUE (windowManagerCaughtUp());
    }

    // The editor at a known place: Ardour's window that holds it moved by the window manager.
    {
        const auto editorOffset = screenBoundsOf (editorWindow).getPosition() - screenBoundsOf (editorFrame).getPosition();
        moveByWindowManager (editorFrame, editorOrigin - editorOffset);
        ASSERT_TRUE (waitFor ([&] { return screenBoundsOf (editorWindow).getPosition() == editorOrigin; }, 20000))
            << "the editor is at " << screenBoundsOf (editorWindow).toString() << ", not at " << editorOrigin.toString();
    }
    const auto origin = editorOrigin;

    for (size_t plugin = 0; plugin < layout.nodeCentres.size(); ++plugin)
    {
        const auto name = layout.nodeNames[(int) plugin];
        const auto isPluginWindow = [&] (const juce::String& n) { return n.contains (name) && ! n.contains ("Quillarbor"); };
        int opened = 0, closed = 0;
        double slowestOpening = 0;

        for (int i = 0; i < openings; ++i)
        {
            // The library counts presses within twice its double-click time at
            // one spot as one gesture (a third click is no double-click): each
            // double-click lands 20 pixels from the previous one, as a user's would.
            Window window = 0;
            const auto clicked = juce::Time::getMillisecondCounterHiRes();
            click (origin + layout.nodeCentres[plugin] + juce::Point<int> (i % 2 == 0 ? -10 : 10, 0), 2);
            const bool shown = waitFor ([&] { return (window = findViewableWindow (isPluginWindow)) != 0; }, 60000);
            slowestOpening = juce::jmax (slowestOpening, juce::Time::getMillisecondCounterHiRes() - clicked);
            if (! shown)
            {
                keepArdourStacks ("stacks-not-opened.txt");
                break;
            }
            ++opened;
            if (plugin == 0)
            {
                EXPECT_TRUE (waitFor ([&] { return frameOf (window) != window && frameOrigin (window) == layout.pluginWindowFrame; }, 20000))
                    << name << " " << (i + 1) << ": the window is at " << frameOrigin (window).toString() << ", not at "
                    << layout.pluginWindowFrame.toString();
            }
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
            // The window manager takes the window's frame away once it has
            // handled its end: the next double-click must not land on that frame.
            EXPECT_TRUE (windowManagerCaughtUp()) << "openbox did not answer a frame-extents request";
            if (! ardourAlive ("with " + name))
                break;
            const auto editorState = describeWindow (editorWindow);
            EXPECT_TRUE (editorState.startsWith ("viewable")) << "the editor's window after closing " << name << " "
                                                              << (i + 1) << " times: " << editorState;
            if (! editorState.startsWith ("viewable"))
                break;
        }

        std::printf ("%s: opened %d/%d, closed %d/%d, the slowest opening took %.0f ms\n", name.toRawUTF8(), opened, openings, closed,
                     openings, slowestOpening);
        EXPECT_EQ (opened, openings) << name;
        EXPECT_EQ (closed, openings) << name;
        ASSERT_TRUE (ardourAlive ("with " + name));
    }

    // The panel menu over a plug-in's window: ZamComp's window, opened where
    // the graph keeps it, lies under the menu's rows around "Crossover",
    // right of the spot. A right-click on an empty spot opens the menu inside
    // the editor, to the right of the pointer (as high as it fits: where is
    // measured first); the plug-in's window goes below the editor's while it
    // is open; the row lights up under the pointer over where the window was,
    // and choosing it adds that node at the spot; the editor's window stays
    // the active one (no switch to the host's main window when the menu goes),
    // and the plug-in's window comes back over it.
    ASSERT_GE (layout.crossoverRowCentre, 0);
    ASSERT_FALSE (layout.emptySpot.isOrigin()) << "no empty spot in the graph panel";
    const auto spot = origin + layout.emptySpot;
    // Inside the new node (at least 100 x 60 around the spot), left of the menu.
    const juce::Rectangle<int> nodeArea (spot.x - 45, spot.y - 10, 40, 20);
    const auto listArea = layout.pluginList + origin;
    // "Save graph" from the panel menu: the file chooser opens over the editor,
    // a name typed without a click into its field replaces the suggested one,
    // Return saves the graph under it (in the documents folder, where the
    // chooser starts for a graph never saved), and the editor's window is the
    // active one again.
    {
        ASSERT_GE (layout.saveGraphRowCentre, 0);
        const auto top = openPanelMenu (spot, editorWindow);
        ASSERT_GE (top, 0) << "the panel menu did not open";
        const auto menuSeen = juce::Time::getMillisecondCounterHiRes();
        waitFor ([&] { return juce::Time::getMillisecondCounterHiRes() > menuSeen + 300; }, 1000);
        click ({ spot.x + 50, top + layout.menuBorder + layout.saveGraphRowCentre });

        const auto isChooser = [] (const juce::String& n) { return n == "Save a filter graph"; };
        Window chooser = 0;
        ASSERT_TRUE (waitFor ([&] { return (chooser = findViewableWindow (isChooser)) != 0; }, 20000)) << "the chooser did not open";
        ASSERT_TRUE (waitFor ([&] { return activeWindow() == chooser; }, 20000))
            << "the window manager did not make the chooser active (" << hex (activeWindow()) << " is)";
        const auto offCentre = [&] { return screenBoundsOf (chooser).getCentre() - screenBoundsOf (editorWindow).getCentre(); };
        EXPECT_TRUE (waitFor ([&] { return std::abs (offCentre().x) <= 40 && std::abs (offCentre().y) <= 40; }, 20000))
            << "the chooser at " << screenBoundsOf (chooser).toString() << " is not over the editor's middle";

        const auto saved = juce::File (host->environment()["HOME"]).getChildFile ("Documents/gui.quillarbor");
        typeKeys ({ XK_g, XK_u, XK_i });
        const auto chooserArea = screenBoundsOf (chooser);
        const auto typed = pixelsOf (chooserArea);
        typeKeys ({ XK_Return });
        EXPECT_TRUE (waitFor ([&] { return saved.existsAsFile() && saved.loadFileAsString().contains ("FILTERGRAPH"); }, 20000))
            << "typed into the chooser, Return saved no graph as " << saved.getFullPathName()
            << " (" << differingPixels (typed, pixelsOf (chooserArea)) << " pixels of the chooser changed)";
        EXPECT_TRUE (waitFor ([&] { return findViewableWindow (isChooser) == 0; }, 20000)) << "the chooser stayed open";
        ASSERT_TRUE (windowManagerCaughtUp() && windowManagerCaughtUp()) << "openbox did not answer a frame-extents request";
        EXPECT_TRUE (waitFor ([&] { return activeWindow() == editorFrame; }, 20000))
            << "after the chooser the active window is " << hex (activeWindow()) << " \"" << nameOf (activeWindow()) << "\"";
        ASSERT_TRUE (ardourAlive ("saving a graph from the chooser"));
    }

    // Where the menu opens at the spot (as high as it fits): opened once and closed.
    const auto menuTop = openPanelMenu (spot, editorWindow);
    ASSERT_GE (menuTop, 0) << "the panel menu did not open (" << layout.menuHeight << " pixels high)";
    typeKeys ({ XK_Escape });
    const juce::Point<int> row (spot.x + 50, menuTop + layout.menuBorder + layout.crossoverRowCentre);
    Window pluginWindow = 0, pluginFrame = 0;
    {
        const auto name = layout.nodeNames[0];
        const auto isPluginWindow = [&] (const juce::String& n) { return n.contains (name) && ! n.contains ("Quillarbor"); };
        click (origin + layout.nodeCentres[0], 2);
        ASSERT_TRUE (waitFor ([&] { return (pluginWindow = findViewableWindow (isPluginWindow)) != 0; }, 20000)) << name << " did not open";
        ASSERT_TRUE (waitFor ([&] { return (pluginFrame = frameOf (pluginWindow)) != pluginWindow; }, 20000)) << name << " has no frame";
        ASSERT_TRUE (waitFor ([&] { return frameOrigin (pluginWindow) == layout.pluginWindowFrame; }, 20000))
            << name << " is at " << frameOrigin (pluginWindow).toString() << ", not at " << layout.pluginWindowFrame.toString();
        ASSERT_TRUE (waitFor ([&] { return isStackedAbove (pluginFrame, frameOf (editorFrame)); }, 20000))
            << name << "'s window is not over the editor's";
        ASSERT_TRUE (screenBoundsOf (pluginWindow).reduced (0, 6).contains (row))
            << name << "'s window at " << screenBoundsOf (pluginWindow).toString() << " is not under the row at " << row.toString();
    }

    ASSERT_EQ (openPanelMenu (spot, editorWindow), menuTop) << "the panel menu did not open where it did before";
    // The library ignores a click in the first 250 ms of a menu.
    const auto menuSeen = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (waitFor ([&] { return activeWindow() == editorFrame; }, 10000))
        << "after the right-click the active window is " << hex (activeWindow()) << " \"" << nameOf (activeWindow())
        << "\", not the editor's " << hex (editorFrame);
    ASSERT_TRUE (waitFor ([&] { return isStackedAbove (frameOf (editorFrame), pluginFrame); }, 20000))
        << "the plug-in's window stayed over the editor's while the menu is open";

    waitFor ([&] { return juce::Time::getMillisecondCounterHiRes() > menuSeen + 300; }, 1000);

    // The row lights up under the pointer before it is clicked, as for a user.
    const juce::Rectangle<int> rowArea (row.x - 10, row.y - 4, 60, 8);
    ASSERT_TRUE (editorRepainted (editorWindow, { rowArea, nodeArea })) << "the editor did not paint the menu where the window was";
    const auto unlit = pixelsOf (rowArea);
    const auto emptySpot = pixelsOf (nodeArea);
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
    EXPECT_TRUE (waitFor ([&] { return isStackedAbove (pluginFrame, frameOf (editorFrame)); }, 20000))
        << "the plug-in's window did not come back over the editor's";
    requestClose (pluginWindow);
    EXPECT_TRUE (waitFor ([&] { return describeWindow (pluginWindow) == "gone"; }, 20000)) << "the plug-in's window did not close";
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
    // and the typed name, spaces included, lands in its field without a click
    // into it.
    {
        const auto tabArea = screenBoundsOf (editorWindow).withTrimmedTop (layout.presetsTab.getBottom() + 2).withWidth (layout.saveNewPresetButton.getRight());
        const auto listShown = pixelsOf (tabArea);
        click (origin + layout.presetsTab.getCentre());
        ASSERT_TRUE (waitFor ([&] { return differingPixels (listShown, pixelsOf (tabArea)) > 1000; }, 20000)) << "the presets tab did not show";
        click (origin + layout.saveNewPresetButton.getCentre());
        Window dialog = 0;
        ASSERT_TRUE (waitFor ([&] { return (dialog = findViewableWindow ([] (const juce::String& n) { return n == "Save new preset"; })) != 0; }, 20000))
            << "the dialog did not open";
        // Once the window manager has put it where it asked.
        const auto offCentre = [&] { return screenBoundsOf (dialog).getCentre() - screenBoundsOf (editorWindow).getCentre(); };
        juce::StringArray trail;
        EXPECT_TRUE (waitFor ([&]
        {
            const auto where = screenBoundsOf (dialog).toString() + " (0x" + juce::String::toHexString ((juce::int64) frameOf (dialog)) + ")";
            if (trail.isEmpty() || trail[trail.size() - 1] != where)
                trail.add (where);
            return std::abs (offCentre().x) <= 40 && std::abs (offCentre().y) <= 40;
        }, 20000))
            << "the dialog at " << screenBoundsOf (dialog).toString() << " is not over the editor's middle (asked for "
            << requestedPlace (dialog) << ", been at " << trail.joinIntoString (", ") << "; "
            << (frameOf (dialog) == dialog ? "no frame" : "framed") << ", override-redirect "
            << withoutErrorReports ([&] { XWindowAttributes a {}; XGetWindowAttributes (display(), dialog, &a); return (int) a.override_redirect; })
            << ", WM_STATE items " << testing_support::propertyItems (display(), dialog, XInternAtom (display(), "WM_STATE", False), 2, AnyPropertyType)
            << ", window manager answers: " << (windowManagerCaughtUp() ? "yes" : "no") << ")";
        const auto dialogArea = screenBoundsOf (dialog);
        std::printf ("preset dialog at %s, %d,%d from the editor's centre (asked for %s, editor at %s)\n", dialogArea.toString().toRawUTF8(),
                     offCentre().x, offCentre().y, requestedPlace (dialog).toRawUTF8(), screenBoundsOf (editorWindow).toString().toRawUTF8());

        // Typed once the window manager has given the dialog the X focus, as a hand would.
        waitFor ([&] { return activeWindow() != 0 && nameOf (activeWindow()) == "Save new preset"; }, 5000);
        const auto untyped = pixelsOf (dialogArea);
        const auto focusBeforeTyping = focusedWindow();
        typeKeys ({ XK_h, XK_2, XK_space, XK_p, XK_r, XK_e, XK_s, XK_e, XK_t, XK_space, XK_o, XK_n, XK_e });
        const bool typed = waitFor ([&] { return differingPixels (untyped, pixelsOf (dialogArea)) > 100; }, 10000);
        std::printf ("typing into the preset dialog: %s\n", typed ? "arrived" : "lost");
        EXPECT_TRUE (typed) << differingPixels (untyped, pixelsOf (dialogArea)) << " pixels of the dialog changed; the X focus was on "
                            << focusBeforeTyping;
        writeScreenshot (host->folder().getChildFile ("preset-dialog.png"));
        typeKeys ({ XK_Return });
        EXPECT_TRUE (waitFor ([&] { return findViewableWindow ([] (const juce::String& n) { return n == "Save new preset"; }) == 0; }, 20000))
            << "the dialog stayed open";
        // Saved in the presets store under the typed name.
        const auto store = juce::File (host->environment()["HOME"]).getChildFile (".config/VOLQ/quillarbor64.userprst");
        EXPECT_TRUE (waitFor ([&] { return store.loadFileAsString().contains ("name=\"h2 preset one\""); }, 20000))
            << "no preset \"h2 preset one\" in " << store.getFullPathName() << ":\n" << store.loadFileAsString();
        EXPECT_TRUE (ardourAlive ("typing into the preset dialog"));
    }
    endArdour();
}
