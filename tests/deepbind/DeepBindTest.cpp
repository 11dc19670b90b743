// Both built plug-ins in deepbind_host, a host that deep-binds them (dlopen
// with RTLD_DEEPBIND) from an executable that uses std::cerr and std::cout
// itself: each case runs in a host process of its own and must end with
// exit 0. Writing through the standard streams inside such a plug-in ends
// the host (the streams it binds to were never constructed), so a library
// log line on hosting a plug-in or on an assertion would crash it.
//
// With the editor open, a chunk set from a host's worker thread while the
// host's GUI thread waits for that worker has been restored when the call
// returns (the library runs messages only in the host's idle calls then).
//
// The test build of each plug-in (same code and logger, two more requests)
// shows where logged assertions go: the host's standard error, and the file
// named by QUILLARBOR_ASSERTION_LOG, one line each; and that the library's own
// writes to std::cerr and std::cout (past the logger) reach the host's
// standard error and output without touching the host's streams.
#include "tests/ardour/ArdourHost.h"
#include "tests/plugin/PluginBuilds.h"
#include "tests/rawhost/RawEffect.h"
#include "support/Assertions.h"

using ardour_tests::RunResult;

namespace
{
struct HostCase
{
    const char* name;
    const char* hostCase;         // deepbind_host's case
    const char* hostedFile;       // the plug-in the case hosts, if any
    bool testBuild;               // the plug-in built with the test request
    const char* raisedAssertion;  // the assertion the case raises on purpose
    std::vector<const char*> written;   // what the plug-in writes to the host's standard output or error
};

const HostCase hostCases[] = {
    { "DefaultGraph", "default", nullptr, false, nullptr, {} },
    { "GraphWithVst2", "hosted", "/usr/lib/vst/ZamComp-vst.so", false, nullptr, { "Attempting to load VST: /usr/lib/vst/ZamComp-vst.so" } },
    { "GraphWithVst3", "hosted", "/usr/lib/vst3/ZamComp.vst3", false, nullptr, {} },
    { "PluginAddedThroughTheEditorsPanelMenu", "editor", "/usr/lib/vst/ZamComp-vst.so", false, nullptr,
      { "Attempting to load VST: /usr/lib/vst/ZamComp-vst.so" } },
    { "ChunkFromAWorkerWithTheEditorOpen_Vst2", "worker", "/usr/lib/vst/ZamComp-vst.so", false, nullptr,
      { "Attempting to load VST: /usr/lib/vst/ZamComp-vst.so" } },
    { "ChunkFromAWorkerWithTheEditorOpen_Vst3", "worker", "/usr/lib/vst3/ZamComp.vst3", false, nullptr, {} },
    { "AssertionRaisedOnPurpose", "assertion", nullptr, true, "JUCE Assertion failure in DeepBindHooks.cpp:", {} },
    { "LibraryWritesToTheStandardStreams", "streams", nullptr, true, nullptr, { "\a", "written by the library to std::cerr" } },
};

void PrintTo (const HostCase& c, std::ostream* os) { *os << c.name; }

class DeepBoundPlugin : public ::testing::TestWithParam<std::tuple<PluginBuild, HostCase>>
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor case needs an X server";
    }

    // An emptied folder for the case (the host's home, its files and its core, if any).
    static juce::File caseFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto folder = testing_support::homeDirectory().getChildFile ("deepbind")
                          .getChildFile (juce::String (info->name()).replaceCharacter ('/', '_'));
        folder.deleteRecursively();
        folder.getChildFile ("home").createDirectory();
        return folder;
    }

    // The host's plug-in list holds only the hosted plug-in (the settings file every instance shares).
    static ::testing::AssertionResult listOnly (const juce::PluginDescription& description, const juce::File& home)
    {
        juce::KnownPluginList list;
        list.addType (description);
        juce::XmlElement settings ("PROPERTIES");
        auto* value = settings.createNewChildElement ("VALUE");
        value->setAttribute ("name", "knownPlugins");
        value->addChildElement (list.createXml().release());

        const auto file = home.getChildFile (".config/VOLQ/quillarbor64.settings");
        if (! file.getParentDirectory().createDirectory() || ! settings.writeTo (file))
            return ::testing::AssertionFailure() << "cannot write " << file.getFullPathName();

        return ::testing::AssertionSuccess();
    }
};

juce::StringArray assertionLines (const juce::String& text)
{
    juce::StringArray lines;
    for (auto& line : juce::StringArray::fromLines (text))
        if (line.contains ("JUCE Assertion failure"))
            lines.add (line.fromFirstOccurrenceOf ("JUCE Assertion failure", true, false).trim());
    return lines;
}
} // namespace

TEST_P (DeepBoundPlugin, HostEndsCleanly)
{
    const auto& [build, c] = GetParam();
    const auto plugin = c.testBuild ? juce::File (QUILLARBOR_TEST_PLUGIN_DIR).getChildFile (build.fileName)
                                    : builtPluginFile (build);
    ASSERT_TRUE (plugin.existsAsFile()) << plugin.getFullPathName();

    const auto folder = caseFolder();
    const auto home = folder.getChildFile ("home");
    juce::StringArray command { QUILLARBOR_DEEPBIND_HOST, plugin.getFullPathName(), c.hostCase };

    if (c.hostedFile != nullptr)
    {
        const auto hosted = firstTypeIn (c.hostedFile);
        ASSERT_TRUE (hosted.name.isNotEmpty()) << c.hostedFile << " does not load (scripts/deps.sh installs zam-plugins)";
        const auto description = folder.getChildFile ("hosted.xml");
        ASSERT_TRUE (hosted.createXml()->writeTo (description));
        command.add (description.getFullPathName());

        if (juce::String (c.hostCase) == "editor")
        {
            ASSERT_TRUE (listOnly (hosted, home));
        }
    }

    const auto assertionLog = folder.getChildFile ("assertions.log");
    juce::StringPairArray environment;
    environment.set ("HOME", home.getFullPathName());
    environment.set ("PATH", "/usr/bin:/bin");
    environment.set ("LANG", "C.UTF-8");
    environment.set ("DISPLAY", std::getenv ("DISPLAY"));
    environment.set ("QUILLARBOR_ASSERTION_LOG", assertionLog.getFullPathName());

    auto run = ardour_tests::runInOwnProcessGroup (command, environment, folder, 90000);
    if (run.signal != 0)
        run.stack = ardour_tests::stackFromCore (QUILLARBOR_DEEPBIND_HOST, folder);

    ASSERT_TRUE (run.exitedCleanly()) << ardour_tests::describe (run);
    EXPECT_TRUE (run.output.contains (juce::String ("deepbind_host: ") + c.hostCase + " passed")) << run.output;
    for (auto* text : c.written)
        EXPECT_TRUE (run.output.contains (text)) << juce::String (text).quoted() << " is missing:\n" << run.output;

    // Every assertion line went to both places, in the same order; only the raised one is unexpected.
    const auto logged = assertionLines (assertionLog.loadFileAsString());
    EXPECT_EQ (logged, assertionLines (run.output)) << "standard error:\n" << run.output << "\nassertion log:\n"
                                                    << assertionLog.loadFileAsString();

    juce::StringArray expected;
    if (c.raisedAssertion != nullptr)
        expected.add (c.raisedAssertion);

    auto unexpected = testing_support::unexpectedAssertions (run.output);
    ASSERT_EQ (unexpected.size(), expected.size()) << unexpected.joinIntoString ("\n");
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE (unexpected[i].startsWith (expected[i])) << unexpected[i];
}

INSTANTIATE_TEST_SUITE_P (Hosts, DeepBoundPlugin, ::testing::Combine (::testing::ValuesIn (pluginBuilds), ::testing::ValuesIn (hostCases)),
                          [] (const ::testing::TestParamInfo<std::tuple<PluginBuild, HostCase>>& info)
                          {
                              return (std::get<0> (info.param).isSynth ? "Instrument" : "Effect") + std::string ("_")
                                   + std::get<1> (info.param).name;
                          });
