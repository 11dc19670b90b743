// The audio pipe: blocks through a real plug-in in the stand-in bridge, the
// transport and MIDI on the wire, and pass-through whenever the pipe fails.
#include "BridgeTestSupport.h"
#include "graph/AudioProcessorGraph.h"
#include "hosting/BridgeTransportHeader.h"

#include <sys/stat.h>

using namespace bridge_tests;

namespace
{
using Graph = AudioProcessorGraph;
using IO = Graph::AudioGraphIOProcessor;

// A reproducible test signal: a sine whose rate grows with the channel index, plus 0.05 of offset
// per channel. It depends only on the channel and the absolute sample index, so any check can
// recompute the input of any block. For example, channel 1 at sample 0 gives 0.05 and channel 0
// gives 0.
float inputSample (int channel, juce::int64 i)
{
    return 0.5f * std::sin ((float) i * 0.031f * (float) (channel + 1)) + 0.05f * (float) channel;
}

// Sample i of the buffer gets the signal at absolute position start + i. Blocks whose starts step
// by the block size therefore join into one continuous signal.
void fillInput (juce::AudioBuffer<float>& buffer, juce::int64 start)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, inputSample (ch, start + i));
}

// Audio input -> plug-in -> audio output, MIDI input -> plug-in -> MIDI output.
struct PluginGraph
{
    // The graph owns the plug-in from here on. Both audio inputs and outputs and the MIDI path run
    // through the one plug-in node.
    explicit PluginGraph (std::unique_ptr<juce::AudioProcessor> plugin)
    {
        auto in = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
        auto out = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
        auto midiIn = graph.addNode (std::make_unique<IO> (IO::midiInputNode))->nodeID;
        auto midiOut = graph.addNode (std::make_unique<IO> (IO::midiOutputNode))->nodeID;
        // The raw pointer is taken before the unique_ptr is moved into the graph. It stays valid
        // only while the graph lives.
        processor = plugin.get();
        auto node = graph.addNode (std::move (plugin))->nodeID;

        // jmin clamps the plug-in's side of each connection to its last channel. With one input
        // channel, both stereo inputs feed channel 0. With one output channel, that channel feeds
        // both outputs.
        for (int ch = 0; ch < 2; ++ch)
        {
            graph.addConnection ({ { in, ch }, { node, juce::jmin (ch, processor->getTotalNumInputChannels() - 1) } });
            graph.addConnection ({ { node, juce::jmin (ch, processor->getTotalNumOutputChannels() - 1) }, { out, ch } });
        }

        graph.addConnection ({ { midiIn, Graph::midiChannelIndex }, { node, Graph::midiChannelIndex } });
        graph.addConnection ({ { node, Graph::midiChannelIndex }, { midiOut, Graph::midiChannelIndex } });
        // The block size must match run(), which always builds 512-sample buffers.
        graph.prepareToPlay (44100.0, 512);
    }

    // Each call processes a fresh stereo block whose input starts at absolute sample start, with
    // empty MIDI. The processed buffer comes back in place.
    juce::AudioBuffer<float> run (juce::int64 start)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        fillInput (buffer, start);
        juce::MidiBuffer midi;
        graph.processBlock (buffer, midi);
        return buffer;
    }

    // The graph owns the plug-in that the pointer below refers to.
    Graph graph;
    juce::AudioProcessor* processor = nullptr;
};

// Returns the stored position on every call. A test fills position first, then hands the head to
// setPlayHead.
struct TestHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    PositionInfo position;
};

struct BridgeAudio : ::testing::Test
{
    std::unique_ptr<BridgePluginInstance> startWith (const juce::String& file, juce::StringArray script = {})
    {
        standin = std::make_unique<Standin> (script);
        EXPECT_TRUE (standin->start());
        auto endpoint = standin->endpoint();
        endpoint.pipeTimeoutMs = pipeTimeoutMs;
        auto made = makeInstance (endpoint, file);
        EXPECT_TRUE (made->creationSucceeded);
        return made;
    }

    // Turns the bridge log off after each test, so that it does not carry into the next one.
    void TearDown() override { setBridgeLogEnabled (false); }

    // The default pipe deadline. FailingPipeGivesPassThrough lowers it per row.
    int pipeTimeoutMs = 5000;
    LogReader log;
    std::unique_ptr<Standin> standin;
};

// Compares bit for bit with memcmp, not by value. Buffers of different shape are never equal.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

// The same plug-in with the same input and settings, once in process and once
// through the bridge, gives the same output.
TEST_F (BridgeAudio, GraphWithABridgedNodeMatchesTheSamePluginInProcess)
{
    auto bridged = startWith (realPlugin);
    ASSERT_TRUE (bridged->creationSucceeded);
    EXPECT_EQ (bridged->getName(), "ZamComp");
    // The first instance on a bridge gets pipe index 0.
    EXPECT_TRUE (log.contains ("AudioPipe opened: " + standin->pipePrefix() + "0"));

    // The same file is loaded in process through the library's VST format, using the first type
    // found in it.
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, realPlugin);
    ASSERT_FALSE (found.isEmpty());
    juce::String error;
    auto local = format.createInstanceFromDescription (*found[0], 44100.0, 512, error);
    ASSERT_NE (local, nullptr) << error;

    // Same settings on both sides: the first parameter moved off its default.
    auto* bridgedParameter = bridged->getParameters()[0];
    auto* localParameter = local->getParameters()[0];
    // Both sides get the same value, so any difference in output comes from the bridge path alone.
    bridgedParameter->setValue (0.3f);
    localParameter->setValue (0.3f);
    EXPECT_NEAR (bridgedParameter->getValue(), localParameter->getValue(), 1.0e-6);

    // From here on, bridged and local are empty. The graphs own both instances, and out.processor
    // still points at the bridged one.
    PluginGraph out (std::move (bridged));
    PluginGraph in (std::move (local));

    bool anyDifferentFromInput = false;

    // Twelve blocks of 512 samples, starts 0 to 5632, so the plug-in's state carries across blocks
    // on both sides.
    for (juce::int64 start = 0; start < 512 * 12; start += 512)
    {
        auto a = out.run (start);
        auto b = in.run (start);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                // The bridged and local outputs must agree within 1e-6 at every sample.
                ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1.0e-6f) << "block at " << start << " ch " << ch << " i " << i;
                // At least one sample must differ from the input by more than 1e-4. Otherwise two
                // silent pass-throughs would also match.
                anyDifferentFromInput |= std::abs (a.getSample (ch, i) - inputSample (ch, start + i)) > 1.0e-4f;
            }
    }

    EXPECT_TRUE (anyDifferentFromInput) << "the compressor did something";
    // The cast holds because out was built from the bridged instance.
    EXPECT_FALSE (static_cast<BridgePluginInstance*> (out.processor)->isAudioPipeLost());
}

// Fields 1 to 15 arrive in their order and byte for byte.
TEST_F (BridgeAudio, TransportArrivesByteExact)
{
    auto instance = startWith (fakePlugin);
    instance->prepareToPlay (48000.0, 64);

    // The same block is sent once without a play head, to get the fallback values, and once with
    // the filled head.
    struct Row { const char* name; bool withHead; };
    for (auto row : { Row { "no play head", false }, Row { "play head", true } })
    {
        SCOPED_TRACE (row.name);
        TestHead head;
        auto& p = head.position;
        p.setBpm (133.25);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
        p.setTimeInSamples (123456789012LL);
        p.setTimeInSeconds (2799.5);
        p.setEditOriginTime (1.5);
        p.setPpqPosition (6220.125);
        p.setPpqPositionOfLastBarStart (6219.0);
        p.setIsPlaying (true);
        p.setIsRecording (false);
        p.setLoopPoints (juce::AudioPlayHead::LoopPoints { 16.0, 32.0 });
        p.setIsLooping (true);
        // With nullptr, the header carries the fallbacks written in the else branch below.
        instance->setPlayHead (row.withHead ? &head : nullptr);

        juce::AudioBuffer<float> buffer (2, 64);
        fillInput (buffer, 0);
        juce::MidiBuffer midi;
        // The transcript accumulates across both rows. Counting headers first lets the check below
        // pick out the one header of this block.
        int headersBefore = 0;
        for (auto& line : standin->transcript())
            headersBefore += line.startsWith ("audio-header ") ? 1 : 0;
        instance->processBlock (buffer, midi);
        ASSERT_FALSE (instance->isAudioPipeLost());

        // The expected header is packed with no padding: channel count and sample count as int32,
        // bpm, the time signature as two int32, samples as int64, then seconds, edit origin, ppq
        // and last bar start as doubles. After those come isPlaying and isRecording as bytes, loop
        // start and end as doubles, and isLooping as a byte.
        juce::MemoryOutputStream expected;
        auto put = [&] (auto v) { expected.write (&v, sizeof (v)); };
        put ((juce::int32) 2);
        put ((juce::int32) 64);
        if (row.withHead)
        {
            put (133.25); put ((juce::int32) 7); put ((juce::int32) 8); put ((juce::int64) 123456789012LL);
            put (2799.5); put (1.5); put (6220.125); put (6219.0);
            put ((juce::uint8) 1); put ((juce::uint8) 0); put (16.0); put (32.0); put ((juce::uint8) 1);
        }
        else
        {
            // The fallbacks without a position: 120 bpm, 4/4, and every other field zero or false.
            put (120.0); put ((juce::int32) 4); put ((juce::int32) 4); put ((juce::int64) 0);
            put (0.0); put (0.0); put (0.0); put (0.0);
            put ((juce::uint8) 0); put ((juce::uint8) 0); put (0.0); put (0.0); put ((juce::uint8) 0);
        }
        // 4+4+8+4+4+8+8+8+8+8+1+1+8+8+1 = 83 bytes.
        ASSERT_EQ (expected.getDataSize(), 83u);

        juce::StringArray headers;
        for (auto& line : standin->transcript())
            if (line.startsWith ("audio-header "))
                headers.add (line.fromFirstOccurrenceOf (" ", false, false));
        ASSERT_EQ (headers.size(), headersBefore + 1);
        EXPECT_EQ (headers[headers.size() - 1], juce::String::toHexString (expected.getData(), (int) expected.getDataSize(), 0));
    }
}

TEST_F (BridgeAudio, MidiPassesBothWaysAndOutputsBeyondInputsAreCleared)
{
    // The scripted handshake reports one main input channel while the output stays stereo.
    auto instance = startWith (fakePlugin, { "handshake numMainInputChannels 1" });
    ASSERT_EQ (instance->getTotalNumInputChannels(), 1);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);
    instance->prepareToPlay (44100.0, 128);

    juce::AudioBuffer<float> buffer (2, 128);
    fillInput (buffer, 0);
    juce::MidiBuffer midi;
    // The note-off at sample 127 sits on the last sample of the 128-sample block.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 127);
    // The outgoing bytes are copied first, because processBlock replaces midi with what the bridge
    // returns.
    juce::MemoryBlock sentMidi (midi.data.begin(), (size_t) midi.data.size());

    instance->processBlock (buffer, midi);
    ASSERT_FALSE (instance->isAudioPipeLost());

    // The stand-in's plug-in (gain 1) returned channel 0 as sent and the
    // cleared channel 1 as silence.
    for (int i = 0; i < 128; ++i)
    {
        // Exact equality: channel 0 makes the round trip through the pipe bit for bit.
        ASSERT_EQ (buffer.getSample (0, i), inputSample (0, i));
        // Channel 1 held input data, but the instance has only one input. That channel goes out
        // cleared and comes back silent.
        ASSERT_EQ (buffer.getSample (1, i), 0.0f);
    }

    // Sent as the library's MIDI byte image; the plug-in moved each note up by one.
    EXPECT_TRUE (standin->transcript().contains ("midi-in " + juce::String::toHexString (sentMidi.getData(), (int) sentMidi.getSize(), 0)));
    // Both events keep their sample positions. Each note number is 60 + 1, the note-off included.
    std::vector<std::pair<int, int>> notes;
    for (auto m : midi)
        notes.push_back ({ m.samplePosition, m.getMessage().getNoteNumber() });
    EXPECT_EQ (notes, (std::vector<std::pair<int, int>> { { 10, 61 }, { 127, 61 } }));

    // An empty block's MIDI comes back empty; a block without channels still exchanges.
    juce::AudioBuffer<float> none (0, 16);
    juce::MidiBuffer noMidi;
    instance->processBlock (none, noMidi);
    EXPECT_FALSE (instance->isAudioPipeLost());
    EXPECT_TRUE (noMidi.isEmpty());

    // Once the pipe is lost, the output beyond the inputs is left as it came too.
    standin->kill();
    // The first block after the kill finds the pipe gone. The second runs with the pipe already
    // lost. In both, channel 1 keeps its input, unlike the cleared channel while the pipe worked.
    for (int round = 0; round < 2; ++round)
    {
        fillInput (buffer, 0);
        instance->processBlock (buffer, midi);
        EXPECT_TRUE (instance->isAudioPipeLost());
    }
    EXPECT_EQ (buffer.getSample (1, 5), inputSample (1, 5));
}

// Once the pipe fails, every block passes through exactly as it came: no
// clearing, no bytes of unknown origin, and no more waiting.
TEST_F (BridgeAudio, FailingPipeGivesPassThrough)
{
    struct Row { const char* name; juce::StringArray script; bool kill; const char* line; };
    const Row rows[] = {
        // Gone before the block: a write fails (the header or a channel's data,
        // as far as the pipe's buffer took the rest); if the kernel still had
        // its end of the pipe open, the acknowledgement read fails instead.
        { "bridge killed mid-stream", {}, true,
          "couldn't write audio to pipe|couldn't write audio data for chan 0|failure to read acknowledgement for chan 0" },
        { "bridge hangs", { "audioFault hang 2" }, false, "failure to read channel 0" },
        { "bridge out of step", { "audioFault desync 2" }, false, "failure to read channel 0" },
        // One byte every 100 ms would take over 100 s for the block; the
        // block's one deadline ends it.
        { "bridge trickles its answer", { "audioFault trickle 2 100" }, false, "failure to read channel 0" },
        { "absurd returned MIDI size", { "audioFault bigMidi 2" }, false, "returned midi size 1073741824 refused" },
        { "returned MIDI outside the block", { "audioFault badMidi 2" }, false, "returned midi data refused" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // 3000 ms is below the 10 s limit on the failing block and above the 2.5 s that the eight
        // later blocks may take together.
        pipeTimeoutMs = 3000; // long enough for a loaded machine, short enough for the failing rows
        // A fresh reader per row, so each row's log check sees only its own lines.
        log = LogReader();
        auto instance = startWith (fakePlugin, row.script);
        instance->prepareToPlay (44100.0, 256);

        // Input and MIDI are refilled before every call. processBlock works in place, so the
        // previous block's output would otherwise be sent again.
        auto block = [&] (juce::int64 start, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
        {
            fillInput (buffer, start);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 5);
            instance->processBlock (buffer, midi);
        };

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        // The blocks at 0 and 256 must succeed. The fault of every row must therefore strike the
        // third block, at 512.
        for (juce::int64 start = 0; start < 512; start += 256)
        {
            block (start, buffer, midi);
            ASSERT_FALSE (instance->isAudioPipeLost());
        }

        // Only the killed row loses its bridge here. The other rows fail through their script.
        if (row.kill)
            standin->kill();

        // The failing block itself keeps its input audio and MIDI.
        const auto before = juce::Time::getMillisecondCounter();
        // The failing block.
        block (512, buffer, midi);
        juce::AudioBuffer<float> expected (2, 256);
        fillInput (expected, 512);
        EXPECT_TRUE (instance->isAudioPipeLost());
        // Compared bit for bit against a freshly generated input.
        EXPECT_TRUE (sameAudio (buffer, expected));
        // The single note-on stays at 64. Returned events would have moved it, as the MIDI test
        // shows.
        ASSERT_EQ (midi.getNumEvents(), 1);
        EXPECT_EQ ((*midi.begin()).getMessage().getNoteNumber(), 64);
        auto lines = log.lines();
        bool logged = false;
        // Any one of the alternative lines is enough, because which write or read fails first
        // depends on timing.
        for (auto& expectedLine : juce::StringArray::fromTokens (row.line, "|", {}))
            logged |= lines.contains (expectedLine);
        EXPECT_TRUE (logged) << lines.joinIntoString ("\n");
        // The block's one deadline bounds the wait. The trickle row alone would otherwise need
        // over 100 s.
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 10000u);

        // Later blocks pass through at once, untouched.
        const auto later = juce::Time::getMillisecondCounter();
        // Eight more blocks, starts 768 to 2560. Each must come back as its own fresh input with
        // its one MIDI event.
        for (juce::int64 start = 768; start < 768 + 256 * 8; start += 256)
        {
            block (start, buffer, midi);
            fillInput (expected, start);
            ASSERT_TRUE (sameAudio (buffer, expected));
            ASSERT_EQ (midi.getNumEvents(), 1);
        }
        // Eight blocks together in under 2.5 s, less than one 3000 ms pipe deadline: once lost, no
        // block waits on the pipe.
        EXPECT_LT (juce::Time::getMillisecondCounter() - later, 2500u) << "no block waited";
    }
}

// The FIFOs live in a shared folder: only pipes of this user are opened.
TEST (BridgeAudioPipe, RefusesPipesItDoesNotOwn)
{
    // The process id keeps the name apart from other test runs.
    const auto name = "qbtest-owner-" + juce::String (::getpid());
    // true gives the "_in" path and false the "_out" path, both under /tmp.
    const auto in = BridgeAudioPipe::fifoPath (name, true);
    const auto out = BridgeAudioPipe::fifoPath (name, false);
    EXPECT_EQ (in, "/tmp/" + name + "_in");
    EXPECT_EQ (out, "/tmp/" + name + "_out");

    // Removes both paths. It runs before each row, so one row's files never reach the next.
    auto clean = [&] { ::unlink (in.toRawUTF8()); ::unlink (out.toRawUTF8()); };
    clean();

    // One pipe object serves every row. Each refused open must leave it closed.
    BridgeAudioPipe pipe;
    juce::String failure;

    struct Row { const char* name; std::function<void()> make; const char* reason; };
    const Row rows[] = {
        { "missing", [] {}, "cannot be opened" },
        { "regular files", [&] { juce::File (in).replaceWithText ("x"); juce::File (out).replaceWithText ("x"); }, "is not a pipe" },
        { "links to pipes", [&]
          {
              ::mkfifo ((in + "-target").toRawUTF8(), 0600);
              ::symlink ((in + "-target").toRawUTF8(), in.toRawUTF8());
              ::symlink ((in + "-target").toRawUTF8(), out.toRawUTF8());
          }, "cannot be opened" },
        { "pipes of another user", [&]
          {
              ::mkfifo (in.toRawUTF8(), 0666);
              ::mkfifo (out.toRawUTF8(), 0666);
              // Only the superuser can chown. For other users this row is skipped below after its
              // files are made, and the cleanup removes them.
              if (::getuid() == 0)
              {
                  ::chown (in.toRawUTF8(), 65534, 65534);
                  ::chown (out.toRawUTF8(), 65534, 65534);
              }
          }, "belongs to another user" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        clean();
        row.make();

        // The files were still made above, so the next clean() or the final cleanup removes them.
        if (juce::String (row.name) == "pipes of another user" && ::getuid() != 0)
            continue; // only the superuser can give a file away

        // Each row must fail with the reason text for that case.
        EXPECT_FALSE (pipe.openExisting (name, failure));
        EXPECT_TRUE (failure.contains (row.reason)) << failure;
        EXPECT_FALSE (pipe.isOpen());
    }

    // The symlink target lies outside clean(), so it is removed separately.
    clean();
    ::unlink ((in + "-target").toRawUTF8());

    // The library's named pipe made by this user opens, and from then on
    // only this user may use its FIFOs (the library makes them for everyone).
    ::mkfifo (in.toRawUTF8(), 0666);
    ::chmod (in.toRawUTF8(), 0666);
    // The library's pipe reuses the FIFO made above with mode 0666, since mustNotExist is false.
    juce::NamedPipe server;
    ASSERT_TRUE (server.createNewPipe (name, false));
    // Opening succeeds here because both FIFOs exist, belong to this user and are real pipes.
    EXPECT_TRUE (pipe.openExisting (name, failure)) << failure;

    for (auto& path : { in, out })
    {
        // Each FIFO is checked with stat after the open.
        struct stat info {};
        ASSERT_EQ (::stat (path.toRawUTF8(), &info), 0);
        // The mask takes in the setuid, setgid and sticky bits, so the mode must be exactly 0600.
        EXPECT_EQ (info.st_mode & 07777, 0600u) << path;
    }

    const char hello[] = "hello";
    // A complete write returns the full byte count within the 200 ms deadline.
    EXPECT_EQ (pipe.write (hello, sizeof (hello), BridgeAudioPipe::deadlineIn (200)), sizeof (hello));
    char got[sizeof (hello)] = {};
    // The server reads what the pipe wrote, which confirms the two ends are joined.
    EXPECT_EQ (server.read (got, (int) sizeof (got), 500), (int) sizeof (got));
    EXPECT_STREQ (got, hello);

    // Only 2 bytes are written while the pipe asks for 3. At the 100 ms deadline the read reports
    // failure rather than a partial result.
    EXPECT_EQ (server.write ("ab", 2, 500), 2);
    char two[3] = {};
    EXPECT_FALSE (pipe.read (two, 3, BridgeAudioPipe::deadlineIn (100))) << "a short read fails";
}

// The transport header alone: every field at its offset, the fallbacks for
// what the position lacks, and the log line of a write that stops in a field.
TEST (BridgeTransportHeader, FieldsSitAtTheirOffsets)
{
    // isRecording is left unset, so byte 65 below must be 0.
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (97.5);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    position.setTimeInSamples (123456789012);
    position.setTimeInSeconds (12.5);
    position.setEditOriginTime (1.25);
    position.setPpqPosition (33.0);
    position.setPpqPositionOfLastBarStart (32.0);
    position.setIsPlaying (true);
    position.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 8.0 });
    position.setIsLooping (true);

    // Three channels, 256 samples.
    auto header = bridge_transport::encode (3, 256, position);
    // Reads a value of the second argument's type at a byte offset. memcpy allows the unaligned
    // offsets 66 and 74.
    auto at = [&] (size_t offset, auto value) { std::memcpy (&value, header.bytes + offset, sizeof (value)); return value; };

    EXPECT_EQ (at (0, juce::int32 {}), 3);
    EXPECT_EQ (at (4, juce::int32 {}), 256);
    EXPECT_EQ (at (8, 0.0), 97.5);
    EXPECT_EQ (at (16, juce::int32 {}), 7);
    EXPECT_EQ (at (20, juce::int32 {}), 8);
    EXPECT_EQ (at (24, juce::int64 {}), 123456789012);
    EXPECT_EQ (at (32, 0.0), 12.5);
    EXPECT_EQ (at (40, 0.0), 1.25);
    EXPECT_EQ (at (48, 0.0), 33.0);
    EXPECT_EQ (at (56, 0.0), 32.0);
    // Bytes 64 and 65 hold isPlaying and isRecording. The loop points follow at 66 and 74, and
    // isLooping at 82.
    EXPECT_EQ (header.bytes[64], 1);
    EXPECT_EQ (header.bytes[65], 0);
    EXPECT_EQ (at (66, 0.0), 4.0);
    EXPECT_EQ (at (74, 0.0), 8.0);
    EXPECT_EQ (header.bytes[82], 1);

    // An empty position. Copying it over header lets at(), which refers to header, read the new
    // bytes.
    auto bare = bridge_transport::encode (2, 64, {});
    std::memcpy (&header, &bare, sizeof (bare));
    // The fallbacks: 120 bpm and 4/4.
    EXPECT_EQ (at (8, 0.0), 120.0);
    EXPECT_EQ (at (16, juce::int32 {}), 4);
    EXPECT_EQ (at (20, juce::int32 {}), 4);

    // written is how many header bytes went out before the write stopped. 8, 64 and 82 are the
    // offsets where bpm, isPlaying and isLooping begin. 83 is the whole header, which has no line.
    struct Row { size_t written; const char* line; };
    const Row rows[] = {
        { 0, "couldn't write audio to pipe" }, { 3, "couldn't write audio to pipe" }, { 4, nullptr }, { 7, nullptr },
        { 8, "couldn't write playhead bpm" }, { 64, "couldn't write playhead isPlaying" },
        { 82, "couldn't write playhead isLooping" }, { 83, nullptr },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.written);
        const auto* line = bridge_transport::failureLineFor (row.written);
        // A null line becomes "(none)", so the null and non-null cases compare as strings.
        EXPECT_EQ (juce::String (line != nullptr ? line : "(none)"), juce::String (row.line != nullptr ? row.line : "(none)"));
    }
}
