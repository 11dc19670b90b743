// The panel menu inside the editor, adds at a point, and "Load plugin from file...".
#include "tests/panel/PanelTestHelpers.h"
#include "editor/QuillarborEditorComponent.h"
#include "support/FakePluginFormat.h"

using namespace panel_tests;

namespace
{
// One top-level entry of a menu as the tests compare it; equality uses both id and text, so whole
// vectors can be checked with EXPECT_EQ.
struct MenuItem
{
    // Separators are stored as -1 by topLevelItems; a submenu header keeps its own id, which is 0
    // in the expectations below.
    int id;
    juce::String text;
    bool operator== (const MenuItem& other) const { return id == other.id && text == other.text; }
};

// Lets gtest print a mismatching entry as its id followed by its text.
std::ostream& operator<< (std::ostream& os, const MenuItem& item) { return os << item.id << " " << item.text; }

// Walks only the top level of the menu, so items inside submenus are not listed. Each submenu
// header's text gets a "sub:" prefix, which keeps it apart from a plain item with the same text.
std::vector<MenuItem> topLevelItems (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.isSeparator ? -1 : item.itemID, item.subMenu != nullptr ? "sub:" + item.text : item.text });
    }
    return items;
}

// Turns a pixel point on the panel into fractions of its size, the form the document stores
// positions in. For example, (200, 150) on an 800 x 600 panel gives (0.25, 0.25).
juce::Point<double> relativeTo (const juce::Component& panel, juce::Point<int> point)
{
    return { point.x / (double) panel.getWidth(), point.y / (double) panel.getHeight() };
}

// The panel inside a real editor, with a fake plug-in format for hosted plug-ins.
class PanelMenu : public PanelTest
{
protected:
    // Destroys the base fixture's standalone panel, so these tests work only with the panel the
    // editor builds. The fake format is added and the known list is emptied before the editor is
    // made, so its menu sees only the plug-ins a test registers.
    void SetUp() override
    {
        PanelTest::SetUp();
        panel = nullptr;
        // addFormat below takes ownership, so this pointer is kept only to add fake plug-in specs
        // later.
        fakeFormat = new testing_support::FakePluginFormat ("Fake");
        processor->getFormatManager().addFormat (fakeFormat);
        processor->getKnownPluginList().clear();
        editor = std::make_unique<QuillarborEditorComponent> (*processor, processor->getFormatManager());
        // Gives the editor a real size, so its panel has a width and height for the tests to pick
        // points from.
        editor->setSize (1100, 600);
        editor->graphPanel->setVisible (true);
    }

    // The editor is built on *processor, so it is destroyed before the base TearDown destroys the
    // processor.
    void TearDown() override
    {
        editor = nullptr;
        PanelTest::TearDown();
    }

    GraphEditorPanel& editorPanel() { return *editor->graphPanel; }

    // Registers a fake plug-in both with the fake format, so it can be instantiated, and with the
    // known list, so the menu offers it. Returns the description so a test can later look it up or
    // remove it.
    juce::PluginDescription knownFake (const juce::String& name, const juce::String& manufacturer)
    {
        auto spec = testing_support::FakePluginSpec::named (name, name.hashCode());
        spec.manufacturer = manufacturer;
        auto description = fakeFormat->add (spec);
        processor->getKnownPluginList().addType (description);
        return description;
    }

    testing_support::FakePluginFormat* fakeFormat = nullptr;
    std::unique_ptr<QuillarborEditorComponent> editor;
};
}

// The returned value counts the real items: 1 file item plus 14 internal types gives 15. The graph
// items take the next ids, 16 to 19.
TEST_F (PanelMenu, WithoutKnownPluginsTheGraphItemsStartAt16)
{
    auto& p = editorPanel();
    ASSERT_EQ (p.buildPanelMenu(), 15);

    // Id 1 is the file item. The internal types then run from 2 to 15, in the order listed here.
    std::vector<MenuItem> expected { { 1, "Load plugin from file..." }, { -1, "" } };
    const char* const internalNames[] = { "Audio Input", "MIDI Input", "Audio Output", "MIDI Output", "Crossover", "FourChanMixer",
                                          "VolumeKnob", "VolumeKnob2Ch", "MIDIChannelFilter", "ABSwitch", "MidSide", "SendIt",
                                          "Multiplier", "SignalInverter" };
    int id = 2;
    for (auto* name : internalNames)
        expected.push_back ({ id++, name });
    expected.push_back ({ -1, "" });
    expected.push_back ({ 16, "Load graph" });
    expected.push_back ({ 17, "Save graph" });
    expected.push_back ({ 18, "Open all plugin windows" });
    expected.push_back ({ 19, "Close all plugin windows" });

    EXPECT_EQ (topLevelItems (*p.panelMenu), expected);
}

TEST_F (PanelMenu, KnownPluginsCountWithTheirManufacturerMenus)
{
    knownFake ("Delay", "Alpha");
    knownFake ("Echo", "Alpha");
    knownFake ("Gate", "Beta");

    auto& p = editorPanel();
    // The three plug-ins come from two manufacturers, Alpha and Beta, so each adds one submenu and
    // the count grows from 15 to 17. The graph items shift by 2 as well, to 18 through 21.
    ASSERT_EQ (p.buildPanelMenu(), 17);

    auto items = topLevelItems (*p.panelMenu);
    ASSERT_GE (items.size(), 4u);
    // The last four entries are the graph items, so this is the first of them.
    EXPECT_EQ (items[items.size() - 4], (MenuItem { 18, "Load graph" }));
    EXPECT_EQ (items.back(), (MenuItem { 21, "Close all plugin windows" }));
    // Alpha's two plug-ins sit under one submenu header, which carries id 0.
    EXPECT_NE (std::find (items.begin(), items.end(), MenuItem { 0, "sub:Alpha" }), items.end());
}

// A known plug-in's menu id is knownPluginMenuIdBase plus its index in the known list. For that
// reason Gate's index is looked up before it is removed from the list.
TEST_F (PanelMenu, AChosenPluginIsAddedAtTheMenuPoint)
{
    knownFake ("Delay", "Alpha");
    auto gate = knownFake ("Gate", "Beta");

    auto& p = editorPanel();
    p.buildPanelMenu();
    const juce::Point<int> where (p.getWidth() / 4, p.getHeight() / 2);

    int gateIndex = -1;
    const auto types = processor->getKnownPluginList().getTypes();
    for (int i = 0; i < types.size(); ++i)
        if (types.getReference (i).isDuplicateOf (gate))
            gateIndex = i;
    ASSERT_GE (gateIndex, 0);

    struct Case { int id; juce::String name; };
    const Case cases[] = {
        { p.panelCommands.idOf ("MidSide"), "MidSide" },                                // an internal type
        { QuillarborEditorComponent::knownPluginMenuIdBase + gateIndex, "Gate" },       // a known plug-in
    };

    // The list changes while the menu is open: the ids keep naming what the menu showed.
    processor->getKnownPluginList().removeType (gate);

    // Each choice adds its node asynchronously. The new node is therefore awaited and then found
    // at the old node count, placed at the menu point's relative position.
    for (auto& c : cases)
    {
        const int before = processor->getNumNodes();
        p.handlePanelMenuResult (c.id, where);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return processor->getNumNodes() == before + 1; })) << c.name;

        auto node = processor->getNode (before);
        EXPECT_EQ (node->getProcessor()->getName(), c.name);
        EXPECT_EQ (graph().getRelativePosition (node->nodeID), relativeTo (p, where));
    }

    // Dismissed menus and ids naming nothing add nothing.
    const int before = processor->getNumNodes();
    // Id 0 is a dismissed menu and -1 is not a menu id. Base + 7 lies past the two plug-ins the
    // menu was built with.
    for (int id : { 0, -1, QuillarborEditorComponent::knownPluginMenuIdBase + 7 })
        p.handlePanelMenuResult (id, where);
    // Flushes pending messages first, so an add that was wrongly queued would already show in the
    // count.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (processor->getNumNodes(), before);
}

// Ids that name nothing give a description with an empty name. 15 is the last internal type, since
// 2 + 13 = 15, and 16 is past it. Base is index 0 of the single known plug-in, and base + 1 is
// past it.
TEST_F (PanelMenu, MenuIdsNameOnlyTheirOwnItems)
{
    auto gate = knownFake ("Gate", "Beta");
    editorPanel().buildPanelMenu();
    const int base = QuillarborEditorComponent::knownPluginMenuIdBase;

    struct Case { int id; juce::String name; };
    const Case cases[] = {
        { 1, "" },                      // the panel's own "Load plugin from file..."
        { 2, "Audio Input" },
        { 15, "SignalInverter" },
        { 16, "" },                     // beyond the internal types
        { base - 1, "" },
        { base, "Gate" },
        { base + 1, "" },
        { -5, "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (editor->pluginTypeForMenuId (c.id).name, c.name) << c.id;
}

TEST_F (PanelMenu, TheMenuOpensOnlyInsideTheEditor)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    // Puts the editor on the desktop so that its panel can show a real popup menu.
    editor->addToDesktop (0);
    editor->setVisible (true);

    auto& p = editorPanel();
    const juce::Point<float> click (100.0f, 100.0f);
    p.mouseDown (mouseEvent (p, click, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), click));
    // dismissAllActiveMenus reports whether any menu was open, so true here means the right-click
    // opened one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    // Left button with Ctrl opens it too.
    p.mouseDown (mouseEvent (p, click, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier), click));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_TRUE (testing_support::deliverPendingMessages());

    // A panel outside any editor shows none.
    GraphEditorPanel loose (graph());
    loose.setBounds (0, 0, 400, 300);
    // A panel with no editor around it builds no menu and returns -1. It is then expected to open
    // nothing on a right-click.
    EXPECT_EQ (loose.buildPanelMenu(), -1);
    loose.mouseDown (mouseEvent (loose, click, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), click));
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    editor->removeFromDesktop();
}

// Open-all must skip internal nodes such as MidSide and open one window per hosted plug-in. Asking
// again must reuse that window, and close-all must leave the node's properties as they were.
TEST_F (PanelMenu, OpenAllPluginWindowsOpensHostedPluginsOnlyAndCloseAllKeepsTheirFlags)
{
    auto& p = editorPanel();
    p.buildPanelMenu();
    const int openAll = p.panelCommands.idOf ("Open all plugin windows");
    const int closeAll = p.panelCommands.idOf ("Close all plugin windows");

    auto midSide = graph().addFilterSync (internalDescription ("MidSide"), { 0.5, 0.5 });
    p.handlePanelMenuResult (openAll, {});
    EXPECT_TRUE (pluginWindows (graph()).isEmpty());

    auto hosted = graph().addFilterSync (fakeFormat->add (testing_support::FakePluginSpec::named ("Hosted")), { 0.2, 0.2 });
    ASSERT_NE (hosted, nullptr);
    p.handlePanelMenuResult (openAll, {});
    ASSERT_EQ (pluginWindows (graph()).size(), 1);
    EXPECT_EQ (pluginWindows (graph())[0]->node, hosted);

    // Asking again finds the same window.
    p.handlePanelMenuResult (openAll, {});
    EXPECT_EQ (pluginWindows (graph()).size(), 1);

    // A copy of the properties, taken before close-all, for the comparison below.
    const auto flags = hosted->properties;
    p.handlePanelMenuResult (closeAll, {});
    EXPECT_TRUE (pluginWindows (graph()).isEmpty());
    EXPECT_EQ (hosted->properties, flags);
}

TEST_F (PanelMenu, LoadGraphOffersToSaveUnsavedChangesFirst)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    auto& p = editorPanel();
    p.buildPanelMenu();
    graph().addFilterSync (internalDescription ("MidSide"), { 0.5, 0.5 });
    // The add leaves unsaved changes, which is what makes Load graph ask to save first.
    ASSERT_TRUE (graph().hasChangedSinceSaved());
    const int nodes = processor->getNumNodes();

    p.handlePanelMenuResult (p.panelCommands.idOf ("Load graph"), {});
    ASSERT_TRUE (testing_support::pumpUntil ([] { return openAlertWindows().size() == 1; }, 20000));
    EXPECT_EQ (openAlertWindows().front()->getName(), "Closing document...");

    // Cancel: nothing is loaded and no chooser follows.
    openAlertWindows().front()->exitModalState (0);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    // No top-level window is left, so no file chooser followed the cancelled alert.
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    EXPECT_EQ (processor->getNumNodes(), nodes);
    EXPECT_TRUE (graph().hasChangedSinceSaved());
}

// The chosen path decides the stored last-opened folder: the file's folder, or empty when the
// chooser was cancelled. Only a real plug-in file adds a node at the point, and the setting is
// expected to be saved straight away every time.
TEST_F (PanelMenu, APluginFileFromTheChooserTakesTheDropRoad)
{
    auto& p = editorPanel();
    auto& settings = *settingsStore.getUserSettings();
    // Makes the plug-in file get scanned inside this process, so the add does not depend on a
    // separate scanner.
    processor->setScanInBackground (false);   // scanned inside this process
    const juce::Point<int> where (p.getWidth() / 2, p.getHeight() / 4);

    struct Case { juce::String path; const char* folder; bool adds; };
    const Case cases[] = {
        { "", "", false },                                           // cancelled: the next chooser starts at home
        { "/no/such/folder/Plugin.so", "/no/such/folder", false },
        { mverbPath, "/usr/lib/vst", true },
    };

    for (auto& c : cases)
    {
        // Reset before each case, so the check below sees only what this case wrote.
        settings.setValue (GraphEditorPanel::lastOpenedDirKey, "/somewhere");
        const int before = processor->getNumNodes();
        p.pluginFileChosen (c.path, where);

        EXPECT_EQ (settings.getValue (GraphEditorPanel::lastOpenedDirKey, "missing"), c.folder) << c.path;
        EXPECT_FALSE (settings.needsToBeSaved()) << c.path;

        if (c.adds)
        {
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return processor->getNumNodes() == before + 1; })) << c.path;
            auto node = processor->getNode (before);
            EXPECT_EQ (node->getProcessor()->getName(), "MVerb");
            EXPECT_EQ (graph().getRelativePosition (node->nodeID), relativeTo (p, where));
        }
        else
        {
            EXPECT_TRUE (testing_support::deliverPendingMessages());
            EXPECT_EQ (processor->getNumNodes(), before) << c.path;
        }
    }
}

// The menu tables: what is shown is what is run, by id, text or block.
TEST (CommandTable, ShowsAndRunsItsRows)
{
    // A table mixes its own rows with the items of an existing menu block. It must show them as
    // one menu and run exactly the rows it shows.
    std::vector<juce::String> ran;
    juce::PopupMenu block, submenu;
    block.addItem (100, "Block item");
    block.addItem (101, "Disabled block item", false);
    submenu.addItem (200, "Nested");
    block.addSubMenu ("Sub", submenu);

    CommandTable<int> table;
    table.add (1, "First", [&] (int arg) { ran.push_back ("First " + juce::String (arg)); });
    table.addSeparator();
    table.addSeparator();
    table.add (2, "Disabled", [&] (int) { ran.push_back ("Disabled"); }, false);
    table.addItemsOf (block, [&] (int id, int arg) { ran.push_back ("block " + juce::String (id) + " " + juce::String (arg)); });

    // The two separators added back to back appear as a single separator. The block's submenu
    // appears as a header with id 0.
    EXPECT_EQ (topLevelItems (table.createMenu()),
               (std::vector<MenuItem> { { 1, "First" }, { -1, "" }, { 2, "Disabled" }, { 100, "Block item" },
                                        { 101, "Disabled block item" }, { 0, "sub:Sub" } }));
    // Five items; the separators are not counted.
    EXPECT_EQ (table.numItems(), 5);

    struct Case { int id; bool runs; const char* ran; };
    const Case cases[] = {
        { 1, true, "First 7" },
        { 2, false, "" },        // disabled
        { 100, true, "block 100 7" },
        { 101, false, "" },      // disabled in its block
        { 200, true, "block 200 7" },
        { 0, false, "" },        // dismissed (also the submenu's own id)
        { 3, false, "" },
        { 150, false, "" },      // not in the block
    };

    for (auto& c : cases)
    {
        ran.clear();
        // perform returns whether a row ran. Block items, including the nested id 200, are passed
        // both their id and the argument 7.
        EXPECT_EQ (table.perform (c.id, 7), c.runs) << c.id;
        EXPECT_EQ (ran, c.runs ? std::vector<juce::String> { c.ran } : std::vector<juce::String> {}) << c.id;
    }

    EXPECT_EQ (table.idOf ("First"), 1);
    EXPECT_EQ (table.idOf ("Disabled"), 2);
    // idOf also searches nested submenus, but returns 0 for a submenu header and for an unknown
    // text.
    EXPECT_EQ (table.idOf ("Nested"), 200);
    EXPECT_EQ (table.idOf ("Sub"), 0);
    EXPECT_EQ (table.idOf ("Missing"), 0);
}
