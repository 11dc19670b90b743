// The preset browser's rows, clicks, menus and refreshes, and its layout.
#include "BrowserTestSupport.h"
#include "support/Assertions.h"
#include "support/FileSizeLimit.h"

#include <optional>

using namespace browser_tests;

//==============================================================================
struct RowCase
{
    const char* store;
    const char* category;            // the browsed category; empty: the top level
    std::vector<const char*> rows;
    std::vector<const char*> categories;
};

class PresetRows : public PresetBrowser, public ::testing::WithParamInterface<RowCase> {};

TEST_P (PresetRows, ListCategoriesThenThePresetsOfTheView)
{
    const auto& c = GetParam();
    storePresets (c.store);
    BrowserRig rig;
    auto& browser = *rig.browser;

    browser.showCategory (c.category);

    juce::StringArray expectedRows, expectedCategories;
    for (auto* row : c.rows)
        expectedRows.add (row);
    for (auto* category : c.categories)
        expectedCategories.add (category);

    EXPECT_EQ (rowTexts (browser), expectedRows);
    EXPECT_EQ (browser.listModel->categories, expectedCategories);
    EXPECT_EQ (browser.presetListBox.getModel()->getNumRows(), expectedRows.size());
    EXPECT_EQ (browser.listModel->getRowText (expectedRows.size()), juce::String()) << "a row beyond the end";
}

INSTANTIATE_TEST_SUITE_P (
    Views, PresetRows,
    ::testing::Values (
        // Categories first, sorted without regard to case; then the uncategorised presets in store order.
        RowCase { sampleStore, "", { "bass", "Pads", "Clean", "Room" }, { "bass", "Pads" } },
        // Inside a category: the back row, then its presets in store order.
        RowCase { sampleStore, "Pads", { "<--  Pads", "Warm", "Dark" }, { "bass", "Pads" } },
        RowCase { sampleStore, "bass", { "<--  bass", "Bright" }, { "bass", "Pads" } },
        // Categories are matched case-sensitively: "pads" is a category of its own.
        RowCase { "<PRESETS><PRESET name=\"a\" presetCategory=\"Pads\"/><PRESET name=\"b\" presetCategory=\"pads\"/></PRESETS>",
                  "pads", { "<--  pads", "b" }, { "Pads", "pads" } },
        // A category nobody carries any more shows only its back row.
        RowCase { sampleStore, "Leads", { "<--  Leads" }, { "bass", "Pads" } },
        // A preset without a name shows an empty row; other elements are not presets.
        RowCase { "<PRESETS><PRESET/><NOTE name=\"x\"/><PRESET name=\"Only\"/></PRESETS>", "", { "", "Only" }, {} },
        // Nothing stored (the first run): no rows at all.
        RowCase { "", "", {}, {} },
        // A value that is not a preset list counts as nothing stored.
        RowCase { "<GRAPH name=\"x\"/>", "", {}, {} }));

TEST_F (PresetBrowser, KeepsItsCategoriesWhenTheStoredListGoes)
{
    storePresets (sampleStore);
    BrowserRig rig;

    presetFile().removeValue ("storedPresets");
    testing_support::deliverPendingMessages();

    EXPECT_EQ (rig.browser->listModel->getNumRows(), 0);
    EXPECT_EQ (rig.browser->listModel->categories, juce::StringArray ("bass", "Pads"));
}

//==============================================================================
TEST_F (PresetBrowser, ClicksEnterAndLeaveCategories)
{
    storePresets (sampleStore);
    BrowserRig rig;
    auto& browser = *rig.browser;

    clickRow (browser, 1);   // "Pads"
    EXPECT_EQ (browser.listModel->currentCategory, "Pads");
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("<--  Pads", "Warm", "Dark"));
    EXPECT_EQ (browser.presetListBox.getNumSelectedRows(), 0);

    // Store changes keep the view: the last preset of the category leaves it, the back row stays.
    rig.processor->deletePreset ("Warm");
    rig.processor->setPresetCategory ("Dark", "");
    testing_support::deliverPendingMessages();
    EXPECT_EQ (browser.listModel->currentCategory, "Pads");
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("<--  Pads"));

    clickRow (browser, 0);
    EXPECT_EQ (browser.listModel->currentCategory, juce::String());
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("bass", "Clean", "Dark", "Room"));
}

TEST_F (PresetBrowser, PlainClickOnAPresetRowLoadsIt)
{
    BrowserRig rig;
    auto& processor = *rig.processor;
    const auto defaultNodes = processor.getNodes().size();

    ASSERT_NE (processor.getFilterGraph().addFilterSync (internalDescription ("VolumeKnob"), { 0.5, 0.5 }), nullptr);
    ASSERT_TRUE (processor.addPreset ("Knob", ""));
    testing_support::deliverPendingMessages();
    ASSERT_EQ (rowTexts (*rig.browser), juce::StringArray ("Blank state", "Knob"));

    clickRow (*rig.browser, 0);
    EXPECT_EQ (processor.getNodes().size(), defaultNodes);
    EXPECT_TRUE (rig.browser->presetListBox.isRowSelected (0));

    clickRow (*rig.browser, 1);
    EXPECT_EQ (processor.getNodes().size(), defaultNodes + 1);
    EXPECT_TRUE (rig.browser->presetListBox.isRowSelected (1));
    EXPECT_EQ (rowTexts (*rig.browser), juce::StringArray ("Blank state", "Knob")) << "loading leaves the list as it is";
}

//==============================================================================
namespace
{
struct MenuItem
{
    int id;
    juce::String text;
    int depth;

    bool operator== (const MenuItem& o) const { return id == o.id && text == o.text && depth == o.depth; }
    friend std::ostream& operator<< (std::ostream& out, const MenuItem& i)
    {
        return out << i.id << " " << i.text << " @" << i.depth;
    }
};

void collectItems (const juce::PopupMenu& menu, int depth, std::vector<MenuItem>& items)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        items.push_back ({ item.itemID, item.text, depth });

        if (item.subMenu != nullptr)
            collectItems (*item.subMenu, depth + 1, items);
    }
}

std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    collectItems (menu, 0, items);
    return items;
}

const std::vector<MenuItem> presetItems { { 1, "Rename preset", 0 }, { 2, "Resave preset", 0 }, { 3, "Delete preset", 0 } };
}

TEST_F (PresetBrowser, PresetMenuOffersCategoriesOnlyWhenThereAreAny)
{
    auto withCategories = presetItems;
    withCategories.push_back ({ 0, "Set category...", 0 });
    withCategories.push_back ({ 4, "No category", 1 });
    withCategories.push_back ({ 5, "bass", 1 });
    withCategories.push_back ({ 6, "Pads", 1 });

    EXPECT_EQ (itemsOf (PresetManager::PresetListBoxModel::createPresetMenu ({ "bass", "Pads" })), withCategories);
    EXPECT_EQ (itemsOf (PresetManager::PresetListBoxModel::createPresetMenu ({})), presetItems);
}

struct PopupCase
{
    const char* name;
    int row;
    int mods;
    bool opens;
};

// Open menus: on the desktop besides the browser, or inside the browser (where
// the preset list shows its menu).
int openMenus (juce::Component& browser)
{
    auto& desktop = juce::Desktop::getInstance();
    int count = 0;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        count += desktop.getComponent (i) != &browser && desktop.getComponent (i)->isVisible() ? 1 : 0;

    for (auto* child : browser.getChildren())
        count += child->getName() == "menu" && child->isVisible() ? 1 : 0;

    return count;
}

class PresetPopup : public PresetBrowser, public ::testing::WithParamInterface<PopupCase> {};

TEST_P (PresetPopup, OpensOnPresetRowsOnly)
{
    ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
    const auto& c = GetParam();
    storePresets (sampleStore);
    BrowserRig rig;
    auto& browser = *rig.browser;
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (browser));

    clickRow (browser, c.row, juce::ModifierKeys (c.mods));

    // Counted before any message runs: a menu closes itself as soon as another
    // program's window (a parallel test on the same X server) takes the focus.
    const int menusAfterClick = openMenus (browser);
    testing_support::deliverPendingMessages();

    if (! c.opens)
    {
        EXPECT_EQ (browser.presetMenu, nullptr);
        EXPECT_EQ (menusAfterClick, 0);
        EXPECT_EQ (openMenus (browser), 0);
        EXPECT_EQ (browser.listModel->currentCategory, juce::String()) << "a popup click does not enter a category";
    }
    else
    {
        ASSERT_NE (browser.presetMenu, nullptr);
        EXPECT_EQ (menusAfterClick, 1);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 1) << "the menu opens inside the browser";
        EXPECT_EQ (itemsOf (*browser.presetMenu).size(), presetItems.size() + 4);
    }

    // Dismissing the menu changes nothing.
    const auto before = storedPresets();
    ASSERT_TRUE (testing_support::dismissPopupMenusAndWait());
    EXPECT_EQ (storedPresets(), before);
    ASSERT_TRUE (testing_support::removeFromDesktopAndWait (browser));
}

INSTANTIATE_TEST_SUITE_P (
    Clicks, PresetPopup,
    ::testing::Values (PopupCase { "RightButtonOnPreset", 2, juce::ModifierKeys::rightButtonModifier, true },
                       PopupCase { "CtrlLeftButtonOnPreset", 3, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier, true },
                       PopupCase { "RightButtonOnCategory", 1, juce::ModifierKeys::rightButtonModifier, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct MenuResultCase
{
    const char* name;
    int itemId;
    const char* preset;
    std::vector<const char*> storedAfter;
};

class PresetMenuResult : public PresetBrowser, public ::testing::WithParamInterface<MenuResultCase> {};

TEST_P (PresetMenuResult, ActsOnThePresetNamedWhenTheMenuOpened)
{
    const auto& c = GetParam();
    storePresets (sampleStore);
    BrowserRig rig;
    rig.browser->presetListBox.selectRow (2);

    rig.browser->handlePresetMenuResult (c.itemId, c.preset, { "bass", "Pads" });
    testing_support::deliverPendingMessages();

    juce::StringArray expected;
    for (auto* entry : c.storedAfter)
        expected.add (entry);
    EXPECT_EQ (storedPresets(), expected);

    if (c.itemId == PresetManager::deleteItem)
    {
        EXPECT_EQ (rig.browser->presetListBox.getNumSelectedRows(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Items, PresetMenuResult,
    ::testing::Values (
        MenuResultCase { "Dismissed", 0, "Warm", { "Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room" } },
        MenuResultCase { "Delete", 3, "Warm", { "Clean", "Bright/bass", "Dark/Pads", "Room" } },
        MenuResultCase { "NoCategory", 4, "Warm", { "Clean", "Warm", "Bright/bass", "Dark/Pads", "Room" } },
        MenuResultCase { "FirstCategory", 5, "Clean", { "Clean/bass", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room" } },
        MenuResultCase { "SecondCategory", 6, "Room", { "Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room/Pads" } },
        // An id past the category list gives no category.
        MenuResultCase { "PastTheCategories", 9, "Dark", { "Clean", "Warm/Pads", "Bright/bass", "Dark", "Room" } },
        // The preset is gone (another instance deleted it): nothing happens.
        MenuResultCase { "GonePreset", 3, "Lost", { "Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room" } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PresetBrowser, ResaveKeepsTheCategoryAndTakesTheCurrentGraph)
{
    storePresets (sampleStore);
    BrowserRig rig;
    auto& processor = *rig.processor;
    ASSERT_NE (processor.getFilterGraph().addFilterSync (internalDescription ("VolumeKnob"), { 0.5, 0.5 }), nullptr);
    rig.browser->showCategory ("Pads");

    rig.browser->handlePresetMenuResult (PresetManager::resaveItem, "Dark", { "bass", "Pads" });
    testing_support::deliverPendingMessages();

    EXPECT_EQ (storedPresets(), juce::StringArray ("Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room"));
    auto stored = presetFile().getXmlValue ("storedPresets");
    auto* dark = storedPreset (*stored, "Dark");
    ASSERT_NE (dark, nullptr);
    EXPECT_EQ (dark->getNumChildElements(), processor.getNodes().size()) << "one FILTER per node, no connections";
    EXPECT_TRUE (dark->hasAttribute ("realtimeOversampling"));
    EXPECT_EQ (rowTexts (*rig.browser), juce::StringArray ("<--  Pads", "Warm", "Dark")) << "it stays in its category";
}

// A resave that cannot be done says why in the status line and leaves the file as it was.
TEST_F (PresetBrowser, ResaveOfAPresetThatIsGoneOrCannotBeWrittenSaysWhy)
{
    storePresets (sampleStore);
    BrowserRig rig;
    ASSERT_TRUE (saveStore (presetStore).wasOk());
    const auto file = presetStoreOptions().getDefaultFile();

    struct Case
    {
        const char* preset;
        bool diskFull;
        const char* statusStart;
    };

    const Case cases[] = {
        { "Nowhere", false, "Not saved: the preset \"Nowhere\" is gone." },
        { "Dark", true, "Not saved: Couldn't write " },
        { "Dark", false, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        ASSERT_NE (rig.processor->getFilterGraph().addFilterSync (internalDescription ("VolumeKnob"), { 0.5, 0.5 }), nullptr);
        juce::MemoryBlock before;
        ASSERT_TRUE (file.loadFileAsData (before));

        {
            std::optional<testing_support::FileSizeLimit> limit;

            if (c.diskFull)
                limit.emplace ((rlim_t) before.getSize() + 16);

            rig.browser->handlePresetMenuResult (PresetManager::resaveItem, c.preset, { "bass", "Pads" });
        }

        EXPECT_TRUE (rig.browser->statusLabel.getText().startsWith (c.statusStart)) << rig.browser->statusLabel.getText();
        EXPECT_EQ (rig.browser->statusLabel.getText().isEmpty(), juce::String (c.statusStart).isEmpty());
        EXPECT_EQ (storedPresets(), juce::StringArray ("Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room"));

        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_EQ (after == before, juce::String (c.statusStart).isNotEmpty()) << "changed only by the resave that worked";
    }
}

// A store whose preset list cannot be read whole is set aside before anything
// is written; the browser's status line and the log say where it went.
TEST_F (PresetBrowser, AStoreWhosePresetListCannotBeReadIsSetAsideAndTheUserIsTold)
{
    closeStore (presetStore);
    presetStore.setStorageParameters (presetStoreOptions());
    const auto file = presetStoreOptions().getDefaultFile();
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
    aside.deleteFile();

    juce::XmlElement document ("PROPERTIES");
    auto* presets = document.createNewChildElement ("VALUE");
    presets->setAttribute ("name", "storedPresets");
    presets->setAttribute ("val", "<PRESETS><PRESET name=\"Kept\"/><?note x?><PRESET name=\"Also\"/></PRESETS>");
    const auto fixture = document.toString();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (fixture));

    testing_support::ScopedLogCapture log;
    BrowserRig rig;

    EXPECT_EQ (aside.loadFileAsString(), fixture) << "set aside whole";
    const auto status = rig.browser->statusLabel.getText();
    EXPECT_TRUE (status.contains (file.getFullPathName()) && status.contains (aside.getFileName())) << status;

    const auto lines = log.lines();
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const juce::String& line)
                              { return line.contains (file.getFullPathName()) && line.contains (aside.getFileName()); }))
        << lines.joinIntoString ("\n");

    // Damaged again while the browser is open: the next read of the store (a
    // preset loaded) sets it aside, and the status line says so once the
    // store's change is delivered, though what this process holds is unchanged.
    rig.browser->statusLabel.setText ({}, juce::dontSendNotification);
    ASSERT_TRUE (aside.deleteFile());
    ASSERT_TRUE (file.replaceWithText (fixture));
    rig.processor->loadPreset ("Blank state");
    EXPECT_EQ (aside.loadFileAsString(), fixture);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return rig.browser->statusLabel.getText().contains (aside.getFileName()); }))
        << rig.browser->statusLabel.getText();

    // A browser of a later opening of the store says nothing about it.
    rig.browser.reset();
    rig.processor.reset();
    BrowserRig later;
    EXPECT_EQ (later.browser->statusLabel.getText(), juce::String());
    aside.deleteFile();
}

TEST_F (PresetBrowser, MenuOpenedBeforeAStoreChangeStillActsOnItsPreset)
{
    ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
    storePresets (sampleStore);
    BrowserRig rig;
    auto& browser = *rig.browser;
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (browser));

    clickRow (browser, 2, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));   // "Clean"
    ASSERT_NE (browser.presetMenu, nullptr);

    // Another instance puts a preset in front of it and a new category meanwhile.
    storePresets ("<PRESETS><PRESET name=\"New\"/><PRESET name=\"Clean\"/><PRESET name=\"Warm\" presetCategory=\"Pads\"/>"
                  "<PRESET name=\"Bright\" presetCategory=\"bass\"/><PRESET name=\"Lead\" presetCategory=\"Arp\"/></PRESETS>");
    ASSERT_EQ (browser.listModel->getRowText (3), "New");

    // Choosing the menu's first category ("bass" when it opened, "Arp" now) acts as shown.
    ASSERT_TRUE (testing_support::dismissPopupMenusAndWait());
    browser.handlePresetMenuResult (PresetManager::firstCategoryItem, "Clean", { "bass", "Pads" });
    testing_support::deliverPendingMessages();
    EXPECT_EQ (storedPresets(), juce::StringArray ("New", "Clean/bass", "Warm/Pads", "Bright/bass", "Lead/Arp"));
    ASSERT_TRUE (testing_support::removeFromDesktopAndWait (browser));
}

//==============================================================================
TEST_F (PresetBrowser, BrowsersOfTwoProcessorsRefreshFromOneStoreChange)
{
    storePresets (sampleStore);
    BrowserRig first, second;
    second.browser->showCategory ("Pads");

    first.processor->setPresetCategory ("Clean", "Pads");
    ASSERT_TRUE (first.processor->addPreset ("Strings", "Orchestra"));
    testing_support::deliverPendingMessages();

    EXPECT_EQ (rowTexts (*first.browser), juce::StringArray ("bass", "Orchestra", "Pads", "Room"));
    EXPECT_EQ (rowTexts (*second.browser), juce::StringArray ("<--  Pads", "Clean", "Warm", "Dark"));
    EXPECT_EQ (second.browser->listModel->categories, juce::StringArray ("bass", "Orchestra", "Pads"));

    // The second processor works on the list the first one wrote.
    second.processor->deletePreset ("Strings");
    testing_support::deliverPendingMessages();
    EXPECT_EQ (rowTexts (*first.browser), juce::StringArray ("bass", "Pads", "Room"));
}

//==============================================================================
TEST_F (PresetBrowser, ButtonsShareTheWidthOfTheSaveTextBelowTheList)
{
    BrowserRig rig;
    auto& browser = *rig.browser;
    const auto width = (int) std::ceil (juce::Font (12.0f, juce::Font::plain).getStringWidthFloat ("Save new preset"));

    for (auto size : { juce::Point<int> (320, 240), juce::Point<int> (97, 31) })
    {
        browser.setSize (size.x, size.y);
        SCOPED_TRACE (size.toString());

        EXPECT_EQ (browser.presetListBox.getBounds(), juce::Rectangle<int> (0, 0, size.x, size.y - 20));
        EXPECT_EQ (browser.saveNewPresetButton.getBounds(), juce::Rectangle<int> (0, size.y - 20, width, 20));
        EXPECT_EQ (browser.newCategoryButton.getBounds(), juce::Rectangle<int> (width + 3, size.y - 20, width, 20));
    }

    EXPECT_EQ (browser.saveNewPresetButton.getButtonText(), "Save new preset");
    EXPECT_EQ (browser.newCategoryButton.getButtonText(), "New category");
    EXPECT_EQ (browser.presetListBox.findColour (juce::ListBox::backgroundColourId), juce::Colour (0xff555555));
    EXPECT_TRUE (browser.presetListBox.getViewport()->isVerticalScrollBarShown());
    EXPECT_FALSE (browser.presetListBox.getViewport()->isHorizontalScrollBarShown());
}

//==============================================================================
namespace
{
using testing_support::shareOf;

// The share of pixels in an area darker than the list's grey could ever be
// (the icon is drawn black at 0.9 opacity, the row lines half a pixel off the grid).
float darkShareOf (const juce::Image& image, juce::Rectangle<int> area, float darkerThan = 0.1f)
{
    int hits = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            hits += image.getPixelAt (x, y).getPerceivedBrightness() < darkerThan ? 1 : 0;

    return (float) hits / (float) area.getWidth() / (float) area.getHeight();
}
}

TEST_F (PresetBrowser, SnapshotOfTheTopLevelWithARowSelected)
{
    storePresets (sampleStore);
    BrowserRig rig;
    auto& browser = *rig.browser;
    clickRow (browser, 2);   // loads "Clean", which holds no graph: the preset row stays selected

    const auto file = testing_support::writeSnapshot (browser, "presets_top_level.png");
    ASSERT_TRUE (file.existsAsFile());
    const auto image = browser.createComponentSnapshot (browser.getLocalBounds());
    const auto rowHeight = browser.presetListBox.getRowHeight();

    // The selected row is dark blue beside its centred text; the others show the list's grey.
    EXPECT_GT (shareOf (image, { 2, 2 * rowHeight + 2, 40, rowHeight - 4 }, juce::Colour (0xff00008b)), 0.95f);
    EXPECT_GT (shareOf (image, { 2, 3 * rowHeight + 2, 40, rowHeight - 4 }, juce::Colour (0xff555555)), 0.95f);

    // Category rows carry the black folder icon at their left; preset rows none.
    EXPECT_GT (darkShareOf (image, { 5, 0, rowHeight, rowHeight - 2 }), 0.05f);
    EXPECT_EQ (darkShareOf (image, { 5, 3 * rowHeight, rowHeight, rowHeight - 2 }), 0.0f);

    // Each row ends in a black line.
    EXPECT_GT (darkShareOf (image, { 0, rowHeight - 2, 300, 2 }, 0.2f), 0.45f);
}

TEST_F (PresetBrowser, SnapshotOfACategory)
{
    storePresets (sampleStore);
    BrowserRig rig;
    auto& browser = *rig.browser;
    clickRow (browser, 1);

    const auto file = testing_support::writeSnapshot (browser, "presets_category.png");
    ASSERT_TRUE (file.existsAsFile());
    const auto image = browser.createComponentSnapshot (browser.getLocalBounds());
    const auto rowHeight = browser.presetListBox.getRowHeight();

    // The back row has the folder icon and its text left-aligned after it; nothing is selected.
    EXPECT_GT (darkShareOf (image, { 5, 0, rowHeight, rowHeight - 2 }), 0.05f);
    const auto textStart = rowHeight + 20;
    EXPECT_LT (shareOf (image, { textStart, 2, 12, rowHeight - 4 }, juce::Colour (0xff555555)), 0.9f);
    EXPECT_EQ (shareOf (image, { textStart - 12, 2, 10, rowHeight - 4 }, juce::Colour (0xff555555)), 1.0f);
    EXPECT_EQ (shareOf (image, { 0, 0, 320, 3 * rowHeight }, juce::Colour (0xff00008b)), 0.0f);
}
