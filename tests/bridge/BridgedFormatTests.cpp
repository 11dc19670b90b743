// The bridged formats: probes of files the stock formats reject, their own
// rules, and synchronous and asynchronous creation through the bridge.
#include "BridgeTestSupport.h"
#include "hosting/BridgedPluginFormats.h"

using namespace bridge_tests;

namespace
{
struct BridgedFormats : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (standin.start());
        folder = testing_support::homeDirectory().getChildFile ("plugins");
        folder.createDirectory();
        fakeVst = folder.getChildFile ("standin-fake.so");
        fakeVst.replaceWithText ("not a shared object");
        fakeVst3 = folder.getChildFile ("standin-fake.vst3");
        fakeVst3.replaceWithText ("not a bundle");
    }

    // LogReader turns on the process-wide log switch, so it is turned off here to leave the next
    // test in the same process starting with the log off.
    void TearDown() override { setBridgeLogEnabled (false); }

    // Connections the stand-in has open now.
    int openConnections() const
    {
        // Adds one for each "connected" line and takes one away for each "disconnected" line in
        // the transcript. For example, two connections and one disconnection give 1.
        int open = 0;
        for (auto& line : standin.transcript())
            open += line == "connected" ? 1 : (line == "disconnected" ? -1 : 0);
        return open;
    }

    LogReader log;
    Standin standin;
    juce::File folder, fakeVst, fakeVst3;
};
} // namespace

// The AU row expects no log lines, because only the VST variants write the "checking" and
// "successfully added" lines.
TEST_F (BridgedFormats, ProbesDescribeFilesOnlyTheBridgeLoads)
{
    BridgedVSTPluginFormat vst (standin.endpoint());
    BridgedVST3PluginFormat vst3 (standin.endpoint());
    BridgedAudioUnitPluginFormat au (standin.endpoint());

    struct Row { juce::AudioPluginFormat* format; juce::String file; const char* formatName; bool logs; };
    const Row rows[] = {
        { &vst, fakeVst.getFullPathName(), "BridgedVST", true },
        { &vst3, fakeVst3.getFullPathName(), "BridgedVST3", true },
        { &au, folder.getChildFile ("standin-fake.component").getFullPathName(), "BridgedAU", false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.formatName);
        juce::OwnedArray<juce::PluginDescription> found;
        row.format->findAllTypesForFile (found, row.file);

        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (found[0]->pluginFormatName, row.formatName);
        EXPECT_EQ (found[0]->name, "Standin Fake");
        EXPECT_EQ (found[0]->fileOrIdentifier, row.file);
        // The log joins "for" and the format name with no blank, as in "checking
        // /…/standin-fake.so forBridgedVST".
        EXPECT_EQ (log.contains ("checking " + row.file + " for" + row.formatName), row.logs);
        EXPECT_EQ (log.contains (juce::String ("successfully added ") + row.formatName + " Standin Fake"), row.logs);

        // The probe's instance is gone, and with it its connection.
        EXPECT_TRUE (Standin::waitFor ([&] { return openConnections() == 0; }));
    }
}

// Each row lists the log lines that must appear, in order, and the lines that must not appear. A
// trailing "*" matches any line that starts with the rest of the pattern. A missing file is not
// even checked, and only the unloadable file is sent to the bridge and then reported as not added.
TEST_F (BridgedFormats, ProbesThatBridgeNothing)
{
    BridgedVSTPluginFormat vst (standin.endpoint());

    struct Row { const char* name; juce::String file; juce::StringArray lines; juce::StringArray absent; };
    auto quillarbor = folder.getChildFile ("Quillarbor-standin-fake.so");
    quillarbor.replaceWithText ("x");
    const Row rows[] = {
        { "a plug-in the stock format loads", realPlugin, { "checking " + realPlugin + " forBridgedVST" },
          { "not added", "send plugin name: *" } },
        { "our own plug-in", quillarbor.getFullPathName(), { "checking " + quillarbor.getFullPathName() + " forBridgedVST" },
          { "not added", "send plugin name: *" } },
        { "no such file", folder.getChildFile ("missing.so").getFullPathName(), {}, { "send plugin name: *" } },
        { "a file the bridge cannot load", folder.getChildFile ("other.so").getFullPathName(), { "send plugin name: *", "not added" }, {} },
    };
    // Written after the rows are built but before they are probed, so this path exists, unlike
    // missing.so.
    folder.getChildFile ("other.so").replaceWithText ("x");

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A fresh reader for each row marks the log, so one row's lines cannot satisfy or fail the
        // next row's checks.
        LogReader rowLog;
        juce::OwnedArray<juce::PluginDescription> found;
        vst.findAllTypesForFile (found, row.file);
        EXPECT_TRUE (found.isEmpty());
        EXPECT_TRUE (rowLog.hasInOrder (row.lines));
        for (auto& absent : row.absent)
            EXPECT_FALSE (rowLog.hasInOrder ({ absent })) << absent;
    }
}

TEST_F (BridgedFormats, RulesOfEachVariant)
{
    BridgedVSTPluginFormat vst (standin.endpoint());
    BridgedVST3PluginFormat vst3 (standin.endpoint());
    BridgedAudioUnitPluginFormat au (standin.endpoint());

    for (juce::AudioPluginFormat* f : { (juce::AudioPluginFormat*) &vst, (juce::AudioPluginFormat*) &vst3, (juce::AudioPluginFormat*) &au })
    {
        SCOPED_TRACE (f->getName());
        EXPECT_TRUE (f->canScanForPlugins());
        EXPECT_FALSE (f->isTrivialToScan());
        EXPECT_FALSE (f->requiresUnblockedMessageThreadDuringCreation ({}));
    }

    // The VST variants claim what their stock formats claim and keep identifiers.
    EXPECT_TRUE (vst.fileMightContainThisPluginType (fakeVst.getFullPathName()));
    EXPECT_FALSE (vst.fileMightContainThisPluginType (fakeVst3.getFullPathName()));
    // Identifiers come back unchanged as names, full path included.
    EXPECT_EQ (vst.getNameOfPluginFromIdentifier ("/some/full/path.so"), "/some/full/path.so");
    EXPECT_EQ (vst3.getNameOfPluginFromIdentifier ("/x/y.vst3"), "/x/y.vst3");
    EXPECT_EQ (vst.getDefaultLocationsToSearch().toString(), juce::VSTPluginFormat().getDefaultLocationsToSearch().toString());

    juce::PluginDescription present, gone, empty;
    present.fileOrIdentifier = fakeVst.getFullPathName();
    gone.fileOrIdentifier = folder.getChildFile ("gone.so").getFullPathName();
    EXPECT_TRUE (vst.doesPluginStillExist (present));
    EXPECT_FALSE (vst.doesPluginStillExist (gone));
    // A description with an empty file or identifier does not count as existing.
    EXPECT_FALSE (vst3.doesPluginStillExist (empty));

    // The AU variant: anything that does not contain ".vst" (case-sensitive).
    struct Row { const char* path; bool mightContain; };
    // The ".VST" path passes because the check is case-sensitive. A string with no path at all
    // also passes, since it holds no ".vst".
    const Row rows[] = {
        { "/Library/Audio/Plug-Ins/Components/Delay.component", true },
        { "/Library/Audio/Plug-Ins/Components/Thing.vst", false },
        { "/Library/Audio/Plug-Ins/Components/Thing.vst3", false },
        { "/Library/Audio/Plug-Ins/Components/Thing.VST", true },
        { "aufx,dely,Volq", true },
    };
    for (auto& row : rows)
        EXPECT_EQ (au.fileMightContainThisPluginType (row.path), row.mightContain) << row.path;

    EXPECT_EQ (au.getDefaultLocationsToSearch().toString(),
               juce::FileSearchPath ("~/Library/Audio/Plug-Ins/Components;/Library/Audio/Plug-Ins/Components").toString());
    // The AU variant does not report the VST test file as still existing, even though the file is
    // there.
    EXPECT_FALSE (au.doesPluginStillExist (present));

    // Direct entries only, sub-folders as themselves, hidden ones included.
    auto components = folder.getChildFile ("Components");
    // Only the top-level entries come back, whether or not the search is recursive. Group is
    // listed as itself and not as Inner.component. Echo.component is not searched inside.
    // Plug.vst3 is dropped because it holds ".vst", while loose.txt is kept.
    components.getChildFile ("Echo.component/Contents").createDirectory();
    components.getChildFile ("Group/Inner.component").createDirectory();
    components.getChildFile (".hidden.component").replaceWithText ("x");
    components.getChildFile ("loose.txt").replaceWithText ("x");
    components.getChildFile ("Plug.vst3").createDirectory();

    for (bool recursive : { false, true })
    {
        auto found = au.searchPathsForPlugins (juce::FileSearchPath (components.getFullPathName()), recursive, true);
        // Both lists are sorted so the comparison does not depend on the order the directory
        // returns its entries.
        found.sort (false);
        juce::StringArray expected;
        for (auto name : { ".hidden.component", "Echo.component", "Group", "loose.txt" })
            expected.add (components.getChildFile (name).getFullPathName());
        expected.sort (false);
        EXPECT_EQ (found, expected) << "recursive " << (int) recursive;
    }
}

TEST_F (BridgedFormats, CreatesInstancesSynchronouslyAndAsynchronously)
{
    BridgedVSTPluginFormat vst (standin.endpoint());
    juce::OwnedArray<juce::PluginDescription> found;
    vst.findAllTypesForFile (found, fakeVst.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    const auto description = *found[0];

    juce::String error;
    auto sync = vst.createInstanceFromDescription (description, 44100.0, 512, error);
    ASSERT_NE (sync, nullptr) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (sync->getName(), "Standin Fake");
    // Creation works on a copy, so the probe's result keeps its format name.
    EXPECT_EQ (found[0]->pluginFormatName, "BridgedVST") << "the caller's description is not changed";

    std::unique_ptr<juce::AudioPluginInstance> async;
    bool called = false;
    vst.createPluginInstanceAsync (description, 44100.0, 512,
                                   [&] (std::unique_ptr<juce::AudioPluginInstance> made, const juce::String& e)
                                   {
                                       async = std::move (made);
                                       error = e;
                                       called = true;
                                   });
    // The test goes on only once the callback has run and set called.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return called; }));
    ASSERT_NE (async, nullptr) << error;
    EXPECT_NE (async.get(), sync.get());

    // A failed creation: no instance and a short reason; a later one tries again.
    auto missing = description;
    missing.fileOrIdentifier = folder.getChildFile ("not-loadable.so").getFullPathName();
    auto none = vst.createInstanceFromDescription (missing, 44100.0, 512, error);
    EXPECT_EQ (none, nullptr);
    EXPECT_TRUE (error.isNotEmpty());
    // A failure gives a short reason and no instance, and it does not stop the next creation.
    EXPECT_LT (error.length(), 80);

    auto again = vst.createInstanceFromDescription (description, 44100.0, 512, error);
    EXPECT_NE (again, nullptr);
    // Five SendPluginName messages are expected: one from the probe at the start and one from each
    // of the four creations, the failed one included.
    EXPECT_EQ (standin.received ("SendPluginName").size(), 5);
}
