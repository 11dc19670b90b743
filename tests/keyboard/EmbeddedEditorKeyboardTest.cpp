// Typing into the built effect's editor embedded as a VST 2 host embeds it:
// JUCE's hosting opens it into a window of the host's, and the keys are real X
// key events (XTest), so they take the road a user's keys take.
#include "tests/plugin/PluginBuilds.h"
#include "tests/processor/ProcessorTestHelpers.h"
#include "editor/QuillarborEditorComponent.h"
#include "hosting/CustomPluginListComponent.h"
#include "editor/PresetManager.h"
#include "editor/GraphEditorPanel.h"
#include "tests/keyboard/EmbeddedEditorFixture.h"

#include <algorithm>
#include <functional>

namespace
{
using namespace embedded_editor;

// A click as a click-to-focus window manager over a GTK host delivers it: the
// host's toplevel (here a focus proxy window) takes the X focus before each
// press, so the editor's window sees a FocusOut before the button event, and
// its own focus grab for the click brings the focus back. The presses of a
// double-click go out together, as a hand makes them: waiting in between for
// the editor to take the focus back could take longer than the library's
// double-click time on a loaded machine.
void clickThroughHostFocus (Window focusProxy, juce::Point<int> screenPoint, int clicks = 1)
{
    auto* d = inputDisplay();
    XTestFakeMotionEvent (d, DefaultScreen (d), screenPoint.x, screenPoint.y, CurrentTime);

    for (int i = 0; i < clicks; ++i)
    {
        XSetInputFocus (d, focusProxy, RevertToParent, CurrentTime);
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XTestFakeButtonEvent (d, 1, False, CurrentTime);
    }

    XSync (d, False);

    // The editor takes the focus back once it has handled the click.
    Window focus = 0;
    int revert = 0;
    EXPECT_TRUE (testing_support::pumpUntil ([&] { XGetInputFocus (d, &focus, &revert); return focus != focusProxy; }))
        << "the editor did not take the focus back";
}

// An unmanaged 1x1 window off screen that takes the X focus as a GTK host's toplevel does.
struct FocusProxy
{
    FocusProxy()
    {
        auto* d = inputDisplay();
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        window = XCreateWindow (d, DefaultRootWindow (d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow (d, window);
        XSync (d, False);
    }

    ~FocusProxy()
    {
        XDestroyWindow (inputDisplay(), window);
        XSync (inputDisplay(), False);
    }

    Window window = 0;
};

// Where the controls sit in an editor of the default size: the same code,
// built into this program, laid out as the plug-in lays it out.
struct ControlAreas
{
    juce::Rectangle<int> bpmField, searchField;
    juce::Rectangle<int> presetsTab, saveNewPresetButton, newCategoryButton;   // the buttons on the presets tab
    juce::Rectangle<int> graphPanel;
    int crossoverRowCentre = -1;   // below the top of the panel menu's first row
};

ControlAreas controlAreasOfTheEditor()
{
    auto processor = processor_tests::makeProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    auto* main = dynamic_cast<QuillarborEditorComponent*> (editor.get());

    if (main == nullptr)
        return {};

    main->setSize (QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
    auto& search = *main->pluginListComponent->searchLabel;
    ControlAreas areas;
    areas.bpmField = main->getLocalArea (&main->latencyAndTempo.bpmRatioLabel, main->latencyAndTempo.bpmRatioLabel.getLocalBounds());
    areas.searchField = main->getLocalArea (&search, search.getLocalBounds());

    // The panel menu's rows as the library lays them out (its default look).
    auto& panel = *main->graphPanel;
    areas.graphPanel = main->getLocalArea (&panel, panel.getLocalBounds());

    if (panel.buildPanelMenu() >= 0)
    {
        int y = 0;
        for (juce::PopupMenu::MenuItemIterator it (*panel.panelMenu); it.next();)
        {
            const auto& item = it.getItem();
            int width = 0, height = 0;
            juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSizeWithOptions (item.text, item.isSeparator, -1,
                                                                                              width, height, {});
            if (item.text == "Crossover")
            {
                areas.crossoverRowCentre = y + height / 2;
                break;
            }
            y += height;
        }
    }

    auto* presetsTab = main->tabs.getTabbedButtonBar().getTabButton (1);
    if (presetsTab != nullptr)
    {
        areas.presetsTab = main->getLocalArea (presetsTab, presetsTab->getLocalBounds());
        main->tabs.setCurrentTabIndex (1);
        auto& presets = *main->presetManager;
        areas.saveNewPresetButton = main->getLocalArea (&presets.saveNewPresetButton, presets.saveNewPresetButton.getLocalBounds());
        areas.newCategoryButton = main->getLocalArea (&presets.newCategoryButton, presets.newCategoryButton.getLocalBounds());
    }
    editor.reset();
    processor.reset();
    return areas;
}

class EmbeddedEditorKeyboard : public EmbeddedEditorTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
        ASSERT_NO_FATAL_FAILURE (requireXTest());

        areas = controlAreasOfTheEditor();
        ASSERT_FALSE (areas.bpmField.isEmpty());

        ASSERT_NO_FATAL_FAILURE (loadTheEffect());
        openEditor();
    }

    // Opens the plug-in's editor into a host window, as a VST 2 host does.
    void openEditor()
    {
        ASSERT_NO_FATAL_FAILURE (openEditorInHostWindow ({ 20, 20 }));
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor->getWidth() == QuillarborEditorComponent::defaultWidth; }, 10000))
            << editor->getWidth() << "x" << editor->getHeight();

        // The editor paints later than its window maps; the tests compare the
        // fields' pixels before and after a click, so they start from a painted editor.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! isOneColour (screenArea (areas.bpmField))
                                                              && ! isOneColour (screenArea (areas.searchField)); }, 20000))
            << "the editor did not paint its fields";
    }

    static bool isOneColour (juce::Rectangle<int> area)
    {
        const auto pixels = pixelsOf (area);
        return std::all_of (pixels.begin(), pixels.end(), [&] (auto p) { return p == pixels.front(); });
    }

    juce::Point<int> onScreen (juce::Rectangle<int> area) const
    {
        return editor->getScreenPosition() + area.getCentre();
    }

    juce::Rectangle<int> screenArea (juce::Rectangle<int> area) const
    {
        return area + editor->getScreenPosition();
    }

    // The nodes in the graph the plug-in's chunk holds (-1: no chunk).
    int nodesInTheChunk()
    {
        juce::MemoryBlock chunk;
        if (! juce::VSTPluginFormat::getChunkData (instance.get(), chunk, false))
            return -1;
        auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        if (xml == nullptr)
            return -1;

        int count = 0;
        std::function<void (const juce::XmlElement&)> countIn = [&] (const juce::XmlElement& element)
        {
            for (auto* child : element.getChildIterator())
            {
                count += child->hasTagName ("FILTER") ? 1 : 0;
                countIn (*child);
            }
        };
        countIn (*xml);
        return count;
    }

    double tempoRatioInTheChunk()
    {
        juce::MemoryBlock chunk;
        if (! juce::VSTPluginFormat::getChunkData (instance.get(), chunk, false))
            return -1.0;
        auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        return xml != nullptr ? xml->getDoubleAttribute ("bpmratio", -1.0) : -1.0;
    }

    // Types "2" into the tempo ratio (a double-click opens it, Return commits it),
    // then letters into the search box (a click opens it), each opened by click.
    void typeIntoTheBpmFieldAndTheSearchBox (const std::function<void (juce::Point<int>, int clicks)>& click,
                                             const juce::String& screenshotName)
    {
        ASSERT_NO_FATAL_FAILURE (typeIntoTheBpmField (click));
        typeIntoTheSearchBox (click, screenshotName);
    }

    void typeIntoTheBpmField (const std::function<void (juce::Point<int>, int clicks)>& click)
    {
        // The tempo ratio: a double-click opens the field, Return commits it.
        const auto bpmArea = screenArea (areas.bpmField);
        const auto closedField = pixelsOf (bpmArea);
        click (onScreen (areas.bpmField), 2);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (closedField, pixelsOf (bpmArea)) > 0; }, 20000))
            << "the field did not open";
        typeKeys ({ XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_2, XK_Return });
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return tempoRatioInTheChunk() == 2.0; }, 20000))
            << "tempo ratio " << tempoRatioInTheChunk();
    }

    void typeIntoTheSearchBox (const std::function<void (juce::Point<int>, int clicks)>& click, const juce::String& screenshotName)
    {
        // The search box: a click opens it with its prompt selected; typed
        // letters replace the prompt, so most of its pixels change.
        const auto searchArea = screenArea (areas.searchField).reduced (2);
        const auto prompt = pixelsOf (searchArea);
        click (onScreen (areas.searchField), 1);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (prompt, pixelsOf (searchArea)) > 0; }, 20000))
            << "the search box did not open";
        testing_support::pumpMessages (100);
        const auto opened = pixelsOf (searchArea);
        typeKeys ({ XK_W, XK_W, XK_W, XK_W, XK_W, XK_W });
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (opened, pixelsOf (searchArea)) > 100; }, 20000))
            << differingPixels (opened, pixelsOf (searchArea)) << " pixels changed";

        writeScreenshot (screenArea (editor->getLocalBounds()), screenshotName);

        // Return ends the edit (its frame goes; the caret alone changes far fewer pixels).
        const auto typed = pixelsOf (screenArea (areas.searchField));
        typeKeys ({ XK_Return });
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (typed, pixelsOf (screenArea (areas.searchField))) > 50; }, 20000))
            << "the search box stayed open";
    }

    ControlAreas areas;
};
} // namespace

TEST_F (EmbeddedEditorKeyboard, TypedTextReachesTheBpmFieldAndTheSearchBox)
{
    ASSERT_EQ (tempoRatioInTheChunk(), 1.0);
    typeIntoTheBpmFieldAndTheSearchBox ([] (juce::Point<int> p, int clicks) { moveAndClick (p, clicks); },
                                        "embedded-editor-typed.png");
}

// Every click into the editor inside a GTK host under a click-to-focus window
// manager moves the X focus away and back: JUCE's peer then gives the focus
// back to the component focused before the click. The keys must still reach
// the field the click opened (the BPM field opened on the label holding that
// focus, then the search box while the BPM label holds it).
TEST_F (EmbeddedEditorKeyboard, KeysReachTheClickedFieldWhenTheHostTakesTheFocusOnEachClick)
{
    FocusProxy proxy;
    typeIntoTheBpmFieldAndTheSearchBox ([&] (juce::Point<int> p, int clicks) { clickThroughHostFocus (proxy.window, p, clicks); },
                                        "embedded-editor-typed-host-focus.png");
}

// The editor's window taking the X focus with no control focused gives the
// focus to a control of the library's choosing (not a text field); each click
// through the host's focus then restores that control. The keys must still
// reach the search box the click opened.
TEST_F (EmbeddedEditorKeyboard, KeysReachTheSearchBoxWhenTheWindowRestoresTheFocusOfAnotherControl)
{
    FocusProxy proxy;
    const auto editorWindow = descendantOfSize ((Window) (juce::pointer_sized_uint) window->getWindowHandle(),
                                                QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
    ASSERT_NE (editorWindow, 0u);

    auto* d = inputDisplay();
    XSetInputFocus (d, proxy.window, RevertToParent, CurrentTime);
    XSync (d, False);
    XSetInputFocus (d, editorWindow, RevertToParent, CurrentTime);
    XSync (d, False);
    testing_support::pumpMessages (200);

    typeIntoTheSearchBox ([&] (juce::Point<int> p, int clicks) { clickThroughHostFocus (proxy.window, p, clicks); },
                          "embedded-editor-typed-after-focus-restore.png");
}

// A host may close the editor while one of its text fields is being edited.
// The editor must go at once (effEditClose), not later into a window the host
// has destroyed meanwhile: any X error then ends a GTK host.
TEST_F (EmbeddedEditorKeyboard, EditorClosedWhileAFieldIsEditedGoesAtOnceWithoutXErrors)
{
    struct Case
    {
        const char* field;
        juce::Rectangle<int> ControlAreas::* area;
        int clicksToEdit;
    };

    const Case cases[] { { "BPM field", &ControlAreas::bpmField, 2 },
                         { "search box", &ControlAreas::searchField, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        testing_support::ScopedStrictXErrorWatch watch;

        if (editor == nullptr)
            openEditor();
        ASSERT_NE (editor, nullptr);

        const auto fieldArea = screenArea (areas.*c.area).reduced (2);
        const auto closedField = pixelsOf (fieldArea);
        moveAndClick (onScreen (areas.*c.area), c.clicksToEdit);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (closedField, pixelsOf (fieldArea)) > 0; }, 20000))
            << "the field did not open";
        testing_support::pumpMessages (100);
        const auto opened = pixelsOf (fieldArea);
        typeKeys ({ XK_3 });
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (opened, pixelsOf (fieldArea)) > 0; }, 20000))
            << "the typed key did not arrive";

        const auto hostWindow = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
        ASSERT_FALSE (testing_support::childWindowsOf (inputDisplay(), hostWindow).empty()) << "the editor opened no window into the host's";

        window->clearContentComponent();
        editor.reset();
        XSync (inputDisplay(), False);
        EXPECT_TRUE (testing_support::childWindowsOf (inputDisplay(), hostWindow).empty()) << "the editor outlived effEditClose";

        closeEditor();
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        XSync (inputDisplay(), False);
        EXPECT_TRUE (watch.errors().empty()) << joinedLines (watch.errors());
    }

    // The plug-in closes last, with its editor long gone.
    testing_support::ScopedStrictXErrorWatch watch;
    instance->releaseResources();
    instance.reset();
    XSync (inputDisplay(), False);
    EXPECT_TRUE (watch.errors().empty()) << joinedLines (watch.errors());
}

// A host may close the editor while one of the preset dialogs is open. The
// dialogs are never modal, so the editor goes at once (JUCE's wrapper defers
// deleting an editor while a component is modal, to a timer that stops with
// the host's idle calls), and its dialog with it.
TEST_F (EmbeddedEditorKeyboard, EditorClosedWhileAPresetDialogIsOpenGoesAtOnceWithItsDialog)
{
    struct Case
    {
        const char* title;
        juce::Rectangle<int> ControlAreas::* button;
    };

    const Case cases[] { { "Save new preset", &ControlAreas::saveNewPresetButton },
                         { "New category", &ControlAreas::newCategoryButton } };

    ASSERT_FALSE (areas.presetsTab.isEmpty());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        testing_support::ScopedStrictXErrorWatch watch;

        if (editor == nullptr)
            openEditor();
        ASSERT_NE (editor, nullptr);

        const auto buttonArea = screenArea (areas.*c.button);
        const auto before = pixelsOf (buttonArea);
        moveAndClick (onScreen (areas.presetsTab));
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (before, pixelsOf (buttonArea)) > 0; }, 5000))
            << "the presets tab did not show";
        moveAndClick (onScreen (areas.*c.button));
        Window dialog = 0;
        const bool opened = testing_support::pumpUntil ([&] { return (dialog = viewableWindowNamed (c.title)) != 0; }, 5000);
        if (! opened)
            writeScreenshot ({ 0, 0, 1280, 1024 }, "preset-dialog-missing.png");
        ASSERT_TRUE (opened) << "the dialog did not open";

        const auto hostWindow = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
        ASSERT_FALSE (testing_support::childWindowsOf (inputDisplay(), hostWindow).empty());

        window->clearContentComponent();
        editor.reset();
        XSync (inputDisplay(), False);
        EXPECT_TRUE (testing_support::childWindowsOf (inputDisplay(), hostWindow).empty()) << "the editor outlived effEditClose";
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowNamed (c.title) == 0; }, 5000))
            << "the dialog outlived the editor";

        closeEditor();
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        XSync (inputDisplay(), False);
        EXPECT_TRUE (watch.errors().empty()) << joinedLines (watch.errors());
    }
}

namespace
{
// Requests to activate a window (_NET_ACTIVE_WINDOW sent to the root, as to a
// window manager) and the focus leaving a window's tree, seen on a connection of
// the test's own.
struct ActivationWatch
{
    explicit ActivationWatch (Window watched) : watchedWindow (watched)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        activeWindowAtom = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSelectInput (display, watchedWindow, FocusChangeMask);
        XSync (display, False);
    }

    ~ActivationWatch()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Reads what has arrived so far.
    void read()
    {
        XSync (display, False);
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == activeWindowAtom)
                activated.push_back (event.xclient.window);
            else if (event.type == FocusOut && event.xfocus.window == watchedWindow && event.xfocus.detail != NotifyInferior)
                focusLeftWith.push_back (event.xfocus.detail);
        }
    }

    // The windows asked to be activated that are not the watched window or inside it.
    std::vector<Window> activatedOutside()
    {
        std::vector<Window> inside { watchedWindow }, outside;
        for (size_t i = 0; i < inside.size(); ++i)
            for (auto child : testing_support::childWindowsOf (display, inside[i]))
                inside.push_back (child);

        for (auto w : activated)
            if (std::find (inside.begin(), inside.end(), w) == inside.end())
                outside.push_back (w);
        return outside;
    }

    Display* display = nullptr;
    Window watchedWindow;
    Atom activeWindowAtom = 0;
    std::vector<Window> activated;
    std::vector<int> focusLeftWith;   // FocusOut details
};
} // namespace

// A plug-in chosen from the panel menu with real clicks. The menu must not take
// the X focus away from the host's window: a menu window of its own took it
// when clicked and, closing, left it to the root, which a window manager
// answers by activating another window (inside a host, its main window).
TEST_F (EmbeddedEditorKeyboard, ChoosingFromThePanelMenuKeepsTheFocusInTheHostsWindow)
{
    ASSERT_GE (areas.crossoverRowCentre, 0);
    const auto hostWindow = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
    const auto editorWindow = descendantOfSize (hostWindow, QuillarborEditorComponent::defaultWidth,
                                                QuillarborEditorComponent::defaultHeight);
    ASSERT_NE (editorWindow, 0u);

    auto* d = inputDisplay();
    XSetInputFocus (d, editorWindow, RevertToParent, CurrentTime);
    XSync (d, False);
    testing_support::pumpMessages (50);

    const int nodesBefore = nodesInTheChunk();
    ASSERT_GE (nodesBefore, 0);

    testing_support::ScopedStrictXErrorWatch errors;
    ActivationWatch watch (hostWindow);
    ASSERT_NE (watch.display, nullptr);

    // The menu opens at the pointer: its first row's top at the click.
    const auto click = onScreen ({ areas.graphPanel.getX() + 40, areas.graphPanel.getY() + 30, 0, 0 });
    const juce::Rectangle<int> menuArea (click.x + 4, click.y + 4, 60, areas.crossoverRowCentre);
    const auto closedMenu = pixelsOf (menuArea);

    XTestFakeMotionEvent (d, DefaultScreen (d), click.x, click.y, CurrentTime);
    XTestFakeButtonEvent (d, 3, True, CurrentTime);
    XTestFakeButtonEvent (d, 3, False, CurrentTime);
    XSync (d, False);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (closedMenu, pixelsOf (menuArea)) > 100; }, 20000))
        << "the menu did not open";

    // The library ignores a click in the first 250 ms of a menu (the opening
    // click's release); a hand takes longer to reach the row.
    const auto menuSeen = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return juce::Time::getMillisecondCounter() > menuSeen + 300; }));

    // The row lights up under the pointer before it is clicked, as for a user.
    const juce::Point<int> row (click.x + 40, click.y + areas.crossoverRowCentre);
    const juce::Rectangle<int> rowArea (row.x, row.y - 4, 60, 8);
    const auto unlit = pixelsOf (rowArea);
    XTestFakeMotionEvent (d, DefaultScreen (d), row.x, row.y, CurrentTime);
    XSync (d, False);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (unlit, pixelsOf (rowArea)) > 50; }, 20000))
        << "the row did not light up";
    moveAndClick (row);
    const bool added = testing_support::pumpUntil ([&] { return nodesInTheChunk() == nodesBefore + 1; }, 20000);
    if (! added)
        writeScreenshot (screenArea (editor->getLocalBounds()), "panel-menu-choice-missing.png");
    ASSERT_TRUE (added) << "no node was added; nodes " << nodesInTheChunk();

    EXPECT_TRUE (testing_support::deliverPendingMessages());
    watch.read();

    EXPECT_TRUE (watch.focusLeftWith.empty()) << "the X focus left the host's window (FocusOut detail "
                                              << watch.focusLeftWith.front() << ")";
    EXPECT_TRUE (watch.activatedOutside().empty()) << watch.activatedOutside().size()
                                                   << " request(s) to activate a window outside the host's";
    XSync (d, False);
    EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
}
