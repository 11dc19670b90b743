// A list scan in process under ThreadSanitizer: the scan thread hands the
// file name and progress to the message thread's timer, and a cancelled scan
// is torn down while the scan thread may be waiting on the message thread.
// The second file's examination is held on the scan thread, so each case
// acts while the scan is certainly in the middle of the folder.
#include "ScanTestSupport.h"
#include "hosting/CustomPluginListComponent.h"

using scan_testing::answerBox;
using scan_testing::findBox;
using scan_testing::HeldVSTFormat;

namespace
{
class ListScanTsan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! testing_support::windowsCanOpen())
            GTEST_SKIP() << "needs an X server";

        held = new HeldVSTFormat (2);
        formats.addFormat (held);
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
        list->optionsMenuCallback (list->optionsCommands().idOf ("Scan for new or updated VST plug-ins"));

        if (auto* box = findBox ("Select folders to scan..."))
            answerBox (box, 1);

        return list;
    }

    juce::AudioPluginFormatManager formats;
    HeldVSTFormat* held = nullptr;
    juce::KnownPluginList known;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::File folder, crashRecord;
};
}

TEST_F (ListScanTsan, ScanRunsToItsEnd)
{
    auto list = startScan();
    ASSERT_NE (list->activeScanner, nullptr);

    // While the second file is held its name shows.
    ASSERT_TRUE (held->waitUntilReached());
    ASSERT_TRUE (testing_support::pumpUntil ([&]
    {
        return list->activeScanner->getProgressMessage().startsWith ("Testing:\n\n" + folder.getFullPathName());
    }, 20000)) << list->activeScanner->getProgressMessage();
    held->release();

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, 120000));
    EXPECT_EQ (known.getNumTypes(), 8);
}

TEST_F (ListScanTsan, CancelledScanStopsBetweenFiles)
{
    auto list = startScan();
    ASSERT_TRUE (held->waitUntilReached());
    EXPECT_EQ (known.getNumTypes(), 1);

    auto* box = findBox ("Scanning for plug-ins...");
    ASSERT_NE (box, nullptr);
    answerBox (box, 0);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return list->activeScanner == nullptr; }, 60000));
    EXPECT_TRUE (held->stoppedWhileHeld.load());
    EXPECT_EQ (known.getNumTypes(), 1);
}

TEST_F (ListScanTsan, ListDestroyedDuringTheScan)
{
    auto list = startScan();
    ASSERT_TRUE (held->waitUntilReached());
    list.reset();
    EXPECT_TRUE (held->stoppedWhileHeld.load());
    EXPECT_EQ (known.getNumTypes(), 1);
}
