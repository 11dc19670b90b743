// The bridge log: the settings switch, the file's header and line format,
// trimming of an old log, and first lines written from two threads at once.
#include "hosting/BridgeLog.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <thread>

namespace
{
juce::String readAll (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString();
}

void writeSettings (const juce::String& content)
{
    auto file = bridgeSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (content));
}

juce::String settingsWithValue (const juce::String& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"writeBridgeLogs\" val=\""
           + value + "\"/>\n</PROPERTIES>\n";
}

juce::String headerPrefix()
{
    return "\r\n" + juce::String::repeatedString ("*", 58) + "\r\n" + BridgeLogFile::welcomeText() + "\r\nLog started: ";
}

// Leaves the process-wide switch off for the next case in the same process.
struct BridgeLogTest : ::testing::Test
{
    void TearDown() override { setBridgeLogEnabled (false); }
};

juce::File scratchFolder (const juce::String& name)
{
    auto dir = testing_support::homeDirectory().getChildFile ("scratch").getChildFile (name);
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}
} // namespace

TEST_F (BridgeLogTest, FilesLiveInTheUsersConfigFolder)
{
    auto config = testing_support::homeDirectory().getChildFile (".config/VOLQ");
    EXPECT_EQ (bridgeSettingsFile().getFullPathName(), config.getChildFile ("BridgePluginManager.settings").getFullPathName());
    EXPECT_EQ (bridgeLogFile().getFullPathName(), config.getChildFile ("BridgePluginLog.txt").getFullPathName());
    EXPECT_EQ (BridgeLogFile::welcomeText(), "Welcome to v.4.3.5");
}

// The switch follows "writeBridgeLogs" as the library reads a bool: a non-zero
// leading integer is on; anything unreadable is off.
TEST_F (BridgeLogTest, SettingsFileSetsTheSwitch)
{
    struct Row { const char* name; juce::String content; bool expected; };
    const juce::String invalidUtf8 ("<PROPERTIES><VALUE name=\"writeBridgeLogs\" val=\"1\"/></PROPERTIES>");
    juce::MemoryBlock badBytes (invalidUtf8.toRawUTF8(), invalidUtf8.getNumBytesAsUTF8());
    badBytes[30] = (char) 0xc3; // starts a two-byte sequence that is cut off
    badBytes[31] = (char) 0x28;

    const Row rows[] = {
        { "value 1", settingsWithValue ("1"), true },
        { "value 7", settingsWithValue ("7"), true },
        { "value 0", settingsWithValue ("0"), false },
        { "value true (not a number)", settingsWithValue ("true"), false },
        { "other key only", "<PROPERTIES><VALUE name=\"somethingElse\" val=\"1\"/></PROPERTIES>", false },
        { "not XML", "writeBridgeLogs=1", false },
        { "truncated XML", "<PROPERTIES><VALUE name=\"writeBridgeLogs\" val=\"1\"", false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        setBridgeLogEnabled (! row.expected);
        writeSettings (row.content);
        EXPECT_EQ (readBridgeLogSetting(), row.expected);
        EXPECT_EQ (applyBridgeLogSetting(), row.expected);
        EXPECT_EQ (isBridgeLogEnabled(), row.expected);
    }

    {
        SCOPED_TRACE ("invalid UTF-8");
        setBridgeLogEnabled (true);
        ASSERT_TRUE (bridgeSettingsFile().replaceWithData (badBytes.getData(), badBytes.getSize()));
        EXPECT_FALSE (applyBridgeLogSetting());
        EXPECT_FALSE (isBridgeLogEnabled());
    }

    {
        SCOPED_TRACE ("missing file");
        ASSERT_TRUE (bridgeSettingsFile().deleteFile());
        setBridgeLogEnabled (true);
        EXPECT_FALSE (applyBridgeLogSetting());
        EXPECT_FALSE (bridgeSettingsFile().exists()) << "the settings file is only read";
    }
}

TEST_F (BridgeLogTest, NothingIsWrittenWhileTheSwitchIsOff)
{
    bridgeLogFile().deleteFile();
    writeSettings (settingsWithValue ("0"));
    applyBridgeLogSetting();

    writeBridgeLog ("connection made");
    EXPECT_FALSE (bridgeLogFile().exists());
    EXPECT_FALSE (bridgeLogFile().getParentDirectory().getChildFile ("BridgePluginLog.txt").exists());
}

TEST_F (BridgeLogTest, LinesGoToTheProcessLogWithTimeAndText)
{
    setBridgeLogEnabled (true);
    auto before = juce::Time::currentTimeMillis();
    writeBridgeLog ("connection made");
    writeBridgeLog ({});
    auto after = juce::Time::currentTimeMillis();

    auto text = readAll (bridgeLogFile());
    ASSERT_TRUE (text.contains ("connection made\r\n")) << text;

    auto lines = juce::StringArray::fromTokens (text.fromLastOccurrenceOf (BridgeLogFile::welcomeText(), false, false), "\r\n", {});
    lines.removeEmptyStrings (false);
    ASSERT_GE (lines.size(), 3); // the "Log started" line, then ours
    auto made = lines[lines.size() - 2];
    auto empty = lines[lines.size() - 1];

    auto madeTime = made.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
    EXPECT_TRUE (made.upToFirstOccurrenceOf (" ", false, false).containsOnly ("0123456789"));
    EXPECT_GE (madeTime, before);
    EXPECT_LE (madeTime, after);
    EXPECT_EQ (made.fromFirstOccurrenceOf (" ", false, false), "connection made");

    // An empty text leaves the time and the blank.
    EXPECT_TRUE (empty.endsWith (" "));
    EXPECT_TRUE (empty.trimEnd().containsOnly ("0123456789"));
    EXPECT_TRUE (text.endsWith (" \r\n"));

    // Switching off stops the lines; switching on again continues the same file.
    setBridgeLogEnabled (false);
    writeBridgeLog ("dropped");
    setBridgeLogEnabled (true);
    writeBridgeLog ("kept");
    auto later = readAll (bridgeLogFile());
    EXPECT_FALSE (later.contains ("dropped"));
    EXPECT_TRUE (later.endsWith (" kept\r\n"));
    EXPECT_EQ (later.indexOf (BridgeLogFile::welcomeText()), later.lastIndexOf (BridgeLogFile::welcomeText()));
}

TEST_F (BridgeLogTest, NewLogStartsWithTheHeader)
{
    auto file = scratchFolder ("header").getChildFile ("sub/BridgePluginLog.txt");
    BridgeLogFile log (file);
    EXPECT_FALSE (file.exists()) << "opened only by the first line";

    log.write ("first");
    auto text = readAll (file);
    ASSERT_TRUE (text.startsWith (headerPrefix())) << text;

    auto started = text.fromFirstOccurrenceOf ("Log started: ", false, false).upToFirstOccurrenceOf ("\r\n", false, false);
    // Date and time with seconds on a 12-hour clock, e.g. "13 Dec 2026 10:27:05pm".
    EXPECT_TRUE (started.endsWithIgnoreCase ("am") || started.endsWithIgnoreCase ("pm")) << started;
    EXPECT_EQ (started.fromLastOccurrenceOf (" ", false, false).retainCharacters (":").length(), 2) << started;

    // The header block ends with its own CR LF, then the logger's.
    EXPECT_TRUE (text.contains (started + "\r\n\r\n"));
    EXPECT_TRUE (text.endsWith (" first\r\n"));
}

// An old log is cut to the part starting at the first line break of its last
// 128 KB, and the header is appended after that.
TEST_F (BridgeLogTest, OldLogIsTrimmedWhenOpened)
{
    auto file = scratchFolder ("trim").getChildFile ("BridgePluginLog.txt");

    std::string oldText;
    for (int i = 0; oldText.size() < 200 * 1024; ++i)
        oldText += "line " + juce::String (i).paddedLeft ('0', 6).toStdString() + " of the old log, padding padding\r\n";
    juce::String old (oldText);
    ASSERT_TRUE (file.replaceWithText (old, false, false, nullptr));

    auto tail = old.substring (old.length() - (int) bridgeLogSizeLimit);
    auto keptFrom = tail.indexOfAnyOf ("\r\n");
    auto expectedKept = tail.substring (keptFrom);

    BridgeLogFile log (file);
    log.write ("after trim");

    auto text = readAll (file);
    ASSERT_TRUE (text.startsWith (expectedKept + headerPrefix())) << text.substring (0, 200);
    EXPECT_LE (expectedKept.length(), bridgeLogSizeLimit);
    EXPECT_TRUE (text.endsWith (" after trim\r\n"));

    // A log below the limit is kept whole.
    auto small = scratchFolder ("small").getChildFile ("BridgePluginLog.txt");
    ASSERT_TRUE (small.replaceWithText ("123 kept\r\n", false, false, nullptr));
    BridgeLogFile smallLog (small);
    smallLog.write ("x");
    EXPECT_TRUE (readAll (small).startsWith ("123 kept\r\n" + headerPrefix()));
}

TEST_F (BridgeLogTest, TwoThreadsWritingFirstLinesMakeOneHeader)
{
    for (int round = 0; round < 20; ++round)
    {
        auto file = scratchFolder ("race" + juce::String (round)).getChildFile ("BridgePluginLog.txt");
        BridgeLogFile log (file);
        std::atomic<int> ready { 0 };

        auto writer = [&] (const char* text)
        {
            ready.fetch_add (1);
            while (ready.load() < 2) {}
            log.write (text);
        };

        std::thread a (writer, "from thread a");
        std::thread b (writer, "from thread b");
        a.join();
        b.join();

        auto text = readAll (file);
        EXPECT_EQ (text.indexOf (BridgeLogFile::welcomeText()), text.lastIndexOf (BridgeLogFile::welcomeText())) << text;
        EXPECT_TRUE (text.startsWith (headerPrefix()));
        EXPECT_TRUE (text.contains (" from thread a\r\n"));
        EXPECT_TRUE (text.contains (" from thread b\r\n"));
    }
}

// A log that reaches the process's file size limit, with SIGXFSZ at its
// default as hosts leave it, loses lines but never ends the host.
TEST_F (BridgeLogTest, ALogAtTheFileSizeLimitLosesLinesNotTheHost)
{
    auto file = scratchFolder ("limit").getChildFile ("BridgePluginLog.txt");
    BridgeLogFile log (file);
    {
        testing_support::FileSizeLimit limit (64, testing_support::FileSizeLimit::Signal::atDefault);

        for (int i = 0; i < 20; ++i)
            log.write ("a line that takes the log past its limit " + juce::String (i));
    }

    EXPECT_LE (file.getSize(), 64);
    log.write ("after");
    EXPECT_TRUE (readAll (file).endsWith (" after\r\n"));
}
