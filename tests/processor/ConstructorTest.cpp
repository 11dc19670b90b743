// What a new processor reads and writes while it is built.
#include "tests/processor/ProcessorTestHelpers.h"
#include "hosting/CustomPluginScanner.h"

using namespace processor_tests;

namespace
{
// Path of the legacy settings file under the user application-data folder; it only names the file,
// and tests create or overwrite it themselves.
juce::File legacyFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VOLQ/Quillarbor64.ini");
}

// A known-plug-in list document with two plug-ins by different makers.
juce::String knownPluginsXml()
{
    // Zed is added before Alpha, so a list sorted by maker (Acme, then Zulu) differs from the
    // insertion order.
    juce::KnownPluginList list;
    juce::PluginDescription zed, alpha;
    zed.name = "Zed"; zed.manufacturerName = "Zulu"; zed.pluginFormatName = "VST"; zed.fileOrIdentifier = "/x/zed.so"; zed.uniqueId = 1;
    alpha.name = "Alpha"; alpha.manufacturerName = "Acme"; alpha.pluginFormatName = "VST"; alpha.fileOrIdentifier = "/x/alpha.so"; alpha.uniqueId = 2;
    list.addType (zed);
    list.addType (alpha);
    // A blacklisted file as well as the two types, so the test can check that the blacklist
    // survives being stored and read back.
    list.addToBlacklist ("/x/broken.so");
    // Written on one line with no XML header, so the whole list fits in one properties value and
    // the tests can rewrite its tags with plain string replacement.
    return list.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
}

TEST (ProcessorConstruction, NameFormatsAndFirstValues)
{
    auto processor = makeProcessor();

    // The name depends on the build variant; the instrument build reports "QuillarborSynth".
    EXPECT_EQ (processor->getName(), isSynthBuild() ? "QuillarborSynth" : "Quillarbor");

    juce::StringArray formats;
    for (auto* format : processor->getFormatManager().getFormats())
        formats.add (format->getName());
    // StringArray equality also compares order, so the format manager must hold exactly VST, VST3
    // and Internal, in that order.
    EXPECT_EQ (formats, juce::StringArray ({ "VST", "VST3", "Internal" }));

    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_FALSE (processor->getFixedLatency().on);
    EXPECT_EQ (processor->getPlayHeadTempoRatio(), 1.0f);
    EXPECT_EQ (processor->getTempoRatio(), 1.0f);
    EXPECT_EQ (processor->getRealtimeOversampling(), 1);
    EXPECT_EQ (processor->getOfflineOversampling(), 1);
    // The public field read directly; before any preparation it is 1, like both stored factors.
    EXPECT_EQ (processor->oversamplingFactor, 1);
    EXPECT_EQ (processor->getShownState(), 0);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_FALSE (processor->isLearnMode());
    EXPECT_EQ (processor->getEditorSize().width, 1100);
    EXPECT_EQ (processor->getEditorSize().height, 600);
    // Before any prepareToPlay the remembered host values are 44100 Hz and 2048 samples.
    EXPECT_EQ (processor->getLastHostSampleRate(), 44100.0);
    EXPECT_EQ (processor->getLastHostBlockSize(), 2048);
    // No tempo play head exists until a host play head is set.
    EXPECT_EQ (processor->getTempoPlayHead(), nullptr);
    EXPECT_EQ (processor->getProgramName (0), "init");
    // The document already exists once the constructor returns, so the "if exists" accessor gives
    // the same object.
    EXPECT_EQ (&processor->getFilterGraph(), processor->getFilterGraphIfExists());
}

TEST (ProcessorConstruction, WritesOnlyTheBusDocumentAndTheScanModeToAnEmptySettingsFile)
{
    auto processor = makeProcessor();
    auto& settings = settingsFile();

    EXPECT_TRUE (processor->getScanInBackground());
    // The exact key list, so construction writes no other key to an empty settings file.
    EXPECT_EQ (settings.getAllProperties().getAllKeys(), juce::StringArray ({ "BusesProperties", "pluginScanMode" }));
    // With neither a stored flag nor a stored mode, scanning runs in the background and mode 1 is
    // written.
    EXPECT_EQ (settings.getIntValue ("pluginScanMode"), 1);
    EXPECT_EQ (CustomPluginScanner::getSettingsStore(), &settingsStore);
}

TEST (ProcessorConstruction, ScanSettingsKeepAnExistingScanMode)
{
    // A null field means the key is left out. Traced: flag "0" with no mode gives false and writes
    // 0; "1" gives true and 1; flag "0" with stored mode "1" keeps 1; no flag with stored "7"
    // gives true and keeps 7, so a stored mode is never derived again from the flag.
    struct Case { const char* scanInBackground; const char* storedMode; bool expectedFlag; int expectedMode; };
    const Case cases[] = {
        { "0", nullptr, false, 0 },
        { "1", nullptr, true,  1 },
        { "0", "1",     false, 1 },
        { nullptr, "7", true,  7 },
    };

    for (const auto& c : cases)
    {
        auto& settings = settingsFile();
        // Cleared each round so neither the previous case's keys nor what its processor wrote
        // carry into the next case.
        settings.clear();
        if (c.scanInBackground != nullptr) settings.setValue ("scanInBackground", c.scanInBackground);
        if (c.storedMode != nullptr) settings.setValue ("pluginScanMode", c.storedMode);

        // Each round's processor is destroyed at the end of the loop body, before the next round
        // clears the file.
        auto processor = makeProcessor();
        EXPECT_EQ (processor->getScanInBackground(), c.expectedFlag);
        EXPECT_EQ (settings.getIntValue ("pluginScanMode"), c.expectedMode);
    }
}

// Blacklisted files stay listed (a file that crashed an in-process scan must not be scanned so again).
// Tags in another case than the library's are read as it reads them, without its assertion on the case.
TEST (ProcessorConstruction, StoredKnownPluginsAreSortedByMakerAndTheBlacklistKept)
{
    // The library's own tag spelling, then the same document with tags in other cases, both of
    // which must load alike.
    const juce::String spellings[] = {
        knownPluginsXml(),
        knownPluginsXml().replace ("<KNOWNPLUGINS", "<knownPlugins").replace ("</KNOWNPLUGINS>", "</knownPlugins>")
                         .replace ("<PLUGIN ", "<plugin ").replace ("<BLACKLISTED ", "<Blacklisted "),
    };

    for (auto& stored : spellings)
    {
        SCOPED_TRACE (stored.substring (0, 60));
        settingsFile().setValue ("knownPlugins", stored);
        legacyFile().create();
        legacyFile().replaceWithText ("<KNOWNPLUGINS lastUIWidth=\"900\"/>");

        auto processor = makeProcessor();
        const auto types = processor->getKnownPluginList().getTypes();
        // ASSERT so that the index reads below never run on a shorter list.
        ASSERT_EQ (types.size(), 2);
        EXPECT_EQ (types[0].manufacturerName, "Acme");
        EXPECT_EQ (types[1].manufacturerName, "Zulu");
        EXPECT_EQ (processor->getKnownPluginList().getBlacklistedFiles(), juce::StringArray ("/x/broken.so"));
        EXPECT_EQ (processor->getEditorSize().width, 1100) << "the legacy file is not read while \"knownPlugins\" exists";
    }
}

TEST (ProcessorConstruction, LegacySettingsFileIsTakenOverOnce)
{
    ASSERT_TRUE (legacyFile().create());
    // The legacy root gets a width attribute of 100 and carries the two known plug-ins.
    auto legacyText = knownPluginsXml().replace ("<KNOWNPLUGINS", "<KNOWNPLUGINS lastUIWidth=\"100\"");
    ASSERT_TRUE (legacyFile().replaceWithText (legacyText));

    {
        auto processor = makeProcessor();
        // The legacy width of 100 comes out as 250; the height keeps its default of 600 because
        // the legacy root has none.
        EXPECT_EQ (processor->getEditorSize().width, 250);
        EXPECT_EQ (processor->getEditorSize().height, 600);
        EXPECT_EQ (processor->getKnownPluginList().getNumTypes(), 2);
        // Taking over writes "knownPlugins" into the settings file, and that key is what stops a
        // second takeover.
        EXPECT_NE (settingsFile().getXmlValue ("knownPlugins"), nullptr);
    }

    EXPECT_TRUE (legacyFile().existsAsFile()) << "the legacy file itself is left alone";
    // New legacy values that the next processor must ignore.
    ASSERT_TRUE (legacyFile().replaceWithText ("<KNOWNPLUGINS lastUIWidth=\"999\" lastUIHeight=\"999\"/>"));

    auto later = makeProcessor();
    // Width is back at the default 1100 and the plug-ins come from "knownPlugins", so the legacy
    // file was not read again.
    EXPECT_EQ (later->getEditorSize().width, 1100);
    EXPECT_EQ (later->getKnownPluginList().getNumTypes(), 2);
}

TEST (ProcessorConstruction, UnreadableLegacyFileOrKnownPluginsChangeNothing)
{
    ASSERT_TRUE (legacyFile().create());
    ASSERT_TRUE (legacyFile().replaceWithText ("this is not xml"));
    settingsFile().setValue ("knownPlugins", "neither is this");

    auto processor = makeProcessor();
    EXPECT_EQ (processor->getEditorSize().width, 1100);
    EXPECT_EQ (processor->getEditorSize().height, 600);
    EXPECT_EQ (processor->getKnownPluginList().getNumTypes(), 0);
    // The unreadable stored value is neither removed nor overwritten.
    EXPECT_EQ (settingsFile().getValue ("knownPlugins"), "neither is this");
}

TEST (ProcessorConstruction, InstanceCountAndPresetStoreOptions)
{
    // Counting starts from zero; the store-clearing listener also only acts when no processor is
    // alive.
    ASSERT_EQ (instanceCount, 0);
    auto first = makeProcessor();
    EXPECT_EQ (instanceCount, 1);

    const auto expectedName = juce::String (BuildVariant::current().presetStoreAppName);
    EXPECT_EQ (presetStore.getStorageParameters().applicationName, expectedName);
    EXPECT_EQ (presetStore.getStorageParameters().filenameSuffix, "userprst");
    EXPECT_EQ (presetStore.getStorageParameters().millisecondsBeforeSaving, 3000);
    // The preset store's file lives under HOME in .config/VOLQ, named after the build's
    // preset-store application name.
    EXPECT_EQ (presetStore.getUserSettings()->getFile(),
               testing_support::homeDirectory().getChildFile (".config/VOLQ/" + expectedName + ".userprst"));
    EXPECT_EQ (settingsStore.getUserSettings()->getFile(),
               testing_support::homeDirectory().getChildFile (".config/VOLQ/quillarbor64.settings"));

    // A second instance leaves the preset-store options alone.
    auto changed = presetStore.getStorageParameters();
    changed.millisecondsBeforeSaving = 1234;
    // A value the first instance did not set, used to detect whether a second instance reapplies
    // the options.
    presetStore.setStorageParameters (changed);
    auto second = makeProcessor();
    EXPECT_EQ (instanceCount, 2);
    // The second instance left 1234 in place.
    EXPECT_EQ (presetStore.getStorageParameters().millisecondsBeforeSaving, 1234);

    second.reset();
    first.reset();
    EXPECT_EQ (instanceCount, 0);
    // Once the count drops back to 0, the settings file exists on disk.
    EXPECT_TRUE (settingsStore.getUserSettings()->getFile().existsAsFile()) << "the last processor saves the settings";

    auto third = makeProcessor();
    // The first instance after the count reached 0 applies the options again, restoring 3000.
    EXPECT_EQ (presetStore.getStorageParameters().millisecondsBeforeSaving, 3000);
}

// The plug-in entry point that a host calls, declared here so the test can call it directly.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

TEST (PluginEntry, SetsTheSettingsStoreOptionsBeforeBuildingTheProcessor)
{
    auto options = settingsStoreOptions();
    options.applicationName = "somethingElse";
    // Wrong options are set first, so the expectations below can only pass if the entry point
    // replaces them.
    settingsStore.setStorageParameters (options);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (dynamic_cast<QuillarborFilter*> (processor.get()), nullptr);

    const auto& used = settingsStore.getStorageParameters();
    EXPECT_EQ (used.applicationName, "quillarbor64");
    EXPECT_EQ (used.filenameSuffix, "settings");
    EXPECT_EQ (used.millisecondsBeforeSaving, 1000);
    EXPECT_EQ (used.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE (used.commonToAllUsers);
    // The bus document sits in the store's user settings under the new options, so the processor
    // was built after the entry point set them.
    EXPECT_TRUE (settingsStore.getUserSettings()->containsKey ("BusesProperties"));
    EXPECT_EQ (CustomPluginScanner::getSettingsStore(), &settingsStore);
}
