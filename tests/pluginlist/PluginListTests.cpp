// The plug-in list tab: table, sort, search, the options menu, drags, drops.
#include "ListTestSupport.h"
#include "hosting/PluginDragDescription.h"

#include <cstdlib>

using namespace scan_testing;

namespace
{
// The press is at down and the pointer now at now, with equal times, one click and the dragged
// flag set, so only the distance between the two points can decide whether the list sees a drag.
juce::MouseEvent makeDrag (juce::Component& component, juce::Point<float> down, juce::Point<float> now)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto time = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, now, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, time, down, time, 1, true);
}

// One non-separator item reduced to what the tests compare; operator== lets EXPECT_EQ compare
// whole vectors of them.
struct MenuEntry
{
    int id;
    juce::String text;
    bool enabled;

    bool operator== (const MenuEntry& o) const { return id == o.id && text == o.text && enabled == o.enabled; }
};

std::vector<MenuEntry> entries (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> result;

    // The iterator walks the top level only, and separators are dropped so expected lists need not
    // know where they fall.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            result.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isEnabled });

    return result;
}

// Sorts a copy ignoring case, for comparing lists whose order doesn't matter.
juce::StringArray sorted (juce::StringArray a)
{
    a.sort (true);
    return a;
}

// gtest finds this PrintTo by argument-dependent lookup, so a failed comparison prints each entry
// as id, quoted text and state.
void PrintTo (const MenuEntry& e, std::ostream* os)
{
    *os << e.id << " \"" << e.text << "\" " << (e.enabled ? "enabled" : "disabled");
}
}

TEST_F (ListFixture, TypeColumnShowsFormatsAsTheUserKnowsThem)
{
    // Instruments get an i added to the short format name except for plain VST3, and bridged
    // formats add (32) or (Int).
    struct Case { const char* format; bool instrument; const char* shown; };
    const Case cases[] = {
        { "AudioUnit", false, "AU" },              { "AudioUnit", true, "AUi" },
        { "VST", false, "VST" },                   { "VST", true, "VSTi" },
        { "VST3", false, "VST3" },                 { "VST3", true, "VST3" },
        { "BridgedAU", false, "AU(32)" },          { "BridgedAU", true, "AUi(32)" },
        { "BridgedVST", false, "VST(32)" },        { "BridgedVST", true, "VSTi(32)" },
        { "BridgedVST3", false, "VST3(32)" },      { "BridgedVST3", true, "VST3i(32)" },
        { "BridgedIntelAU", false, "AU(Int)" },    { "BridgedIntelAU", true, "AUi(Int)" },
        { "BridgedIntelVST", false, "VST(Int)" },  { "BridgedIntelVST", true, "VSTi(Int)" },
        { "BridgedIntelVST3", false, "VST3(Int)" },{ "BridgedIntelVST3", true, "VST3i(Int)" },
        { "LADSPA", true, "LADSPA" },
    };

    // Names P0, P1 and so on record each description's case index, because the table may show rows
    // in another order.
    int n = 0;
    for (auto& c : cases)
        known.addType (describe ("P" + juce::String (n++), "M", c.format, c.instrument));

    // A blacklisted file adds one row after all the descriptions.
    known.addToBlacklist ("/gone/Blacklisted.so");
    auto list = makeList();
    auto& model = list->getTableModel();

    for (int row = 0; row < (int) std::size (cases); ++row)
    {
        // Maps the row back to its case by parsing the number after the P, e.g. a row showing
        // "P12" checks against cases[12].
        const auto& c = cases[model.getCellText (row, 1).substring (1).getIntValue()];
        EXPECT_EQ (model.getCellText (row, 2), c.shown) << c.format << (c.instrument ? " instrument" : "");
    }

    // Rows past the descriptions show blacklisted files in the name column only.
    const int past = (int) std::size (cases);
    EXPECT_EQ (model.getCellText (past, 1), "/gone/Blacklisted.so");
    EXPECT_EQ (model.getCellText (past, 2), "");
    EXPECT_EQ (model.getCellText (past, 4), "");
    // They are rows of the table, so the user can select and remove them.
    EXPECT_EQ (model.getNumRows(), past + 1);
}

TEST_F (ListFixture, SortIsKeptAcrossComponents)
{
    known.addType (describe ("Bravo", "Yankee"));
    known.addType (describe ("Alpha", "Zulu"));
    known.addType (describe ("Charlie", "Xray"));

    {
        auto list = makeList();
        // A fresh settings file: unsorted, no column marked.
        EXPECT_EQ (list->table.getHeader().getSortColumnId(), 0);
        const auto unsorted = namesInList (known);
        EXPECT_EQ (shownNames (*list), unsorted);
        // The list must not already be alphabetical, or the sort below would have nothing to
        // prove.
        EXPECT_NE (unsorted, juce::StringArray ({ "Alpha", "Bravo", "Charlie" }));

        // Column 4 backwards: the manufacturers Zulu, Yankee, Xray in that order put Alpha, Bravo,
        // Charlie in order.
        list->table.getHeader().setSortColumnId (4, false);
        // The sort reaches the known list itself through the message loop, hence the pump.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return namesInList (known) == juce::StringArray ({ "Alpha", "Bravo", "Charlie" }); }))
            << namesInList (known).joinIntoString (", ");
    }

    // Leaving the block destroyed the component, so the sort choice must already be stored in the
    // settings.
    EXPECT_EQ (settings->getIntValue ("sortColumn"), 4);
    EXPECT_FALSE (settings->getBoolValue ("sortForwards", true));

    // Sorting names backwards gives Charlie, Bravo, Alpha, so only the new component's stored sort
    // can bring back the order checked below.
    known.sort (juce::KnownPluginList::sortAlphabetically, false);
    auto list = makeList();
    EXPECT_EQ (list->table.getHeader().getSortColumnId(), 4);
    EXPECT_FALSE (list->table.getHeader().isSortedForwards());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return shownNames (*list) == juce::StringArray ({ "Alpha", "Bravo", "Charlie" }); }))
        << shownNames (*list).joinIntoString (", ");

    // A description added later is sorted in by the change message.
    known.addType (describe ("Delta", "Zz top"));
    // The new manufacturer sorts after Zulu, so in the backwards order its plug-in comes first.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return shownNames (*list) == juce::StringArray ({ "Delta", "Alpha", "Bravo", "Charlie" }); }))
        << shownNames (*list).joinIntoString (", ");
}

TEST_F (ListFixture, SearchFiltersByNameOrManufacturerIgnoringCase)
{
    known.addType (describe ("ZamComp", "Damien Zammit"));
    known.addType (describe ("MVerb", "DISTRHO"));
    known.addType (describe ("Kars", "distrho"));
    known.addType (describe ("Other", "Nobody"));

    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs an X server";

    // On the desktop, so the search field's editor keeps the keyboard focus.
    auto list = makeList();
    list->addToDesktop (0);
    list->setVisible (true);
    // The peer is awaited because the editor can only keep keyboard focus in a window on screen.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->isShowing() && list->getPeer() != nullptr; }));
    auto& label = *list->searchLabel;
    EXPECT_EQ (label.getText(), "Search...");

    label.showEditor();

    struct Step { const char* typed; juce::StringArray shown; };
    // Each step replaces the whole field; matching is a case-insensitive substring of name or
    // manufacturer, e.g. "r" hits three names, while the fourth has no r in its name or its
    // manufacturer.
    const Step steps[] = {
        { "zam", { "ZamComp" } },
        { "DistRHO", { "MVerb", "Kars" } },
        { "r", { "MVerb", "Kars", "Other" } },
        { "nothing like it", {} },
        { "", { "ZamComp", "MVerb", "Kars", "Other" } },
    };

    for (auto& step : steps)
    {
        // Another window on the same X server may take the focus, which ends
        // the editing as the user's click elsewhere would; type on in a new one.
        if (label.getCurrentTextEditor() == nullptr)
            label.showEditor();

        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr) << step.typed;
        editor->setText (step.typed);
        // An empty field must switch the model back to the known list itself, any other text to
        // the separate search list.
        auto* expectedList = juce::String (step.typed).isEmpty() ? &known : &list->searchList;

        // The matches in the list's own order.
        juce::StringArray inListOrder;
        for (auto& name : namesInList (known))
            if (step.shown.contains (name))
                inListOrder.add (name);

        EXPECT_TRUE (testing_support::pumpUntil ([&]
        {
            // Comparing the address of the list the model reads makes a search list that merely
            // holds every row fail the empty step.
            return &list->getTableModel().list == expectedList && shownNames (*list) == inListOrder;
        })) << step.typed << ": " << shownNames (*list).joinIntoString (", ") << " instead of " << inListOrder.joinIntoString (", ");
    }

    // An empty field shows the prompt again once editing ends.
    label.hideEditor (false);
    EXPECT_EQ (label.getText(), "Search...");

    // The prompt is never part of what is typed, wherever the caret lands.
    label.showEditor();
    ASSERT_NE (label.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (label.getCurrentTextEditor()->getText(), "");
    // Caret 100 lies past any text, so the insert appends; a prompt left in the editor would make
    // the search text longer than "Kars" and match nothing.
    label.getCurrentTextEditor()->setCaretPosition (100);
    label.getCurrentTextEditor()->insertTextAtCaret ("Kars");
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return shownNames (*list) == juce::StringArray ("Kars"); }))
        << shownNames (*list).joinIntoString (", ");
    // Clearing before hiding leaves the label empty for the next part of the test.
    label.getCurrentTextEditor()->setText ({});
    label.hideEditor (false);

    // Typed text stays after editing; removing a row with a search active
    // removes the description from both lists.
    label.showEditor();
    label.getCurrentTextEditor()->setText ("distrho");
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return shownNames (*list).size() == 2; }));
    label.hideEditor (false);
    EXPECT_EQ (label.getText(), "distrho");

    const auto shownBefore = shownNames (*list);
    ASSERT_EQ (sorted (shownBefore), sorted ({ "MVerb", "Kars" }));
    // Table rows follow the shown order, so the row index comes from the shown names, not the
    // known list.
    list->table.selectRow (shownBefore.indexOf ("Kars"));
    chooseOption (*list, "Remove selected plug-in from list");
    EXPECT_EQ (shownNames (*list), juce::StringArray ({ "MVerb" }));
    EXPECT_EQ (sorted (namesInList (known)), sorted ({ "ZamComp", "MVerb", "Other" }));
    // No row may stay selected after the removal.
    EXPECT_EQ (list->table.getNumSelectedRows(), 0);
}

TEST_F (ListFixture, OptionsMenuItemsAndWhenTheyAreEnabled)
{
    known.addType (describe ("ZamComp", "Damien Zammit", "VST", false, "/usr/lib/vst/ZamComp-vst.so"));
    known.addType (describe ("Gone", "Nobody", "VST", false, "/nowhere/Gone.so"));
    known.addType (describe ("Unit", "Apple", "AudioUnit", false, "AudioUnit:Effects/aufx,dely,appl"));
    auto list = makeList();

    std::vector<MenuEntry> scanItems;
    // Scan items take id 10 plus the format's index and appear only for formats that can scan, in
    // manager order.
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat (i)->canScanForPlugins())
            scanItems.push_back ({ 10 + i, "Scan for new or updated " + formats.getFormat (i)->getName() + " plug-ins", true });

    ASSERT_FALSE (scanItems.empty());
    // The last format added is the internal one, which must get no scan item.
    EXPECT_FALSE (formats.getFormat (formats.getNumFormats() - 1)->canScanForPlugins()); // "Internal"

    // Remove is enabled with any selection; Show folder depends only on the lowest selected row,
    // enabled just when it is the one description with an installed path, so in the two-row case
    // the outcome depends on which of the two is shown higher.
    auto expected = [&] (bool removeEnabled, bool showEnabled)
    {
        std::vector<MenuEntry> e {
            { 1, "Clear list", true },
            { 2, "Remove selected plug-in from list", removeEnabled },
            { 3, "Show folder containing selected plug-in", showEnabled },
            { 4, "Remove any plug-ins whose files no longer exist", true },
        };
        e.insert (e.end(), scanItems.begin(), scanItems.end());
        return e;
    };

    // Rows in the list's order, whatever it is.
    const auto shown = shownNames (*list);
    std::vector<std::pair<int, juce::String>> byRow;
    for (auto name : { "ZamComp", "Gone", "Unit" })
        byRow.push_back ({ shown.indexOf (name), name });
    // Sorting by row index makes the loop below meet selected rows top to bottom, so its first
    // match is the lowest selected row.
    std::sort (byRow.begin(), byRow.end());

    struct Case { const char* what; juce::StringArray rows; };
    const Case cases[] = {
        { "nothing selected", {} },
        { "existing file", { "ZamComp" } },
        { "missing file", { "Gone" } },
        { "identifier, not a path", { "Unit" } },
        { "two rows", { "Unit", "ZamComp" } },
        { "three rows", { "Unit", "ZamComp", "Gone" } },
    };

    for (auto& c : cases)
    {
        list->table.deselectAllRows();
        juce::String lowest;
        for (auto& [row, name] : byRow)
        {
            if (c.rows.contains (name))
            {
                // Passing false for deselectOthersFirst adds the row to the selection instead of
                // replacing it.
                list->table.selectRow (row, false, false);
                if (lowest.isEmpty())
                    lowest = name;
            }
        }

        EXPECT_EQ (entries (list->optionsCommands().createMenu()), expected (! c.rows.isEmpty(), lowest == "ZamComp")) << c.what;
    }

    // Ids that name no item do nothing.
    for (int id : { 0, 5, 9, 10 + formats.getNumFormats() })
    {
        list->optionsMenuCallback (id);
        // No scanner may start, and afterwards no description may have gone.
        EXPECT_EQ (list->activeScanner, nullptr) << id;
    }
    EXPECT_EQ (known.getNumTypes(), 3);
}

TEST_F (ListFixture, ClearListAsksFirstAndKeepsTheBlacklist)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs an X server";

    known.addType (describe ("A", "M"));
    known.addType (describe ("B", "M"));
    known.addToBlacklist ("/bad/Plugin.so");
    auto list = makeList();

    // Button 0 keeps both descriptions and button 1 clears them; the clearing may arrive through
    // the message loop, hence the pump.
    for (int answer : { 0, 1 })
    {
        chooseOption (*list, "Clear list");
        ASSERT_TRUE (testing_support::pumpUntil ([] { return findBox ("Warning!") != nullptr; }));
        EXPECT_EQ (openBoxes(), juce::StringArray ("Warning!|Do you really want to erase your whole plugin list?"));
        closeBoxes (answer);

        if (answer == 1)
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return known.getNumTypes() == 0; }));
        else
            EXPECT_EQ (known.getNumTypes(), 2);
    }

    EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray ("/bad/Plugin.so"));

    // The blacklisted file's row stays, so that it can still be removed.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { list->table.updateContent(); return shownNames (*list) == juce::StringArray ("/bad/Plugin.so"); }));
    EXPECT_TRUE (list->table.isVisible());
}

// The bridged description goes because the manager has no such format, whatever its path; the one
// under the made-up folder goes for its missing file.
TEST_F (ListFixture, RemoveMissingAlsoRemovesFormatsTheManagerLacks)
{
    known.addType (describe ("ZamComp", "Damien Zammit", "VST", false, "/usr/lib/vst/ZamComp-vst.so"));
    known.addType (describe ("Gone", "Nobody", "VST", false, "/nowhere/Gone.so"));
    known.addType (describe ("Bridged", "Somebody", "BridgedVST", false, "/usr/lib/vst/MVerb-vst.so"));
    auto list = makeList();

    chooseOption (*list, "Remove any plug-ins whose files no longer exist");
    EXPECT_EQ (namesInList (known), juce::StringArray ("ZamComp"));
}

TEST_F (ListFixture, DragCarriesTheRowAsBinaryXml)
{
    // Quotes, angle brackets and an ampersand in the name must be escaped in the XML and come back
    // unchanged from the round trip below.
    auto zam = describe ("Zam \"Comp\" <&>", "Damien Zammit", "VST", true, "/usr/lib/vst/ZamComp-vst.so");
    zam.descriptiveName = "A compressor";
    zam.numInputChannels = 1;
    zam.numOutputChannels = 2;
    known.addType (zam);

    // A hundred fillers make the table taller than 200 pixels, so the vertical scroll bar shows
    // for the drag on it below.
    for (int i = 0; i < 100; ++i)
        known.addType (describe ("Filler" + juce::String (i), "M"));

    auto list = makeList();
    list->setSize (300, 200);
    auto& table = list->table;
    ASSERT_TRUE (table.getVerticalScrollBar().isVisible());

    const juce::Point<float> press (20.0f, 20.0f);

    // No row clicked yet: nothing to carry.
    EXPECT_FALSE (list->dragPayloadFor (makeDrag (table, press, press + juce::Point<float> (0, 12))).has_value());

    const int zamRow = shownNames (*list).indexOf (zam.name);
    ASSERT_GE (zamRow, 0);
    // Sets the row as a press on it would.
    list->dragRow = zamRow;

    struct Case { const char* what; juce::Point<float> offset; bool drags; };
    // The threshold applies to the rounded distance: 9.4 rounds to 9 and does not drag, 9.6 rounds
    // to 10 and does.
    const Case cases[] = {
        { "9 px", { 9.0f, 0.0f }, false },
        { "9.4 px rounds down", { 0.0f, 9.4f }, false },
        { "9.6 px rounds up", { 0.0f, 9.6f }, true },
        { "12 px", { 0.0f, 12.0f }, true },
    };

    for (auto& c : cases)
        EXPECT_EQ (list->dragPayloadFor (makeDrag (table, press, press + c.offset)).has_value(), c.drags) << c.what;

    // A drag on the vertical scroll bar moves the list instead.
    auto& bar = table.getVerticalScrollBar();
    // Starting on the bar, even 30 pixels of movement yield no payload.
    EXPECT_FALSE (list->dragPayloadFor (makeDrag (bar, { 4.0f, 10.0f }, { 4.0f, 40.0f })).has_value());

    // A row beyond the descriptions carries nothing.
    list->dragRow = known.getNumTypes();
    EXPECT_FALSE (list->dragPayloadFor (makeDrag (table, press, press + juce::Point<float> (0, 12))).has_value());

    list->dragRow = zamRow;
    auto payload = list->dragPayloadFor (makeDrag (table, press, press + juce::Point<float> (0, 12)));
    ASSERT_TRUE (payload.has_value());
    auto* block = payload->getBinaryData();
    ASSERT_NE (block, nullptr);

    auto* bytes = static_cast<const juce::uint8*> (block->getData());
    // The checks that follow fix the layout: 4 marker bytes, the text length as a little-endian
    // 32-bit value at offset 4, the text from offset 8, then one zero byte, so the size is length
    // plus 9.
    ASSERT_GT (block->getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    ASSERT_EQ (block->getSize(), (size_t) length + 9);
    EXPECT_EQ (bytes[8 + length], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PLUGIN name=")) << text;
    // The XML must be on one line, with neither carriage returns nor newlines.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    // The block must parse back to XML, and the description loaded from it must give the same XML
    // as the dragged one.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block->getData(), (int) block->getSize());
    ASSERT_NE (xml, nullptr);
    juce::PluginDescription back;
    ASSERT_TRUE (back.loadFromXml (*xml));
    EXPECT_EQ (back.createXml()->toString(), zam.createXml()->toString());

    auto read = PluginDragDescription::read (*payload);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->createXml()->toString(), zam.createXml()->toString());
    // A var holding text rather than binary data yields no description.
    EXPECT_FALSE (PluginDragDescription::read (juce::var ("text")).has_value());
}

TEST_F (ListFixture, EmptyListShowsTheMessageUntilSomethingIsFound)
{
    auto list = makeList();
    // With no descriptions the table is hidden and the component draws the empty-list message
    // instead.
    EXPECT_FALSE (list->table.isVisible());

    auto image = list->createComponentSnapshot (list->getLocalBounds());
    const juce::Font font;
    const int textWidth = font.getStringWidth (CustomPluginListComponent::emptyListMessage);
    const auto centre = list->getLocalBounds().getCentre();
    int lightBluePixels = 0;

    // Scans a box as wide as the message and two font heights tall around the centre; pixels with
    // blue above 0xc0 and red above 0x90 count, and more than 20 mean the message was drawn there.
    for (int x = centre.x - textWidth / 2; x < centre.x + textWidth / 2; ++x)
        for (int y = centre.y - (int) font.getHeight(); y < centre.y + (int) font.getHeight(); ++y)
            if (image.getPixelAt (x, y).getBlue() > 0xc0 && image.getPixelAt (x, y).getRed() > 0x90)
                ++lightBluePixels;

    EXPECT_GT (lightBluePixels, 20);
    testing_support::writeSnapshot (*list, "pluginlist-empty.png");

    known.addType (describe ("First", "Found"));
    // Adding a description must show the table in the same component.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return list->table.isVisible(); }));
}

TEST_F (ListFixture, SnapshotOfASortedList)
{
    // Plug-ins found in process from real files, plus two made-up descriptions, fill the list.
    for (auto& path : debianPlugins())
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VSTPluginFormat().findAllTypesForFile (found, path);
        for (auto* d : found)
            known.addType (*d);
    }
    known.addType (describe ("Bridged old", "Somebody", "BridgedVST", true));
    known.addType (describe ("A unit", "Apple", "AudioUnit", false));

    // Stored before the component is made, so the component must take its sort, the name column
    // forwards, from the settings.
    settings->setValue ("sortColumn", 1);
    settings->setValue ("sortForwards", true);
    auto list = makeList();
    list->setSize (400, 200);
    list->table.selectRow (1);

    EXPECT_EQ (shownNames (*list), juce::StringArray ({ "A unit", "Bridged old", "Kars-vst", "MVerb-vst", "ZamComp-vst" }));
    auto file = testing_support::writeSnapshot (*list, "pluginlist-sorted.png");
    EXPECT_TRUE (file.existsAsFile());

    // The selected row is filled orange behind its text.
    auto image = list->createComponentSnapshot (list->getLocalBounds());
    // Cell position relative to the component; two pixels in from the cell's right edge lies past
    // the short names, where only the fill shows, and withAlpha ignores the snapshot's
    // transparency.
    const auto cell = list->table.getCellPosition (1, 1, true);
    EXPECT_EQ (image.getPixelAt (cell.getRight() - 2, cell.getCentreY()).withAlpha (1.0f), juce::Colour (0xffffa500));
}

TEST_F (ListFixture, DroppedFilesFollowTheBackgroundScanSetting)
{
    const auto folder = testing_support::homeDirectory().getChildFile ("dropped");
    auto two = writeScriptedPlugin (folder, "TwoInOne.so", "action=two");
    auto list = makeList();

    // In process the scripted file is no plug-in at all; the scanner
    // application finds two in it.
    list->scanInBackground = false;
    list->filesDropped ({ two.getFullPathName() }, 10, 10);
    // Scanning in process must find nothing and must not blacklist the file either.
    EXPECT_EQ (known.getNumTypes(), 0);
    EXPECT_TRUE (known.getBlacklistedFiles().isEmpty());

    list->scanInBackground = true;
    list->filesDropped ({ two.getFullPathName() }, 10, 10);
    // The count is read right after filesDropped returns, so the background scan has to be
    // finished by then.
    EXPECT_EQ (known.getNumTypes(), 2);
}

TEST_F (ListFixture, ShowFolderHandsTheFolderToXdgOpenAsOneArgument)
{
    // A recording xdg-open first on PATH writes how many arguments it got and
    // the first one; a shell reading the folder's name would run its commands.
    // It starts no process of its own (a loaded machine may leave each new
    // process waiting for a core for many seconds), and its last line tells
    // that the record is whole.
    const auto home = testing_support::homeDirectory();
    const auto bin = home.getChildFile ("bin");
    bin.createDirectory();
    const auto record = home.getChildFile ("xdg-open.record");
    const auto recorder = bin.getChildFile ("xdg-open");
    // printf writes the count, the first argument and the word end on separate lines without
    // interpreting the argument; line feeds are forced so the shell reads the script.
    recorder.replaceWithText ("#!/bin/sh\nprintf '%s\\n%s\\nend' \"$#\" \"$1\" > \"$HOME/xdg-open.record\"\n",
                               false, false, "\n");
    recorder.setExecutePermission (true);

    const juce::String oldPath (std::getenv ("PATH"));
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    // Six names would create INJECTED if a shell ran them; the other two test expansion and word
    // splitting, and a leading dash that could pass as an option.
    const char* const names[] = {
        "$(id>INJECTED)", "`touch INJECTED`", "quote\"$(touch INJECTED)\"", "it's; touch INJECTED",
        "a;touch INJECTED;b", "$HOME and spaces", "-n", "\xc3\xbcn\xc3\xaf" "code \xe2\x82\xac $(touch INJECTED)",
    };

    auto list = makeList();

    for (auto* name : names)
    {
        SCOPED_TRACE (name);
        const auto folder = home.getChildFile ("plugins").getChildFile (juce::String::fromUTF8 (name));
        ASSERT_TRUE (folder.createDirectory());
        const auto plugin = folder.getChildFile ("Plugin.so");
        ASSERT_TRUE (plugin.replaceWithText ("x"));

        // A list holding only this plug-in makes row 0 its row.
        known.clear();
        known.addType (describe ("Hostile", "M", "VST", false, plugin.getFullPathName()));
        // The old record is removed so the wait sees only this run's output.
        record.deleteFile();

        list->table.updateContent();
        list->table.selectRow (0);
        ASSERT_EQ (list->table.getNumSelectedRows(), 1);
        chooseOption (*list, "Show folder containing selected plug-in");

        // Waiting for the end line keeps a half-written record from being read.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return record.loadFileAsString().endsWith ("\nend"); },
                                                 hangGuardMilliseconds));
        // Exactly one argument, equal to the folder path byte for byte.
        EXPECT_EQ (record.loadFileAsString(), "1\n" + folder.getFullPathName() + "\nend");
    }

    // Wherever a command run from one of the names could have left INJECTED: the home folder, the
    // working directory and the plugins folder.
    for (auto& where : { home, juce::File::getCurrentWorkingDirectory(), home.getChildFile ("plugins") })
        EXPECT_FALSE (where.getChildFile ("INJECTED").exists()) << where.getFullPathName();

    // Without xdg-open nothing happens.
    ::setenv ("PATH", home.getChildFile ("empty").getFullPathName().toRawUTF8(), 1);
    // With PATH naming only a folder where no xdg-open was written, the recorder can't run, so no
    // record may appear even though a row is still selected.
    record.deleteFile();
    chooseOption (*list, "Show folder containing selected plug-in");
    EXPECT_FALSE (record.exists());

    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
}
