// User presets: the processor's copy of the list, the five operations, the
// process-wide store and the reload that keeps every processor's copy current.
#include "tests/parameters/MappingTestHelpers.h"
#include "processor/SharedStore.h"

using namespace mapping_tests;

namespace
{
// Key under which the preset list is held in the shared properties file. Every helper and test
// reads and writes the stored list only through this key.
const char* const storedPresetsKey = "storedPresets";

// Returns the user-settings file of the process-wide store. JUCE's getUserSettings reopens the
// file on demand after closeFiles, so the first access after a close reads the file on disk
// afresh.
juce::PropertiesFile& presetFile()
{
    return *presetStore.getUserSettings();
}

// Collects each child's name attribute from the processor's own copy of the list, in list order. A
// child without a name gives an empty entry. A processor without a list gives an empty array, so
// callers can compare against an expected array without a separate null check.
juce::StringArray presetNames (const QuillarborFilter& processor)
{
    juce::StringArray names;

    if (processor.getPresetList() != nullptr)
        for (auto* preset : processor.getPresetList()->getChildIterator())
            names.add (preset->getStringAttribute ("name"));

    return names;
}

// Parses the stored value afresh on each call, so it shows what the store holds now, not any
// processor's copy. A missing key, or a value that does not parse as XML, gives an empty array.
juce::StringArray storedPresetNames()
{
    juce::StringArray names;

    if (auto stored = presetFile().getXmlValue (storedPresetsKey))
        for (auto* preset : stored->getChildIterator())
            names.add (preset->getStringAttribute ("name"));

    return names;
}

// Keeps document order, so comparing against a literal array checks the order in which attributes
// are written, not only whether they are present.
juce::StringArray attributeNames (const juce::XmlElement& xml)
{
    juce::StringArray names;

    for (int i = 0; i < xml.getNumAttributes(); ++i)
        names.add (xml.getAttributeName (i));

    return names;
}

// Returns the first child whose name matches exactly, or nullptr if none does. It dereferences the
// list without a check, so the processor must have one.
juce::XmlElement* presetNamed (QuillarborFilter& processor, const juce::String& name)
{
    return processor.getPresetList()->getChildByAttribute ("name", name);
}

// The saved file on disk, whose name depends on whether the build is the synth variant. Tests
// inspect and delete it directly to check what reached disk, as distinct from what the store holds
// in memory.
juce::File presetFileOnDisk()
{
    const juce::String name (BuildVariant::current().isSynth ? "quillarbor64synth" : "quillarbor64");
    return testing_support::homeDirectory().getChildFile (".config/VOLQ/" + name + ".userprst");
}

// Node count of the default graph for this build variant: 3 for the synth, 4 otherwise. A preset
// captured from the default graph has one child per node.
int numDefaultNodes()
{
    return BuildVariant::current().isSynth ? 3 : 4;
}

// The settings a preset carries, as the processor holds them.
struct Settings
{
    // Oversampling factors as the processor reports them, realtime first.
    int realtime, offline;
    // tempoRatio holds getPlayHeadTempoRatio and bpmratio holds getTempoRatio. The preset stores
    // the latter under the "bpmratio" attribute.
    float tempoRatio, bpmratio;
    bool realtimeFIR, offlineFIR;

    // Compares the floats exactly. The test values (1.0, 1.5) are exactly representable, so exact
    // comparison is reliable here.
    bool operator== (const Settings& o) const
    {
        return realtime == o.realtime && offline == o.offline && tempoRatio == o.tempoRatio && bpmratio == o.bpmratio
            && realtimeFIR == o.realtimeFIR && offlineFIR == o.offlineFIR;
    }

    // Lets gtest print a failing Settings as "rt/off tempo a/b fir x/y" instead of raw bytes.
    friend std::ostream& operator<< (std::ostream& out, const Settings& s)
    {
        return out << s.realtime << "/" << s.offline << " tempo " << s.tempoRatio << "/" << s.bpmratio
                   << " fir " << s.realtimeFIR << "/" << s.offlineFIR;
    }
};

// Builds the snapshot in Settings' field order, so a test can compare all six values against one
// brace list.
Settings settingsOf (const QuillarborFilter& p)
{
    return { p.getRealtimeOversampling(), p.getOfflineOversampling(), p.getPlayHeadTempoRatio(), p.getTempoRatio(),
             p.getRealtimeFirFilter(), p.getOfflineFirFilter() };
}

// The store is process-wide: every case starts from a first run.
void startWithoutStoredPresets()
{
    // Options are set first so that presetFile opens the test store and not some other file.
    presetStore.setStorageParameters (presetStoreOptions());
    presetFile().removeValue (storedPresetsKey);
    // Closing before deleting lets the closed file save the removed key before the file is gone.
    // The next getUserSettings then finds no file and starts empty.
    presetStore.closeFiles();
    presetFileOnDisk().deleteFile();
}
}

// Resets the store before each case, because the store outlives every processor and test.
class UserPresets : public ::testing::Test
{
protected:
    void SetUp() override { startWithoutStoredPresets(); }
};

TEST_F (UserPresets, FirstRunOffersBlankStateAndTheLastProcessorWritesTheStore)
{
    // Two processors let the test show that only the last one to end writes the default list.
    auto first = makeProcessor();
    auto second = makeProcessor();

    ASSERT_NE (first->getPresetList(), nullptr);
    EXPECT_TRUE (first->getPresetList()->hasTagName ("PRESETS"));
    ASSERT_EQ (presetNames (*first), juce::StringArray ("Blank state"));
    auto* blank = first->getPresetList()->getFirstChildElement();
    EXPECT_TRUE (blank->hasTagName ("PRESET"));
    // The blank preset carries only its name attribute, with no settings attributes at all.
    EXPECT_EQ (blank->getNumAttributes(), 1);
    EXPECT_EQ (blank->getNumChildElements(), numDefaultNodes());   // the default graph's nodes, no connections

    // The default list lives only in the processors' copies...
    EXPECT_FALSE (presetFile().containsKey (storedPresetsKey));
    // Ending one of two processors leaves the key still unwritten.
    first.reset();
    EXPECT_FALSE (presetFile().containsKey (storedPresetsKey));

    // ...until the last processor of the process ends, which writes it and saves the file.
    second.reset();
    EXPECT_EQ (storedPresetNames(), juce::StringArray ("Blank state"));
    // The file appears on disk only once the last processor has ended.
    ASSERT_TRUE (presetFileOnDisk().existsAsFile());
    EXPECT_TRUE (presetFileOnDisk().loadFileAsString().contains ("Blank state"));
}

TEST_F (UserPresets, LoadRestoresGraphAndSettingsButNotTheMappingTable)
{
    auto processor = makeProcessor();
    // Loads a plug-in from this path into the graph. The test stops here if the load fails.
    auto comp = addVst (*processor, "/usr/lib/vst/ZamComp-vst.so");
    ASSERT_NE (comp, nullptr);
    // Position of the new node, used later as the target of the parameter mapping.
    const int compAt = positionOf (*processor, comp);

    processor->setRealtimeOversampling (2);
    processor->setOfflineOversampling (4);
    processor->applyTempoRatio (1.5f);
    processor->setNextRealtimeFirFilter (true);
    processor->setOfflineFirFilter (true);
    // All five settings differ from the defaults, so a load of "Blank state" can be seen to reset
    // each of them.
    ASSERT_TRUE (processor->storePreset ("Comp"));

    auto* stored = presetNamed (*processor, "Comp");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (attributeNames (*stored),
               juce::StringArray ({ "name", "realtimeOversampling", "offlineOversampling", "bpmratio",
                                    "useRealtimeFIROversampling", "useOfflineFIROversampling" }));
    EXPECT_EQ (stored->getStringAttribute ("realtimeOversampling"), "2");
    EXPECT_EQ (stored->getStringAttribute ("offlineOversampling"), "4");
    // The expected text for 1.5 is produced by JUCE's own double attribute formatting. The check
    // therefore does not depend on how many digits that formatting writes.
    juce::XmlElement doubleForm ("x");
    doubleForm.setAttribute ("bpmratio", 1.5);
    EXPECT_EQ (stored->getStringAttribute ("bpmratio"), doubleForm.getStringAttribute ("bpmratio"));
    EXPECT_EQ (stored->getStringAttribute ("useRealtimeFIROversampling"), "1");
    EXPECT_EQ (stored->getStringAttribute ("useOfflineFIROversampling"), "1");
    EXPECT_EQ (storedPresetNames(), juce::StringArray ({ "Blank state", "Comp" }));

    // The store holds the list as one line of XML without a declaration, the graph under each "PRESET".
    const auto storedText = presetFile().getValue (storedPresetsKey);
    EXPECT_TRUE (storedText.startsWith ("<PRESETS>")) << storedText;
    // containsAnyOf treats its argument as a set of characters, so a carriage return or a newline
    // alone would fail the check.
    EXPECT_FALSE (storedText.containsAnyOf ("\r\n"));
    auto storedXml = juce::parseXML (storedText);
    ASSERT_NE (storedXml, nullptr);
    ASSERT_EQ (storedXml->getNumChildElements(), 2);
    EXPECT_TRUE (storedXml->getChildElement (1)->hasTagName ("PRESET"));
    // The default nodes plus the added plug-in, one child each, so the stored preset holds the
    // full graph.
    EXPECT_EQ (storedXml->getChildElement (1)->getNumChildElements(), numDefaultNodes() + 1);
    EXPECT_NE (storedXml->getChildElement (1)->getChildByName ("FILTER"), nullptr);

    // Maps host parameter 0 to parameter 1 of the node at compAt and turns on a fixed latency of
    // 128 samples. Preset loads must leave both as they are.
    processor->setParameterMapping (0, compAt, 1, true);
    processor->applyFixedLatency (true, 128);

    // Counts change broadcasts, to show that loading a preset notifies listeners.
    ChangeCounter changes;
    processor->addChangeListener (&changes);

    processor->loadPreset ("Blank state");
    EXPECT_EQ (processor->getNumNodes(), numDefaultNodes());
    // The blank preset restores every default: 1x oversampling both ways, ratios 1.0, FIR off.
    EXPECT_EQ (settingsOf (*processor), (Settings { 1, 1, 1.0f, 1.0f, false, false }));
    EXPECT_EQ (processor->getStoredMapping (0).nodeIndex, compAt);
    EXPECT_EQ (processor->getStoredMapping (0).parameterIndex, 1);
    // The mapping entry still points at compAt although the blank graph has nothing there. The
    // host parameter therefore reports the generic name "param1".
    EXPECT_EQ (hostParameter (*processor, 0).getName (100), "param1");   // nothing at that position now
    EXPECT_TRUE (processor->getFixedLatency().on);
    EXPECT_EQ (processor->getFixedLatency().samples, 128);
    // The latency reported to the host follows the fixed latency, not the loaded graph.
    EXPECT_EQ (processor->getLatencySamples(), 128);

    processor->loadPreset ("Comp");
    ASSERT_EQ (processor->getNumNodes(), numDefaultNodes() + 1);
    EXPECT_EQ (settingsOf (*processor), (Settings { 2, 4, 1.5f, 1.5f, true, true }));

    // The unchanged table names the loaded plug-in at that position, and drives it.
    auto* loaded = processor->getNode (compAt - 1)->getProcessor();
    EXPECT_EQ (loaded->getName(), comp->getProcessor()->getName());
    EXPECT_EQ (processor->getStoredMapping (0).nodeIndex, compAt);
    EXPECT_TRUE (hostParameter (*processor, 0).getName (100).endsWith (": " + loaded->getName() + ")"));
    // The mapping's parameter index 1 drives the plug-in's parameter at array index 0. Traced:
    // 0.125 set on host parameter 0 reads back from getParameters()[0].
    hostSets (*processor, 0, 0.125f);
    EXPECT_NEAR (loaded->getParameters()[0]->getValue(), 0.125f, 1e-6f);

    // Change messages are delivered asynchronously, so pending messages are flushed before the
    // count is checked.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_GE (changes.count, 1);
    processor->removeChangeListener (&changes);
}

TEST_F (UserPresets, NamesAreComparedExactly)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (processor->storePreset ("Bass"));
    processor->setRealtimeOversampling (4);

    // Lookups are case-sensitive, so "bass" matches nothing. Loading an unknown name leaves the
    // realtime factor at 4.
    processor->loadPreset ("bass");
    EXPECT_EQ (processor->getRealtimeOversampling(), 4);
    EXPECT_FALSE (processor->renamePreset ("bass", "Lead"));
    processor->setPresetCategory ("bass", "Low");
    EXPECT_FALSE (presetNamed (*processor, "Bass")->hasAttribute ("presetCategory"));
    // Deleting a name that matches nothing removes nothing, so the list is unchanged.
    processor->deletePreset ("bass");
    EXPECT_EQ (presetNames (*processor), juce::StringArray ({ "Blank state", "Bass" }));

    // Storing under a name that no preset has adds a preset.
    ASSERT_TRUE (processor->storePreset ("bass"));
    EXPECT_EQ (presetNames (*processor), juce::StringArray ({ "Blank state", "Bass", "bass" }));
    // The new "bass" captures the current factor 4. "Bass" keeps the 1 it stored before the
    // change.
    EXPECT_EQ (presetNamed (*processor, "bass")->getIntAttribute ("realtimeOversampling"), 4);
    EXPECT_EQ (presetNamed (*processor, "Bass")->getIntAttribute ("realtimeOversampling"), 1);
}

TEST_F (UserPresets, CategoriesAndNames)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (processor->storePreset ("Bass"));
    ASSERT_TRUE (processor->storePreset ("Pad"));

    processor->setPresetCategory ("Bass", "Low");
    EXPECT_EQ (presetNamed (*processor, "Bass")->getStringAttribute ("presetCategory"), "Low");
    // A category change is written to the store at once, not only to this processor's copy.
    EXPECT_EQ (juce::XmlDocument::parse (presetFile().getValue (storedPresetsKey))
                   ->getChildByAttribute ("name", "Bass")->getStringAttribute ("presetCategory"), "Low");

    // A new category replaces the old one.
    processor->setPresetCategory ("Bass", "Sub");
    EXPECT_EQ (presetNamed (*processor, "Bass")->getStringAttribute ("presetCategory"), "Sub");

    // Re-storing keeps the category (written after the settings) and the place in the list.
    processor->setRealtimeOversampling (8);
    ASSERT_TRUE (processor->storePreset ("Bass"));
    EXPECT_EQ (presetNames (*processor), juce::StringArray ({ "Blank state", "Bass", "Pad" }));
    EXPECT_EQ (attributeNames (*presetNamed (*processor, "Bass")),
               juce::StringArray ({ "name", "realtimeOversampling", "offlineOversampling", "bpmratio",
                                    "useRealtimeFIROversampling", "useOfflineFIROversampling", "presetCategory" }));
    EXPECT_EQ (presetNamed (*processor, "Bass")->getStringAttribute ("presetCategory"), "Sub");
    EXPECT_EQ (presetNamed (*processor, "Bass")->getIntAttribute ("realtimeOversampling"), 8);

    // An empty category removes the attribute instead of storing an empty value.
    processor->setPresetCategory ("Bass", "");
    EXPECT_FALSE (presetNamed (*processor, "Bass")->hasAttribute ("presetCategory"));

    // Renames that would leave two presets of one name, or a preset without a name, are refused.
    struct Case { const char* from; const char* to; bool accepted; };
    // Bass to Pad is refused because the name is taken. "" and "  " are refused as blank, and
    // Missing has no match. Bass to Bass is accepted as a rename to itself, and Bass to Sub then
    // leaves "Sub" in Bass's place.
    const Case renames[] = { { "Bass", "Pad", false }, { "Bass", "", false }, { "Bass", "  ", false },
                             { "Missing", "Other", false }, { "Bass", "Bass", true }, { "Bass", "Sub", true } };

    for (auto& rename : renames)
        EXPECT_EQ (processor->renamePreset (rename.from, rename.to), rename.accepted) << rename.from << " -> " << rename.to;

    EXPECT_EQ (presetNames (*processor), juce::StringArray ({ "Blank state", "Sub", "Pad" }));
    // After the renames, the store and the processor's copy agree, in the same order.
    EXPECT_EQ (storedPresetNames(), presetNames (*processor));

    // An empty name is refused by storePreset too, and the count stays at 3.
    EXPECT_FALSE (processor->storePreset (""));
    EXPECT_EQ (presetNames (*processor).size(), 3);
}

TEST_F (UserPresets, DeletingTheLastPresetLeavesAnEmptyList)
{
    {
        auto processor = makeProcessor();
        // Deleting the only preset still writes to the store: an empty PRESETS element, not a
        // removed key.
        processor->deletePreset ("Blank state");
        EXPECT_EQ (presetNames (*processor).size(), 0);
        auto stored = presetFile().getXmlValue (storedPresetsKey);
        ASSERT_NE (stored, nullptr);
        EXPECT_TRUE (stored->hasTagName ("PRESETS"));
        EXPECT_EQ (stored->getNumChildElements(), 0);
    }

    // The default preset is made only when the store gives nothing.
    auto later = makeProcessor();
    ASSERT_NE (later->getPresetList(), nullptr);
    EXPECT_EQ (later->getPresetList()->getNumChildElements(), 0);
}

TEST_F (UserPresets, EveryProcessorReloadsAfterAWrite)
{
    auto first = makeProcessor();
    auto second = makeProcessor();

    // The write reaches the store at once, while each processor's copy lags behind until its timer
    // fires.
    ASSERT_TRUE (first->storePreset ("Shared"));

    // The store's change message starts each processor's 500 ms reload timer, the writer's too;
    // the copies change only when it fires.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return first->getPresetListRefreshDelayMs() > 0 && second->getPresetListRefreshDelayMs() > 0; }));
    // A positive delay means a reload is pending at the 500 ms interval. Zero means none is
    // pending.
    EXPECT_EQ (first->getPresetListRefreshDelayMs(), 500);
    EXPECT_EQ (second->getPresetListRefreshDelayMs(), 500);
    // The second processor's copy still lacks the new preset while its timer runs.
    EXPECT_EQ (presetNames (*second), juce::StringArray ("Blank state"));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return presetNames (*second).contains ("Shared"); }));
    EXPECT_EQ (second->getPresetListRefreshDelayMs(), 0);

    // A write from the second processor reaches the first through the same reload path.
    second->setPresetCategory ("Shared", "Keys");
    EXPECT_TRUE (testing_support::pumpUntil ([&]
    {
        auto* shared = presetNamed (*first, "Shared");
        return shared != nullptr && shared->getStringAttribute ("presetCategory") == "Keys";
    }));
}

TEST_F (UserPresets, AStoreValueThatIsNotAPresetListChangesNothing)
{
    presetStore.setStorageParameters (presetStoreOptions());
    // An unparseable value is put in place before any processor exists. The processor then falls
    // back to the default list instead of failing.
    presetFile().setValue (storedPresetsKey, "not xml at all");

    auto processor = makeProcessor();
    EXPECT_EQ (presetNames (*processor), juce::StringArray ("Blank state"));

    ASSERT_TRUE (processor->storePreset ("Kept"));
    // Lets the reload triggered by its own store finish before the stored value is replaced.
    testing_support::pumpMessages (50);
    // This value parses as XML but is not a PRESETS element. The reload runs, yet the copy keeps
    // its last list.
    presetFile().setValue (storedPresetsKey, "<SOMETHING/>");
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return processor->getPresetListRefreshDelayMs() > 0; }));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return processor->getPresetListRefreshDelayMs() == 0; }));   // the reload ran
    EXPECT_EQ (presetNames (*processor), juce::StringArray ({ "Blank state", "Kept" }));
}

TEST_F (UserPresets, OfTwoPresetsWithOneNameEveryOperationActsOnTheFirst)
{
    // An older store may hold two presets of one name, and entries without a name.
    auto processor = makeProcessor();
    processor->setRealtimeOversampling (2);
    ASSERT_TRUE (processor->storePreset ("Dup"));
    // Copies the stored "Dup", changing the copy's factor to 4, to append as a second preset of
    // the same name.
    auto second = std::make_unique<juce::XmlElement> (*presetNamed (*processor, "Dup"));
    second->setAttribute ("realtimeOversampling", 4);
    // Afterwards the list reads, by index: 0 a PRESET without a name, 1 Blank state, 2 Dup with
    // factor 2, 3 Dup with factor 4.
    ASSERT_TRUE (processor->changePresetList ([&] (juce::XmlElement& list)
    {
        list.addChildElement (second.release());
        list.insertChildElement (new juce::XmlElement ("PRESET"), 0);
        return true;
    }));

    auto oversamplingOfDups = [&]
    {
        std::vector<int> factors;
        // Lists the factors of the "Dup" entries in list order, so the result shows which of the
        // two an operation touched.
        for (auto* preset : processor->getPresetList()->getChildWithTagNameIterator ("PRESET"))
            if (preset->getStringAttribute ("name") == "Dup")
                factors.push_back (preset->getIntAttribute ("realtimeOversampling"));
        return factors;
    };

    processor->setRealtimeOversampling (1);
    // Loading takes the first "Dup" (factor 2), not the later one (factor 4).
    processor->loadPreset ("Dup");
    EXPECT_EQ (processor->getRealtimeOversampling(), 2);

    processor->setPresetCategory ("Dup", "Keys");
    // The category lands on index 2 only, the first "Dup".
    EXPECT_EQ (processor->getPresetList()->getChildElement (2)->getStringAttribute ("presetCategory"), "Keys");
    EXPECT_FALSE (processor->getPresetList()->getChildElement (3)->hasAttribute ("presetCategory"));

    processor->setRealtimeOversampling (8);
    ASSERT_TRUE (processor->storePreset ("Dup"));
    // Re-storing replaces the first "Dup" in place, so its factor becomes 8 while the second keeps
    // 4.
    EXPECT_EQ (oversamplingOfDups(), (std::vector<int> { 8, 4 }));

    processor->deletePreset ("Dup");
    // Delete removes only the first match.
    EXPECT_EQ (oversamplingOfDups(), (std::vector<int> { 4 }));

    // The entry without a name is found by no name.
    processor->deletePreset ("");
    // Deleting "" removes nothing. The nameless entry, Blank state and the second "Dup" remain: 3.
    EXPECT_EQ (processor->getPresetList()->getNumChildElements(), 3);
}

TEST_F (UserPresets, AddingAppendsAndNeverReplaces)
{
    auto processor = makeProcessor();
    processor->setRealtimeOversampling (2);
    ASSERT_TRUE (processor->storePreset ("Bass"));
    processor->setPresetCategory ("Bass", "Low");
    // Current settings now differ from the stored "Bass". An add that replaced it would show
    // factor 4 on "Bass".
    processor->setRealtimeOversampling (4);

    struct Case { const char* name; const char* category; bool accepted; };
    const Case adds[] = {
        { "Lead", "Keys", true },    // appended with its category
        { "Pad", "", true },         // no category: no attribute
        { "Bass", "Other", false },  // taken: the stored "Bass" stays as it was
        { "Lead", "", false },
        { "", "Keys", false },
        { "   ", "", false },
        { "bass", "", true },        // names are compared exactly
    };

    for (auto& add : adds)
    {
        // Snapshots the stored text so that a refused add can be shown to write nothing at all.
        const auto storedBefore = presetFile().getValue (storedPresetsKey);
        const auto countBefore = presetNames (*processor).size();

        EXPECT_EQ (processor->addPreset (add.name, add.category), add.accepted) << "'" << add.name << "'";

        if (add.accepted)
        {
            EXPECT_EQ (presetNames (*processor).size(), countBefore + 1);
            // An accepted add appends: the new name sits at the old count as its index.
            EXPECT_EQ (presetNames (*processor)[countBefore], add.name);
        }
        else
        {
            EXPECT_EQ (presetNames (*processor).size(), countBefore) << add.name;
            EXPECT_EQ (presetFile().getValue (storedPresetsKey), storedBefore) << add.name;
        }
    }

    EXPECT_EQ (presetNames (*processor), juce::StringArray ({ "Blank state", "Bass", "Lead", "Pad", "bass" }));
    EXPECT_EQ (storedPresetNames(), presetNames (*processor));

    // Built exactly as a stored preset, the category last.
    auto* lead = presetNamed (*processor, "Lead");
    EXPECT_EQ (attributeNames (*lead),
               juce::StringArray ({ "name", "realtimeOversampling", "offlineOversampling", "bpmratio",
                                    "useRealtimeFIROversampling", "useOfflineFIROversampling", "presetCategory" }));
    EXPECT_EQ (lead->getStringAttribute ("presetCategory"), "Keys");
    // The added preset captures the current settings (factor 4) and the default graph.
    EXPECT_EQ (lead->getIntAttribute ("realtimeOversampling"), 4);
    EXPECT_EQ (lead->getNumChildElements(), numDefaultNodes());
    EXPECT_FALSE (presetNamed (*processor, "Pad")->hasAttribute ("presetCategory"));

    auto* bass = presetNamed (*processor, "Bass");
    // "Bass" keeps its factor 2 and its category through the refused add of the same name.
    EXPECT_EQ (bass->getIntAttribute ("realtimeOversampling"), 2);
    EXPECT_EQ (bass->getStringAttribute ("presetCategory"), "Low");

    // Re-storing still replaces by name, in place.
    ASSERT_TRUE (processor->storePreset ("Bass"));
    EXPECT_EQ (presetNamed (*processor, "Bass")->getIntAttribute ("realtimeOversampling"), 4);
    EXPECT_EQ (presetNames (*processor)[1], "Bass");
}

// A host that closes a project right after a save ends every instance before
// any of them has reloaded the store: no instance may write an older list.
TEST_F (UserPresets, InstancesEndingRightAfterAStoreKeepIt)
{
    // Runs the scenario in both end orders, resetting the store each time because it is
    // process-wide.
    for (bool writerEndsFirst : { true, false })
    {
        SCOPED_TRACE (writerEndsFirst ? "writer ends first" : "writer ends last");
        startWithoutStoredPresets();

        auto writer = makeProcessor();
        auto other = makeProcessor();
        // The other processor has not reloaded yet, so its copy lacks "Saved" when it ends.
        ASSERT_TRUE (writer->addPreset ("Saved", ""));

        if (writerEndsFirst)
        {
            writer.reset();
            other.reset();
        }
        else
        {
            other.reset();
            writer.reset();
        }

        // In either order the stored list keeps "Saved": neither ending instance wrote its older
        // copy.
        EXPECT_EQ (storedPresetNames(), juce::StringArray ({ "Blank state", "Saved" }));
        ASSERT_TRUE (presetFileOnDisk().existsAsFile());
        EXPECT_TRUE (presetFileOnDisk().loadFileAsString().contains ("Saved"));
    }
}

// Every operation of one instance starts from the store: a preset that another
// instance stored a moment ago (before this one reloaded) survives it.
TEST_F (UserPresets, AnOperationRightAfterAnotherInstancesStoreKeepsThatPreset)
{
    // Each case pairs a label and an operation run on "me" with the list expected afterward, both
    // in the store and in me's copy.
    struct Case
    {
        const char* what;
        std::function<void (QuillarborFilter&)> operation;
        juce::StringArray expected;
    };

    const Case cases[] = {
        { "add", [] (QuillarborFilter& p) { EXPECT_TRUE (p.addPreset ("Mine", "")); }, { "Blank state", "Theirs", "Mine" } },
        { "store", [] (QuillarborFilter& p) { EXPECT_TRUE (p.storePreset ("Blank state")); }, { "Blank state", "Theirs" } },
        { "rename", [] (QuillarborFilter& p) { EXPECT_TRUE (p.renamePreset ("Blank state", "Empty")); }, { "Empty", "Theirs" } },
        { "category", [] (QuillarborFilter& p) { p.setPresetCategory ("Blank state", "Init"); }, { "Blank state", "Theirs" } },
        { "delete", [] (QuillarborFilter& p) { p.deletePreset ("Blank state"); }, { "Theirs" } },
        // An operation on the other instance's preset finds it, too.
        { "delete theirs", [] (QuillarborFilter& p) { p.deletePreset ("Theirs"); }, { "Blank state" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startWithoutStoredPresets();

        auto them = makeProcessor();
        auto me = makeProcessor();
        // Each case acts on "me" right after this write, before me's reload timer has fired.
        ASSERT_TRUE (them->addPreset ("Theirs", "Keys"));

        c.operation (*me);
        EXPECT_EQ (storedPresetNames(), c.expected);
        // Me's copy matches the store immediately after its own operation, without waiting for the
        // timer.
        EXPECT_EQ (presetNames (*me), c.expected);

        // Wherever "Theirs" survives, its category survives with it.
        if (auto* theirs = presetNamed (*me, "Theirs"))
        {
            EXPECT_EQ (theirs->getStringAttribute ("presetCategory"), "Keys");
        }
    }
}

// A preset name the store could not read back (U+10FF01, one of the XML
// gate's stand-ins) never damages the store: the save is refused with its
// reason and the file stays as it was, or the name reads back equal; a fresh
// load of the store finds every preset.
TEST_F (UserPresets, APresetNameTheStoreCouldNotReadBackNeverDamagesTheStore)
{
    const auto name = "Odd" + juce::String::charToString ((juce::juce_wchar) 0x10ff01);
    // Records the outcome of the odd save, so the fresh load afterwards can check whichever branch
    // ran.
    bool stored = false;

    {
        auto processor = makeProcessor();
        ASSERT_TRUE (processor->storePreset ("Kept"));
        // Snapshot of the file on disk before the odd save, to show that a refusal leaves the file
        // byte for byte as it was.
        const auto before = presetFileOnDisk().loadFileAsString();
        stored = processor->storePreset (name);

        if (! stored)
        {
            // The shared store keeps the result of its last write, and a refusal carries the
            // reason as its error message.
            const auto reason = sharedStore (presetStore).lastResult().getErrorMessage();
            EXPECT_TRUE (reason.contains ("cannot be read back")) << reason;
            EXPECT_EQ (presetFileOnDisk().loadFileAsString(), before);
        }
    }

    // The last processor closed the store: the next one reads the file afresh.
    auto processor = makeProcessor();
    // "Kept" must load whichever branch ran, and the odd name is present exactly when the save was
    // accepted.
    const auto names = presetNames (*processor);
    EXPECT_TRUE (names.contains ("Kept")) << names.joinIntoString (", ");
    EXPECT_EQ (names.contains (name), stored) << names.joinIntoString (", ");
    EXPECT_FALSE (presetFileOnDisk().getSiblingFile (presetFileOnDisk().getFileName() + ".damaged").exists());
}
