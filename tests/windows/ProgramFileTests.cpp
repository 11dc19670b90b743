// VST 2 program and bank files through a plug-in window, with a real Debian
// VST 2 plug-in hosted in the graph.
#include "tests/windows/WindowTestSupport.h"
#include "hosting/NonModalAlertWindow.h"
#include "editor/VstProgramFile.h"
#include "support/FileSizeLimit.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace window_tests;

namespace
{
const char* const zamCompPath = "/usr/lib/vst/ZamComp-vst.so";

juce::PluginDescription zamCompDescription()
{
    return vstDescription (zamCompPath);
}

std::vector<float> parameterValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// Writes the most significant byte first, as every FXP/FXB field used here is big-endian. The cast
// to uint32 keeps the shifts well defined for negative input, so -1 becomes four 0xff bytes and
// 0x51626364 becomes 0x51, 0x62, 0x63, 0x64.
void writeBigEndian (void* where, juce::int32 value)
{
    const auto v = (juce::uint32) value;
    auto* bytes = static_cast<juce::uint8*> (where);
    bytes[0] = (juce::uint8) (v >> 24);
    bytes[1] = (juce::uint8) (v >> 16);
    bytes[2] = (juce::uint8) (v >> 8);
    bytes[3] = (juce::uint8) v;
}

// Nothing checks bounds here, so the caller must keep offset + 4 within the block's size.
void putBigEndian (juce::MemoryBlock& data, size_t offset, juce::int32 value)
{
    writeBigEndian (static_cast<juce::uint8*> (data.getData()) + offset, value);
}

// Cases share one HOME, so each case gets its own folder. Every plug-in window in these cases
// wraps the real plug-in, so they need it installed at zamCompPath.
class ProgramFiles : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The assertion message names the path, so a machine without the plug-in fails in SetUp
        // with a clear reason.
        description = zamCompDescription();
        ASSERT_EQ (description.pluginFormatName, "VST") << zamCompPath;
    }

    // A ZamComp node and its window.
    PluginWindow* addZamComp()
    {
        // The result is null when the graph cannot add the node, and then no window is made;
        // callers assert it is not null.
        auto node = document().addFilterSync (description, { 0.5, 0.5 });
        return node != nullptr ? pluginWindows (document()).findOrCreate (node, PluginWindow::Generic) : nullptr;
    }

    static juce::AudioPluginInstance& pluginOf (PluginWindow& window)
    {
        // The result of the cast is dereferenced without a check, so the node's processor must be
        // an AudioPluginInstance.
        return *dynamic_cast<juce::AudioPluginInstance*> (window.node->getProcessor());
    }

    // Gives each parameter a different value that is neither 0 nor 1. With three parameters the
    // values are 0.1, about 0.367 and about 0.633, all below 0.9. The tests can then tell a loaded
    // program apart from defaults.
    static void setDistinctValues (juce::AudioProcessor& processor)
    {
        auto parameters = processor.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            parameters[i]->setValue (0.1f + 0.8f * (float) i / (float) juce::jmax (1, parameters.size()));
    }

    // A folder of this test's own (all cases of a run share one HOME).
    juce::File folder() const
    {
        // The folder is named after the running test case, so files from one case never collide
        // with another's.
        auto dir = testing_support::homeDirectory().getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        dir.createDirectory();
        return dir;
    }

    juce::PluginDescription description;
};
}

TEST_F (ProgramFiles, SavedProgramReloadsIntoAFreshInstance)
{
    auto* source = addZamComp();
    auto* target = addZamComp();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    // Two instances of the same plug-in list their parameters in the same order, so values compare
    // index by index.
    auto& sourcePlugin = pluginOf (*source);
    auto& targetPlugin = pluginOf (*target);
    ASSERT_GT (sourcePlugin.getParameters().size(), 1);
    setDistinctValues (sourcePlugin);
    // If the two instances already matched, a load that did nothing would still pass, so they must
    // differ first.
    ASSERT_NE (parameterValues (sourcePlugin), parameterValues (targetPlugin));

    // The menu offers both file items, then the programs.
    const auto items = menuItems (source->getMenuForIndex (0, {}));
    ASSERT_GE (items.size(), 3);
    EXPECT_EQ (items[0], "1 Load FXB/FXP file");
    EXPECT_EQ (items[1], "2 Save FXP file");
    // Program entries follow the file items; the third entry is labelled with the program number
    // and a colon.
    EXPECT_TRUE (items[2].startsWith ("3 1: "));

    // The chosen name has no extension. The save adds ".fxp", and the next lines check that only
    // the extended file exists.
    ASSERT_TRUE (source->saveProgramFile (folder().getChildFile ("MyPatch")).wasOk());
    const auto saved = folder().getChildFile ("MyPatch.fxp");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (folder().getChildFile ("MyPatch").exists());

    const auto namesBefore = target->getMenuBarNames();
    ASSERT_TRUE (target->loadProgramFile (saved).wasOk());
    // The values are read after the load, so any change the load made to the source's values would
    // also show up.
    const auto expected = parameterValues (sourcePlugin);
    const auto loaded = parameterValues (targetPlugin);
    ASSERT_EQ (loaded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (loaded[i], expected[i], 1.0e-6f) << "parameter " << i;

    // The menu is named after the file until a program is chosen.
    EXPECT_NE (namesBefore, juce::StringArray ({ "MyPatch.fxp" }));
    EXPECT_EQ (target->getMenuBarNames(), juce::StringArray ({ "MyPatch.fxp" }));
    // The program entry is found by the same label the menu shows, "1: " plus the name of program
    // 0.
    target->menuItemSelected (target->programCommands().idOf ("1: " + targetPlugin.getProgramName (0)), 0);
    EXPECT_EQ (target->getMenuBarNames(), juce::StringArray ({ targetPlugin.getProgramName (0) }));
    EXPECT_TRUE (openAlertWindows().empty());
}

TEST_F (ProgramFiles, SaveNamesTheFileAndReplacesAnOldOne)
{
    auto* window = addZamComp();
    ASSERT_NE (window, nullptr);

    // Each row pairs the name picked in the dialog with the file that must appear. A missing
    // extension gets ".fxp" added, and a different extension is replaced by it.
    struct Row { const char* chosen; const char* written; };
    const Row rows[] = {
        { "Patch", "Patch.fxp" },
        { "Other.fxp", "Other.fxp" },
        { "Named.txt", "Named.fxp" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.chosen);
        const auto written = folder().getChildFile (row.written);
        // The old file is made longer than any program, so a save that wrote over it without
        // truncating would leave trailing bytes, and the check below would refuse them.
        ASSERT_TRUE (written.replaceWithText ("an older file that is longer than any program of the plug-in"
                                              "................................................................"
                                              "................................................................"));
        ASSERT_TRUE (window->saveProgramFile (folder().getChildFile (row.chosen)).wasOk());

        juce::MemoryBlock data;
        ASSERT_TRUE (written.loadFileAsData (data));
        // The written bytes must pass the same structural check that loading uses, against this
        // plug-in's own target.
        EXPECT_TRUE (VstProgramFile::check (data, VstProgramFile::targetFor (pluginOf (*window))).wasOk());
    }

    // No temporary file is left behind.
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*.fxp").size(), 3);
}

TEST_F (ProgramFiles, FailedSaveLeavesTheExistingFileIntact)
{
    auto* window = addZamComp();
    ASSERT_NE (window, nullptr);

    const auto target = folder().getChildFile ("Keep.fxp");
    const juce::String original ("the user's earlier program");
    ASSERT_TRUE (target.replaceWithText (original));

    // It starts as ok, so a save that wrongly succeeds makes the failed() check below fail.
    juce::Result result = juce::Result::ok();
    {
        // No more than 8 bytes per file, with SIGXFSZ at its default: the host lives.
        testing_support::FileSizeLimit limit (8, testing_support::FileSizeLimit::Signal::atDefault);
        // The size limit lives only in this block, so the reads and checks that follow run without
        // it.
        result = window->saveProgramFile (target);
    }

    EXPECT_TRUE (result.failed());
    EXPECT_EQ (target.loadFileAsString(), original);
    // Only Keep.fxp matches, so no other file whose name starts with "Keep" remains beside it.
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "Keep*").size(), 1);

    // The failure is reported in a box that is not modal and goes at once with its window.
    ASSERT_TRUE (testing_support::pumpUntil ([] { return ! openAlertWindows().empty(); }));
    auto* box = dynamic_cast<NonModalAlertWindow*> (openAlertWindows().front());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Couldn't save Keep.fxp");
    EXPECT_FALSE (box->isCurrentlyModal());
    // Deleting the plug-in windows must also take the box away, as the next check requires.
    pluginWindows (document()).deleteAll();
    EXPECT_TRUE (openAlertWindows().empty());
}

TEST_F (ProgramFiles, DamagedFilesAreRefusedWithThePluginUnchanged)
{
    auto* source = addZamComp();
    auto* target = addZamComp();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);
    setDistinctValues (pluginOf (*source));

    juce::MemoryBlock program, bank;
    // The last argument picks a single program when false and a whole bank when true; both come
    // from the source's distinct values.
    ASSERT_TRUE (juce::VSTPluginFormat::saveToFXBFile (&pluginOf (*source), program, false));
    ASSERT_TRUE (juce::VSTPluginFormat::saveToFXBFile (&pluginOf (*source), bank, true));

    // These helpers take the block by value, so program and bank stay intact for the later rows
    // and the final loop.
    auto truncated = [] (juce::MemoryBlock data, size_t cut) { data.setSize (data.getSize() - cut); return data; };
    auto extended = [] (juce::MemoryBlock data) { data.append ("junk", 4); return data; };
    auto patched = [] (juce::MemoryBlock data, size_t offset, juce::int32 value) { putBigEndian (data, offset, value); return data; };

    struct Row { const char* name; juce::MemoryBlock data; };
    // Offsets follow the header layout built by header() further down: 0 magic, 4 byte size, 8
    // kind, 12 format version, 16 plug-in id, 24 count. "program header only" keeps just 20 bytes,
    // fewer than the 28-byte header.
    const Row rows[] = {
        { "empty", {} },
        { "program cut short", truncated (program, 4) },
        { "program header only", truncated (program, program.getSize() - 20) },
        { "bank cut short", truncated (bank, 1) },
        { "program with trailing bytes", extended (program) },
        { "bank with trailing bytes", extended (bank) },
        { "huge parameter count", patched (program, 24, 0x7fffffff) },
        { "negative count", patched (program, 24, -1) },
        { "wrong byte size", patched (program, 4, 12) },
        { "another plug-in's program", patched (program, 16, 0x12345678) },
        { "unknown kind", patched (program, 8, 0x41424344) },
        { "not a program file", patched (program, 0, 0x3c3f786d) },
        { "later format version", patched (program, 12, 7) },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = folder().getChildFile ("damaged.fxp");
        // Each row overwrites the same file, so no earlier row's content can leak into a later
        // one.
        ASSERT_TRUE (file.replaceWithData (row.data.getData(), row.data.getSize()));

        // Both the state and the menu bar names are taken before the load, so a refused file must
        // leave each of them unchanged.
        const auto before = stateOf (pluginOf (*target));
        const auto namesBefore = target->getMenuBarNames();

        EXPECT_TRUE (target->loadProgramFile (file).failed());
        EXPECT_EQ (stateOf (pluginOf (*target)), before);
        EXPECT_EQ (target->getMenuBarNames(), namesBefore);
        // The flag stays false, so the menu bar does not switch to the file's name after a refused
        // load.
        EXPECT_FALSE (target->showProgramFileName);
        // Each refused load may open an alert, so any open ones are closed before the next row.
        closeAlertWindows();
    }

    // The same files whole are taken, the bank as well as the program.
    for (auto* data : { &program, &bank })
    {
        // Both blocks are written under the ".fxb" name, and the single program is taken too. The
        // menu bar then shows the file's name.
        const auto file = folder().getChildFile ("whole.fxb");
        ASSERT_TRUE (file.replaceWithData (data->getData(), data->getSize()));
        EXPECT_TRUE (target->loadProgramFile (file).wasOk());
        EXPECT_EQ (target->getMenuBarNames(), juce::StringArray ({ "whole.fxb" }));
    }
}

TEST_F (ProgramFiles, OversizedFileIsNotRead)
{
    auto* window = addZamComp();
    ASSERT_NE (window, nullptr);

    const auto file = folder().getChildFile ("huge.fxp");
    {
        // The file is made longer than maxFileSize while only one byte is written. A load that
        // refuses it must leave the plug-in's state as it was.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (VstProgramFile::maxFileSize + 1));
        out.writeByte (0);
    }

    const auto before = stateOf (pluginOf (*window));
    EXPECT_TRUE (window->loadProgramFile (file).failed());
    EXPECT_EQ (stateOf (pluginOf (*window)), before);
}

TEST_F (ProgramFiles, WhatIsNotARegularFileIsRefusedAtOnce)
{
    auto* window = addZamComp();
    ASSERT_NE (window, nullptr);

    // A pipe without a writer blocks whoever opens it for reading; /dev/zero never ends.
    const auto pipe = folder().getChildFile ("pipe.fxp");
    // The FIFO is created with owner read and write rights; mkfifo returns 0 on success.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case { const char* name; juce::File file; };
    // None of these is a regular file: the pipe would block an open for reading, /dev/zero never
    // reaches an end, and the folder cannot be read as data.
    const Case cases[] = { { "named pipe", pipe }, { "/dev/zero", juce::File ("/dev/zero") }, { "folder", folder() } };

    auto& plugin = pluginOf (*window);
    const auto before = stateOf (plugin);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Read on a thread of its own, so that a load that blocks fails the test instead of hanging it.
        auto loaded = std::make_shared<std::promise<bool>>();
        auto outcome = loaded->get_future();
        // The load goes through VstProgramFile::load on the plug-in itself, not through the
        // window, and the thread reports only whether it failed.
        std::thread ([loaded, &plugin, file = c.file] { loaded->set_value (VstProgramFile::load (plugin, file).failed()); }).detach();

        // Twenty seconds bounds each case; a load stuck past that counts as a failure.
        const bool finished = outcome.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        EXPECT_TRUE (finished);

        if (! finished)
        {
            // Let a reader stuck on the pipe go before the plug-in does.
            const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
            outcome.wait_for (std::chrono::seconds (20));
            continue;
        }

        EXPECT_TRUE (outcome.get());
    }

    // This check runs once after all three cases, so none of them may have changed the plug-in.
    EXPECT_EQ (stateOf (plugin), before);
}

TEST_F (ProgramFiles, OnlyHostedVst2PluginsReadAndWriteFiles)
{
    // A plug-in that calls itself VST but is not hosted through the library's
    // VST 2 format (a bridged one, say) is offered loading only, which fails.
    auto spec = FakePluginSpec::named ("Bridged");
    // The fake plug-in claims the VST format but is not hosted through the library's VST 2 format,
    // so the window has no VST 2 instance to save from.
    auto node = addPlugin (spec, "BridgedVST");
    auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Bare);
    ASSERT_NE (window, nullptr);

    EXPECT_FALSE (menuItems (window->getMenuForIndex (0, {})).contains ("2 Save FXP file"));

    const auto file = folder().getChildFile ("any.fxp");
    // The file holds only the four magic bytes, so the load must fail even though the content
    // begins like a real program file.
    ASSERT_TRUE (file.replaceWithText ("CcnK"));
    EXPECT_TRUE (window->loadProgramFile (file).failed());
    EXPECT_TRUE (window->saveProgramFile (folder().getChildFile ("out")).failed());
    EXPECT_FALSE (folder().getChildFile ("out.fxp").exists());
}

//==============================================================================
// The checks on their own, on hand-made files.
TEST (VstProgramFileCheck, StructureTable)
{
    // Builds a zero-filled file with the magic, the kind, format version 1, the target's plug-in
    // id and the count. The byte size at offset 4 is left zero, and extra bytes follow the 28-byte
    // header.
    auto header = [] (const char* kind, int count, size_t extra)
    {
        juce::MemoryBlock data (28 + extra, true);
        auto* bytes = static_cast<char*> (data.getData());
        std::memcpy (bytes, "CcnK", 4);
        std::memcpy (bytes + 8, kind, 4);
        writeBigEndian (bytes + 12, 1);
        writeBigEndian (bytes + 16, 0x51626364);
        writeBigEndian (bytes + 24, count);
        return data;
    };

    // The 28-byte header is followed by a 28-byte name, a 4-byte size at offset 56 and actual
    // chunk bytes. chunkProgram (10, 10) is therefore 70 bytes long, with a size field of 10.
    auto chunkProgram = [&] (int chunkSize, size_t actual)
    {
        auto data = header ("FPCh", 1, 28 + 4 + actual);
        writeBigEndian (static_cast<char*> (data.getData()) + 56, chunkSize);
        return data;
    };

    // The bank body starts 128 bytes after the 28-byte header, at offset 156. Each program takes
    // 56 + 4 × params bytes. bank (4, 2) places four 64-byte programs at 156, 220, 284 and 348,
    // for 412 bytes in all.
    auto bank = [&] (int programs, int params)
    {
        const size_t programLength = 56 + 4 * (size_t) params;
        auto data = header ("FxBk", programs, 128 + programLength * (size_t) programs);
        for (int i = 0; i < programs; ++i)
        {
            auto* p = static_cast<char*> (data.getData()) + 156 + programLength * (size_t) i;
            std::memcpy (p, "CcnK", 4);
            std::memcpy (p + 8, "FxCk", 4);
            writeBigEndian (p + 24, params);
        }
        return data;
    };

    // The id matches the one header() writes at offset 16, so only the structure decides each row.
    const VstProgramFile::Target target { 0x51626364, 4, 1 };

    struct Row { const char* name; juce::MemoryBlock data; bool ok; };
    // A parameter program of 3 needs 28 + 12 bytes after the header: a 28-byte name and three
    // 4-byte values. Dropping one value to 28 + 8 must fail.
    const Row rows[] = {
        { "parameter program", header ("FxCk", 3, 28 + 12), true },
        { "parameter program one parameter short", header ("FxCk", 3, 28 + 8), false },
        { "chunk program", chunkProgram (10, 10), true },
        { "chunk program shorter than its size", chunkProgram (11, 10), false },
        { "chunk program with a negative size", chunkProgram (-1, 10), false },
        { "bank of 4", bank (4, 2), true },
        { "bank of 2 (current program 1 inside)", bank (2, 2), true },
        { "bank of 1 (current program 1 outside)", bank (1, 2), false },
        { "bank of more programs than the plug-in has", bank (5, 2), false },
        { "header only", header ("FxCk", 0, 0), false },
    };

    for (auto& row : rows)
        EXPECT_EQ (VstProgramFile::check (row.data, target).wasOk(), row.ok) << row.name;

    // A name without its terminating zero would be read past its field.
    auto unterminated = header ("FxCk", 0, 28);
    // The whole 28-byte name field is filled with 'x', leaving no zero byte inside it.
    std::memset (static_cast<char*> (unterminated.getData()) + 28, 'x', 28);
    EXPECT_TRUE (VstProgramFile::check (unterminated, target).failed());
    // The same file with its name left as zeros passes, so the failure above comes from the name
    // alone.
    EXPECT_TRUE (VstProgramFile::check (header ("FxCk", 0, 28), target).wasOk());
}
