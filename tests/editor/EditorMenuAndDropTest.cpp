// The plug-in menu the panel shows, and files dropped on the editor.
#include "tests/editor/EditorTestSupport.h"

#include <map>

using namespace editor_tests;

namespace
{
// One leaf item of a flattened menu; `collect` builds one per item that is neither a separator nor
// a sub-menu header.
struct MenuEntry
{
    juce::String path;   // sub-menu names and the item text, joined by " / "
    // The item id the menu would return if this item were chosen.
    int id;
};

// Walks the menu depth first and keeps menu order. Each sub-menu's text is added to the prefix, so
// a sub-menu "Acme" holding "Alpha" gives the path "Acme / Alpha". Sub-menu headers are not added
// as entries. Separators are counted at every depth into one total.
void collect (const juce::PopupMenu& menu, const juce::String& prefix, std::vector<MenuEntry>& entries, int& separators)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();

        if (item.isSeparator)
            ++separators;
        else if (item.subMenu != nullptr)
            collect (*item.subMenu, prefix + item.text + " / ", entries, separators);
        else
            entries.push_back ({ prefix + item.text, item.itemID });
    }
}

// Builds a description the known list can hold. The file path is made from maker, name and format,
// so "Same" by Acme gives different paths as VST and as VST3. An empty maker gives
// "/plugins//Nameless.VST".
juce::PluginDescription known (const juce::String& name, const juce::String& maker, const juce::String& format, int uid)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = maker;
    d.pluginFormatName = format;
    d.fileOrIdentifier = "/plugins/" + maker + "/" + name + "." + format;
    // Both id fields get the same value, so whichever one is compared, the six types below stay
    // distinct.
    d.uniqueId = d.deprecatedUid = uid;
    return d;
}
} // namespace

TEST (PluginMenu, InternalTypesThenKnownPluginsByManufacturer)
{
    Rig rig;
    auto& list = rig.processor->getKnownPluginList();
    // Cleared so the menu holds only the internal types plus the six types added here.
    list.clear();
    // Storage order differs from the menu's order.
    list.addType (known ("Zeta", "beta audio", "VST", 1));
    list.addType (known ("Alpha", "Acme", "VST", 2));
    // The same name and maker in two formats; only these two should get a format suffix in the
    // menu.
    list.addType (known ("Same", "Acme", "VST", 3));
    list.addType (known ("Same", "Acme", "VST3", 4));
    list.addType (known ("Same", "beta audio", "VST", 5));
    // An empty maker; the expected paths below file it under "Other".
    list.addType (known ("Nameless", "", "VST", 6));
    auto& editor = rig.openEditor();

    juce::PopupMenu menu;
    editor.fillPluginMenu (menu);

    std::vector<MenuEntry> entries;
    int separators = 0;
    collect (menu, {}, entries, separators);
    // Exactly one separator over all levels of the menu, sub-menus included.
    EXPECT_EQ (separators, 1);

    // Internal types first, with ids from 2 in type order.
    const char* internalNames[] = { "Audio Input", "MIDI Input", "Audio Output", "MIDI Output", "Crossover", "FourChanMixer",
                                    "VolumeKnob", "VolumeKnob2Ch", "MIDIChannelFilter", "ABSwitch", "MidSide", "SendIt",
                                    "Multiplier", "SignalInverter" };
    // ASSERT, not EXPECT, so the indexing below can never read past the end.
    ASSERT_EQ (entries.size(), 14u + 6u);
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ (entries[(size_t) i].path, internalNames[i]);
        // Ids start at 2 and follow type order: index 0 "Audio Input" is 2, and index 13
        // "SignalInverter" is 15.
        EXPECT_EQ (entries[(size_t) i].id, i + 2);
    }

    // Then the known plug-ins in manufacturer sub-menus; each id is the
    // library's base plus the plug-in's index in the list's storage order.
    const auto types = list.getTypes();
    // Returns the base plus the type's storage index. It returns -1 when there is no match, so the
    // map comparison then fails instead of matching by chance.
    auto idOf = [&] (const juce::String& name, const juce::String& format, const juce::String& maker)
    {
        for (int i = 0; i < types.size(); ++i)
            if (types[i].name == name && types[i].pluginFormatName == format && types[i].manufacturerName == maker)
                return 0x324503f4 + i;
        return -1;
    };

    // Keyed by path, so this check ignores item order; order is checked separately below. "beta
    // audio / Same" has no suffix, because that maker has the name in only one format.
    const std::map<juce::String, int> expected = {
        { "Acme / Alpha", idOf ("Alpha", "VST", "Acme") },
        { "Acme / Same (VST)", idOf ("Same", "VST", "Acme") },
        { "Acme / Same (VST3)", idOf ("Same", "VST3", "Acme") },
        { "beta audio / Same", idOf ("Same", "VST", "beta audio") },
        { "beta audio / Zeta", idOf ("Zeta", "VST", "beta audio") },
        { "Other / Nameless", idOf ("Nameless", "VST", "") },
    };

    // Entries from index 14 on are the known plug-ins, given the internal-first checks above. Two
    // equal paths would fold into one key, and the map comparison would then fail.
    std::map<juce::String, int> actual;
    for (size_t i = 14; i < entries.size(); ++i)
        actual[entries[i].path] = entries[i].id;
    EXPECT_EQ (actual, expected);

    // Within a sub-menu, names in natural order.
    std::vector<juce::String> acme;
    for (auto& entry : entries)
        if (entry.path.startsWith ("Acme / "))
            acme.push_back (entry.path);
    ASSERT_EQ (acme.size(), 3u);
    // "Alpha" comes first although it was added after "Zeta", and although "Same" was stored
    // twice.
    EXPECT_EQ (acme.front(), "Acme / Alpha");
}

TEST (PluginMenu, IdsTurnBackIntoDescriptionsWithinBounds)
{
    Rig rig;
    auto& list = rig.processor->getKnownPluginList();
    list.clear();
    list.addType (known ("First", "Acme", "VST", 1));
    list.addType (known ("Second", "Acme", "VST", 2));
    auto& editor = rig.openEditor();

    juce::PopupMenu menu;
    editor.fillPluginMenu (menu);

    const auto types = list.getTypes();   // storage order: the newest first
    // Names are copied now because types[0] is removed from the list further down.
    const juce::String atZero = types[0].name, atOne = types[1].name;

    struct Case { int id; juce::String name; };
    // Edges on both sides of each id range: 0 and 1 lie below the internal ids 2..15, and 16 lies
    // just past them. The base minus one lies below the known range, base and base+1 are the two
    // known types, and base+2 is one past them. A negative id and the largest int lie far outside
    // both ranges. An id outside every range must give a description with an empty name.
    const Case cases[] = {
        { 0, "" }, { 1, "" },
        { 2, "Audio Input" }, { 15, "SignalInverter" },
        { 16, "" }, { 0x324503f4 - 1, "" },
        { 0x324503f4, atZero }, { 0x324503f4 + 1, atOne },
        { 0x324503f4 + 2, "" }, { -5, "" }, { std::numeric_limits<int>::max(), "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (editor.pluginTypeForMenuId (c.id).name, c.name) << c.id;

    // The list changes while the menu is open: the menu's ids still name what the menu showed.
    list.removeType (types[0]);
    // Ids resolve against the list as it stood when the menu was filled, not against the live
    // list.
    EXPECT_EQ (editor.pluginTypeForMenuId (0x324503f4).name, atZero);
    EXPECT_EQ (editor.pluginTypeForMenuId (0x324503f4 + 1).name, atOne);

    // A new menu is built from the list as it is now.
    juce::PopupMenu newer;
    // Filling a menu again replaces that snapshot. The single remaining type now sits at index 0,
    // so the base names it and base+1 is past the end.
    editor.fillPluginMenu (newer);
    EXPECT_EQ (editor.pluginTypeForMenuId (0x324503f4).name, atOne);
    EXPECT_EQ (editor.pluginTypeForMenuId (0x324503f4 + 1).name, "");
}

TEST (PluginMenu, EmptyListGivesTheInternalTypesAndASeparator)
{
    Rig rig;
    rig.processor->getKnownPluginList().clear();
    auto& editor = rig.openEditor();

    juce::PopupMenu menu;
    editor.fillPluginMenu (menu);

    std::vector<MenuEntry> entries;
    int separators = 0;
    collect (menu, {}, entries, separators);
    EXPECT_EQ (entries.size(), 14u);
    EXPECT_EQ (separators, 1);
}

//==============================================================================
namespace
{
// Records the boxes the editor would show, and answers the save question as told.
struct Boxes
{
    // Replaces the editor's warning hook with a recorder that stores "title: message", so tests
    // read the text instead of finding a window. The editor keeps a lambda that points at this
    // object, so a Boxes must outlive every warning the editor can still show.
    explicit Boxes (QuillarborEditorComponent& editor)
    {
        editor.showWarning = [this] (const juce::String& title, const juce::String& message) { warnings.add (title + ": " + message); };
    }

    juce::StringArray warnings;
};

// Calling it again returns the same folder under the test home; creating the folder lets the tests
// write files into it.
juce::File scratchFolder()
{
    auto folder = testing_support::homeDirectory().getChildFile ("drops");
    folder.createDirectory();
    return folder;
}

// Drops are scanned in this process (the scan setting off).
QuillarborEditorComponent& openForLocalScans (Rig& rig)
{
    // The fake format exists only in this process, so drops must be scanned here for its files to
    // be found.
    rig.processor->setScanInBackground (false);
    return rig.openEditor();
}

// Counts nodes whose processor has exactly this name. It gives 0 when none match, so it detects
// both additions and removals.
int countNamed (QuillarborFilter& p, const juce::String& name)
{
    int n = 0;
    for (auto* node : p.getNodes())
        n += node->getProcessor()->getName() == name ? 1 : 0;
    return n;
}
} // namespace

TEST (FileDrop, PluginFilesAddAtMostFiveFoundPluginsAtThePanelPoint)
{
    Rig rig;
    std::vector<FakePluginSpec> seven;
    for (int i = 1; i <= 7; ++i)
        seven.push_back (FakePluginSpec::named ("Shell" + juce::String (i), 100 + i));

    const auto shellFile = scratchFolder().getChildFile ("shell.bundle").getFullPathName();
    // Scanning this path through the fake format will report all seven specs.
    rig.format->addFile (shellFile, seven);

    auto& editor = openForLocalScans (rig);
    Boxes boxes (editor);
    // The graph is not empty to start with, so node counts are checked against this baseline.
    const int before = rig.processor->getNumNodes();

    // Dropped at editor point (250 + 100, 55 + 50): panel point (100, 50).
    editor.filesDropped ({ shellFile }, 350, 105);
    // Adding happens after the drop returns, so the test waits. ASSERT stops the test if five
    // nodes never appear.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return rig.processor->getNumNodes() == before + 5; }));
    // Delivers whatever is still queued, so a sixth add, if one had been posted, would show in the
    // counts below.
    settle();

    EXPECT_EQ (rig.processor->getNumNodes(), before + 5);
    EXPECT_TRUE (boxes.warnings.isEmpty());
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ (countNamed (*rig.processor, "Shell" + juce::String (i)), i <= 5 ? 1 : 0) << i;

    // All seven joined the known-plug-in list.
    int listed = 0;
    for (auto& type : rig.processor->getKnownPluginList().getTypes())
        listed += type.name.startsWith ("Shell") ? 1 : 0;
    // The limit applies to nodes, not to the list: all seven were found and listed.
    EXPECT_EQ (listed, 7);

    // The nodes sit near the panel point under the drop, inside 0..1.
    auto shell = rig.processor->getNodes().getLast();
    const auto position = rig.processor->getFilterGraph().getRelativePosition (shell->nodeID);
    const auto panel = editor.graphPanel->getBounds();
    // Relative x is panel pixels over panel width; a panel 800 wide would give 100/800 = 0.125.
    // The 0.1 tolerance allows the node to be placed around the point rather than exactly on it.
    EXPECT_NEAR (position.x, 100.0 / panel.getWidth(), 0.1);
    EXPECT_NEAR (position.y, 50.0 / panel.getHeight(), 0.1);
}

TEST (FileDrop, DropsOutsideThePanelStayInsideIt)
{
    Rig rig;
    const auto file = scratchFolder().getChildFile ("one.bundle").getFullPathName();
    rig.format->addFile (file, { FakePluginSpec::named ("Single") });
    auto& editor = openForLocalScans (rig);
    const int before = rig.processor->getNumNodes();

    // Over the control strip, left of and above the panel.
    editor.filesDropped ({ file }, 10, 10);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return rig.processor->getNumNodes() == before + 1; }));

    const auto position = rig.processor->getFilterGraph().getRelativePosition (rig.processor->getNodes().getLast()->nodeID);
    EXPECT_GE (position.x, 0.0);
    EXPECT_LE (position.x, 1.0);
    EXPECT_GE (position.y, 0.0);
    EXPECT_LE (position.y, 1.0);
}

TEST (FileDrop, NothingFoundShowsLoadFailed)
{
    Rig rig;
    auto& editor = openForLocalScans (rig);
    Boxes boxes (editor);
    const int before = rig.processor->getNumNodes();
    const auto listed = rig.processor->getKnownPluginList().getNumTypes();

    const auto junk = scratchFolder().getChildFile ("notes.txt");
    junk.replaceWithText ("not a plug-in");
    editor.filesDropped ({ junk.getFullPathName() }, 400, 300);
    // Nothing is awaited, so posted messages are delivered to let an asynchronous warning reach
    // the recorder.
    settle();

    // Exactly one warning, with this exact title and message.
    EXPECT_EQ (boxes.warnings, juce::StringArray { "Load failed: This plugin could not be loaded." });
    EXPECT_EQ (rig.processor->getNumNodes(), before);
    // A file that yields nothing adds no type to the known list.
    EXPECT_EQ (rig.processor->getKnownPluginList().getNumTypes(), listed);
}

TEST (FileDrop, LoadFailedBoxIsNotModalAndGoesWithTheEditor)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    Rig rig;
    auto& editor = openForLocalScans (rig);
    const auto junk = scratchFolder().getChildFile ("notes.txt");
    junk.replaceWithText ("not a plug-in");
    editor.filesDropped ({ junk.getFullPathName() }, 400, 300);

    // Looks up the box by name on every call, so it gives null once the box has gone.
    auto loadFailed = []
    {
        for (auto* alert : testing_support::openAlertWindows())
            if (alert->getName() == "Load failed")
                return alert;
        return static_cast<juce::AlertWindow*> (nullptr);
    };
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return loadFailed() != nullptr; }));
    EXPECT_FALSE (loadFailed()->isCurrentlyModal());
    // Not only this box: no component at all may be modal.
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);

    // A host closing the editor takes the box with it at once.
    rig.editor.reset();
    // Checked with no message pumping, so the box must go within the editor's own teardown.
    EXPECT_EQ (loadFailed(), nullptr);
}

TEST (FileDrop, RealVst2PluginFileIsScannedAndAdded)
{
    const juce::File zam ("/usr/lib/vst/ZamComp-vst.so");
    if (! zam.existsAsFile())
        GTEST_SKIP() << "zam-plugins not installed";

    Rig rig;
    auto& editor = openForLocalScans (rig);
    Boxes boxes (editor);
    const int before = rig.processor->getNumNodes();

    editor.filesDropped ({ zam.getFullPathName() }, 500, 200);
    // A longer timeout than the default, since a real binary is loaded and scanned.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return rig.processor->getNumNodes() == before + 1; }, 10000));
    EXPECT_TRUE (boxes.warnings.isEmpty());
    EXPECT_EQ (rig.processor->getNodes().getLast()->getProcessor()->getName(), "ZamComp");
}

//==============================================================================
class GraphFileDrop : public ::testing::Test
{
protected:
    // The source rig sits in its own block, so it is destroyed right after saving and only its
    // file remains.
    void SetUp() override
    {
        // A saved graph with one plug-in "Saved".
        {
            Rig source;
            source.add (FakePluginSpec::named ("Saved"));
            graphFile = scratchFolder().getChildFile ("saved.QUILLARBOR");   // the extension in any case
            // An ASSERT in SetUp stops the fixture, and the test body does not run.
            ASSERT_TRUE (source.processor->getFilterGraph().saveDocument (graphFile).wasOk());
        }

        editor = &openForLocalScans (rig);
        // Counts each question and keeps the callback instead of answering it, so each test
        // decides when, and with what, to answer.
        editor->askToSaveGraph = [this] (FilterGraph&, std::function<void (juce::FileBasedDocument::SaveResult)> done)
        {
            ++questions;
            pendingAnswer = std::move (done);
        };
    }

    // The callback is moved out and the member cleared before it runs. A moved-from std::function
    // need not be empty, so the explicit reset makes a second answer to one question fail the
    // assert.
    void answer (juce::FileBasedDocument::SaveResult result)
    {
        ASSERT_TRUE (pendingAnswer != nullptr);
        auto done = std::move (pendingAnswer);
        pendingAnswer = nullptr;
        done (result);
        settle();
    }

    Rig rig;
    QuillarborEditorComponent* editor = nullptr;
    juce::File graphFile;
    int questions = 0;
    // Empty until the editor asks; cleared again by `answer`.
    std::function<void (juce::FileBasedDocument::SaveResult)> pendingAnswer;
};

TEST_F (GraphFileDrop, CancelKeepsTheGraphAndDiscardLoadsIt)
{
    // A node added to the open graph, so the dropped file replaces unsaved work and the question
    // must be asked.
    rig.add (FakePluginSpec::named ("Unsaved"));

    editor->filesDropped ({ graphFile.getFullPathName() }, 400, 300);
    // The question is asked during the drop itself, before any messages are pumped.
    EXPECT_EQ (questions, 1);
    answer (juce::FileBasedDocument::userCancelledSave);
    EXPECT_EQ (countNamed (*rig.processor, "Unsaved"), 1);
    EXPECT_EQ (countNamed (*rig.processor, "Saved"), 0);

    editor->filesDropped ({ graphFile.getFullPathName() }, 400, 300);
    // savedOk is what the editor receives when changes are discarded, and it lets the load go
    // ahead.
    answer (juce::FileBasedDocument::savedOk);   // "Discard changes"
    EXPECT_EQ (countNamed (*rig.processor, "Unsaved"), 0);
    EXPECT_EQ (countNamed (*rig.processor, "Saved"), 1);
    // The document now refers to the dropped file.
    EXPECT_EQ (rig.processor->getFilterGraph().getFile(), graphFile);
}

TEST_F (GraphFileDrop, TheAnswerAfterTheEditorClosedStillLoads)
{
    editor->filesDropped ({ graphFile.getFullPathName() }, 400, 300);
    // The answer comes after the editor is gone; the load must still happen without it.
    rig.editor.reset();
    answer (juce::FileBasedDocument::savedOk);
    EXPECT_EQ (countNamed (*rig.processor, "Saved"), 1);
}

TEST_F (GraphFileDrop, WithOtherFilesItIsScannedAsAPlugin)
{
    Boxes boxes (*editor);
    const auto other = scratchFolder().getChildFile ("other.txt");
    other.replaceWithText ("x");

    editor->filesDropped ({ graphFile.getFullPathName(), other.getFullPathName() }, 400, 300);
    settle();
    // With a second file in the drop, the graph file is not opened as a graph, so no question is
    // asked. The single warning comes from the failed plug-in scan.
    EXPECT_EQ (questions, 0);
    EXPECT_EQ (boxes.warnings.size(), 1);
}

TEST (GraphFileDropUnchanged, LoadsWithoutAQuestionAndABadFileFails)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs a display for the library's message boxes";

    Rig rig;
    auto& editor = rig.openEditor();
    auto& document = rig.processor->getFilterGraph();
    // An unchanged document skips the question. The real save box is not replaced here, so a
    // question would open a window.
    document.setChangedFlag (false);

    // A file that is not a graph: the library's failure box, nothing loaded.
    const auto bad = scratchFolder().getChildFile ("bad.quillarbor");
    bad.replaceWithText ("<NOTAGRAPH/>");
    const int before = rig.processor->getNumNodes();
    editor.filesDropped ({ bad.getFullPathName() }, 400, 300);

    juce::AlertWindow* failure = nullptr;
    ASSERT_TRUE (testing_support::pumpUntil ([&]
    {
        // Searches every desktop component; if several alerts are open, the last one found is
        // kept.
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                failure = alert;
        return failure != nullptr;
    }));
    EXPECT_TRUE (failure->getName().startsWith ("Failed to open file")) << failure->getName();
    // Closes the library's failure box so the test can continue.
    failure->exitModalState (0);
    settle();
    EXPECT_EQ (rig.processor->getNumNodes(), before);

    // A good graph with the document unchanged: no question, it loads.
    Rig source;
    source.add (FakePluginSpec::named ("Saved"));
    const auto good = scratchFolder().getChildFile ("good.quillarbor");
    ASSERT_TRUE (source.processor->getFilterGraph().saveDocument (good).wasOk());

    // Cleared again so the second drop also starts from an unchanged document.
    document.setChangedFlag (false);
    editor.filesDropped ({ good.getFullPathName() }, 400, 300);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return countNamed (*rig.processor, "Saved") == 1; }));
}

TEST (FileDrop, TheScanFollowsTheBackgroundSetting)
{
    // The test's own plug-in format exists only in this process: found when
    // the drop is scanned here, not by the outside scanner.
    for (bool inBackground : { false, true })
    {
        SCOPED_TRACE (inBackground ? "in the background" : "in process");

        // The outside scan may report its own trouble in a box.
        if (inBackground && ! testing_support::windowsCanOpen())
            continue;

        Rig rig;
        const auto file = scratchFolder().getChildFile ("local-only.bundle").getFullPathName();
        rig.format->addFile (file, { FakePluginSpec::named ("LocalOnly") });
        // Set before the editor is made, as in `openForLocalScans`.
        rig.processor->setScanInBackground (inBackground);
        auto& editor = rig.openEditor();
        Boxes boxes (editor);

        editor.filesDropped ({ file }, 400, 300);
        settle();

        // The outside scanner cannot see the fake format, so it fails to find the file and a
        // warning follows. Scanning in process finds the plug-in without any warning.
        EXPECT_EQ (boxes.warnings.size(), inBackground ? 1 : 0);
        int listed = 0;
        for (auto& type : rig.processor->getKnownPluginList().getTypes())
            listed += type.name == "LocalOnly" ? 1 : 0;
        EXPECT_EQ (listed, inBackground ? 0 : 1);

        // Close whatever the scanner showed.
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                static_cast<juce::Component*> (alert)->userTriedToCloseWindow();
        // Delivers the closing messages before the rig is destroyed and the next setting is tried.
        settle();
    }
}
