// The built effect's editor embedded as a VST 2 host embeds it (JUCE's hosting
// opens it into a window of the host's), under a window manager (openbox), with
// real X input (XTest): our dialogs take typing at once and open over the
// editor, and a double-click on a node's label opens the node's window also
// where a wire runs across it. Alone on its display: it starts openbox.
#include "tests/plugin/PluginBuilds.h"
#include "tests/processor/ProcessorTestHelpers.h"
#include "editor/QuillarborEditorComponent.h"
#include "editor/PresetManager.h"
#include "tests/keyboard/CrossedNode.h"
#include "tests/keyboard/EmbeddedEditorFixture.h"
#include "tests/windows/OpenboxSession.h"

#include <algorithm>
#include <functional>

namespace
{
using namespace embedded_editor;

constexpr const char* crossedPluginPath = "/usr/lib/vst/ZamComp-vst.so";

juce::PluginDescription vstDescription (const juce::String& path)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

AudioProcessorGraph::Node* nodeNamed (QuillarborFilter& processor, const juce::String& name)
{
    for (auto* node : processor.getNodes())
        if (node->getProcessor()->getName() == name)
            return node;
    return nullptr;
}

// Where things sit in an editor of the default size: the same code, built into
// this program, laid out as the plug-in lays it out, with the same graph.
struct Layout
{
    juce::Rectangle<int> presetsTab, saveNewPresetButton, newCategoryButton, firstPresetRow;
    int renameRowCentre = -1;   // below the top of the preset menu's first row

    juce::Point<int> labelOnTheWire, labelOffTheWire;   // spots on the crossed node's label
    juce::String crossedNodeName;
    juce::Rectangle<int> graphPanel;
};

// A graph whose input-to-output wire runs down across a plug-in's box.
juce::MemoryBlock crossedGraph (Layout& layout)
{
    auto processor = processor_tests::makeProcessor();
    auto& graph = processor->getFilterGraph();
    const auto crossed = graph.addFilterSync (vstDescription (crossedPluginPath), { 0.5, 0.5 });
    auto* input = nodeNamed (*processor, "Audio Input");
    auto* output = nodeNamed (*processor, "Audio Output");

    if (crossed == nullptr || input == nullptr || output == nullptr
        || ! processor->addConnection ({ { input->nodeID, 0 }, { output->nodeID, 0 } }))
    {
        ADD_FAILURE() << "the graph could not be made";
        return {};
    }

    layout.crossedNodeName = crossed->getProcessor()->getName();

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    auto* main = dynamic_cast<QuillarborEditorComponent*> (editor.get());
    if (main == nullptr)
        return {};

    main->setSize (QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
    auto& panel = *main->graphPanel;
    const auto spots = placeUnderTheWire (panel, graph, crossed->nodeID);
    if (! spots.has_value())
        return {};

    layout.graphPanel = main->getLocalArea (&panel, panel.getLocalBounds());
    layout.labelOnTheWire = main->getLocalPoint (&panel, spots->onTheWire);
    layout.labelOffTheWire = main->getLocalPoint (&panel, spots->besideTheWire);

    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);
    return chunk;
}

void findPresetControls (Layout& layout)
{
    auto processor = processor_tests::makeProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    auto* main = dynamic_cast<QuillarborEditorComponent*> (editor.get());
    if (main == nullptr)
        return;

    main->setSize (QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
    auto* presetsTab = main->tabs.getTabbedButtonBar().getTabButton (1);
    if (presetsTab == nullptr)
        return;

    layout.presetsTab = main->getLocalArea (presetsTab, presetsTab->getLocalBounds());
    main->tabs.setCurrentTabIndex (1);
    auto& presets = *main->presetManager;
    layout.saveNewPresetButton = main->getLocalArea (&presets.saveNewPresetButton, presets.saveNewPresetButton.getLocalBounds());
    layout.newCategoryButton = main->getLocalArea (&presets.newCategoryButton, presets.newCategoryButton.getLocalBounds());
    const auto list = main->getLocalArea (&presets.presetListBox, presets.presetListBox.getLocalBounds());
    layout.firstPresetRow = list.withHeight (presets.presetListBox.getRowHeight()).reduced (30, 0).withWidth (60);

    int width = 0, height = 0;
    juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSizeWithOptions ("Rename preset", false, -1, width, height, {});
    layout.renameRowCentre = height / 2;
}

class EmbeddedEditorUnderWindowManager : public EmbeddedEditorTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
        ASSERT_TRUE (testing_support::OpenboxSession::isInstalled()) << "scripts/deps.sh installs openbox";
        ASSERT_NO_FATAL_FAILURE (requireXTest());

        ASSERT_TRUE (windowManager != nullptr && windowManager->running) << "openbox did not start";
        ASSERT_NO_FATAL_FAILURE (loadTheEffect());
    }

    // One openbox for all the cases of the program (a window manager started
    // again in the same process does not always map the next window).
    static void SetUpTestSuite() { windowManager = std::make_unique<testing_support::OpenboxSession>(); }
    static void TearDownTestSuite() { windowManager.reset(); }

    // Opens the plug-in's editor into a framed host window, as a VST 2 host does,
    // and waits until it has painted.
    void openEditor()
    {
        ASSERT_NO_FATAL_FAILURE (openEditorInHostWindow ({ 20, 40 }));

        ASSERT_NE (editorWindow = waitForEditorWindow(), 0u) << "the editor did not open into the host's window";

        // Painted: the panel's background is no longer the host's black.
        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            const auto pixels = pixelsOf (editorArea().withSizeKeepingCentre (40, 40));
            return std::any_of (pixels.begin(), pixels.end(), [] (auto p) { return (p & 0xffffff) != 0; });
        })) << "the editor did not paint";
    }

    // Gives the plug-in the crossed graph (see crossedGraph) and opens its editor.
    void openEditorOnTheCrossedGraph (Layout& layout)
    {
        ASSERT_TRUE (juce::File (crossedPluginPath).existsAsFile()) << "scripts/deps.sh installs zam-plugins";
        const auto chunk = crossedGraph (layout);
        ASSERT_GT (chunk.getSize(), 0u) << "no wire across the node's label";
        ASSERT_TRUE (juce::VSTPluginFormat::setChunkData (instance.get(), chunk.getData(), (int) chunk.getSize(), false));
        ASSERT_NO_FATAL_FAILURE (openEditor());
    }

    // The host window's frame.
    Window hostFrame() const { return frameOf ((Window) (juce::pointer_sized_uint) window->getWindowHandle()); }

    juce::Rectangle<int> editorArea() const { return screenAreaOf (editorWindow); }
    juce::Point<int> onScreen (juce::Point<int> inEditor) const { return editorArea().getPosition() + inEditor; }
    juce::Point<int> onScreen (juce::Rectangle<int> inEditor) const { return onScreen (inEditor.getCentre()); }

    // The window's area with the window manager's frame around it.
    static juce::Rectangle<int> framedAreaOf (Window window)
    {
        return testing_support::withFrameExtents (inputDisplay(), window, screenAreaOf (window));
    }

    // Double-clicks the spot (in the editor) and waits for the crossed node's window.
    void openNodeWindow (const Layout& layout, juce::Point<int> spot, Window& pluginWindow, const juce::String& where)
    {
        moveAndClick (onScreen (spot), 2);
        const bool opened = testing_support::pumpUntil ([&] { return (pluginWindow = viewableWindowNamed (layout.crossedNodeName)) != 0; });
        if (! opened)
            writeScreenshot (editorArea(), "node-window-missing-" + where + ".png");
        ASSERT_TRUE (opened) << "the node's window did not open";
    }

    // Closes the window as the window manager's close button closes it.
    void closeNodeWindow (const Layout& layout, Window pluginWindow)
    {
        testing_support::requestCloseByWindowManager (inputDisplay(), pluginWindow);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowNamed (layout.crossedNodeName) == 0; }))
            << "the node's window did not close";
    }

    static juce::Rectangle<int> screenBounds()
    {
        auto* d = inputDisplay();
        return { 0, 0, DisplayWidth (d, DefaultScreen (d)), DisplayHeight (d, DefaultScreen (d)) };
    }

    static inline std::unique_ptr<testing_support::OpenboxSession> windowManager;
    Window editorWindow = 0;
};
} // namespace

// Each dialog of the presets tab opens over the middle of the editor and takes
// typing at once: no click into its field first. The cases build on each other
// (the preset saved first is renamed next).
TEST_F (EmbeddedEditorUnderWindowManager, PresetDialogsOpenOverTheEditorAndTakeTypingWithoutAClick)
{
    Layout layout;
    findPresetControls (layout);
    ASSERT_FALSE (layout.presetsTab.isEmpty());
    ASSERT_NO_FATAL_FAILURE (openEditor());

    const auto tabArea = editorArea().withTrimmedTop (layout.presetsTab.getBottom() + 2);
    const auto before = pixelsOf (tabArea);
    moveAndClick (onScreen (layout.presetsTab));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (before, pixelsOf (tabArea)) > 1000; }))
        << "the presets tab did not show";

    struct Case
    {
        const char* title;
        std::function<void()> open;
        KeySym letter;
    };

    const Case cases[] {
        { "Save new preset", [&] { moveAndClick (onScreen (layout.saveNewPresetButton)); }, XK_W },
        { "Rename preset", [&]
          {
              // The saved preset's row: a right-click shows its menu at the pointer.
              const auto row = onScreen (layout.firstPresetRow);
              const juce::Rectangle<int> menuArea (row.x + 4, row.y + 4, 60, 2 * layout.renameRowCentre);
              const auto closedMenu = pixelsOf (menuArea);
              moveAndClick (row, 1, 3);
              ASSERT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (closedMenu, pixelsOf (menuArea)) > 100; }))
                  << "the preset menu did not open";

              // The library ignores a click in a menu's first 250 ms; a hand takes longer.
              const auto menuSeen = juce::Time::getMillisecondCounter();
              ASSERT_TRUE (testing_support::pumpUntil ([&] { return juce::Time::getMillisecondCounter() > menuSeen + 300; }));
              const juce::Point<int> item (row.x + 40, row.y + layout.renameRowCentre);
              moveAndClick (item);
          }, XK_M },
        { "New category", [&] { moveAndClick (onScreen (layout.newCategoryButton)); }, XK_K },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        testing_support::ScopedStrictXErrorWatch errors;

        ASSERT_NO_FATAL_FAILURE (c.open());
        Window dialog = 0;
        const bool opened = testing_support::pumpUntil ([&] { return (dialog = viewableWindowNamed (c.title)) != 0; });
        if (! opened)
            writeScreenshot (screenBounds(), juce::String ("dialog-missing-") + c.title + ".png");
        ASSERT_TRUE (opened) << "the dialog did not open";

        // The window manager gives the new window the X focus.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return holdsTheFocus (dialog); })) << "the dialog has no X focus";

        // Its place is the window manager's once it has framed it.
        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return frameOf (dialog) != dialog && testing_support::hasFrameExtents (inputDisplay(), dialog);
        })) << "the window manager did not frame the dialog";

        // Over the middle of the editor, whole on the screen.
        const auto dialogArea = framedAreaOf (dialog);
        const auto offCentre = dialogArea.getCentre() - editorArea().getCentre();
        EXPECT_LE (std::abs (offCentre.x), 30) << dialogArea.toString() << " over the editor at " << editorArea().toString();
        EXPECT_LE (std::abs (offCentre.y), 30) << dialogArea.toString() << " over the editor at " << editorArea().toString();
        EXPECT_TRUE (screenBounds().contains (dialogArea)) << dialogArea.toString();

        // Typed letters fill the name field: many of the dialog's pixels change
        // (a caret alone changes a few).
        const auto area = screenAreaOf (dialog);
        const auto untyped = pixelsOf (area);
        typeKeys ({ c.letter, c.letter, c.letter, c.letter, c.letter, c.letter });
        const bool typed = testing_support::pumpUntil ([&] { return differingPixels (untyped, pixelsOf (area)) > 100; }, 5000);
        if (! typed)
            writeScreenshot (area, juce::String ("dialog-untyped-") + c.title + ".png");
        EXPECT_TRUE (typed) << differingPixels (untyped, pixelsOf (area)) << " pixels changed";

        // Return confirms the dialog.
        typeKeys ({ XK_Return });
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return viewableWindowNamed (c.title) == 0; })) << "the dialog stayed open";

        // The window manager gives the focus back to the host's window before
        // the next dialog is opened, as it has before a hand reaches the mouse.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return holdsTheFocus (hostFrame()); })) << "the focus did not come back";
        XSync (inputDisplay(), False);
        EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
    }
}

// A double-click on a node's label opens its window, on the wire that runs
// across the node's box as well as beside it.
TEST_F (EmbeddedEditorUnderWindowManager, DoubleClickOnANodesLabelOpensItsWindowAlsoWhereAWireCrossesIt)
{
    Layout layout;
    ASSERT_NO_FATAL_FAILURE (openEditorOnTheCrossedGraph (layout));

    struct Case
    {
        const char* where;
        juce::Point<int> Layout::* spot;
    };

    const Case cases[] { { "beside the wire", &Layout::labelOffTheWire },
                         { "on the wire", &Layout::labelOnTheWire } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        testing_support::ScopedStrictXErrorWatch errors;

        Window pluginWindow = 0;
        ASSERT_NO_FATAL_FAILURE (openNodeWindow (layout, layout.*c.spot, pluginWindow, c.where));
        closeNodeWindow (layout, pluginWindow);

        // The next double-click comes well after this one (the library counts
        // presses at one spot within twice its double-click time as one gesture).
        const auto closed = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return juce::Time::getMillisecondCounter() > closed + 2 * (juce::uint32) juce::MouseEvent::getDoubleClickTimeout() + 100; }));
        XSync (inputDisplay(), False);
        EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
    }
}

// Our plug-in windows stay on top of the host's windows, but not over a menu
// of the editor: while the graph panel's menu is open they go below the host's
// window, and they come back on top once it closes.
TEST_F (EmbeddedEditorUnderWindowManager, PluginWindowsGoBelowTheHostWhileAMenuOfTheEditorIsOpen)
{
    Layout layout;
    ASSERT_NO_FATAL_FAILURE (openEditorOnTheCrossedGraph (layout));
    testing_support::ScopedStrictXErrorWatch errors;

    Window pluginWindow = 0;
    ASSERT_NO_FATAL_FAILURE (openNodeWindow (layout, layout.labelOffTheWire, pluginWindow, "for the menu"));
    const auto pluginFrame = frameOf (pluginWindow);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (pluginFrame, hostFrame()); })) << "the plug-in's window is not on top";

    // A right-click on a free spot of the panel the plug-in's window leaves uncovered.
    const auto covered = screenAreaOf (pluginFrame);
    juce::Point<int> spot;
    for (auto candidate : { layout.graphPanel.getTopRight() + juce::Point<int> (-60, 60), layout.graphPanel.getBottomRight() - juce::Point<int> (60, 60),
                            layout.graphPanel.getBottomLeft() + juce::Point<int> (150, -150) })
        if (spot.isOrigin() && ! covered.expanded (10).contains (onScreen (candidate)))
            spot = candidate;
    ASSERT_FALSE (spot.isOrigin()) << "the plug-in's window covers the panel";
    moveAndClick (onScreen (spot), 1, 3);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (hostFrame(), pluginFrame); }))
        << "the plug-in's window stayed over the host's while the menu is open";

    typeKeys ({ XK_Escape });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return isStackedAbove (pluginFrame, hostFrame()); }))
        << "the plug-in's window did not come back on top";

    closeNodeWindow (layout, pluginWindow);
    XSync (inputDisplay(), False);
    EXPECT_TRUE (errors.errors().empty()) << joinedLines (errors.errors());
}
