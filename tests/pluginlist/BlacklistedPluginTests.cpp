// A plug-in file scanned and listed, then replaced by a version that crashes
// when it is examined and scanned again: a file whose last examination failed
// is offered nowhere for insertion (the list's rows, its search, a drag, the
// panel's menu, a file drop), the stored list keeps its blacklisting and not
// its plug-ins (another process's entries stay), and an examination that
// passes lists it again. Through the scanner application, and in process with
// a restart (the crash record of the scan that took the host down).
#include "ListTestSupport.h"
#include "editor/EditorParts.h"
#include "editor/QuillarborEditorComponent.h"
#include "hosting/PluginDragDescription.h"
#include "processor/ProcessStores.h"
#include "processor/QuillarborFilter.h"
#include "processor/StoreKeys.h"
#include "graph/SafeXml.h"

using namespace scan_testing;

namespace
{
const juce::String scanVstItem ("Scan for new or updated VST plug-ins");

juce::StringArray menuItemTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        texts.add (it.getItem().text);

    return texts;
}

// The entries of the plug-in list stored in the settings file on disk: "PLUGIN
// <name> <file>" and "BLACKLISTED <file>".
juce::StringArray storedListEntries()
{
    juce::StringPairArray values;
    EXPECT_TRUE (readStoreFile (settingsStoreOptions().getDefaultFile(), values));
    const auto text = values[store_keys::knownPlugins];
    const auto list = safe_xml::parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::StringArray entries;

    if (list != nullptr)
        for (auto* entry : list->getChildIterator())
            entries.add (entry->hasTagName ("PLUGIN") ? "PLUGIN " + entry->getStringAttribute ("name") + " " + entry->getStringAttribute ("file")
                                                      : entry->getTagName() + " " + entry->getStringAttribute ("id"));

    entries.sort (false);
    return entries;
}

// Another process on the same settings file lists a plug-in of its own.
int listInAnotherProcess (const juce::String& name)
{
    juce::ChildProcess client;

    if (! client.start (juce::StringArray { QUILLARBOR_STORE_CLIENT, "known", name }, juce::ChildProcess::wantStdErr))
        return -1;

    client.readAllProcessOutput();
    return client.waitForProcessToFinish (hangGuardMilliseconds) ? (int) client.getExitCode() : -1;
}

class BlacklistedPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! testing_support::windowsCanOpen())
            GTEST_SKIP() << "needs an X server";

        settingsStore.setStorageParameters (settingsStoreOptions());
        settingsStoreOptions().getDefaultFile().deleteFile();
        crashRecord().deleteFile();

        CustomPluginScanner::setScannerExecutable (scannerExecutable());
        CustomPluginScanner::setPatienceMilliseconds (hangGuardMilliseconds);

        folder = testing_support::homeDirectory().getChildFile ("blacklisted")
                     .getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        file = folder.getChildFile ("Turncoat.so");
    }

    void TearDown() override
    {
        closeBoxes (0);
        closeInstance();
        EXPECT_TRUE (waitUntilNoScannerRuns());
    }

    static juce::File crashRecord()
    {
        return settingsStoreOptions().getDefaultFile().getSiblingFile ("RecentlyCrashedPluginsList");
    }

    void openInstance (bool scanInBackground)
    {
        processor = std::make_unique<QuillarborFilter>();
        processor->setScanInBackground (scanInBackground);
        settingsStore.getUserSettings()->setValue ("lastPluginScanPath_VST", folder.getFullPathName());
        editor.reset (dynamic_cast<QuillarborEditorComponent*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    void closeInstance()
    {
        editor.reset();
        processor.reset();
    }

    juce::KnownPluginList& list() { return processor->getKnownPluginList(); }

    // A VST scan of the folder from the list's options menu, to its end.
    bool scan()
    {
        auto& component = *editor->pluginListComponent;
        chooseOption (component, scanVstItem);
        auto* folderWindow = findBox ("Select folders to scan...");

        if (folderWindow == nullptr)
            return false;

        answerBox (folderWindow, 1);
        const bool ended = testing_support::pumpUntil ([&] { return component.activeScanner == nullptr; }, hangGuardMilliseconds);
        return testing_support::deliverPendingMessages() && ended;
    }

    // A new version of the file: written, with a time of its own.
    void replaceFile (const std::function<void()>& write)
    {
        write();
        static int version = 0;
        file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10 * ++version));
    }

    juce::StringArray plugInRowNames()
    {
        juce::StringArray names;
        auto& model = editor->pluginListComponent->getTableModel();

        for (int row = 0; row < model.list.getNumTypes(); ++row)
            names.add (model.getCellText (row, 1));

        return names;
    }

    // Every place that offers plug-ins for insertion: none offers the file's.
    void expectOfferedNowhere (const juce::Array<juce::PluginDescription>& listed)
    {
        auto& component = *editor->pluginListComponent;
        const auto path = file.getFullPathName();

        EXPECT_EQ (list().getBlacklistedFiles(), juce::StringArray (path));
        EXPECT_EQ (typesForFile (list(), path), 0);

        // The list's rows: its orange row only.
        component.table.updateContent();
        auto& model = component.getTableModel();
        EXPECT_EQ (model.getNumRows(), list().getNumTypes() + 1);
        EXPECT_EQ (model.getCellText (model.getNumRows() - 1, 1), path);

        for (auto& d : listed)
            EXPECT_FALSE (plugInRowNames().contains (d.name)) << d.name;

        // A search for it.
        juce::TextEditor typed;
        typed.setText ("Turncoat", false);
        component.textEditorTextChanged (typed);
        EXPECT_EQ (component.getTableModel().list.getNumTypes(), 0);
        typed.setText ({}, false);
        component.textEditorTextChanged (typed);

        // The panel's plug-in menu.
        juce::PopupMenu menu;
        editor->fillPluginMenu (menu);
        const auto texts = menuItemTexts (menu);

        for (auto& d : listed)
            EXPECT_FALSE (texts.contains (d.name)) << texts.joinIntoString (", ");

        // Offered before the file failed (a menu left open, a drag begun):
        // chosen or dropped now, nothing is inserted and a box says why.
        const auto nodes = processor->getNodes().size();
        editor->graphPanel->addPluginAtPosition (listed[0], { 100, 100 });
        EXPECT_NE (findBox ("Plugin blacklisted"), nullptr);
        closeBoxes (0);

        editor->graphPanel->itemDropped ({ PluginDragDescription::create (listed[1]), &component, { 100, 100 } });
        EXPECT_NE (findBox ("Plugin blacklisted"), nullptr);
        closeBoxes (0);

        // The file dropped on the editor.
        editor->loadFilesAtPanelPosition ({ path }, { 100, 100 });
        EXPECT_NE (findBox ("Load failed"), nullptr);
        closeBoxes (0);

        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (processor->getNodes().size(), nodes);
    }

    // The file as a scripted plug-in file of two plug-ins, listed by a scan
    // through the scanner application: their descriptions.
    juce::Array<juce::PluginDescription> listedThroughTheScanner()
    {
        replaceFile ([&] { writeScriptedPlugin (folder, file.getFileName(), "action=two"); });
        openInstance (true);

        if (editor == nullptr || ! scan())
        {
            ADD_FAILURE() << "no scan";
            return {};
        }

        return typesOfTheFile();
    }

    juce::Array<juce::PluginDescription> typesOfTheFile()
    {
        juce::Array<juce::PluginDescription> found;

        for (auto& d : list().getTypes())
            if (d.fileOrIdentifier == file.getFullPathName())
                found.add (d);

        return found;
    }

    std::unique_ptr<QuillarborFilter> processor;
    std::unique_ptr<QuillarborEditorComponent> editor;
    juce::File folder, file;
};
} // namespace

TEST_F (BlacklistedPluginTest, AListedFileThatNowCrashesTheScannerIsOfferedNowhereUntilItPassesAgain)
{
    const auto path = file.getFullPathName();
    const auto listed = listedThroughTheScanner();
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_EQ (listed.size(), 2);
    const juce::StringArray listedEntries { "PLUGIN Turncoat 1 " + path, "PLUGIN Turncoat 2 " + path };

    // Meanwhile another process lists a plug-in of its own.
    ASSERT_EQ (listInAnotherProcess ("Other"), 0);
    const juce::String otherEntry ("PLUGIN Other /usr/lib/vst/Other.so");

    replaceFile ([&] { writeScriptedPlugin (folder, file.getFileName(), "action=crash"); });
    ASSERT_TRUE (scan());
    expectOfferedNowhere (listed);

    // Stored so: blacklisted, without its plug-ins; the other process's entry stays.
    auto expected = juce::StringArray { "BLACKLISTED " + path, otherEntry };
    expected.sort (false);
    EXPECT_EQ (storedListEntries(), expected);

    // A later examination (the scanner application's of the blacklisted file) passes.
    replaceFile ([&] { writeScriptedPlugin (folder, file.getFileName(), "action=two"); });
    ASSERT_TRUE (scan());
    EXPECT_TRUE (list().getBlacklistedFiles().isEmpty());
    EXPECT_EQ (typesForFile (list(), path), 2);

    juce::PopupMenu menu;
    editor->fillPluginMenu (menu);
    EXPECT_TRUE (menuItemTexts (menu).contains (listed[0].name));

    expected = listedEntries;
    expected.add (otherEntry);
    expected.sort (false);
    EXPECT_EQ (storedListEntries(), expected);
}

// The same file dropped on the editor after it changed: its examination
// fails, so it is blacklisted and its listed plug-ins go.
TEST_F (BlacklistedPluginTest, AListedFileThatNowCrashesTheScannerWhenDroppedIsOfferedNowhere)
{
    const auto listed = listedThroughTheScanner();
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_EQ (listed.size(), 2);

    replaceFile ([&] { writeScriptedPlugin (folder, file.getFileName(), "action=crash"); });
    editor->loadFilesAtPanelPosition ({ file.getFullPathName() }, { 100, 100 });
    EXPECT_NE (findBox ("Load failed"), nullptr);
    closeBoxes (0);
    EXPECT_TRUE (testing_support::deliverPendingMessages());

    expectOfferedNowhere (listed);
    EXPECT_EQ (storedListEntries(), juce::StringArray ("BLACKLISTED " + file.getFullPathName()));
}

// A listed file replaced by one that takes an in-process scan (and the host)
// down: after the restart the crash record blacklists it, and its plug-in,
// still in the stored list, is offered nowhere and leaves the stored list.
TEST_F (BlacklistedPluginTest, AListedFileThatTookAnInProcessScanDownIsOfferedNowhereAfterTheRestart)
{
    const auto path = file.getFullPathName();
    replaceFile ([&] { ASSERT_TRUE (juce::File ("/usr/lib/vst/ZamComp-vst.so").copyFileTo (file)); });
    openInstance (false);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (scan());
    const auto listed = typesOfTheFile();
    ASSERT_EQ (listed.size(), 1);
    closeInstance();
    ASSERT_EQ (storedListEntries(), juce::StringArray ("PLUGIN " + listed[0].name + " " + path));

    // The new version takes the scanning process down; the record keeps the file.
    replaceFile ([&] { ASSERT_TRUE (juce::File (QUILLARBOR_ABORTING_PLUGIN).copyFileTo (file)); });
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { QUILLARBOR_CRASHING_SCAN, folder.getFullPathName(), crashRecord().getFullPathName() },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (hangGuardMilliseconds));
    ASSERT_TRUE (crashRecord().loadFileAsString().contains (path));

    // The restart: the stored list still holds the plug-in until the list opens.
    openInstance (false);
    ASSERT_FALSE (HasFatalFailure());
    juce::Array<juce::PluginDescription> offeredBefore;
    offeredBefore.add (listed[0]);
    offeredBefore.add (listed[0]);
    expectOfferedNowhere (offeredBefore);
    EXPECT_EQ (storedListEntries(), juce::StringArray ("BLACKLISTED " + path));

    // The same after the next restart.
    closeInstance();
    openInstance (false);
    ASSERT_FALSE (HasFatalFailure());
    expectOfferedNowhere (offeredBefore);
}
