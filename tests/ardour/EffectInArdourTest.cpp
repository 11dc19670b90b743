// The built effect as an insert on an audio track in Ardour 7 (headless, on
// the dummy backend's sine signal): its graph runs the signal through a
// Debian VST 2 compressor and an internal VolumeKnob; the output level and
// the latency Ardour sees survive saving, closing and loading the session in
// a new Ardour process. A damaged chunk in the session file leaves the
// plug-in with its default graph and Ardour running.
#include "tests/ardour/ArdourHost.h"
#include "tests/ardour/GraphChunks.h"

using namespace ardour_tests;

namespace
{
constexpr const char* effectName = "Quillarbor";
constexpr const char* compressorPath = "/usr/lib/vst/ZamComp-vst.so";
constexpr double knobDecibels = -6.0;
constexpr double recordSeconds = 2.0;

// Input 1 -> ZamComp -> VolumeKnob at -6 dB -> output 1, oversampled twice
// with FIR filters so that the plug-in reports a latency.
juce::MemoryBlock compressorAndKnobChunk()
{
    GraphChunkBuilder graph;
    EXPECT_TRUE (wireThroughPluginAndKnob (graph, compressorPath, knobDecibels));
    graph.processor->setNextRealtimeFirFilter (true);
    graph.processor->setRealtimeOversampling (2);
    return graph.chunk();
}

// Tracks: "Fx" (the effect as its first insert) and "Thru" (no insert), both
// fed by the first capture port and passing their input on; "Out" records
// Fx's first output and "Dry" Thru's, so both take the same path but for the effect.
juce::String createEffectSession (const ArdourHost& host, const juce::String& name)
{
    return lua::startEngine() + lua::createSession (host, name) + R"lua(
local function audio_track (name)
  return Session:new_audio_track (1, 1, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
end
local fx, thru, out, dry = audio_track ("Fx"), audio_track ("Thru"), audio_track ("Out"), audio_track ("Dry")
-- Strict I/O: the effect's first output (of eight) goes on as the track's signal.
fx:set_strict_io (true)
thru:set_strict_io (true)
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Quillarbor", ARDOUR.PluginType.LXVST, "")
assert (not plugin:isnil (), "Quillarbor not found")
assert (fx:add_processor_by_index (plugin, 0, nil, true) == 0, "Quillarbor not added")
for _, track in ipairs ({ fx, thru }) do
  -- Not recorded themselves: they pass their input on while the transport rolls.
  set_control (track:monitoring_control (), ARDOUR.MonitorChoice.MonitorInput)
  track:input ():disconnect_all (nil)
  assert (track:input ():audio (0):connect ("system:capture_1") == 0)
end
for recorder, source in pairs ({ [out] = fx, [dry] = thru }) do
  recorder:input ():disconnect_all (nil)
  assert (recorder:input ():audio (0):connect (source:output ():audio (0):name ()) == 0)
end
)lua" + lua::saveAndClose();
}

// Loads the session, reports the effect's latency, records Out and Dry, and saves.
juce::String recordEffectSession (const ArdourHost& host, const juce::String& name)
{
    return lua::startEngine() + lua::loadSession (host, name) + lua::recordFunction() + lua::latencyFunction()
         + "latency_of (\"Fx\", \"Quillarbor\")\n"
           "print (\"recording\")\n"
           "record ({ \"Out\", \"Dry\" }, " + juce::String (recordSeconds) + ")\n"
           "latency_of (\"Fx\", \"Quillarbor\")\n"
         + lua::saveAndClose();
}

struct Take
{
    int latency = -1;
    std::optional<Recording> out, dry;
};


Take takeOf (const RunResult& run)
{
    Take take;
    const auto latencies = run.values ("latency");
    if (latencies.size() == 2 && latencies[0] == latencies[1])
        take.latency = latencies[0].fromFirstOccurrenceOf (" ", false, false).getIntValue();

    for (auto& line : run.values ("take"))
    {
        const auto track = line.upToFirstOccurrenceOf (" ", false, false).trim();
        auto recording = readWav (juce::File (line.fromFirstOccurrenceOf (" ", false, false).trim()));
        (track == "Out" ? take.out : take.dry) = std::move (recording);
    }

    return take;
}

class EffectInArdour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ArdourHost::isInstalled()) << "Ardour 7 is missing: scripts/deps.sh installs the package ardour";
    }

    // A host in an emptied folder with the effect installed: once per attempt.
    void startHost()
    {
        host = std::make_unique<ArdourHost> (ArdourHost::folderForCurrentTest());
        ASSERT_TRUE (host->installPlugin (testing_support::pluginDirectory().getChildFile ("Quillarbor.so")));
    }

    std::unique_ptr<ArdourHost> host;
};
} // namespace

TEST_F (EffectInArdour, LevelAndLatencySurviveSaveCloseAndReload)
{
    runAllowingOneArdourCrash ([this]
    {
        ASSERT_NO_FATAL_FAILURE (startHost());

        const auto chunk = compressorAndKnobChunk();
        ASSERT_GT (chunk.getSize(), 0u);

        const auto created = host->runLua (createEffectSession (*host, "effect"));
        ASSERT_TRUE (created.exitedCleanly()) << describe (created);
        // The host uses the plug-in's own bypass, which answers the capability it claims.
        EXPECT_TRUE (created.output.contains ("Emulate VST Bypass Port for Quillarbor")) << describe (created);
        EXPECT_FALSE (created.output.contains ("Do *not* Emulate VST Bypass Port")) << describe (created);

        ASSERT_TRUE (replaceStoredChunk (host->sessionFile ("effect"), effectName, chunk));

        // First run: the session with the graph, recorded and saved by Ardour.
        const auto first = host->runLua (recordEffectSession (*host, "effect"));
        ASSERT_TRUE (first.exitedCleanly()) << describe (first);
        const auto before = takeOf (first);
        ASSERT_TRUE (before.out.has_value() && before.dry.has_value()) << describe (first);

        // What Ardour stored is the plug-in's chunk with the whole graph in it.
        const auto saved = storedChunk (host->sessionFile ("effect"), effectName);
        ASSERT_TRUE (saved.has_value());
        const auto savedGraph = graphOfChunk (*saved);
        ASSERT_NE (savedGraph, nullptr);
        EXPECT_TRUE (nodeNamesOf (*savedGraph).contains ("ZamComp-vst"));
        EXPECT_TRUE (nodeNamesOf (*savedGraph).contains ("VolumeKnob"));
        EXPECT_EQ (connectionCountOf (*savedGraph), 3);

        // Second run: a new Ardour process loads what the first one saved.
        const auto second = host->runLua (recordEffectSession (*host, "effect"));
        ASSERT_TRUE (second.exitedCleanly()) << describe (second);
        const auto after = takeOf (second);
        ASSERT_TRUE (after.out.has_value() && after.dry.has_value()) << describe (second);

        EXPECT_GT (before.latency, 0) << describe (first);
        EXPECT_EQ (after.latency, before.latency) << describe (second);

        // Levels past the start, where the signal and the filters have settled.
        const double from = 0.5, to = recordSeconds - 0.1;
        const auto dryLevel = before.dry->rmsDecibels (from, to);
        const auto outBefore = before.out->rmsDecibels (from, to);
        const auto outAfter = after.out->rmsDecibels (from, to);

        EXPECT_GT (dryLevel, -40.0);
        EXPECT_NEAR (after.dry->rmsDecibels (from, to), dryLevel, 0.1);
        EXPECT_NEAR (outAfter, outBefore, 0.1);
        // The knob's gain is in the output: the signal went through the graph.
        EXPECT_NEAR (outBefore - dryLevel, knobDecibels, 0.2) << "dry " << dryLevel << " dB, out " << outBefore << " dB";
    });
}

//==============================================================================
namespace
{
struct Damage
{
    const char* name;
    std::function<void (juce::MemoryBlock&)> apply;
};

void PrintTo (const Damage& damage, std::ostream* os) { *os << damage.name; }

const Damage damages[] = {
    // Cut short, as by an interrupted write.
    { "Truncated", [] (juce::MemoryBlock& chunk) { chunk.setSize (chunk.getSize() / 2); } },
    // Its header overwritten.
    { "HeaderZeroed", [] (juce::MemoryBlock& chunk) { memset (chunk.getData(), 0, 8); } },
    // A run of bytes in the middle of the text inverted, as by a bad disk sector.
    { "BytesInverted", [] (juce::MemoryBlock& chunk)
      {
          auto* bytes = static_cast<juce::uint8*> (chunk.getData());
          for (size_t i = chunk.getSize() / 2; i < chunk.getSize() / 2 + 64 && i < chunk.getSize(); ++i)
              bytes[i] = (juce::uint8) ~bytes[i];
      } },
};

class DamagedChunkInArdour : public EffectInArdour,
                             public ::testing::WithParamInterface<Damage> {};
} // namespace

TEST_P (DamagedChunkInArdour, SessionLoadsAndThePluginKeepsItsDefaultGraph)
{
    runAllowingOneArdourCrash ([this]
    {
        ASSERT_NO_FATAL_FAILURE (startHost());

        auto chunk = compressorAndKnobChunk();
        ASSERT_GT (chunk.getSize(), 64u);
        GetParam().apply (chunk);

        const auto created = host->runLua (createEffectSession (*host, "damaged"));
        ASSERT_TRUE (created.exitedCleanly()) << describe (created);
        ASSERT_TRUE (replaceStoredChunk (host->sessionFile ("damaged"), effectName, chunk));

        const auto run = host->runLua (recordEffectSession (*host, "damaged"));
        ASSERT_TRUE (run.exitedCleanly()) << describe (run);
        EXPECT_EQ (run.values ("active"), juce::StringArray ({ "Quillarbor 1", "Quillarbor 1" })) << describe (run);

        // The plug-in ran: the host recorded its (silent, unconnected) output next to the input.
        const auto take = takeOf (run);
        ASSERT_TRUE (take.out.has_value() && take.dry.has_value()) << describe (run);
        EXPECT_GT (take.dry->rmsDecibels (0.5, recordSeconds), -40.0);
        EXPECT_LT (take.out->rmsDecibels (0.0, recordSeconds), -200.0);

        // What Ardour saved afterwards is the default graph's chunk.
        const auto saved = storedChunk (host->sessionFile ("damaged"), effectName);
        ASSERT_TRUE (saved.has_value());
        const auto graph = graphOfChunk (*saved);
        ASSERT_NE (graph, nullptr);
        EXPECT_EQ (nodeNamesOf (*graph), juce::StringArray ({ "Audio Input", "Audio Output", "MIDI Input", "MIDI Output" }));
        EXPECT_EQ (connectionCountOf (*graph), 0);
    });
}

INSTANTIATE_TEST_SUITE_P (Damages, DamagedChunkInArdour, ::testing::ValuesIn (damages),
                          [] (const ::testing::TestParamInfo<Damage>& info) { return std::string (info.param.name); });
