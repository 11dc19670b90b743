/*
 * Shows the known plug-in list as a sortable three-column table, with blacklisted files in rows
 * after the plug-ins. A search field swaps in a filtered copy, an options menu is built from a
 * CommandTable, dropped files start a scan, and dragged rows carry a plug-in description. The
 * TableModel reads whichever list is current: knownList normally, and searchList while search text
 * is present. Row indices therefore refer to the shown list, while removals always reach
 * knownList. The constructor applies crash-record blacklistings before the first display, and the
 * sort column and direction are saved to settings on destruction and restored on construction.
 */
#include "hosting/CustomPluginListComponent.h"
#include "hosting/CustomPluginListBlacklist.h"
#include "hosting/CustomPluginScanner.h"
#include "hosting/DetachedLaunch.h"
#include "hosting/PluginDragDescription.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
const juce::Colour darkgrey (0xff555555);
const juce::Colour orange (0xffffa500);
const juce::Colour lightgrey (0xffd3d3d3);
const juce::Colour lightblue (0xffadd8e6);
const juce::Colour silver (0xffc0c0c0);

// Placeholder text for the search label: editorShown clears it before typing starts, and losing
// focus or emptying the label puts it back.
const juce::String searchPrompt ("Search...");

enum MenuIds
{
    clearListId = 1,
    removeSelectedId = 2,
    showFolderId = 3,
    removeMissingId = 4,
    // Scan items use firstScanId plus the format's index, so the fixed ids must stay below 10.
    firstScanId = 10
};

// Matches the name or the manufacturer, ignoring case.
bool matchesSearch (const juce::PluginDescription& d, const juce::String& text)
{
    return d.name.containsIgnoreCase (text) || d.manufacturerName.containsIgnoreCase (text);
}

// The first executable of this name on PATH.
std::string findOnPath (const char* name)
{
    const char* path = std::getenv ("PATH");

    // PATH is split on colons and relative entries are skipped; an unset PATH yields no candidates
    // and an empty result.
    for (auto& dir : juce::StringArray::fromTokens (juce::String::fromUTF8 (path != nullptr ? path : ""), ":", ""))
    {
        if (! juce::File::isAbsolutePath (dir))
            continue;

        const auto candidate = juce::File (dir).getChildFile (name).getFullPathName().toStdString();

        // X_OK checks that this process may execute the file; the first match in PATH order wins.
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }

    return {};
}

// Opens a folder in the desktop's file manager: xdg-open with the folder as
// its one argument. The folder's name comes from outside (any plug-in file's
// path), so it never reaches a shell. Nothing happens without xdg-open.
void openFolder (const juce::File& folder)
{
    const auto program = findOnPath ("xdg-open");

    if (! program.empty())
        launchDetached ({ program, folder.getFullPathName().toStdString() });
}
}

//==============================================================================
LiveUpdateLabel::LiveUpdateLabel (juce::TextEditor::Listener* listener)
    : NonModalLabel ({}, {}), editorListener (listener)
{
}

void LiveUpdateLabel::editorShown (juce::TextEditor* editor)
{
    // The prompt is shown, not typed: a click that moves the caret must not
    // leave it in front of the text.
    if (editor->getText() == searchPrompt)
        editor->setText ({}, false);

    // The listener is attached only while the editor exists, so each keystroke reaches
    // textEditorTextChanged live; it is detached again before the editor is hidden.
    editor->addListener (editorListener);
}

void LiveUpdateLabel::editorAboutToBeHidden (juce::TextEditor* editor)
{
    editor->removeListener (editorListener);
}

//==============================================================================
CustomPluginListComponent::TableModel::TableModel (CustomPluginListComponent& o, juce::KnownPluginList& l)
    : owner (o), list (l)
{
}

int CustomPluginListComponent::TableModel::getNumRows()
{
    // Blacklisted files follow the plug-ins, so that they can be removed.
    return list.getNumTypes() + list.getBlacklistedFiles().size();
}

void CustomPluginListComponent::TableModel::paintRowBackground (juce::Graphics& g, int, int, int, bool selected)
{
    if (selected)
        g.fillAll (owner.getLookAndFeel().findColour (juce::TextEditor::highlightColourId));
}

// Maps a format name to its short label, taking the instrument form when isInstrument is set;
// unknown names, and empty text, come back unchanged.
juce::String CustomPluginListComponent::TableModel::typeText (const juce::String& text, bool isInstrument)
{
    struct Replacement { const char* format; const char* effect; const char* instrument; };
    static const Replacement replacements[] = {
        { "AudioUnit",        "AU",        "AUi" },
        { "VST",              "VST",       "VSTi" },
        { "VST3",             "VST3",      "VST3" },
        { "BridgedAU",        "AU(32)",    "AUi(32)" },
        { "BridgedVST",       "VST(32)",   "VSTi(32)" },
        { "BridgedVST3",      "VST3(32)",  "VST3i(32)" },
        { "BridgedIntelAU",   "AU(Int)",   "AUi(Int)" },
        { "BridgedIntelVST",  "VST(Int)",  "VSTi(Int)" },
        { "BridgedIntelVST3", "VST3(Int)", "VST3i(Int)" },
    };

    for (auto& r : replacements)
        if (text == r.format)
            return isInstrument ? r.instrument : r.effect;

    return text;
}

juce::String CustomPluginListComponent::TableModel::getCellText (int row, int columnId) const
{
    const auto types = list.getTypes();
    juce::String text;
    bool isInstrument = false;

    // Rows past the plug-ins are blacklisted files: only the Name column shows their path, and
    // isInstrument stays false.
    if (juce::isPositiveAndBelow (row, types.size()))
    {
        const auto& d = types.getReference (row);
        isInstrument = d.isInstrument;

        switch (columnId)
        {
            case 1: text = d.name; break;
            case 2: text = d.pluginFormatName; break;
            case 4: text = d.manufacturerName; break;
            default: break;
        }
    }
    else if (columnId == 1)
    {
        // For example, with 5 types, row 6 reads blacklisted file index 1.
        text = list.getBlacklistedFiles()[row - types.size()];
    }

    return typeText (text, isInstrument);
}

void CustomPluginListComponent::TableModel::paintCell (juce::Graphics& g, int row, int columnId,
                                                       int width, int height, bool selected)
{
    // Empty cells, such as the Manufacturer and Type cells of a blacklisted row, are not painted,
    // so the row background shows through.
    const auto text = getCellText (row, columnId);

    if (text.isEmpty())
        return;

    g.fillAll (selected ? orange : darkgrey);
    // Plug-in rows get grey text and blacklisted-file rows get orange text.
    g.setColour (row < list.getNumTypes() ? lightgrey : orange);
    g.setFont (juce::Font ((float) height * 0.8f, juce::Font::bold));
    g.drawFittedText (text, 4, 0, width - 6, height, juce::Justification::centredLeft, 1, 0.9f);
}

void CustomPluginListComponent::TableModel::cellClicked (int row, int, const juce::MouseEvent&)
{
    // Remembers the pressed row for a later drag; mouseDrag reads dragRow, not the selection.
    owner.dragRow = row;
}

// Column ids 1, 2 and 4 are Name, Type and Manufacturer; the sort reorders the shown list itself,
// not a view of it.
void CustomPluginListComponent::TableModel::sortOrderChanged (int columnId, bool forwards)
{
    switch (columnId)
    {
        case 1: list.sort (juce::KnownPluginList::sortAlphabetically, forwards); break;
        case 2: list.sort (juce::KnownPluginList::sortByFormat, forwards); break;
        case 4: list.sort (juce::KnownPluginList::sortByManufacturer, forwards); break;
        default: break;
    }
}

void CustomPluginListComponent::TableModel::deleteKeyPressed (int)
{
    owner.removeSelectedPlugins();
}

//==============================================================================
CustomPluginListComponent::CustomPluginListComponent (juce::AudioPluginFormatManager& manager,
                                                      juce::KnownPluginList& list,
                                                      const juce::File& crashRecord,
                                                      juce::PropertiesFile* settings)
    : formatManager (manager), knownList (list), crashRecordFile (crashRecord), settingsFile (settings)
{
    // The model must exist before it is set on the table and before the header sort runs; it
    // refers back to this component and to the list.
    tableModel = std::make_unique<TableModel> (*this, knownList);

    auto& header = table.getHeader();
    const auto flags = juce::TableHeaderComponent::defaultFlags;
    // Columns are added as ids 1, 4 and 2, the ids that getCellText and sortOrderChanged switch
    // on.
    header.addColumn ("Name", 1, 100, 100, 200, flags | juce::TableHeaderComponent::sortedForwards);
    header.addColumn ("Manufacturer", 4, 100, 100, 200, flags);
    header.addColumn ("Type", 2, 50, 50, 50, flags);

    table.setHeaderHeight (15);
    table.setRowHeight (13);
    table.setModel (tableModel.get());
    table.setMultipleSelectionEnabled (true);
    // Registered for the table and its children, so mouseDrag here sees drags that start on rows.
    table.addMouseListener (this, true);

    table.setColour (juce::ListBox::backgroundColourId, darkgrey);
    table.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, silver);
    table.getViewport()->setScrollBarsShown (true, false);

    addAndMakeVisible (table);
    addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);
    optionsButton.setTriggeredOnMouseDown (true);

    searchLabel = std::make_unique<LiveUpdateLabel> (this);
    searchLabel->setEditable (true, false, false);
    searchLabel->setText (searchPrompt, juce::dontSendNotification);
    searchLabel->setColour (juce::Label::textColourId, lightgrey);
    searchLabel->setColour (juce::Label::outlineColourId, lightgrey);
    searchLabel->setColour (juce::Label::textWhenEditingColourId, lightgrey);
    searchLabel->addListener (this);
    addAndMakeVisible (*searchLabel);

    setSize (400, 600);

    // Keeps the table in step with scans, removals and clears that change the known list.
    knownList.addChangeListener (this);

    // First, so that a file the record names shows at once, and its plug-ins go.
    juce::PluginDirectoryScanner::applyBlacklistingsFromDeadMansPedal (knownList, crashRecordFile);
    // The record is deleted once read, so its blacklistings are applied a single time.
    crashRecordFile.deleteFile();
    plugin_blacklist::removeBlacklistedTypes (knownList);

    showTableForList();

    // Without settings, the column defaults to 0 (unsorted) and the direction to backwards.
    const int sortColumn = settingsFile != nullptr ? settingsFile->getIntValue ("sortColumn", 0) : 0;
    const bool sortForwards = settingsFile != nullptr && settingsFile->getBoolValue ("sortForwards", false);
    header.setSortColumnId (sortColumn, sortForwards);
    header.reSortTable();
}

CustomPluginListComponent::~CustomPluginListComponent()
{
    if (settingsFile != nullptr)
    {
        auto& header = table.getHeader();
        const int sortColumn = header.getSortColumnId();
        settingsFile->setValue ("sortColumn", sortColumn);
        // An unsorted table (column 0) is saved as forwards.
        settingsFile->setValue ("sortForwards", sortColumn == 0 || header.isSortedForwards());
    }

    optionsButton.removeListener (this);
    knownList.removeChangeListener (this);

    // The scanner goes first, before the model and list it reports to. The model is unset from the
    // table before it is destroyed, so the table never holds a dangling model.
    activeScanner.reset();
    table.setModel (nullptr);
    tableModel.reset();
    searchLabel.reset();
}

void CustomPluginListComponent::setModel (juce::KnownPluginList& list)
{
    // The table is emptied against no model first, so it drops the old model's rows before that
    // model is destroyed.
    table.setModel (nullptr);
    table.updateContent();
    tableModel = std::make_unique<TableModel> (*this, list);
    table.setModel (tableModel.get());
    // Reapplies the current sort column to the newly shown list.
    table.getHeader().reSortTable();
    table.updateContent();
    table.repaint();
}

void CustomPluginListComponent::paint (juce::Graphics& g)
{
    g.fillAll (darkgrey);

    if (listIsEmpty())
    {
        g.setColour (lightblue);
        g.drawText (emptyListMessage, getLocalBounds(), juce::Justification::centred, true);
    }
}

void CustomPluginListComponent::resized()
{
    const int w = getWidth(), h = getHeight();

    // The bottom bar is at most 24 pixels high, and the search label fills the width to the right
    // of the button.
    const int buttonHeight = juce::jmin (h, 24);
    optionsButton.setBounds (0, h - buttonHeight, optionsButton.getWidth(), buttonHeight);
    optionsButton.changeWidthToFitText (24);

    searchLabel->setBounds (optionsButton.getRight() + 3, optionsButton.getY(),
                            w - optionsButton.getWidth() - 6, optionsButton.getHeight());

    // The table fills the top and stops 2 pixels above the bar; for example, height 600 gives r =
    // 576 and a 574-pixel table.
    const int r = h - juce::jmin (h, 24);
    table.setBounds (0, 0, w, r - juce::jmin (r, 2));
}

bool CustomPluginListComponent::listIsEmpty() const
{
    // Blacklisted files have rows too, so that they can be seen and removed.
    return knownList.getNumTypes() == 0 && knownList.getBlacklistedFiles().isEmpty();
}

void CustomPluginListComponent::showTableForList()
{
    // An empty list hides the table, so paint's empty-list message shows instead.
    if (listIsEmpty())
    {
        table.setVisible (false);
    }
    else
    {
        table.setVisible (true);
        table.updateContent();
        table.repaint();
    }
}

void CustomPluginListComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only changes to the known list are handled; the search copy is not listened to.
    if (source != &knownList)
        return;

    // Re-sorting after each change keeps new entries in the chosen column order.
    table.getHeader().reSortTable();
    showTableForList();
    repaint();
}

//==============================================================================
void CustomPluginListComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    const auto text = editor.getText();

    if (text.isNotEmpty())
    {
        // The search copy is rebuilt from scratch on each keystroke. Blacklisted files are copied
        // over so they still show after the matches.
        searchList.clear();
        searchList.clearBlacklistedFiles();

        // The matches in the list's own order (each type added goes first).
        const auto types = plugin_blacklist::offerableTypes (knownList);

        // For example, with offerable types A, B and C where A and C match, C is added first and
        // then A, which leaves A first.
        for (int i = types.size(); --i >= 0;)
            if (matchesSearch (types.getReference (i), text))
                searchList.addType (types.getReference (i));

        for (auto& file : knownList.getBlacklistedFiles())
            searchList.addToBlacklist (file);

        setModel (searchList);
    }
    else
    {
        // Clearing the search field returns the table to the full list.
        setModel (knownList);
    }
}

void CustomPluginListComponent::textEditorFocusLost (juce::TextEditor& editor)
{
    // Shows the prompt again when the editor closes with nothing typed.
    if (editor.getText().isEmpty())
        searchLabel->setText (searchPrompt, juce::dontSendNotification);
}

void CustomPluginListComponent::labelTextChanged (juce::Label* label)
{
    if (label == searchLabel.get() && label->getText().isEmpty())
        label->setText (searchPrompt, juce::dontSendNotification);
}

//==============================================================================
CommandTable<> CustomPluginListComponent::optionsCommands()
{
    CommandTable<> commands;

    // The erase needs confirmation. The reply may arrive after this component is gone, so it
    // checks a safe pointer, and only answer 1 clears the list.
    commands.add (clearListId, "Clear list", [this]
    {
        NonModalAlertWindow::showBox (juce::MessageBoxIconType::WarningIcon, "Warning!",
                                      "Do you really want to erase your whole plugin list?", { "OK", "Cancel" }, this,
                                      [safe = juce::Component::SafePointer<CustomPluginListComponent> (this)] (int answer)
                                      {
                                          if (safe != nullptr && answer == 1)
                                              safe->knownList.clear();
                                      });
    });

    // Enabled states are fixed when the table is built, from the selection at that moment.
    commands.add (removeSelectedId, "Remove selected plug-in from list", [this] { removeSelectedPlugins(); },
                  table.getNumSelectedRows() > 0);

    commands.add (showFolderId, "Show folder containing selected plug-in", [this]
    {
        auto folder = selectedFile().getParentDirectory();

        // A parent that is empty or not a directory opens nothing.
        if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
            openFolder (folder);
    }, selectedFileExists());

    commands.add (removeMissingId, "Remove any plug-ins whose files no longer exist", [this] { removeMissingPlugins(); });
    commands.addSeparator();

    auto formats = formatManager.getFormats();

    // Each scan item's id carries the format's index in the manager, so startScan finds the format
    // again from it. Formats that cannot scan get no item, which leaves a gap in the ids.
    for (int i = 0; i < formats.size(); ++i)
        if (formats[i]->canScanForPlugins())
            commands.add (firstScanId + i, "Scan for new or updated " + formats[i]->getName() + " plug-ins", [this, i] { startScan (i); });

    return commands;
}

void CustomPluginListComponent::buttonClicked (juce::Button* button)
{
    if (button != &optionsButton)
        return;

    // The menu is built fresh at each press, so enabled states follow the current selection.
    auto menu = optionsCommands().createMenu();
    showMenuOverOurWindows (menu, menuOptionsInside (*this).withTargetComponent (&optionsButton),
                                       [safe = juce::Component::SafePointer<CustomPluginListComponent> (this)] (int result)
                                       {
                                           if (safe != nullptr)
                                               safe->optionsMenuCallback (result);
                                       });
}

// The table is made again for the choice, so an item acts on the list and
// selection as they are now.
void CustomPluginListComponent::optionsMenuCallback (int result)
{
    // A dismissed menu gives 0, which perform ignores, and an item that is disabled in the fresh
    // table does not run.
    optionsCommands().perform (result);
}

juce::File CustomPluginListComponent::selectedFile() const
{
    // Only the first selected row counts; no selection, or a blacklisted-file row, gives an empty
    // File.
    const auto row = table.getSelectedRows().isEmpty() ? -1 : table.getSelectedRows()[0];
    const auto types = tableModel->list.getTypes();

    if (! juce::isPositiveAndBelow (row, types.size()))
        return {};

    const auto path = types.getReference (row).fileOrIdentifier;
    // An identifier that is not an absolute path gives an empty File, never a relative one.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool CustomPluginListComponent::selectedFileExists() const
{
    const auto file = selectedFile();
    return file != juce::File() && file.exists();
}

void CustomPluginListComponent::removeSelectedPlugins()
{
    const auto selected = table.getSelectedRows();
    const int numRows = tableModel->getNumRows();
    auto& shown = tableModel->list;

    // Rows are walked from last to first, so each removal leaves the rows still to be visited at
    // their indices; blacklisted-file rows, being last, are handled first.
    for (int row = numRows; --row >= 0;)
    {
        if (! selected.contains (row))
            continue;

        // Re-read on every pass, since earlier passes may have removed entries from the shown
        // list.
        const auto types = shown.getTypes();

        if (row < types.size())
        {
            const auto description = types.getReference (row);
            knownList.removeType (description);

            // In search view the match leaves the copy too, so its rows stay aligned with the
            // table.
            if (&shown == &searchList)
                searchList.removeType (description);
        }
        else
        {
            // A blacklisted-file row takes that file off the known list's blacklist.
            knownList.removeFromBlacklist (shown.getBlacklistedFiles()[row - types.size()]);
        }
    }

    table.deselectAllRows();
}

void CustomPluginListComponent::removeMissingPlugins()
{
    // A description whose format this manager lacks counts as missing (every
    // bridged description where there are no bridged formats).
    const auto types = knownList.getTypes();

    for (int i = types.size(); --i >= 0;)
    {
        const auto& description = types.getReference (i);
        bool exists = false;

        // The first format whose name matches decides. With no matching format, exists stays false
        // and the plug-in is removed.
        for (auto* format : formatManager.getFormats())
        {
            if (format->getName() == description.pluginFormatName)
            {
                exists = format->doesPluginStillExist (description);
                break;
            }
        }

        if (! exists)
            knownList.removeType (description);
    }
}

void CustomPluginListComponent::scanEnded()
{
    // In the order the table shows (by maker when no column is chosen, as the
    // list is read when the editor opens).
    if (table.getHeader().getSortColumnId() == 0)
        knownList.sort (juce::KnownPluginList::sortByManufacturer, true);
    else
        table.getHeader().reSortTable();
}

void CustomPluginListComponent::startScan (int formatIndex)
{
    if (auto* format = formatManager.getFormat (formatIndex))
    {
        // The running scanner is destroyed before the new one is built, so two never exist at
        // once.
        activeScanner.reset();
        activeScanner = std::make_unique<Scanner> (*this, *format, settingsFile);
    }
}

//==============================================================================
bool CustomPluginListComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    // Every file drag is accepted; scanDroppedFiles decides what the files contain.
    return true;
}

void CustomPluginListComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // Dropped files are scanned as the user's background-scan setting says.
    juce::OwnedArray<juce::PluginDescription> found;
    // found is local and discarded after the call.
    CustomPluginScanner::scanDroppedFiles (knownList, formatManager, files, ! scanInBackground, found);
}

//==============================================================================
std::optional<juce::var> CustomPluginListComponent::dragPayloadFor (const juce::MouseEvent& e) const
{
    // const_cast is needed because getEventRelativeTo takes a non-const component.
    const auto inTable = e.getEventRelativeTo (const_cast<juce::TableListBox*> (&table));
    const auto press = inTable.getMouseDownPosition();

    // Only a press inside the table, and not on its scroll bar, can start a drag.
    if (! table.getLocalBounds().contains (press))
        return std::nullopt;

    auto& scrollBar = table.getVerticalScrollBar();

    if (scrollBar.isVisible() && table.getLocalArea (&scrollBar, scrollBar.getLocalBounds()).contains (press))
        return std::nullopt;

    // The 10-pixel threshold keeps plain clicks from starting a drag.
    if (e.getDistanceFromDragStart() < 10)
        return std::nullopt;

    const auto types = tableModel->list.getTypes();

    // Blacklisted-file rows (past the plug-ins) and plug-ins of blacklisted files give no payload.
    if (! juce::isPositiveAndBelow (dragRow, types.size()) || plugin_blacklist::isBlacklisted (knownList, types.getReference (dragRow)))
        return std::nullopt;

    return PluginDragDescription::create (types.getReference (dragRow));
}

void CustomPluginListComponent::mouseDrag (const juce::MouseEvent& e)
{
    auto payload = dragPayloadFor (e);

    if (! payload.has_value())
        return;

    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);

    // A drag that is already running is not replaced.
    if (container == nullptr || container->isDragAndDropActive())
        return;

    // The drag image is the row's Name cell, clipped to the table's visible bounds.
    const auto cell = table.getCellPosition (1, dragRow, true).getIntersection (table.getLocalBounds());
    auto image = table.createComponentSnapshot (cell, true, 1.0f);

    container->startDragging (*payload, this, juce::ScaledImage (image, 1.0), false, nullptr, nullptr);
}
