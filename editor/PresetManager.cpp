/*
 * The preset browser: a list box over the shared preset store that shows category folders and
 * presets, with buttons and dialogs to save, rename, resave, delete and categorise presets. The
 * list box model reads the stored preset list afresh on each query and keeps only the category
 * list and the browsed category. Categories are the union of those carried by stored presets and
 * the "empty" categories kept in the store under their own key. Edits go through the processor or
 * through changeEmptyCategories, and the store's change broadcasts call refresh. Menus and dialogs
 * run asynchronously, and their callbacks check SafePointers so a result that arrives after the
 * browser or dialog is gone does nothing.
 */
#include "editor/PresetManager.h"
#include "editor/MyLookAndFeel.h"
#include "graph/XmlTags.h"
#include "processor/QuillarborFilter.h"
#include "processor/ProcessStores.h"
#include "processor/PresetFormat.h"
#include "processor/SharedStore.h"

namespace
{
using namespace preset_format;
// Tags of the empty-category list kept under emptyCategoriesKey: a CATEGORIES element whose
// CATEGORY children each carry a name attribute.
const char* const categoryListTag = "CATEGORIES";
const char* const categoryTag = "CATEGORY";

// An open folder, outlined in black.
const char* const folderIconSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
<path d="M20 208 L20 52 L92 52 L112 74 L206 74 L206 112" fill="none" stroke="#000000" stroke-width="14" stroke-linejoin="round" stroke-linecap="round"/>
<path d="M20 208 L62 112 L240 112 L198 208 Z" fill="none" stroke="#000000" stroke-width="14" stroke-linejoin="round"/>
</svg>)svg";

// The list box's background, the selected row's fill, the row text and the vertical scroll bar's
// thumb.
const juce::Colour listBackground { 0xff555555 };
const juce::Colour selectedRow { 0xff00008b };
const juce::Colour rowText { 0xffd3d3d3 };
const juce::Colour scrollThumb { 0xffc0c0c0 };

// The store's preset list, or null when it holds none (or something else).
std::unique_ptr<juce::XmlElement> readStoredPresets (const juce::PropertySet& file)
{
    // A value whose root is not the preset list tag counts as no list, so callers treat a
    // malformed store like one without presets.
    auto stored = readXmlValue (file, storedPresetsKey);
    return stored != nullptr && safe_xml::hasTag (*stored, presetListTag) ? std::move (stored) : nullptr;
}

// Calls function on each child of stored that has the preset tag, in document order; other
// children are skipped.
template <typename Function>
void forEachPreset (const juce::XmlElement& stored, Function&& function)
{
    for (auto* preset : safe_xml::childrenWithTag (stored, presetTag))
        function (*preset);
}

// An exact, case-sensitive match on the name attribute. A preset without the attribute never
// matches, and a null list holds no names.
bool hasPresetNamed (const juce::XmlElement* stored, const juce::String& name)
{
    bool found = false;

    if (stored != nullptr)
        forEachPreset (*stored, [&] (const juce::XmlElement& preset)
                       { found = found || (preset.hasAttribute (nameAttribute) && preset.getStringAttribute (nameAttribute) == name); });

    return found;
}

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

// Why the preset store's last write failed; empty when it did not.
juce::String storeFailure()
{
    // Callers read this right after a processor call that writes the store, so it tells whether
    // that write failed.
    const auto result = sharedStore (presetStore).lastResult();
    return result.failed() ? result.getErrorMessage() : juce::String();
}

// An absent value, a wrong root tag or an entry with an empty name adds nothing. A name listed
// twice is kept once, in file order.
juce::StringArray emptyCategoriesIn (const juce::PropertySet& content, const char* key)
{
    juce::StringArray names;

    if (auto list = readXmlValue (content, key))
        if (safe_xml::hasTag (*list, categoryListTag))
            for (auto* category : safe_xml::childrenWithTag (*list, categoryTag))
                if (auto name = category->getStringAttribute (nameAttribute); name.isNotEmpty())
                    names.addIfNotAlreadyThere (name);

    return names;
}
}

//==============================================================================
PresetManager::PresetListBoxModel::PresetListBoxModel (juce::PropertiesFile& properties, PresetManager& ownerToUse)
    : presetProperties (properties), owner (ownerToUse)
{
}

// At the top level only presets without a category attribute show; inside a category only those
// whose attribute equals it exactly. The pointers point into stored and are valid only while it
// lives.
juce::Array<const juce::XmlElement*> PresetManager::PresetListBoxModel::presetsInView (const juce::XmlElement& stored) const
{
    juce::Array<const juce::XmlElement*> presets;

    forEachPreset (stored, [&] (const juce::XmlElement& preset)
    {
        const bool inView = currentCategory.isEmpty()
                                ? ! preset.hasAttribute (categoryAttribute)
                                : preset.hasAttribute (categoryAttribute) && preset.getStringAttribute (categoryAttribute) == currentCategory;
        if (inView)
            presets.add (&preset);
    });

    return presets;
}

// Row layout: at the top level the category rows come first, so with 3 categories rows 0 to 2 are
// folders and presets start at row 3. Inside a category, row 0 is the back row.
bool PresetManager::PresetListBoxModel::isPresetRow (int row) const
{
    return row >= (currentCategory.isEmpty() ? categories.size() : 1);
}

// Reads the store on every call. For example, the top level with 2 categories and 5 uncategorised
// presets gives 7 rows, and a category holding 4 presets gives 5, counting the back row.
int PresetManager::PresetListBoxModel::getNumRows()
{
    auto stored = readStoredPresets (presetProperties);

    if (stored == nullptr)
        return 0;

    const auto presets = presetsInView (*stored).size();
    return currentCategory.isEmpty() ? categories.size() + presets : presets + 1;
}

// Preset rows subtract the leading rows to index the presets in view, so at the top level with 2
// categories row 4 is the third preset. An index past the list, for instance after the store
// shrank since the count, gives empty text.
juce::String PresetManager::PresetListBoxModel::getRowText (int row)
{
    auto stored = readStoredPresets (presetProperties);

    if (stored == nullptr || row < 0)
        return {};

    if (! isPresetRow (row))
        return currentCategory.isEmpty() ? categories[row] : "<--  " + currentCategory;

    const auto presets = presetsInView (*stored);
    const auto index = row - (currentCategory.isEmpty() ? categories.size() : 1);

    if (auto* preset = presets[index])
        return preset->getStringAttribute (nameAttribute);

    return {};
}

// The category list is the union of the categories the stored presets carry and the store's empty
// categories, sorted ignoring case. Without a stored list the previous categories stay.
void PresetManager::PresetListBoxModel::rebuildCategories()
{
    auto stored = readStoredPresets (presetProperties);

    if (stored == nullptr)
        return;

    juce::StringArray found;
    forEachPreset (*stored, [&] (const juce::XmlElement& preset)
    {
        if (preset.hasAttribute (categoryAttribute))
            found.addIfNotAlreadyThere (preset.getStringAttribute (categoryAttribute));
    });

    for (auto& made : owner.readEmptyCategories())
        found.addIfNotAlreadyThere (made);

    found.sort (true);
    categories = std::move (found);
}

// Each row gets a black line along its bottom edge. Preset rows draw centred text; folder and back
// rows draw the folder icon in a square as tall as the row, 5 px from the left, with the text
// after it.
void PresetManager::PresetListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (selectedRow);

    g.setColour (juce::Colours::black);
    g.drawLine (0.0f, (float) height - 1.0f, (float) width, (float) height - 1.0f);
    g.setColour (rowText);

    const auto text = getRowText (row);

    if (isPresetRow (row))
    {
        g.drawText (text, 0, 0, width, height, juce::Justification::centred, true);
        return;
    }

    // The SVG is parsed again on every paint of a folder row; if parsing fails, only the text is
    // drawn.
    if (auto svg = juce::XmlDocument::parse (folderIconSvg))
        if (auto icon = juce::Drawable::createFromSVG (*svg))
            icon->drawWithin (g, juce::Rectangle<int> (5, 0, height, height).toFloat(), juce::RectanglePlacement::centred, 0.9f);

    g.setColour (rowText);
    g.drawText (text, height + 20, 0, width - height - 20, height, juce::Justification::left, true);
}

// A category item's id is firstCategoryItem plus its index in categories, so a result maps back
// correctly only against the same array.
juce::PopupMenu PresetManager::PresetListBoxModel::createPresetMenu (const juce::StringArray& categories)
{
    juce::PopupMenu menu;
    menu.addItem (renameItem, "Rename preset");
    menu.addItem (resaveItem, "Resave preset");
    menu.addItem (deleteItem, "Delete preset");

    if (! categories.isEmpty())
    {
        juce::PopupMenu categoryMenu;
        categoryMenu.addItem (noCategoryItem, noCategoryText);

        for (int i = 0; i < categories.size(); ++i)
            categoryMenu.addItem (firstCategoryItem + i, categories[i]);

        menu.addSubMenu ("Set category...", categoryMenu);
    }

    return menu;
}

void PresetManager::PresetListBoxModel::listBoxItemClicked (int row, const juce::MouseEvent& event)
{
    // A popup click is the right button, or the left one with Ctrl.
    if (event.mods.isPopupMenu() || event.mods.isCtrlDown())
    {
        // Category and back rows have no menu.
        if (! isPresetRow (row))
            return;

        const auto presetName = getRowText (row);
        // Snapshot of the categories: a refresh while the menu is open may rebuild the list, and
        // the chosen id must be read against the list as it was shown.
        const auto categoriesAtOpen = categories;
        // The owner holds the menu; opening a new one replaces the previous one.
        owner.presetMenu = std::make_unique<juce::PopupMenu> (createPresetMenu (categoriesAtOpen));

        // If the browser is deleted before the menu closes, the result is dropped.
        juce::Component::SafePointer<PresetManager> safeOwner (&owner);
        showMenuOverOurWindows (*owner.presetMenu, menuOptionsInside (owner), [safeOwner, presetName, categoriesAtOpen] (int result)
        {
            if (safeOwner != nullptr)
                safeOwner->handlePresetMenuResult (result, presetName, categoriesAtOpen);
        });
        return;
    }

    // A plain click on a folder enters that category; the back row inside a category returns to
    // the top level, which is the empty category.
    if (! isPresetRow (row))
    {
        owner.showCategory (currentCategory.isEmpty() ? categories[row] : juce::String());
        return;
    }

    // The preset is loaded by the name shown in its row.
    owner.processor.loadPreset (getRowText (row));
}

//==============================================================================
PresetManager::PresetManager (QuillarborFilter& processorToUse)
    : saveNewPresetButton ("Save new preset"),
      newCategoryButton ("New category"),
      processor (processorToUse)
{
    // What other processes changed since this one last read the file shows too.
    sharedStore (presetStore).reload();

    // The model reads presets from the store's user settings, and those settings also broadcast
    // its changes.
    auto& properties = *presetStore.getUserSettings();
    listModel = std::make_unique<PresetListBoxModel> (properties, *this);
    listModel->rebuildCategories();

    // Every change broadcast by the store calls changeListenerCallback, which refreshes the list.
    properties.addChangeListener (this);

    presetListBox.setModel (listModel.get());
    presetListBox.setColour (juce::ListBox::backgroundColourId, listBackground);

    addAndMakeVisible (saveNewPresetButton);
    addAndMakeVisible (newCategoryButton);
    addAndMakeVisible (presetListBox);
    saveNewPresetButton.addListener (this);
    newCategoryButton.addListener (this);

    presetListBox.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, scrollThumb);
    // The vertical scroll bar shows when needed; the horizontal one never does.
    presetListBox.getViewport()->setScrollBarsShown (true, false, false, false);

    statusLabel.setColour (juce::Label::textColourId, juce::Colours::orange);
    statusLabel.setFont (juce::Font (12.0f));
    addAndMakeVisible (statusLabel);

    // A notice already pending when the browser is built shows at once.
    showSetAsideNotice();
}

PresetManager::~PresetManager()
{
    // Stops change callbacks before the members they touch are destroyed.
    presetStore.getUserSettings()->removeChangeListener (this);

    // A dialog goes with its browser: its OK could no longer act.
    NonModalAlertWindow::dismissNow (activeDialog);

    // The list box drops its pointer to the model.
    presetListBox.setModel (nullptr);
}

void PresetManager::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    // The list takes everything above a bottom strip of buttonHeight pixels.
    presetListBox.setBounds (0, 0, width, height - buttonHeight);

    // Both buttons take the width of the save button's text at 12 points.
    const auto buttonWidth = (int) std::ceil (juce::Font (12.0f, juce::Font::plain)
                                                  .getStringWidthFloat (saveNewPresetButton.getButtonText()));
    saveNewPresetButton.setBounds (0, presetListBox.getBottom(), buttonWidth, buttonHeight);
    newCategoryButton.setBounds (saveNewPresetButton.getRight() + buttonGap, saveNewPresetButton.getY(), buttonWidth, buttonHeight);

    const auto statusX = newCategoryButton.getRight() + 2 * buttonGap;
    // The status label fills what is left after a double gap; its width is clamped at zero when
    // the browser is too narrow.
    statusLabel.setBounds (statusX, saveNewPresetButton.getY(), juce::jmax (0, width - statusX), buttonHeight);
}

void PresetManager::buttonClicked (juce::Button* button)
{
    if (button == &saveNewPresetButton)
        showSaveNewPresetDialog();
    else if (button == &newCategoryButton)
        showNewCategoryDialog();
}

void PresetManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void PresetManager::refresh()
{
    // Categories are rebuilt first, so the row count and texts use the new list.
    listModel->rebuildCategories();
    presetListBox.updateContent();
    presetListBox.repaint();
    showSetAsideNotice();
}

void PresetManager::showSetAsideNotice()
{
    // The preset store's file set aside since this browser last looked (for a
    // new browser, since the store was opened): the user learns where it went.
    const auto notice = setAsideNotice (presetStore.getUserSettings()->getFile());

    // Comparing serials shows each notice at most once per browser.
    if (notice.serial > shownNoticeSerial)
    {
        shownNoticeSerial = notice.serial;
        setStatus (notice.text);
    }
}

void PresetManager::showCategory (const juce::String& category)
{
    listModel->currentCategory = category;
    // Row indices mean other items in the new view, so the old selection is cleared.
    presetListBox.deselectAllRows();
    presetListBox.updateContent();
    presetListBox.repaint();
}

void PresetManager::setStatus (const juce::String& text)
{
    // The label is narrow: the whole text (a failure's reason) is its tooltip.
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setTooltip (text);
}

//==============================================================================
void PresetManager::handlePresetMenuResult (int itemId, const juce::String& presetName, const juce::StringArray& categoriesAtOpen)
{
    switch (itemId)
    {
        // Zero is a dismissed menu.
        case 0:
            return;
        case renameItem:
            showRenameDialog (presetName);
            return;
        case resaveItem:
            // A failed resave reports the store's reason when the write failed; otherwise the
            // preset is taken to be gone.
            if (processor.resavePreset (presetName))
                setStatus ({});
            else if (auto failure = storeFailure(); failure.isNotEmpty())
                setStatus ("Not saved: " + failure);
            else
                setStatus ("Not saved: the preset " + quoted (presetName) + " is gone.");
            return;
        case deleteItem:
            // Only a store failure is reported. The selection is cleared because the rows below
            // the deleted one shift up.
            processor.deletePreset (presetName);
            setStatus (storeFailure().isNotEmpty() ? "Not deleted: " + storeFailure() : juce::String());
            presetListBox.deselectAllRows();
            return;
        default:
            break;
    }

    // No category, or one of the categories as they were when the menu opened
    // (an index beyond them gives no category).
    const auto category = itemId >= firstCategoryItem ? categoriesAtOpen[itemId - firstCategoryItem] : juce::String();
    // An empty category string takes the preset out of its category.
    processor.setPresetCategory (presetName, category);

    if (auto failure = storeFailure(); failure.isNotEmpty())
    {
        setStatus ("Not moved: " + failure);
        return;
    }

    setStatus ({});
    // A made category that now holds this preset is taken off the empty list.
    pruneEmptyCategories();
}

bool PresetManager::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    // The checks run against the store as it is now. Renaming a preset to its own name passes the
    // clash check.
    const auto name = newName.trim();
    auto stored = readStoredPresets (listModel->presetProperties);

    if (name.isEmpty())
        setStatus ("Not renamed: a preset needs a name.");
    else if (name != oldName && hasPresetNamed (stored.get(), name))
        setStatus ("Not renamed: a preset named " + quoted (name) + " exists already.");
    else if (! hasPresetNamed (stored.get(), oldName))
        setStatus ("Not renamed: the preset " + quoted (oldName) + " is gone.");
    else if (! processor.renamePreset (oldName, name))
        setStatus (storeFailure().isNotEmpty() ? "Not renamed: " + storeFailure()
                                               : "Not renamed: " + quoted (name) + " cannot be used as a name.");
    else
    {
        setStatus ({});
        // The result is true only when the processor renamed the preset.
        return true;
    }

    return false;
}

bool PresetManager::saveNewPreset (const juce::String& newName, const juce::String& category)
{
    const auto name = newName.trim();

    if (name.isEmpty())
        setStatus ("Not saved: a new preset needs a name.");
    else if (hasPresetNamed (readStoredPresets (listModel->presetProperties).get(), name))
        setStatus ("Not saved: a preset named " + quoted (name) + " exists already.");
    else if (! processor.addPreset (name, category))
        setStatus (storeFailure().isNotEmpty() ? "Not saved: " + storeFailure()
                                               : "Not saved: " + quoted (name) + " cannot be used as a name.");
    else
    {
        setStatus ({});
        // The new preset may carry a made category, which then no longer needs its entry in the
        // empty list.
        pruneEmptyCategories();
        return true;
    }

    return false;
}

bool PresetManager::makeCategory (const juce::String& newName)
{
    const auto name = newName.trim();

    if (name.isEmpty())
    {
        setStatus ("No category made: a category needs a name.");
        return false;
    }

    // Rebuilt first, so the duplicate check also sees categories added by other processes. The
    // check is case-sensitive, although the list is sorted ignoring case.
    listModel->rebuildCategories();

    if (listModel->categories.contains (name))
    {
        setStatus ("No category made: " + quoted (name) + " exists already.");
        return false;
    }

    // Rows come from the stored presets: a list that only this processor holds
    // so far goes into the store first.
    if (readStoredPresets (listModel->presetProperties) == nullptr)
        processor.writeUnstoredPresetList();

    // If the name is already listed in the file, next equals made and the file is not written.
    const auto result = changeEmptyCategories ([&name] (juce::StringArray made, const juce::XmlElement*)
    {
        made.addIfNotAlreadyThere (name);
        return made;
    });

    if (result.failed())
    {
        setStatus ("No category made: " + result.getErrorMessage());
        return false;
    }

    setStatus ({});
    refresh();
    return true;
}

//==============================================================================
juce::StringArray PresetManager::readEmptyCategories() const
{
    // Reads the store's in-memory settings, whereas changeEmptyCategories reads the file's current
    // content.
    return emptyCategoriesIn (*presetStore.getUserSettings(), emptyCategoriesKey);
}

juce::Result PresetManager::changeEmptyCategories (const std::function<juce::StringArray (juce::StringArray, const juce::XmlElement*)>& change)
{
    // On the file's current content, so categories made by other processes stay.
    return sharedStore (presetStore).change ([&] (juce::PropertySet& content)
    {
        // change receives the made list and the stored presets from the same content. Returning
        // false leaves the content as it was, and an empty result removes the key instead of
        // writing an empty list.
        const auto made = emptyCategoriesIn (content, emptyCategoriesKey);
        const auto next = change (made, readStoredPresets (content).get());

        if (next == made)
            return false;

        if (next.isEmpty())
        {
            content.removeValue (emptyCategoriesKey);
            return true;
        }

        juce::XmlElement list (categoryListTag);

        for (auto& name : next)
            list.createNewChildElement (categoryTag)->setAttribute (nameAttribute, name);

        content.setValue (emptyCategoriesKey, &list);
        return true;
    });
}

void PresetManager::pruneEmptyCategories()
{
    // Keeps only the made names that no stored preset carries; without a stored list all of them
    // stay. For example, with Bass and Pads made and a preset now in Bass, only Pads stays. The
    // store's result is not reported.
    changeEmptyCategories ([] (juce::StringArray made, const juce::XmlElement* stored)
    {
        if (stored == nullptr)
            return made;

        juce::StringArray stillEmpty;

        for (auto& name : made)
        {
            bool carried = false;
            forEachPreset (*stored, [&] (const juce::XmlElement& preset)
                           { carried = carried || (preset.hasAttribute (categoryAttribute) && preset.getStringAttribute (categoryAttribute) == name); });

            if (! carried)
                stillEmpty.add (name);
        }

        return stillEmpty;
    });
}

//==============================================================================
void PresetManager::openDialog (std::unique_ptr<NonModalAlertWindow> dialog, std::function<void (PresetManager&, juce::AlertWindow&)> onOk)
{
    // Only one dialog is open at a time: the previous one is dismissed, and its OK never runs.
    NonModalAlertWindow::dismissNow (activeDialog);

    // OK returns 1 and is bound to Return; Cancel returns 0 and is bound to Escape.
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetManager> safeThis (this);
    juce::Component::SafePointer<NonModalAlertWindow> safeDialog (dialog.get());
    activeDialog = safeDialog;

    // Ownership leaves the unique_ptr; activeDialog only watches the dialog. onOk runs only for OK
    // and only while both the browser and the dialog still exist.
    dialog.release()->show (this, [safeThis, safeDialog, onOk] (int result)
    {
        if (result == 1 && safeThis != nullptr && safeDialog != nullptr)
            onOk (*safeThis, *safeDialog);
    });
}

void PresetManager::showRenameDialog (const juce::String& presetName)
{
    auto dialog = std::make_unique<NonModalAlertWindow> ("Rename preset", "Please enter the new name", juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("name", {}, {}, false);
    dialog->getTextEditor ("name")->setJustification (juce::Justification::centred);

    // The name is checked only when OK is pressed, by renamePreset.
    openDialog (std::move (dialog), [presetName] (PresetManager& browser, juce::AlertWindow& window)
                { browser.renamePreset (presetName, window.getTextEditorContents ("name")); });
}

void PresetManager::showSaveNewPresetDialog()
{
    auto dialog = std::make_unique<NonModalAlertWindow> ("Save new preset", "Please enter a name for the new preset",
                                                       juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("name", {}, {}, false);
    dialog->getTextEditor ("name")->setJustification (juce::Justification::centred);

    // The category list as it is now; the browsed category is offered first.
    const auto categoriesAtOpen = listModel->categories;
    // Choice 0 is no category; choice i is categoriesAtOpen[i - 1].
    juce::StringArray choices (noCategoryText);
    choices.addArray (categoriesAtOpen);
    dialog->addComboBox ("category", choices, "Category");

    auto* box = dialog->getComboBoxComponent ("category");
    // For example, with categories Bass and Pads while browsing Pads, indexOf gives 1 and Pads is
    // selected at index 2. At the top level indexOf gives -1, so no category is selected.
    box->setSelectedItemIndex (juce::jmax (0, categoriesAtOpen.indexOf (listModel->currentCategory) + 1), juce::dontSendNotification);

    openDialog (std::move (dialog), [categoriesAtOpen] (PresetManager& browser, juce::AlertWindow& window)
    {
        const auto index = window.getComboBoxComponent ("category")->getSelectedItemIndex();
        // The choice is read back against the snapshot, so a refresh while the dialog is open
        // cannot shift it.
        browser.saveNewPreset (window.getTextEditorContents ("name"), index >= 1 ? categoriesAtOpen[index - 1] : juce::String());
    });
}

void PresetManager::showNewCategoryDialog()
{
    auto dialog = std::make_unique<NonModalAlertWindow> ("New category", "Please enter the name of the new category",
                                                       juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("name", {}, {}, false);
    dialog->getTextEditor ("name")->setJustification (juce::Justification::centred);

    // Validation and the duplicate check happen in makeCategory when OK is pressed.
    openDialog (std::move (dialog), [] (PresetManager& browser, juce::AlertWindow& window)
                { browser.makeCategory (window.getTextEditorContents ("name")); });
}
