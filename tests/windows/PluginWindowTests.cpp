// Plug-in windows: lookup, types and content, stored attributes, position,
// menu bar, program list and the space-key hand-over.
#include "tests/windows/WindowTestSupport.h"
#include "editor/GraphEditorPanel.h"

using namespace window_tests;

namespace
{
// Builds a fake plug-in spec called name (default "Plug") whose hasEditor is set as asked, so a
// test can choose between a plug-in with its own editor and one without.
FakePluginSpec withEditor (bool hasEditor, const juce::String& name = "Plug")
{
    auto spec = FakePluginSpec::named (name);
    spec.hasEditor = hasEditor;
    return spec;
}

// Returns the user area of the display that getDisplayForRect picks for the window's bounds. The
// result is dereferenced with no null check, so at least one display must exist.
juce::Rectangle<int> displayAreaOf (const juce::Component& window)
{
    return juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getBounds())->userArea;
}
}

//==============================================================================
TEST_F (WindowTest, LookupGivesOneWindowPerNodeAndStoredType)
{
    // Two nodes are needed: one whose plug-in has an editor and one whose plug-in has none, so the
    // stored window type can be compared between them.
    auto withEditorNode = addPlugin (withEditor (true, "Edited"));
    auto plainNode = addPlugin (withEditor (false, "Plain"));
    ASSERT_NE (withEditorNode, nullptr);
    ASSERT_NE (plainNode, nullptr);

    // A second findOrCreate with the same node and type must return the same pointer. The Normal
    // type of a plug-in with an editor shows that plug-in's own fake editor.
    auto* normal = pluginWindows (document()).findOrCreate (withEditorNode, PluginWindow::Normal);
    ASSERT_NE (normal, nullptr);
    EXPECT_EQ (pluginWindows (document()).findOrCreate (withEditorNode, PluginWindow::Normal), normal);
    EXPECT_EQ (normal->windowType, PluginWindow::Normal);
    EXPECT_NE (dynamic_cast<testing_support::FakePluginEditor*> (normal->getContentComponent()), nullptr);

    // Generic on the same node is a separate window, and its content is JUCE's generic parameter
    // editor.
    auto* generic = pluginWindows (document()).findOrCreate (withEditorNode, PluginWindow::Generic);
    EXPECT_NE (generic, normal);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (generic->getContentComponent()), nullptr);

    // A plug-in without an editor: Normal is kept as Generic, so asking again
    // (either way) finds the one window.
    auto* plainNormal = pluginWindows (document()).findOrCreate (plainNode, PluginWindow::Normal);
    ASSERT_NE (plainNormal, nullptr);
    EXPECT_EQ (plainNormal->windowType, PluginWindow::Generic);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (plainNormal->getContentComponent()), nullptr);
    EXPECT_EQ (pluginWindows (document()).findOrCreate (plainNode, PluginWindow::Normal), plainNormal);
    EXPECT_EQ (pluginWindows (document()).findOrCreate (plainNode, PluginWindow::Generic), plainNormal);
    // The open flag is written under the key of the type that was stored, so "uiopen_Generic" is
    // set and "uiopen_Normal" is never created.
    EXPECT_TRUE ((bool) plainNode->properties["uiopen_Generic"]);
    EXPECT_FALSE (plainNode->properties.contains ("uiopen_Normal"));

    // Three windows exist: Normal and Generic for the edited node, plus the one Generic window for
    // the plain node. A null node yields no window at all.
    EXPECT_EQ (pluginWindows (document()).size(), 3);
    EXPECT_EQ (pluginWindows (document()).findOrCreate (nullptr, PluginWindow::Normal), nullptr);
}

// The window takes the plug-in's name as its title. It is put on the desktop and shown at once by
// findOrCreate itself.
TEST_F (WindowTest, WindowsAreNamedAfterThePlugin)
{
    auto node = addPlugin (withEditor (false, "Titled"));
    auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Generic);
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (window->getName(), "Titled");
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    // Kept up by the window manager (WindowManagerTest), not by the library's
    // always-on-top flag: a window with that flag takes the mouse from the
    // editor wherever it lies, stacked below it or not.
    EXPECT_FALSE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    // The desktop scale factor stays at 1.0, whatever the global scale is.
    EXPECT_EQ (window->getDesktopScaleFactor(), 1.0f);
}

TEST_F (WindowTest, ContentByType)
{
    auto node = addPlugin (withEditor (true));

    // Each row gives the type passed to findOrCreate, the property key expected to read true once
    // the window is open, and whether the window gets a content component.
    struct Row { int type; const char* openKey; bool hasContent; };
    const Row rows[] = {
        { PluginWindow::Programs, "uiopen_Programs", true },
        { PluginWindow::IO,       "uiopen_IO",       false },   // no graph panel: no bus configuration
        { PluginWindow::Bare,     "uiopen_",         false },
        { 7,                      "uiopen_",         false },   // unknown types are bare
    };

    // Every row opens a window on the same node, which has an editor. Only Programs gets content
    // here: a program list.
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.type);
        auto* window = pluginWindows (document()).findOrCreate (node, row.type);
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getContentComponent() != nullptr, row.hasContent);
        EXPECT_TRUE ((bool) node->properties[row.openKey]);
    }
}

// Each key is a prefix followed by the type's name. Bare and the invalid -1 have an empty name, so
// their keys end in the underscore, for example "uiopen_".
TEST_F (WindowTest, KeysFollowTheTypeName)
{
    struct Row { int type; const char* open; const char* x; const char* y; };
    const Row rows[] = {
        { PluginWindow::Normal,   "uiopen_Normal",   "uiLastX_Normal",   "uiLastY_Normal" },
        { PluginWindow::Generic,  "uiopen_Generic",  "uiLastX_Generic",  "uiLastY_Generic" },
        { PluginWindow::Programs, "uiopen_Programs", "uiLastX_Programs", "uiLastY_Programs" },
        { PluginWindow::IO,       "uiopen_IO",       "uiLastX_IO",       "uiLastY_IO" },
        { PluginWindow::Bare,     "uiopen_",         "uiLastX_",         "uiLastY_" },
        { -1,                     "uiopen_",         "uiLastX_",         "uiLastY_" },
    };

    for (auto& row : rows)
    {
        EXPECT_EQ (PluginWindow::openFlagKey (row.type), row.open);
        EXPECT_EQ (PluginWindow::lastXKey (row.type), row.x);
        EXPECT_EQ (PluginWindow::lastYKey (row.type), row.y);
    }
}

//==============================================================================
TEST_F (WindowTest, MovingAndClosingWriteTheNodeProperties)
{
    // Programs on a plug-in without an editor still has content (the program list), so the window
    // can be moved and closed like any other.
    auto node = addPlugin (withEditor (false));
    auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Programs);
    ASSERT_NE (window, nullptr);

    // The first placement is stored at once.
    EXPECT_EQ ((int) node->properties["uiLastX_Programs"], window->getX());
    EXPECT_EQ ((int) node->properties["uiLastY_Programs"], window->getY());

    // Moving the window writes both position keys at once; they are checked with no message
    // pumping in between.
    window->setTopLeftPosition (31, 42);
    EXPECT_EQ ((int) node->properties["uiLastX_Programs"], 31);
    EXPECT_EQ ((int) node->properties["uiLastY_Programs"], 42);

    EXPECT_TRUE ((bool) node->properties["uiopen_Programs"]);
    // Closing through the close button removes the window from the list and clears its open flag.
    // closeAll in the next test does not clear it.
    window->closeButtonPressed();
    EXPECT_TRUE (pluginWindows (document()).isEmpty());
    EXPECT_FALSE ((bool) node->properties["uiopen_Programs"]);
}

TEST_F (WindowTest, DeletingWindowsOtherwiseLeavesTheOpenFlag)
{
    auto node = addPlugin (withEditor (false));
    ASSERT_NE (pluginWindows (document()).findOrCreate (node, PluginWindow::Generic), nullptr);
    ASSERT_NE (pluginWindows (document()).findOrCreate (node, PluginWindow::Programs), nullptr);

    // closeAll deletes every window but leaves each open flag set, so a saved graph still records
    // those windows as open.
    PluginWindow::closeAll (document());
    EXPECT_TRUE (pluginWindows (document()).isEmpty());
    EXPECT_TRUE ((bool) node->properties["uiopen_Generic"]);
    EXPECT_TRUE ((bool) node->properties["uiopen_Programs"]);

    // A node leaving the graph takes its windows with it.
    ASSERT_NE (pluginWindows (document()).findOrCreate (node, PluginWindow::Generic), nullptr);
    // Removing the node takes its windows down asynchronously, hence the pumping. The open flag
    // stays set on the node object.
    processor->removeNode (node->nodeID);
    EXPECT_TRUE (testing_support::pumpUntil ([this] { return pluginWindows (document()).isEmpty(); }));
    EXPECT_TRUE ((bool) node->properties["uiopen_Generic"]);
}

TEST_F (WindowTest, PositionIsRestoredRandomOrKeptOnTheDisplay)
{
    auto node = addPlugin (withEditor (false));

    // No stored position: a random corner in 0..499.
    auto* fresh = pluginWindows (document()).findOrCreate (node, PluginWindow::Generic);
    ASSERT_NE (fresh, nullptr);
    // isPositiveAndBelow accepts 0 to 499 inclusive, the range of the random placement.
    EXPECT_TRUE (juce::isPositiveAndBelow (fresh->getX(), 500));
    EXPECT_TRUE (juce::isPositiveAndBelow (fresh->getY(), 500));

    // A stored position on the display is used as it is.
    {
        // The node's properties are written while the processor's connectionLock is held, in the
        // same way as the other property writes in these tests.
        const juce::ScopedLock sl (processor->connectionLock);
        node->properties.set ("uiLastX_Programs", 12);
        node->properties.set ("uiLastY_Programs", 34);
    }
    // Programs reads uiLastX_Programs and uiLastY_Programs, so the stored (12, 34) comes back
    // unchanged.
    auto* kept = pluginWindows (document()).findOrCreate (node, PluginWindow::Programs);
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (kept->getPosition(), juce::Point<int> (12, 34));

    // A position saved on a larger screen setup comes back inside the display.
    {
        const juce::ScopedLock sl (processor->connectionLock);
        // Bare reads uiLastX_ and uiLastY_. The point (20000, -5000) lies outside any display, so
        // the window is moved inside its display's user area, and the corrected X is written back
        // to the property.
        node->properties.set ("uiLastX_", 20000);
        node->properties.set ("uiLastY_", -5000);
    }
    auto* moved = pluginWindows (document()).findOrCreate (node, PluginWindow::Bare);
    ASSERT_NE (moved, nullptr);
    const auto area = displayAreaOf (*moved);
    EXPECT_TRUE (area.contains (moved->getBounds())) << moved->getBounds().toString() << " in " << area.toString();
    EXPECT_EQ ((int) node->properties["uiLastX_"], moved->getX());
}

//==============================================================================
TEST_F (WindowTest, StoredAttributesReopenWindowsThroughAGraphFile)
{
    auto node = addRegisteredPlugin (withEditor (false, "Saved"));
    ASSERT_NE (node, nullptr);

    // The windows are moved only once the X server has placed them, so a late
    // report of their first position cannot overwrite the move.
    auto* generic = pluginWindows (document()).findOrCreate (node, PluginWindow::Generic);
    ASSERT_NE (generic, nullptr);
    // Each window is first waited on until it is mapped, and pending messages are delivered,
    // before it is moved.
    testing_support::waitForWindowMapped (*generic);
    testing_support::deliverPendingMessages();
    generic->setTopLeftPosition (40, 50);

    auto* programs = pluginWindows (document()).findOrCreate (node, PluginWindow::Programs);
    ASSERT_NE (programs, nullptr);
    testing_support::waitForWindowMapped (*programs);
    testing_support::deliverPendingMessages();
    programs->setTopLeftPosition (60, 70);
    testing_support::deliverPendingMessages();
    // Closing Programs clears its open flag but keeps its last position (60, 70). Generic stays
    // open at (40, 50).
    programs->closeButtonPressed();
    testing_support::deliverPendingMessages();
    ASSERT_EQ (generic->getPosition(), juce::Point<int> (40, 50));

    const auto file = testing_support::homeDirectory().getChildFile ("windows.quillarbor");
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    // The second processor gets a FakePluginFormat named "Fake" that shares this test's calls, so
    // it can create the saved plug-in while loading the file.
    auto second = processor_tests::makeProcessor();
    second->getFormatManager().addFormat (new FakePluginFormat ("Fake", calls));
    ASSERT_TRUE (second->getFilterGraph().loadDocument (file).wasOk());

    // Without an editor on the screen the open window waits for one.
    auto& windows = pluginWindows (second->getFilterGraph());
    // Straight after loading, no window exists. It appears only after showEditorOf puts an editor
    // on the screen.
    EXPECT_EQ (windows.size(), 0);
    auto editor = showEditorOf (*second);
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return windows.size() > 0; }));
    testing_support::deliverPendingMessages();
    // Only Generic reopens, because the open flag of Programs was cleared when that window was
    // closed.
    ASSERT_EQ (windows.size(), 1);
    EXPECT_EQ (windows[0]->windowType, PluginWindow::Generic);
    EXPECT_EQ (windows[0]->getPosition(), juce::Point<int> (40, 50));
    EXPECT_EQ (windows[0]->getName(), "Saved");

    // The restored node still carries the closed Programs window's position keys, even though no
    // window of that type opens.
    auto* restored = windows[0]->node.get();
    EXPECT_FALSE ((bool) restored->properties["uiopen_Programs"]);
    EXPECT_EQ ((int) restored->properties["uiLastX_Programs"], 60);
    EXPECT_EQ ((int) restored->properties["uiLastY_Programs"], 70);

    // Loading a graph deletes the windows without closing them; with the
    // editor on the screen the load opens the window at once.
    ASSERT_TRUE (second->getFilterGraph().loadDocument (file).wasOk());
    // With the editor already showing, the reload's single window exists as soon as loadDocument
    // returns, with no pumping.
    EXPECT_EQ (pluginWindows (second->getFilterGraph()).size(), 1);
    // The editor of the second processor is released before the processor itself.
    editor.reset();
    second.reset();
}

//==============================================================================
TEST_F (WindowTest, MenuBarPresence)
{
    // With one program, only VST and BridgedVST get a menu bar. With zero programs, no format gets
    // one. AudioUnit with 2 programs and VST3 with 5 get one, so for the other formats more than
    // one program is what turns the bar on.
    struct Row { const char* format; int programs; bool menuBar; };
    const Row rows[] = {
        { "VST",        1, true },
        { "BridgedVST", 1, true },
        { "VST3",       1, false },
        { "BridgedVST3", 1, false },
        { "AudioUnit",  1, false },
        { "BridgedAU",  1, false },
        { "Fake",       0, false },
        { "AudioUnit",  2, true },
        { "VST3",       5, true },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.format) + " with " + juce::String (row.programs));
        auto spec = FakePluginSpec::named (row.format);
        spec.numPrograms = row.programs;
        spec.initialProgram = 0;
        // The format name is passed with the spec, and that name alone decides the rows above.
        auto node = addPlugin (spec, row.format);
        auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Bare);
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getMenuBarComponent() != nullptr, row.menuBar);
    }
}

TEST_F (WindowTest, MenuItemsAndProgramSelection)
{
    auto spec = FakePluginSpec::named ("Programs");
    // Six programs, starting at program 0, fill the menu with six program items.
    spec.numPrograms = 6;
    spec.initialProgram = 0;

    auto vstNode = addPlugin (spec, "VST");
    auto* vst = pluginWindows (document()).findOrCreate (vstNode, PluginWindow::Bare);
    ASSERT_NE (vst, nullptr);

    // A plug-in that only calls itself "VST" cannot write program files: no save item.
    EXPECT_EQ (menuItems (vst->getMenuForIndex (0, {})),
               juce::StringArray ({ "1 Load FXB/FXP file", "3 1: Program 0", "4 2: Program 1", "5 3: Program 2",
                                    "6 4: Program 3", "7 5: Program 4", "8 6: Program 5" }));
    // Menu index 1 has no items, so the program menu is the only menu.
    EXPECT_TRUE (vst->getMenuForIndex (1, {}).getNumItems() == 0);

    // programCommands().idOf maps an item's text to its command id. "3: Program 2" is one-based in
    // the label and selects program 2. The menu bar is then renamed after that program.
    vst->menuItemSelected (vst->programCommands().idOf ("3: Program 2"), 0);
    EXPECT_EQ (vstNode->getProcessor()->getCurrentProgram(), 2);
    EXPECT_EQ (vst->getMenuBarNames(), juce::StringArray ({ "Program 2" }));
    vst->menuItemSelected (vst->programCommands().idOf ("5: Program 4"), 1);   // other menus are ignored
    EXPECT_EQ (vstNode->getProcessor()->getCurrentProgram(), 2);

    auto auNode = addPlugin (spec, "AudioUnit");
    auto* au = pluginWindows (document()).findOrCreate (auNode, PluginWindow::Bare);
    ASSERT_NE (au, nullptr);
    // In the item strings the number before the text is the command id. VST has "Load" at 1 and
    // its programs at 3 to 8. AudioUnit has no load item, so its first program takes id 1.
    EXPECT_EQ (menuItems (au->getMenuForIndex (0, {}))[0], "1 1: Program 0");
    au->menuItemSelected (au->programCommands().idOf ("5: Program 4"), 0);
    EXPECT_EQ (auNode->getProcessor()->getCurrentProgram(), 4);
    EXPECT_EQ (au->getMenuBarNames(), juce::StringArray ({ "Program 4" }));
}

TEST_F (WindowTest, MenuNameFallsBackToLoad)
{
    // The first program has an empty name. That program, and program -1 (no current program), both
    // show "Load..." as the menu bar name.
    auto node = addPluginWithPrograms ({ "", "Second" }, "VST");
    auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Bare);
    ASSERT_NE (window, nullptr);

    node->getProcessor()->setCurrentProgram (0);
    EXPECT_EQ (window->getMenuBarNames(), juce::StringArray ({ "Load..." }));
    node->getProcessor()->setCurrentProgram (-1);
    EXPECT_EQ (window->getMenuBarNames(), juce::StringArray ({ "Load..." }));
    // Selecting a program whose name is not empty renames the bar after it.
    window->menuItemSelected (window->programCommands().idOf ("2: Second"), 0);
    EXPECT_EQ (window->getMenuBarNames(), juce::StringArray ({ "Second" }));

    // The untrimmed names are listed.
    EXPECT_EQ (menuItems (window->getMenuForIndex (0, {})), juce::StringArray ({ "1 Load FXB/FXP file", "3 1: ", "4 2: Second" }));
}

//==============================================================================
TEST_F (WindowTest, ProgramListSizes)
{
    juce::StringArray forty;
    for (int i = 0; i < 40; ++i)
        forty.add ("P" + juce::String (i));

    // The list is 25 pixels per row, with a height of at least 25 and at most 400. No names give
    // 25, three names give 75, and forty names give 400, while the content stays 1000 pixels tall
    // and scrolls.
    struct Row { juce::StringArray names; int height; };
    const Row rows[] = {
        { {}, 25 },
        { { "One", "   ", "Three" }, 75 },
        { forty, 400 },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.names.size());
        auto node = addPluginWithPrograms (row.names);
        // The list is built directly on the processor, with no window around it. Its width is 400
        // in every row.
        PluginWindow::ProgramAudioProcessorEditor list (*node->getProcessor());
        EXPECT_EQ (list.getWidth(), 400);
        EXPECT_EQ (list.getHeight(), row.height);
        EXPECT_EQ (list.programList.getTotalContentHeight(), 25 * row.names.size());
    }

    // Names are trimmed; an empty one reads "Unnamed".
    auto node = addPluginWithPrograms ({ "One", "   ", " Three " });
    PluginWindow::ProgramAudioProcessorEditor list (*node->getProcessor());
    juce::StringArray shown;
    // Walks the component tree depth first and gathers the names of the property components, which
    // show the program names in order.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* property = dynamic_cast<juce::PropertyComponent*> (&c))
            shown.add (property->getName());
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (list);
    EXPECT_EQ (shown, juce::StringArray ({ "One", "Unnamed", "Three" }));
}

//==============================================================================
TEST_F (WindowTest, SpaceKeyHandOver)
{
    // RecordingKeyHandOver records each hand-over instead of posting an X key, so the key handling
    // can be checked without a server.
    RecordingKeyHandOver handOver;
    auto node = addPlugin (withEditor (false));

    // The graph panel, on the desktop as the host shows the main editor.
    auto panel = std::make_unique<GraphEditorPanel> (document());
    panel->setBounds (0, 0, 200, 100);
    panel->addToDesktop (0);
    panel->setVisible (true);

    auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Generic);
    ASSERT_NE (window, nullptr);
    // The window finds the panel on the desktop and keeps it as its graph panel. The hand-over
    // target comes from that panel.
    ASSERT_EQ (window->graphPanel.getComponent(), panel.get());

    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    const auto command = juce::ModifierKeys::commandModifier;

    // shown means visible, hidden means setVisible(false), and gone means the panel has been
    // destroyed.
    enum class Panel { shown, hidden, gone };
    struct Row { int key; int modifiers; Panel panel; bool consumed; };
    // Only a space with no modifiers, while the panel shows, is consumed and handed over. A space
    // with any modifier, other keys, or a hidden or missing panel leave the key to the window.
    const Row rows[] = {
        { juce::KeyPress::spaceKey,  0,       Panel::shown,  true },
        { juce::KeyPress::spaceKey,  shift,   Panel::shown,  false },
        { juce::KeyPress::spaceKey,  ctrl,    Panel::shown,  false },
        { juce::KeyPress::spaceKey,  alt,     Panel::shown,  false },
        { juce::KeyPress::spaceKey,  command, Panel::shown,  false },
        { 'a',                       0,       Panel::shown,  false },
        { juce::KeyPress::returnKey, 0,       Panel::shown,  false },
        { juce::KeyPress::spaceKey,  0,       Panel::hidden, false },
        { juce::KeyPress::spaceKey,  0,       Panel::gone,   false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.key) + " " + juce::String (row.modifiers) + " " + juce::String ((int) row.panel));
        handOver.handOvers.clear();

        // The rows run in order, and gone has to be the last row, because the reset cannot be
        // undone for the rows after it.
        if (row.panel == Panel::gone)
            panel.reset();
        else
            panel->setVisible (row.panel == Panel::shown);

        EXPECT_EQ (window->keyPressed (juce::KeyPress (row.key, juce::ModifierKeys (row.modifiers), 0)), row.consumed);
        ASSERT_EQ (handOver.handOvers.size(), row.consumed ? 1u : 0u);

        if (row.consumed)
        {
            // The panel is itself on the desktop, so the recorded host view is the panel's own
            // peer.
            EXPECT_EQ (handOver.handOvers[0].hostView, panel->getPeer());
            EXPECT_EQ (handOver.handOvers[0].pluginWindow, window);
        }
    }
}

//==============================================================================
TEST_F (WindowTest, Snapshots)
{
    // Three parameters, and five programs starting at program 1, on a "VST" plug-in, so both
    // windows below get a menu bar.
    auto spec = FakePluginSpec::named ("Snapshot");
    spec.parameterNames = { "Gain", "Tone", "Mix" };
    spec.numPrograms = 5;
    spec.initialProgram = 1;
    auto node = addPlugin (spec, "VST");

    auto* generic = pluginWindows (document()).findOrCreate (node, PluginWindow::Generic);
    auto* programs = pluginWindows (document()).findOrCreate (node, PluginWindow::Programs);
    ASSERT_NE (generic, nullptr);
    ASSERT_NE (programs, nullptr);

    // Both have the menu bar (a "VST" plug-in); it is named after the current program.
    ASSERT_NE (generic->getMenuBarComponent(), nullptr);
    EXPECT_EQ (generic->getMenuBarNames(), juce::StringArray ({ "Program 1" }));

    auto plainSpec = FakePluginSpec::named ("NoMenu");
    plainSpec.parameterNames = { "Level" };
    plainSpec.numPrograms = 1;
    // One program on a VST3 plug-in gives no menu bar, which provides a plain window to compare
    // pixels against.
    auto* plain = pluginWindows (document()).findOrCreate (addPlugin (plainSpec, "VST3"), PluginWindow::Generic);
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (plain->getMenuBarComponent(), nullptr);

    // The program list shows one row per program; the menu bar sits above the content.
    EXPECT_EQ (programs->getContentComponent()->getHeight(), 5 * 25);
    EXPECT_EQ (generic->getMenuBarComponent()->getBottom(), generic->getContentComponent()->getY());

    // Each window is rendered to a PNG file and read back. All comparisons below use those
    // pictures.
    const auto genericPicture = testing_support::readPicture (testing_support::writeSnapshot (*generic, "plugin-window-generic-with-menu-bar.png"));
    const auto programsPicture = testing_support::readPicture (testing_support::writeSnapshot (*programs, "plugin-window-programs.png"));
    const auto plainPicture = testing_support::readPicture (testing_support::writeSnapshot (*plain, "plugin-window-generic.png"));
    ASSERT_TRUE (genericPicture.isValid() && programsPicture.isValid() && plainPicture.isValid());

    // Pixels of an area that differ from its top-left one: text drawn on a plain background.
    const auto drawnOn = [] (const juce::Image& picture, juce::Rectangle<int> area)
    {
        // Counts the pixels in the area that differ from its top-left pixel. More than 30 is taken
        // as text drawn on a flat background.
        int differing = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                differing += picture.getPixelAt (x, y) != picture.getPixelAt (area.getX(), area.getY()) ? 1 : 0;
        return differing;
    };

    // The menu bar shows the program's name, on its own background: the window
    // without a menu bar shows its content's there instead.
    const auto menuBar = generic->getMenuBarComponent()->getBounds();
    EXPECT_GT (drawnOn (genericPicture, menuBar), 30);
    // At (2, 2) the generic window shows its menu bar and the plain window shows its content. The
    // programs window also has a bar, so its pixel matches the generic one.
    EXPECT_NE (genericPicture.getPixelAt (2, 2), plainPicture.getPixelAt (2, 2));
    EXPECT_EQ (genericPicture.getPixelAt (2, 2), programsPicture.getPixelAt (2, 2));

    // One slider per parameter: its thumb drawn in as many separate rows.
    const auto thumb = generic->getLookAndFeel().findColour (juce::Slider::thumbColourId);
    int thumbRows = 0;
    bool inThumb = false;
    // Each scan line below the menu bar is checked for the thumb colour. Only the change from a
    // line without the colour to one with it counts, so each slider adds 1 whatever its height.
    for (int y = menuBar.getBottom(); y < genericPicture.getHeight(); ++y)
    {
        const bool thumbHere = testing_support::shareOf (genericPicture, { 0, y, genericPicture.getWidth(), 1 }, thumb) > 0.0f;
        thumbRows += thumbHere && ! inThumb ? 1 : 0;
        inThumb = thumbHere;
    }
    EXPECT_EQ (thumbRows, 3);

    // Every program's row carries its name.
    const auto listTop = programs->getContentComponent()->getY();
    // Each program row is 25 pixels tall. A band starting 2 pixels into the row and 21 pixels high
    // keeps clear of the row borders.
    for (int row = 0; row < 5; ++row)
        EXPECT_GT (drawnOn (programsPicture, { 0, listTop + row * 25 + 2, programs->getContentComponent()->getWidth(), 21 }), 30)
            << "row " << row;
}
