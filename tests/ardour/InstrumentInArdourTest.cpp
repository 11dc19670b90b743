// The built instrument on a MIDI track in Ardour 7 (headless): its graph
// joins its MIDI input to a Debian VST 2 synth whose audio goes to the
// plug-in's output. Notes Ardour sends to the track while it plays are heard
// only from the moment they are sent: MIDI reaches the hosted synth.
#include "tests/ardour/ArdourHost.h"
#include "tests/ardour/GraphChunks.h"

using namespace ardour_tests;

namespace
{
constexpr const char* instrumentName = "QuillarborSynth";
constexpr const char* synthPath = "/usr/lib/vst/Kars-vst.so";
constexpr double recordSeconds = 2.0, noteSeconds = 0.75;

// MIDI Input -> Kars -> Audio Output 1 (and 2 when the synth is stereo).
juce::MemoryBlock synthChunk()
{
    GraphChunkBuilder graph;
    const auto synth = vstDescription (synthPath);
    EXPECT_TRUE (synth.isInstrument) << synthPath;

    auto synthNode = graph.add (synth, 0.5, 0.5);
    EXPECT_NE (synthNode, nullptr);
    if (synthNode == nullptr)
        return {};

    EXPECT_TRUE (graph.connect (graph.node ("MIDI Input"), AudioProcessorGraph::midiChannelIndex,
                                synthNode.get(), AudioProcessorGraph::midiChannelIndex));

    for (int ch = 0; ch < juce::jmin (2, synthNode->getProcessor()->getTotalNumOutputChannels()); ++ch)
        EXPECT_TRUE (graph.connect (synthNode.get(), ch, graph.node ("Audio Output"), ch));

    return graph.chunk();
}

// "Synth": a MIDI track with the instrument, playing what reaches its input;
// "Out" records the instrument's first output.
juce::String createInstrumentSession (const ArdourHost& host, const juce::String& name)
{
    return lua::startEngine ("Silence") + lua::createSession (host, name) + R"lua(
local midi, audio = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2)
local instrument = ARDOUR.LuaAPI.new_plugin_info ("QuillarborSynth", ARDOUR.PluginType.LXVST)
assert (not instrument:isnil (), "QuillarborSynth not found")
local synth = Session:new_midi_track (midi, audio, false, instrument, nil, nil, 1, "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ()
assert (synth:nth_plugin (0):display_name () == "QuillarborSynth", "QuillarborSynth not added")
-- Its outputs go on one to one, unpanned.
synth:panner_shell ():set_bypassed (true)
set_control (synth:monitoring_control (), ARDOUR.MonitorChoice.MonitorInput)
local out = Session:new_audio_track (1, 1, nil, 1, "Out", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
out:input ():disconnect_all (nil)
assert (out:input ():audio (0):connect (synth:output ():audio (0):name ()) == 0)
)lua" + lua::saveAndClose();
}

// Records Out while sending two note-ons to the Synth track's input at noteSeconds.
juce::String playInstrumentSession (const ArdourHost& host, const juce::String& name)
{
    return lua::startEngine ("Silence") + lua::loadSession (host, name) + lua::recordFunction() + R"lua(
local synth = Session:route_by_name ("Synth"):to_track ():to_midi_track ()
assert (not synth:isnil (), "no MIDI track")
local parser = ARDOUR.RawMidiParser ()
local function send (bytes)
  for _, byte in ipairs (bytes) do
    if parser:process_byte (byte) then
      assert (synth:write_immediate_event (Evoral.EventType.MIDI_EVENT, parser:buffer_size (), parser:midi_buffer ()))
    end
  end
end
local notes = { run = function ()
  send ({ 0x90, 60, 120 })
  send ({ 0x90, 67, 120 })
  print ("sent", Session:transport_sample ())
end }
)lua"
        "notes.sample = math.floor (" + juce::String (noteSeconds) + " * Session:nominal_sample_rate ())\n"
        "record ({ \"Out\" }, " + juce::String (recordSeconds) + ", notes)\n"
        + lua::saveAndClose();
}

} // namespace

TEST (InstrumentInArdour, NotesSentToTheTrackReachTheHostedSynth)
{
    ASSERT_TRUE (ArdourHost::isInstalled()) << "Ardour 7 is missing: scripts/deps.sh installs the package ardour";

    runAllowingOneArdourCrash ([]
    {
        ArdourHost host (ArdourHost::folderForCurrentTest());
        ASSERT_TRUE (host.installPlugin (testing_support::pluginDirectory().getChildFile ("QuillarborSynth.so")));

        const auto chunk = synthChunk();
        ASSERT_GT (chunk.getSize(), 0u);

        const auto created = host.runLua (createInstrumentSession (host, "instrument"));
        ASSERT_TRUE (created.exitedCleanly()) << describe (created);
        ASSERT_TRUE (replaceStoredChunk (host.sessionFile ("instrument"), instrumentName, chunk));

        const auto run = host.runLua (playInstrumentSession (host, "instrument"));
        ASSERT_TRUE (run.exitedCleanly()) << describe (run);
        ASSERT_EQ (run.values ("sent").size(), 1) << describe (run);
        // Sent once the transport passed noteSeconds (checked while it rolls, so a little later).
        const double sentSeconds = run.value ("sent").getDoubleValue() / 48000.0;
        ASSERT_LT (sentSeconds, recordSeconds - 0.5) << describe (run);

        const auto takes = run.values ("take");
        ASSERT_EQ (takes.size(), 1) << describe (run);
        const auto recording = readWav (juce::File (takes[0].fromFirstOccurrenceOf (" ", false, false).trim()));
        ASSERT_TRUE (recording.has_value());

        // Silent until the notes, sounding after them.
        EXPECT_LT (recording->rmsDecibels (0.0, sentSeconds - 0.05), -120.0);
        EXPECT_GT (recording->rmsDecibels (sentSeconds + 0.1, sentSeconds + 0.5), -50.0);

        // The graph Ardour saved afterwards still joins MIDI to the synth.
        const auto saved = storedChunk (host.sessionFile ("instrument"), instrumentName);
        ASSERT_TRUE (saved.has_value());
        const auto graph = graphOfChunk (*saved);
        ASSERT_NE (graph, nullptr);
        EXPECT_TRUE (nodeNamesOf (*graph).contains ("Kars-vst")) << nodeNamesOf (*graph).joinIntoString (", ");
    });
}
