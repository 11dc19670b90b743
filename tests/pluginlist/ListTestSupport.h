/*
 * Sets up the plug-in list tests: a gtest fixture builds a format manager holding the default
 * formats followed by the internal one, an empty known-plug-in list and a settings file, and
 * passes all three to each CustomPluginListComponent it makes. SetUp deletes the settings file and
 * the crash record beside it, then points CustomPluginScanner at the test scanner executable and
 * its hang guard, so no sort order or crashed plug-in carries over from an earlier test. TearDown
 * dismisses any open message boxes, detaches the custom scanner and waits until no scanner process
 * runs. The free helpers count descriptions per file and fire options-menu items by their text.
 */
#pragma once

#include "ScanTestSupport.h"
#include "hosting/CustomPluginListComponent.h"
#include "hosting/CustomPluginScanner.h"
#include "internal/InternalPluginFormat.h"

// How many plug-ins of this file the list holds.
inline int typesForFile (const juce::KnownPluginList& list, const juce::String& file)
{
    // Matching is exact String equality on fileOrIdentifier, so a path spelled any other way
    // counts zero, and an empty list gives 0.
    int n = 0;

    for (auto& d : list.getTypes())
        if (d.fileOrIdentifier == file)
            ++n;

    return n;
}

// Chooses the item of the list's "Options..." menu shown with this text.
inline void chooseOption (CustomPluginListComponent& list, const juce::String& text)
{
    // idOf yields 0 when no item has this text; the assertion then returns from the helper before
    // the callback ever sees that id.
    const int id = list.optionsCommands().idOf (text);
    ASSERT_NE (id, 0) << "no item \"" << text << "\"";
    list.optionsMenuCallback (id);
}

// A list component on a format manager like the processor's (the default
// formats, then "Internal"), a known-plug-in list and a settings file.
class ListFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formats.addDefaultFormats();
        formats.addFormat (new InternalPluginFormat());

        juce::PropertiesFile::Options options;
        options.applicationName = "quillarbor64";
        options.filenameSuffix = "settings";
        options.folderName = ".config/VOLQ";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Deleting the default file before the PropertiesFile is built makes it start empty, so no
        // sortColumn or sortForwards from another test is read.
        options.getDefaultFile().deleteFile();
        settings = std::make_unique<juce::PropertiesFile> (options);
        // The crash record sits next to the settings file; it is deleted so no plug-in counts as
        // recently crashed, and its folder is created so it can be written.
        crashRecord = settings->getFile().getSiblingFile ("RecentlyCrashedPluginsList");
        crashRecord.deleteFile();
        crashRecord.getParentDirectory().createDirectory();

        // These setters are static, so they hold for every scanner made afterwards, not just for
        // this fixture's objects.
        CustomPluginScanner::setScannerExecutable (scan_testing::scannerExecutable());
        CustomPluginScanner::setPatienceMilliseconds (scan_testing::hangGuardMilliseconds);
    }

    void TearDown() override
    {
        // Answers any box still open with button 0 before the scanner is detached, so a test that
        // stopped early leaves no dialog behind.
        scan_testing::closeBoxes (0);
        known.setCustomScanner (nullptr);
        // Fails the test if a scanner process started during it is still running after the wait.
        EXPECT_TRUE (scan_testing::waitUntilNoScannerRuns());
    }

    std::unique_ptr<CustomPluginListComponent> makeList()
    {
        // Each call makes a new component over the same four objects, which is how tests check
        // that state outlives a component.
        return std::make_unique<CustomPluginListComponent> (formats, known, crashRecord, settings.get());
    }

    static juce::PluginDescription describe (const juce::String& name, const juce::String& manufacturer,
                                             const juce::String& format = "VST", bool instrument = false,
                                             const juce::String& file = {})
    {
        juce::PluginDescription d;
        d.name = name;
        d.manufacturerName = manufacturer;
        d.pluginFormatName = format;
        d.isInstrument = instrument;
        // Without a file, the name makes a made-up path, e.g. "Alpha" gives "/nowhere/Alpha.so".
        d.fileOrIdentifier = file.isNotEmpty() ? file : "/nowhere/" + name + ".so";
        // Both ids come from the name's hash, so two descriptions with the same name share ids as
        // well as path.
        d.uniqueId = d.deprecatedUid = name.hashCode();
        d.category = instrument ? "Synth" : "Effect";
        d.version = "1.0";
        return d;
    }

    juce::StringArray namesInList (const juce::KnownPluginList& list) const
    {
        juce::StringArray names;

        for (auto& d : list.getTypes())
            names.add (d.name);

        return names;
    }

    juce::StringArray shownNames (CustomPluginListComponent& list) const
    {
        juce::StringArray names;
        auto& model = list.getTableModel();

        // Reads column 1 of every row the model reports, blacklisted-file rows included, so this
        // is what the table shows rather than the known list's own order.
        for (int row = 0; row < model.getNumRows(); ++row)
            names.add (model.getCellText (row, 1));

        return names;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::File crashRecord;
};
