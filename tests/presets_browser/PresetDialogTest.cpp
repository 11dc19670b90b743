// The browser's dialogs on the desktop: rename, save new preset, new category.
#include "BrowserTestSupport.h"

using namespace browser_tests;

namespace
{
// Searches only the dialog's direct children for a text button whose label matches exactly;
// returns nullptr when none matches, so callers check the result before clicking.
juce::TextButton* dialogButton (juce::AlertWindow& dialog, const juce::String& text)
{
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == text)
                return button;

    return nullptr;
}

// Fixture for tests that drive real desktop dialogs: each test calls openBrowser, which stores the
// preset document and then builds the rig, and TearDown closes any dialog still open before the
// rig goes.
class BrowserDialogs : public PresetBrowser
{
protected:
    void SetUp() override
    {
        // The dialogs are real windows, so without a display the test stops here at once instead
        // of waiting for a window that never maps.
        ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
        PresetBrowser::SetUp();
    }

    void TearDown() override
    {
        // A test may have reset the rig itself, as ClosingTheBrowserClosesItsDialog does, so the
        // dialog is only dismissed while a rig exists.
        if (rig != nullptr)
            NonModalAlertWindow::dismissNow (rig->browser->activeDialog);

        // The dismissal is finished by the message loop, so it must have run before the browser
        // that holds activeDialog is destroyed.
        testing_support::pumpUntil ([this] { return rig == nullptr || rig->browser->activeDialog == nullptr; });
        rig.reset();
        PresetBrowser::TearDown();
    }

    // The document is stored before the rig is built, so the new browser reads it at construction;
    // passing "" gives a first run with no presets stored.
    PresetManager& openBrowser (const char* store = sampleStore)
    {
        storePresets (store);
        rig = std::make_unique<BrowserRig>();
        return *rig->browser;
    }

    juce::AlertWindow& dialog()
    {
        // The dialog must be mapped by the window system before a snapshot or a click can act on
        // what is on screen.
        auto* window = rig->browser->activeDialog.getComponent();
        EXPECT_NE (window, nullptr);
        EXPECT_TRUE (testing_support::waitForWindowMapped (*window));
        return *window;
    }

    // Types the name, presses a button and waits until the dialog is gone and
    // what it wrote has reached every listener.
    void answer (const juce::String& name, const juce::String& buttonText)
    {
        auto& window = dialog();
        // Passing false sets the text without sending a change message; only the button click
        // makes the dialog act on the name.
        window.getTextEditor ("name")->setText (name, false);
        auto* button = dialogButton (window, buttonText);
        ASSERT_NE (button, nullptr) << buttonText;
        // triggerClick delivers the click through the message loop, so the dialog only closes
        // while messages are pumped on the next line.
        button->triggerClick();
        ASSERT_TRUE (testing_support::pumpUntil ([this] { return rig->browser->activeDialog == nullptr; }));
        testing_support::deliverPendingMessages();
    }

    // Owned by the fixture rather than the test body, so TearDown can reach the browser and its
    // open dialog.
    std::unique_ptr<BrowserRig> rig;
};
}

//==============================================================================
TEST_F (BrowserDialogs, RenameDialogAsksForTheNewName)
{
    auto& browser = openBrowser();
    // Opens the dialog the way choosing "rename" on the preset "Warm" in the preset menu would.
    browser.handlePresetMenuResult (PresetManager::renameItem, "Warm", browser.listModel->categories);

    auto& window = dialog();
    EXPECT_EQ (window.getName(), "Rename preset");
    // The field starts empty; it is not prefilled with the old name.
    EXPECT_EQ (window.getTextEditorContents ("name"), juce::String());
    EXPECT_EQ (window.getTextEditor ("name")->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (window.getNumButtons(), 2);
    EXPECT_NE (dialogButton (window, "OK"), nullptr);
    EXPECT_NE (dialogButton (window, "Cancel"), nullptr);

    // The snapshot is written to a file and read back, so the pixel checks below test what was
    // actually rendered.
    const auto file = testing_support::writeSnapshot (window, "presets_rename_dialog.png");
    const auto picture = testing_support::readPicture (file);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getBounds(), window.getLocalBounds());

    // The empty name field shows its own background beside the caret; the buttons stand out from the box's.
    auto* field = window.getTextEditor ("name");
    // Samples 4 pixels in from the field's left edge at its vertical centre, where neither the
    // caret nor any text covers the background.
    EXPECT_EQ (picture.getPixelAt (field->getX() + 4, field->getBounds().getCentreY()),
               field->findColour (juce::TextEditor::backgroundColourId));
    // Less than half of each button's area may match the dialog's background colour, so a button
    // drawn flat into the box fails.
    const auto boxColour = window.findColour (juce::AlertWindow::backgroundColourId);
    for (auto* button : { dialogButton (window, "OK"), dialogButton (window, "Cancel") })
        EXPECT_LT (testing_support::shareOf (picture, button->getBoundsInParent(), boxColour), 0.5f) << button->getButtonText();
}

// One answer to the rename dialog and its expected outcome.
struct RenameCase
{
    // Used as the suffix of the test name by the generator in INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* typed;
    const char* button;
    // Stored presets in order after answering, each written as "name" or "name/category".
    std::vector<const char*> storedAfter;
    // True when a refusal reason must appear in the status label.
    bool refused;
};

class RenameDialog : public BrowserDialogs, public ::testing::WithParamInterface<RenameCase> {};

TEST_P (RenameDialog, RenamesThePresetItWasOpenedFor)
{
    const auto& c = GetParam();
    auto& browser = openBrowser();
    // Browsing "Pads" first lets the test check, after the rename, that the browser stays in that
    // category.
    browser.showCategory ("Pads");
    browser.handlePresetMenuResult (PresetManager::renameItem, "Dark", browser.listModel->categories);

    answer (c.typed, c.button);

    juce::StringArray expected;
    for (auto* entry : c.storedAfter)
        expected.add (entry);
    EXPECT_EQ (storedPresets(), expected);
    // The status label holds text exactly when the answer was refused, so a successful rename or a
    // cancel must leave it empty.
    EXPECT_EQ (browser.statusLabel.getText().isNotEmpty(), c.refused) << browser.statusLabel.getText();
    EXPECT_EQ (browser.listModel->currentCategory, "Pads");
}

// With the sample store, "Ok" turns "Dark/Pads" into "Night/Pads" in the same fourth position,
// keeping its category; the other three cases leave the list as it was.
INSTANTIATE_TEST_SUITE_P (
    Answers, RenameDialog,
    ::testing::Values (
        RenameCase { "Ok", "Night", "OK", { "Clean", "Warm/Pads", "Bright/bass", "Night/Pads", "Room" }, false },
        RenameCase { "Cancel", "Night", "Cancel", { "Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room" }, false },
        // Two presets of one name could not be told apart; an empty name shows nothing.
        RenameCase { "TakenName", "Room", "OK", { "Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room" }, true },
        RenameCase { "EmptyName", "  ", "OK", { "Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room" }, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (BrowserDialogs, RenameDialogLeftOpenWhileTheListChangesRenamesItsPreset)
{
    auto& browser = openBrowser();
    // The dialog is opened for "Room", which is fifth in the sample store.
    browser.handlePresetMenuResult (PresetManager::renameItem, "Room", browser.listModel->categories);

    // Another instance moves a preset in front of "Room" while the dialog is open.
    storePresets ("<PRESETS><PRESET name=\"Clean\"/><PRESET name=\"Warm\"/><PRESET name=\"Room\"/></PRESETS>");
    // "Room" is now third, so the name is applied to the preset the dialog was opened for, not to
    // the fifth position.
    answer ("Hall", "OK");

    EXPECT_EQ (storedPresets(), juce::StringArray ("Clean", "Warm", "Hall"));
}

//==============================================================================
TEST_F (BrowserDialogs, SaveNewPresetRefusesATakenOrEmptyNameAndSaysWhy)
{
    auto& browser = openBrowser();
    const auto before = storedPresets();

    // The dialog opens through the message loop, so the test pumps until activeDialog is set.
    browser.saveNewPresetButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return browser.activeDialog != nullptr; }));
    EXPECT_EQ (dialog().getName(), "Save new preset");
    // "Warm" is stored as "Warm/Pads", so a name is taken whatever its category.
    answer ("Warm", "OK");

    EXPECT_EQ (storedPresets(), before);
    EXPECT_EQ (browser.statusLabel.getText(), "Not saved: a preset named \"Warm\" exists already.");

    browser.saveNewPresetButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return browser.activeDialog != nullptr; }));
    answer ("", "OK");
    EXPECT_EQ (storedPresets(), before);
    EXPECT_EQ (browser.statusLabel.getText(), "Not saved: a new preset needs a name.");

    // A free name saves, and the reason goes.
    browser.saveNewPresetButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return browser.activeDialog != nullptr; }));
    answer ("Fresh", "OK");
    // A saved preset is appended at the end of the list with no category when the browser shows
    // the top level.
    EXPECT_EQ (storedPresets(), juce::StringArray ("Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room", "Fresh"));
    EXPECT_EQ (browser.statusLabel.getText(), juce::String());
    // Top-level rows list categories first, then presets without a category in stored order.
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("bass", "Pads", "Clean", "Room", "Fresh"));
}

TEST_F (BrowserDialogs, SaveNewPresetOffersTheBrowsedCategory)
{
    auto& browser = openBrowser();
    browser.showCategory ("Pads");
    // Called directly, so the dialog exists without pumping for a click.
    browser.showSaveNewPresetDialog();

    auto* categories = dialog().getComboBoxComponent ("category");
    ASSERT_NE (categories, nullptr);
    EXPECT_EQ (categories->getText(), "Pads");
    EXPECT_EQ (categories->getNumItems(), 3);   // "No category", "bass", "Pads"
    answer ("Soft", "OK");

    EXPECT_EQ (storedPresets(), juce::StringArray ("Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room", "Soft/Pads"));
    // Inside a category the first row is the back row, followed by that category's presets in
    // stored order.
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("<--  Pads", "Warm", "Dark", "Soft"));

    // At the top level it offers no category.
    browser.showCategory ({});
    browser.showSaveNewPresetDialog();
    EXPECT_EQ (dialog().getComboBoxComponent ("category")->getText(), "No category");
}

//==============================================================================
TEST_F (BrowserDialogs, NewCategoryShowsBeforeAnyPresetIsInIt)
{
    auto& browser = openBrowser();
    // A second browser shows whether the new category reaches another instance that reads the same
    // stored data.
    BrowserRig other;

    browser.newCategoryButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return browser.activeDialog != nullptr; }));
    EXPECT_EQ (dialog().getName(), "New category");
    answer ("Keys", "OK");

    // A row and a menu entry in every browser; the preset list itself is untouched.
    for (auto* b : { &browser, other.browser.get() })
    {
        // Categories sort without regard to case: bass, Keys, Pads.
        EXPECT_EQ (rowTexts (*b), juce::StringArray ("bass", "Keys", "Pads", "Clean", "Room"));
        EXPECT_EQ (b->listModel->categories, juce::StringArray ("bass", "Keys", "Pads"));
    }
    EXPECT_EQ (storedPresets(), juce::StringArray ("Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room"));

    // Entering it shows the back row only.
    browser.showCategory ("Keys");
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("<--  Keys"));

    // Once a preset is in it, it is a category like any other: it goes with its last preset.
    browser.handlePresetMenuResult (PresetManager::firstCategoryItem + 1, "Clean", browser.listModel->categories);
    testing_support::deliverPendingMessages();
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("<--  Keys", "Clean"));
    // Once it holds a preset, "Keys" is no longer recorded under the empty-categories key.
    EXPECT_FALSE (presetFile().containsKey (PresetManager::emptyCategoriesKey));

    // Moving "Clean" back out leaves "Keys" with no presets, so it disappears like any other
    // category.
    browser.handlePresetMenuResult (PresetManager::noCategoryItem, "Clean", browser.listModel->categories);
    testing_support::deliverPendingMessages();
    EXPECT_EQ (browser.listModel->categories, juce::StringArray ("bass", "Pads"));
}

TEST_F (BrowserDialogs, NewCategoryRefusesATakenOrEmptyName)
{
    auto& browser = openBrowser();

    // A taken name and a name of only spaces are each refused, and neither is recorded as an empty
    // category.
    for (auto* name : { "Pads", " " })
    {
        browser.showNewCategoryDialog();
        answer (name, "OK");
        EXPECT_TRUE (browser.statusLabel.getText().startsWith ("No category made: ")) << name;
        EXPECT_FALSE (presetFile().containsKey (PresetManager::emptyCategoriesKey));
    }

    // "pads" differs in case from "Pads": a category of its own.
    browser.showNewCategoryDialog();
    answer ("pads", "OK");
    // bass, Pads and pads: names that differ only in case count as different.
    EXPECT_EQ (browser.listModel->categories.size(), 3);
}

// With nothing stored, creating a category also writes the preset list, which on a first run is
// the single preset "Blank state".
TEST_F (BrowserDialogs, NewCategoryOnAFirstRunStoresThePresetList)
{
    auto& browser = openBrowser ("");
    ASSERT_EQ (browser.listModel->getNumRows(), 0);

    browser.showNewCategoryDialog();
    answer ("Keys", "OK");

    EXPECT_EQ (storedPresets(), juce::StringArray ("Blank state"));
    EXPECT_EQ (rowTexts (browser), juce::StringArray ("Keys", "Blank state"));
}

TEST_F (BrowserDialogs, ClosingTheBrowserClosesItsDialog)
{
    auto& browser = openBrowser();
    browser.handlePresetMenuResult (PresetManager::renameItem, "Warm", browser.listModel->categories);
    // The SafePointer becomes null once the dialog is deleted, which the wait below relies on.
    juce::Component::SafePointer<juce::AlertWindow> window (&dialog());
    // A name is typed, but no button is pressed.
    window->getTextEditor ("name")->setText ("Late", false);

    // Destroying the browser while its dialog is open must close the dialog without applying the
    // typed name.
    rig->browser.reset();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return window == nullptr; }));
    testing_support::deliverPendingMessages();
    // "Warm" keeps its name: "Late" was never stored.
    EXPECT_EQ (storedPresets(), juce::StringArray ("Clean", "Warm/Pads", "Bright/bass", "Dark/Pads", "Room"));
    rig->processor.reset();
    rig.reset();
}
