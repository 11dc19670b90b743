// A list scan in process under ThreadSanitizer: the scan thread hands the
// file name and progress to the message thread's timer, and a cancelled scan
// is torn down while the scan thread may be waiting on the message thread.
#include "ScanTestSupport.h"
#include "hosting/CustomPluginListComponent.h"

using scan_testing::findBox;

namespace
{
class ListScanTsan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! testing_support::windowsCanOpen())
            GTEST_SKIP() << "needs an X server";

        formats.addFormat (new juce::VSTPluginFormat());
        folder = testing_support::homeDirectory().getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder.createDirectory();

        for (int i = 0; i < 4; ++i)
            for (auto* path : { "/usr/lib/vst/ZamComp-vst.so", "/usr/lib/vst/MVerb-vst.so" })
                juce::File (path).copyFileTo (folder.getChildFile (juce::String (i) + juce::File (path).getFileName()));

        juce::PropertiesFile::Options options;
        options.applicationName = "tsan";
        options.folderName = ".config/VOLQ";
        options.filenameSuffix = "settings";
        settings = std::make_unique<juce::PropertiesFile> (options);
        settings->setValue ("lastPluginScanPath_VST", folder.getFullPathName());
        crashRecord = testing_support::homeDirectory().getChildFile ("RecentlyCrashedPluginsList");
    }

    std::unique_ptr<CustomPluginListComponent> startScan()
    {
        auto list = std::make_unique<CustomPluginListComponent> (formats, known, crashRecord, settings.get());
        list->scanInBackground = false;
        list->optionsMenuCallback (10);

        if (auto* box = findBox ("Select folders to scan..."))
            box->exitModalState (1);

        return list;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::File folder, crashRecord;
};
}

TEST_F (ListScanTsan, ScanRunsToItsEnd)
{
    auto list = startScan();
    ASSERT_NE (list->activeScanner, nullptr);

    juce::StringArray messages;
    ASSERT_TRUE (testing_support::pumpUntil ([&]
    {
        if (list->activeScanner != nullptr)
            messages.addIfNotAlreadyThere (list->activeScanner->getProgressMessage());

        return list->activeScanner == nullptr;
    }, 120000));

    EXPECT_EQ (known.getNumTypes(), 8);

    bool sawAFile = false;
    for (auto& m : messages)
        sawAFile = sawAFile || m.startsWith ("Testing:\n\n" + folder.getFullPathName());

    EXPECT_TRUE (sawAFile) << messages.joinIntoString ("|");
}

TEST_F (ListScanTsan, CancelledScanStopsBetweenFiles)
{
    auto list = startScan();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return known.getNumTypes() > 0; }, 60000));

    if (auto* box = findBox ("Scanning for plug-ins..."))
        box->exitModalState (0);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, 60000));
    EXPECT_LT (known.getNumTypes(), 8);
}

TEST_F (ListScanTsan, ListDestroyedDuringTheScan)
{
    auto list = startScan();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return known.getNumTypes() > 0; }, 60000));
    list.reset();
    EXPECT_LT (known.getNumTypes(), 8);
}
