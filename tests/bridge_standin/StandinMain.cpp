// Stand-in bridge application. Started with the port as its only argument.
// Its folder $HOME/bridge-standin-<port> may hold a "script" (one directive a
// line, see Script) and receives a "transcript" of what arrived.
#include <juce_audio_processors/juce_audio_processors.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Every frame starts with this word and then a 32-bit payload size, both copied in the machine's
// own byte order. sendFrame writes it ahead of each payload, and drainFrames drops the connection
// when the first header word differs.
constexpr juce::uint32 frameMagic = 0xf2b49e2c;
// loadPlugin returns a FakePlugin for exactly this name, and FakePlugin reports it as its
// fileOrIdentifier.
const juce::String fakePluginName = "standin:fake-plugin";

//==============================================================================
struct Script
{
    // Once no client has been connected for longer than this many milliseconds, main leaves its
    // loop and exits.
    int idleExitMs = 4000;
    // Joined with the plug-in's index to name its pipe and its two FIFOs, e.g. "AudioPipe" and
    // index 0 give /tmp/AudioPipe0_in and /tmp/AudioPipe0_out.
    juce::String pipePrefix = "AudioPipe";
    // The pluginIndex of the first handshake; each later one adds the running count nextIndex, so
    // firstIndex 5 hands out 5, 6, 7 and so on.
    int firstIndex = 0;
    std::map<juce::String, juce::StringArray> faults;     // request tag -> kind and arguments
    std::map<juce::String, juce::String> handshake;       // handshake attribute overrides
    std::map<juce::String, juce::StringPairArray> replies; // reply attribute overrides by request tag
    // load reads it in octal, and handshake applies it with both mkfifo and chmod.
    int pipeMode = 0600;                                  // of the FIFOs it creates
    // Word 0 is the kind (hang, die, trickle, desync, bigMidi, badMidi). Word 1 is how many blocks
    // are served normally first. For trickle, word 2 is the interval in milliseconds.
    juce::StringArray audioFault;                         // kind and arguments
    // When set, a setParameter is applied without sending the ParameterChanged report back.
    bool noEcho = false;
    int receiveBufferBytes = 0;                           // of every connection; 0: the kernel's own, growing

    // A missing file loads as an empty string, which leaves every default in place. Each line is
    // one key and its arguments. Unknown keys are ignored.
    void load (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        for (auto& line : lines)
        {
            // Double quotes keep a spaced argument together as one word, e.g. reply
            // getParameterText parameterText "a b". The quotes stay on the word until unquoted()
            // strips them for handshake and reply values.
            auto words = juce::StringArray::fromTokens (line.trim(), " ", "\"");
            words.removeEmptyStrings();

            if (words.isEmpty())
                continue;

            const auto key = words[0];
            // With the key removed, words holds only the arguments, so words[0] is the first
            // argument.
            words.remove (0);

            // An argument that is missing reads as an empty string, so "idleExitMs" alone sets 0.
            // fault and handshake need two arguments and reply needs three, otherwise the line is
            // skipped. pipeMode is octal, so "pipeMode 0644" gives 420.
            if (key == "idleExitMs")
                idleExitMs = words[0].getIntValue();
            else if (key == "pipePrefix")
                pipePrefix = words[0];
            else if (key == "firstIndex")
                firstIndex = words[0].getIntValue();
            else if (key == "fault" && words.size() >= 2)
            {
                // "fault getParameter late 20000" stores faults["getParameter"] = { "late",
                // "20000" }. handleMessage takes element 0 as the kind and, for late, element 1 as
                // the delay.
                auto tag = words[0];
                words.remove (0);
                faults[tag] = words;
            }
            else if (key == "handshake" && words.size() >= 2)
                handshake[words[0]] = words[1].unquoted();
            else if (key == "reply" && words.size() >= 3)
                replies[words[0]].set (words[1], words[2].unquoted());
            else if (key == "pipeMode")
                pipeMode = (int) std::strtol (words[0].toRawUTF8(), nullptr, 8);
            else if (key == "audioFault")
                audioFault = words;
            else if (key == "noEcho")
                noEcho = true;
            else if (key == "receiveBufferBytes")
                receiveBufferBytes = words[0].getIntValue();
        }
    }
};

// Filled once by main before the socket opens. After that the message loop and every plug-in's
// audio thread only read it.
Script script;
// Set by main to $HOME/bridge-standin-<port> before the first transcribe, which writes beside the
// script.
juce::File folder;

// The message thread and each plug-in's audio thread write lines; each
// append opens the file at its end, so two at once would overwrite each other.
void transcribe (const juce::String& line)
{
    static std::mutex appending;
    const std::lock_guard<std::mutex> guard (appending);
    // The transcript is written as 8-bit text with no byte-order mark and one request or event per
    // line.
    folder.getChildFile ("transcript").appendText (line + "\n", false, false, "\n");
}

//==============================================================================
// The fake plug-in: a gain on two channels with two parameters and three programs.
class FakePlugin : public juce::AudioPluginInstance
{
public:
    // Index 0 is Gain (default 1) and index 1 is Mix (default 0.5). The "index" attribute of every
    // parameter request counts in this order.
    FakePlugin()
        : juce::AudioPluginInstance (BusesProperties()
                                         .withInput ("Input", juce::AudioChannelSet::stereo())
                                         .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
        addHostedParameter (std::make_unique<Param> ("gain", "Gain", 1.0f));
        addHostedParameter (std::make_unique<Param> ("mix", "Mix", 0.5f));
    }

    // value is atomic because processBlock reads the gain on a pipe thread, while setParameter and
    // setStateInformation write it on the message thread.
    struct Param : HostedParameter
    {
        Param (juce::String i, juce::String n, float d) : id (i), name (n), value (d), def (d) {}
        float getValue() const override { return value; }
        void setValue (float v) override { value = v; }
        float getDefaultValue() const override { return def; }
        // Cuts the name to n characters, e.g. getName (2) of "Gain" is "Ga".
        juce::String getName (int n) const override { return name.substring (0, n); }
        juce::String getLabel() const override { return {}; }
        // Two decimals, e.g. 0.456 becomes "0.46"; the maximum length is ignored.
        juce::String getText (float v, int) const override { return juce::String (v, 2); }
        float getValueForText (const juce::String& t) const override { return t.getFloatValue(); }
        juce::String getParameterID() const override { return id; }
        juce::String id, name;
        std::atomic<float> value;
        float def;
    };

    const juce::String getName() const override { return "Standin Fake"; }
    // The fixed uniqueId and fileOrIdentifier are reported here, but handshake replaces
    // fileOrIdentifier with whatever name the request used.
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.descriptiveName = getName();
        d.pluginFormatName = "VST";
        d.manufacturerName = "Standin Works";
        d.fileOrIdentifier = fakePluginName;
        d.uniqueId = 0x5354414e;
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
        d.isInstrument = false;
    }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& midi) override
    {
        // Scales every channel by Gain, so the default of 1 returns the audio unchanged.
        b.applyGain (getParameters()[0]->getValue());

        // Every note comes back one semitone up, so MIDI can be told apart.
        juce::MidiBuffer out;
        // Each event keeps its sample position. Notes move up one semitone but stop at 127, so
        // note 127 stays 127. Other messages pass as they are.
        for (auto m : midi)
        {
            auto msg = m.getMessage();
            if (msg.isNoteOnOrOff())
                msg.setNoteNumber (juce::jmin (127, msg.getNoteNumber() + 1));
            out.addEvent (msg, m.samplePosition);
        }
        midi.swapWith (out);
    }
    double getTailLengthSeconds() const override { return 0.25; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 3; }
    int getCurrentProgram() override { return program; }
    void setCurrentProgram (int i) override { program = i; }
    // A StringArray index outside 0 to 2 returns an empty name.
    const juce::String getProgramName (int i) override { return names[i]; }
    void changeProgramName (int i, const juce::String& n) override { names.set (i, n); }
    // The state is a marker string and then Gain and Mix as floats. setStateInformation reads them
    // back in the same order.
    void getStateInformation (juce::MemoryBlock& d) override
    {
        juce::MemoryOutputStream out (d, false);
        out.writeString ("fake-state");
        out.writeFloat (getParameters()[0]->getValue());
        out.writeFloat (getParameters()[1]->getValue());
    }
    void setStateInformation (const void* data, int size) override
    {
        juce::MemoryInputStream in (data, (size_t) size, false);
        // Data that does not begin with the marker string is ignored, and both parameters keep
        // their values.
        if (in.readString() == "fake-state")
        {
            getParameters()[0]->setValue (in.readFloat());
            getParameters()[1]->setValue (in.readFloat());
        }
    }

    int program = 0;
    juce::StringArray names { "Soft", "Medium", "Loud" };
};

//==============================================================================
class TransportHead : public juce::AudioPlayHead
{
public:
    // serve overwrites position from each block's header before processing it, so the plug-in
    // always sees the transport of the block it is working on.
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    PositionInfo position;
};

// One loaded plug-in and its audio pipe, served on its own thread.
struct Hosted
{
    // Sent to the bridge as pluginIndex in the handshake reply; the pipe name is derived from it.
    int index = 0;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::NamedPipe pipe;
    std::thread audio;
    // Set only by the destructor. readFully gives up within one 100 ms read once it is set, which
    // ends serve.
    std::atomic<bool> stop { false };
    // serve holds this for the whole of each block. prepareToPlay and setStateInformation take it
    // too, so the plug-in is never reconfigured while a block is running.
    std::mutex processLock;
    TransportHead head;
    // Counts the headers read. The first four blocks are written to the transcript, and every
    // audio fault compares this count with its threshold.
    int blocks = 0;

    // stop comes first so serve returns, and the join comes before close so the pipe is never
    // closed under a running read.
    ~Hosted()
    {
        stop = true;
        if (audio.joinable())
            audio.join();
        pipe.close();
    }

    // Failed or timed-out reads are retried. The result is false only when stop interrupts the
    // loop before n bytes have arrived.
    bool readFully (void* d, int n)
    {
        auto* p = static_cast<char*> (d);
        int got = 0;

        while (got < n && ! stop)
        {
            auto r = pipe.read (p + got, n - got, 100);
            if (r > 0)
                got += r;
        }
        return got == n;
    }

    void serve()
    {
        // Each block starts with an 83-byte header: channel count and sample count as int32s, then
        // the transport fields decoded below.
        std::vector<char> header (83);

        while (! stop)
        {
            if (! readFully (header.data(), 83))
                return;

            ++blocks;
            // c is the number of channels the bridge sends and s is the number of samples per
            // channel. Each channel is s * 4 bytes of float.
            juce::int32 c, s;
            std::memcpy (&c, header.data(), 4);
            std::memcpy (&s, header.data() + 4, 4);

            if (blocks <= 4)
                transcribe ("audio-header " + juce::String::toHexString (header.data(), 83, 0));

            // Copies sizeof (v) bytes at the offset into a value of the second argument's type. at
            // (8, 0.0) reads a double, at (16, 0) an int, and at (24, (juce::int64) 0) a 64-bit
            // int.
            auto at = [&] (int off, auto v) { std::memcpy (&v, header.data() + off, sizeof (v)); return v; };
            // Layout: bpm at 8, the time signature as two ints at 16 and 20, samples at 24,
            // seconds at 32, edit origin at 40, ppq at 48, last bar at 56, playing and recording
            // flags at 64 and 65, loop start and end at 66 and 74, looping flag at 82.
            TransportHead::PositionInfo pos;
            pos.setBpm (at (8, 0.0));
            pos.setTimeSignature (juce::AudioPlayHead::TimeSignature { at (16, 0), at (20, 0) });
            pos.setTimeInSamples (at (24, (juce::int64) 0));
            pos.setTimeInSeconds (at (32, 0.0));
            pos.setEditOriginTime (at (40, 0.0));
            pos.setPpqPosition (at (48, 0.0));
            pos.setPpqPositionOfLastBarStart (at (56, 0.0));
            pos.setIsPlaying (header[64] != 0);
            pos.setIsRecording (header[65] != 0);
            pos.setLoopPoints (juce::AudioPlayHead::LoopPoints { at (66, 0.0), at (74, 0.0) });
            pos.setIsLooping (header[82] != 0);
            head.position = pos;

            // The guard lasts to the end of the iteration, covering the reading, processing and
            // writing back of the block.
            std::lock_guard<std::mutex> guard (processLock);
            const int needed = plugin != nullptr ? juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()) : 0;
            // The buffer has at least the channels the plug-in needs and never fewer than one
            // channel or sample. With c = 1 the stereo fake gets 2 channels, and the second stays
            // silent.
            juce::AudioBuffer<float> buffer (juce::jmax (c, needed, 1), juce::jmax (s, 1));
            buffer.clear();

            // Every channel the bridge sends is answered with one acknowledgement byte before the
            // next channel is read.
            for (int ch = 0; ch < c; ++ch)
            {
                if (! readFully (buffer.getWritePointer (ch), s * 4))
                    return;
                char ack = 1;
                pipe.write (&ack, 1, 500);
            }

            juce::int32 m = 0;
            if (! readFully (&m, 4))
                return;
            juce::MidiBuffer midi;
            if (m > 0)
            {
                std::vector<juce::uint8> bytes ((size_t) m);
                if (! readFully (bytes.data(), m))
                    return;
                // The received bytes become MidiBuffer's own storage directly: each event is a
                // 4-byte sample position, a 2-byte length and the message, as the badMidi branch
                // below builds one.
                midi.data.addArray (bytes.data(), m);
                if (blocks <= 4)
                    transcribe ("midi-in " + juce::String::toHexString (bytes.data(), m, 0));
            }

            // With no count given, fault[1] is empty and gives 0, so the fault starts at the first
            // block. "audioFault hang 3" serves blocks 1 to 3 and hangs on the 4th.
            const auto& fault = script.audioFault;
            const auto faultAfter = fault[1].getIntValue();

            if (fault[0] == "hang" && blocks > faultAfter)
            {
                while (! stop)
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                return;
            }

            // Exit code 4 tells an audio death apart from a request fault "die", which exits with
            // 3.
            if (fault[0] == "die" && blocks > faultAfter)
                ::_exit (4);

            // Sends channel 0's input bytes as they arrived, before any processing, then ends
            // serving this pipe altogether.
            if (fault[0] == "trickle" && blocks > faultAfter)
            {
                // The answer leaves one byte per interval: each byte arrives
                // well within any single wait, the whole block never.
                const auto interval = std::chrono::milliseconds (fault[2].getIntValue());
                const auto* bytes = reinterpret_cast<const char*> (buffer.getReadPointer (0));

                for (int i = 0; i < s * 4 && ! stop; ++i)
                {
                    pipe.write (bytes + i, 1, 500);
                    std::this_thread::sleep_for (interval);
                }
                transcribe ("trickle ended");
                return;
            }

            // Only runs when s > 0. It processes every channel of the buffer, including any the
            // plug-in needs beyond the c that were received.
            if (plugin != nullptr && s > 0)
            {
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), s);
                plugin->processBlock (view, midi);
            }

            // Sends s * 2 bytes, which is half of one channel's s * 4, and at least 1 byte. It
            // then waits for no acknowledgement and sends no MIDI count before reading the next
            // header.
            if (fault[0] == "desync" && blocks > faultAfter)
            {
                // Half a channel, then silence: the host must not wait forever nor use it.
                pipe.write (buffer.getReadPointer (0), juce::jmax (1, s * 2), 500);
                continue;
            }

            // Each returned channel must be acknowledged with one byte before the next is sent,
            // mirroring how channels are read.
            for (int ch = 0; ch < c; ++ch)
            {
                pipe.write (buffer.getReadPointer (ch), s * 4, 500);
                char ack;
                if (! readFully (&ack, 1))
                    return;
            }

            juce::int32 r = midi.data.size();

            // Announces 1 << 30 bytes of MIDI. Because r then no longer equals the real size, no
            // MIDI bytes follow.
            if (fault[0] == "bigMidi" && blocks > faultAfter)
                r = 1 << 30;

            // The event is a note-on (0x90, note 60, velocity 100) placed at sample position 1 <<
            // 20 = 1048576.
            if (fault[0] == "badMidi" && blocks > faultAfter)
            {
                // An event placed far outside the block.
                juce::uint8 bad[9] = {};
                juce::int32 posn = 1 << 20;
                juce::uint16 len = 3;
                std::memcpy (bad, &posn, 4);
                std::memcpy (bad + 4, &len, 2);
                bad[6] = 0x90; bad[7] = 60; bad[8] = 100;
                r = 9;
                pipe.write (&r, 4, 500);
                pipe.write (bad, 9, 500);
                continue;
            }

            pipe.write (&r, 4, 500);

            if (r > 0 && r == midi.data.size())
                pipe.write (midi.data.begin(), r, 500);
        }
    }
};

// Owns every loaded plug-in. Removing one runs the Hosted destructor, which stops and joins its
// audio thread.
std::vector<std::unique_ptr<Hosted>> hostedPlugins;
int nextIndex = 0;

//==============================================================================
struct Client
{
    // -1 marks a connection as closed; main erases such clients only after its pass over the poll
    // results.
    int fd = -1;
    // Received bytes that do not yet make a whole frame; drainFrames removes each complete frame
    // from the front.
    juce::MemoryBlock pending;
    // Null until a successful SendPluginName. Until then every request other than the handshake is
    // answered with only its messageID.
    Hosted* hosted = nullptr;
};

// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. Partial sends are
// continued until all bytes are out or a send returns 0 or less.
bool writeAll (int fd, const void* data, size_t n)
{
    auto* p = static_cast<const char*> (data);
    while (n > 0)
    {
        auto w = ::send (fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t) w;
    }
    return true;
}

// Write failures are not reported; a broken connection shows up later when recv fails in main.
void sendFrame (int fd, const void* payload, size_t size)
{
    juce::uint32 header[2] = { frameMagic, (juce::uint32) size };
    writeAll (fd, header, 8);
    if (size > 0)
        writeAll (fd, payload, size);
}

// copyXmlToBinary wraps the XML in JUCE's binary form, which the reading side turns back with
// getXmlFromBinary, as handleMessage does.
void sendXml (int fd, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    sendFrame (fd, block.getData(), block.getSize());
}

// due is a value of the millisecond counter. main sends the payload on the first pass at or after
// it, or drops it when fd closes first.
struct Delayed
{
    juce::uint32 due;
    int fd;
    juce::MemoryBlock payload;
};
std::vector<Delayed> delayed;

// A single manager; the stock formats are added on the first call only.
juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;
    if (manager.getNumFormats() == 0)
        manager.addDefaultFormats();
    return manager;
}

// A relative path, a missing file or a file no stock format recognises gives null. Otherwise the
// first description found is instantiated at 44100 Hz and 512 samples.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& name)
{
    // The fake plug-in, by its identifier or as any file named standin-fake*
    // (which the stock formats cannot load).
    if (name == fakePluginName || juce::File::createFileWithoutCheckingPath (name).getFileName().startsWith ("standin-fake"))
        return std::make_unique<FakePlugin>();

    juce::File file (name);
    if (! juce::File::isAbsolutePath (name) || ! file.existsAsFile())
        return {};

    for (auto* format : formats().getFormats())
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, name);

        if (! found.isEmpty())
        {
            juce::String error;
            return format->createInstanceFromDescription (*found[0], 44100.0, 512, error);
        }
    }

    return {};
}

// When the plug-in cannot be loaded, or when the script holds a fault under the tag
// SendPluginName.creationFailed, the reply gets creationFailed and no pluginIndex, and nothing is
// hosted.
void handshake (Client& client, const juce::XmlElement& request, juce::XmlElement& reply)
{
    auto plugin = loadPlugin (request.getStringAttribute ("PluginName"));

    if (plugin == nullptr || script.faults.count ("SendPluginName.creationFailed") > 0)
    {
        reply.setAttribute ("creationFailed", 0);
        return;
    }

    auto hosted = std::make_unique<Hosted>();
    // firstIndex 5 gives 5 for the first plug-in, 6 for the second and so on, across all
    // connections.
    hosted->index = script.firstIndex + nextIndex++;
    plugin->enableAllBuses();
    plugin->setPlayHead (&hosted->head);
    plugin->setRateAndBufferSizeDetails (44100.0, 512);
    // The plug-in is prepared here at 44100 Hz and 512 samples, so blocks can be processed before
    // any prepareToPlay request arrives.
    plugin->prepareToPlay (44100.0, 512);

    juce::PluginDescription description;
    plugin->fillInPluginDescription (description);
    // The description carries the name exactly as the request gave it, not the plug-in's own
    // identifier.
    description.fileOrIdentifier = request.getStringAttribute ("PluginName");

    reply.setAttribute ("pluginIndex", hosted->index);
    reply.setAttribute ("latency", plugin->getLatencySamples());
    reply.setAttribute ("numInputBuses", plugin->getBusCount (true));
    reply.setAttribute ("numMainInputChannels", plugin->getMainBusNumInputChannels());
    reply.setAttribute ("numMainOutputChannels", plugin->getMainBusNumOutputChannels());
    reply.setAttribute ("numSideInputChannels", plugin->getBusCount (true) > 1 ? plugin->getChannelCountOfBus (true, 1) : 0);
    reply.setAttribute ("name", plugin->getName());
    reply.setAttribute ("manufacturer", description.manufacturerName);
    reply.setAttribute ("acceptsMidi", plugin->acceptsMidi() ? 1 : 0);
    reply.setAttribute ("producesMidi", plugin->producesMidi() ? 1 : 0);

    // Applied after the computed attributes, so a script handshake line replaces the real value.
    // description.* keys go to the description instead.
    for (auto& [key, value] : script.handshake)
        if (! key.startsWith ("description."))
            reply.setAttribute (key, value);

    if (script.handshake.count ("description.isInstrument") > 0)
        description.isInstrument = script.handshake["description.isInstrument"] == "1";
    if (script.handshake.count ("description.format") > 0)
        description.pluginFormatName = script.handshake["description.format"];

    // The key alone is enough: any handshake noDescription line leaves the description child out.
    if (script.handshake.count ("noDescription") == 0)
        reply.addChildElement (description.createXml().release());

    hosted->plugin = std::move (plugin);
    // The FIFOs are made with the script's mode before the library's pipe
    // opens them (it would make them readable by everyone).
    const auto pipeName = script.pipePrefix + juce::String (hosted->index);

    // chmod follows mkfifo so the script's mode holds whatever the umask is, and also when the
    // FIFO already exists.
    for (auto suffix : { "_in", "_out" })
    {
        const auto path = "/tmp/" + pipeName + suffix;
        ::mkfifo (path.toRawUTF8(), (mode_t) script.pipeMode);
        ::chmod (path.toRawUTF8(), (mode_t) script.pipeMode);
    }

    // With mustNotExist false, the pipe opens the FIFOs just made instead of refusing them.
    hosted->pipe.createNewPipe (pipeName, false);
    auto* raw = hosted.get();
    // The thread keeps only the raw pointer. Hosted's destructor joins the thread before the
    // object is freed.
    hosted->audio = std::thread ([raw] { raw->serve(); });
    client.hosted = raw;
    hostedPlugins.push_back (std::move (hosted));
}

// The reply already carries the messageID. A missing "index" reads 0, and an index outside the
// parameter list leaves param null, which each branch turns into an empty or zero value.
void answer (Client& client, const juce::XmlElement& request, juce::XmlElement& reply)
{
    const auto tag = request.getTagName();
    auto* plugin = client.hosted != nullptr ? client.hosted->plugin.get() : nullptr;
    const auto index = request.getIntAttribute ("index");
    auto* param = plugin != nullptr ? plugin->getParameters()[index] : nullptr;

    if (tag == "SendPluginName")
        handshake (client, request, reply);
    else if (plugin == nullptr)
        return;
    else if (tag == "prepareToPlay")
    {
        // Holds the block lock so prepareToPlay never runs while serve is processing.
        std::lock_guard<std::mutex> guard (client.hosted->processLock);
        plugin->setRateAndBufferSizeDetails (request.getDoubleAttribute ("sampleRate"), request.getIntAttribute ("samplesPerBlock"));
        plugin->prepareToPlay (request.getDoubleAttribute ("sampleRate"), request.getIntAttribute ("samplesPerBlock"));
        reply.setAttribute ("latencySamples", plugin->getLatencySamples());
    }
    else if (tag == "getTailLengthSeconds")
        reply.setAttribute ("tailLengthSeconds", plugin->getTailLengthSeconds());
    else if (tag == "getNumPrograms")
        reply.setAttribute ("numPrograms", plugin->getNumPrograms());
    else if (tag == "getCurrentProgram")
        reply.setAttribute ("currentProgram", plugin->getCurrentProgram());
    else if (tag == "getProgramName")
        reply.setAttribute ("programName", plugin->getProgramName (index));
    else if (tag == "getStateInformation")
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        // The state travels as base64 text inside the reply, the form setStateInformation reads
        // back from its first child.
        reply.addTextElement (state.toBase64Encoding());
    }
    else if (tag == "getNumParameters")
        reply.setAttribute ("numParameters", plugin->getParameters().size());
    else if (tag == "getParameterName")
        reply.setAttribute ("parameterName", param != nullptr ? param->getName (256) : juce::String());
    else if (tag == "getParameterID")
    {
        // FakePlugin's parameters give their ID here; other parameters give an empty string.
        auto* hostedParam = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
        reply.setAttribute ("parameterID", hostedParam != nullptr ? hostedParam->getParameterID() : juce::String());
    }
    else if (tag == "getParameter")
        reply.setAttribute ("parameter", param != nullptr ? param->getValue() : 0.0f);
    else if (tag == "getParameterText")
        reply.setAttribute ("parameterText", param != nullptr ? param->getCurrentValueAsText() : juce::String());
    else if (tag == "getParameterDefaultValue")
        reply.setAttribute ("parameterDefaultValue", param != nullptr ? param->getDefaultValue() : 0.0f);
    else if (tag == "isParameterAutomatable")
        reply.setAttribute ("parameterAutomatable", param != nullptr && param->isAutomatable() ? 1 : 0);
    else if (tag == "isMetaParameter")
        reply.setAttribute ("metaParameter", param != nullptr && param->isMetaParameter() ? 1 : 0);
    else if (tag == "getEditorSize")
    {
        reply.setAttribute ("width", 321);
        reply.setAttribute ("height", 123);
    }
}

// These messages are never answered. handleMessage applies them and returns before building a
// reply.
bool expectsReply (const juce::String& tag)
{
    static const juce::StringArray noReply { "SendDPI", "releaseResources", "createEditor", "deleteEditor", "dawInFocus",
                                             "editorMoved", "setCurrentProgram", "changeProgramName",
                                             "setStateInformation", "setParameter", "standinEmit" };
    return ! noReply.contains (tag);
}

// The order is: decode, write to the transcript, apply fire-and-forget messages, then build the
// reply, apply script overrides, and let a fault change, delay or withhold it.
void handleMessage (Client& client, const juce::MemoryBlock& frame)
{
    auto request = juce::AudioProcessor::getXmlFromBinary (frame.getData(), (int) frame.getSize());

    if (request == nullptr)
    {
        transcribe ("recv <undecodable>");
        return;
    }

    const auto tag = request->getTagName();
    transcribe ("recv " + request->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

    auto* plugin = client.hosted != nullptr ? client.hosted->plugin.get() : nullptr;

    // Messages without a reply.
    if (tag == "setParameter" && plugin != nullptr)
    {
        const auto index = request->getIntAttribute ("index");
        const auto value = (float) request->getDoubleAttribute ("value");

        // An out-of-range index is ignored, but the echo below is still sent with the requested
        // index.
        if (auto* param = plugin->getParameters()[index])
            param->setValue (value);

        // The plug-in reports the new value back, as a real one does.
        if (! script.noEcho)
        {
            juce::XmlElement changed ("ParameterChanged");
            changed.setAttribute ("parameterIndex", index);
            changed.setAttribute ("newValue", value);
            // The echo goes out at once, ahead of any later reply on this connection, so the
            // bridge sees its own value come back in order.
            sendXml (client.fd, changed);
        }
    }
    else if (tag == "setCurrentProgram" && plugin != nullptr)
        plugin->setCurrentProgram (request->getIntAttribute ("index"));
    else if (tag == "changeProgramName" && plugin != nullptr)
        plugin->changeProgramName (request->getIntAttribute ("index"), request->getStringAttribute ("newName"));
    else if (tag == "setStateInformation" && plugin != nullptr)
    {
        juce::MemoryBlock state;
        if (auto* child = request->getFirstChildElement())
            if (state.fromBase64Encoding (child->getText()))
            {
                std::lock_guard<std::mutex> guard (client.hosted->processLock);
                plugin->setStateInformation (state.getData(), (int) state.getSize());
            }
    }
    else if (tag == "standinEmit")
    {
        // Each child goes out as its own frame in document order, as if the plug-in had produced
        // those messages itself.
        for (auto* child : request->getChildIterator())
            sendXml (client.fd, *child);
    }

    if (! expectsReply (tag))
        return;

    // A request without messageID is answered with 0.
    const auto id = request->getIntAttribute ("messageID");
    juce::XmlElement reply (tag + "Reply");
    reply.setAttribute ("messageID", id);
    answer (client, *request, reply);

    // Applied after answer, so they replace computed values, e.g. "reply getNumPrograms
    // numPrograms 7".
    if (auto overrides = script.replies.find (tag); overrides != script.replies.end())
        for (auto& key : overrides->second.getAllKeys())
            reply.setAttribute (key, overrides->second[key]);

    auto fault = script.faults.find (tag);
    // Only element 0 picks the kind; a tag with no fault gives an empty kind and the normal reply.
    const auto kind = fault != script.faults.end() ? fault->second[0] : juce::String();

    if (kind == "noAnswer")
        return;
    if (kind == "die")
        ::_exit (3);
    // The answer comes back marked with the next ID, so it does not match the request that caused
    // it.
    if (kind == "wrongId")
        reply.setAttribute ("messageID", id + 1);
    if (kind == "creationFailed")
        reply.setAttribute ("creationFailed", 0);

    // A valid header that announces the largest positive 32-bit size, with no payload after it.
    if (kind == "oversized")
    {
        juce::uint32 header[2] = { frameMagic, 0x7fffffffu };
        writeAll (client.fd, header, 8);
        return;
    }
    // Raw bytes with no frame header, so the first word read is not frameMagic.
    if (kind == "garbage")
    {
        const char junk[] = "this is not a frame of the protocol at all, just bytes";
        writeAll (client.fd, junk, sizeof (junk));
        return;
    }
    // A correctly framed payload that holds only the text "hello" and its terminating zero.
    if (kind == "notXml")
    {
        const char text[] = "hello";
        sendFrame (client.fd, text, sizeof (text));
        return;
    }
    if (kind == "invalidUtf8" || kind == "deepXml")
    {
        // Built by hand in the same layout copyXmlToBinary uses: a 32-bit marker, the text length,
        // the text and a zero byte. deepXml nests 100000 <a> elements.
        juce::MemoryOutputStream text;
        if (kind == "invalidUtf8")
            text << "<" << tag << "Reply messageID=\"" << id << "\" name=\"bad \xc3\x28 text\"/>";
        else
        {
            for (int i = 0; i < 100000; ++i) text << "<a>";
            for (int i = 0; i < 100000; ++i) text << "</a>";
        }
        juce::MemoryBlock payload;
        juce::MemoryOutputStream out (payload, false);
        out.writeInt ((int) 0x21324356);
        out.writeInt ((int) text.getDataSize());
        out.write (text.getData(), text.getDataSize());
        out.writeByte (0);
        out.flush();
        sendFrame (client.fd, payload.getData(), payload.getSize());
        return;
    }

    juce::MemoryBlock payload;
    juce::AudioProcessor::copyXmlToBinary (reply, payload);

    // Queued with due = now + the argument, e.g. "late 20000" leaves 20 seconds later. Requests
    // without this fault are still answered at once, so replies can arrive out of order.
    if (kind == "late")
    {
        delayed.push_back ({ juce::Time::getMillisecondCounter() + (juce::uint32) fault->second[1].getIntValue(), client.fd, payload });
        return;
    }

    sendFrame (client.fd, payload.getData(), payload.getSize());
}

// Takes every complete frame out of the client's pending bytes; false when
// the stream is not made of frames.
bool drainFrames (Client& client)
{
    // Example: 8 + 20 + 5 pending bytes with header size 20 handles one 20-byte payload, leaves 5
    // bytes, and returns true to wait for more.
    for (;;)
    {
        if (client.pending.getSize() < 8)
            return true;

        juce::uint32 header[2];
        std::memcpy (header, client.pending.getData(), 8);

        if (header[0] != frameMagic)
            return false;

        // Adding in size_t keeps 8 plus a size near 2^32 from wrapping.
        if (client.pending.getSize() < 8 + (size_t) header[1])
            return true;

        juce::MemoryBlock payload (static_cast<char*> (client.pending.getData()) + 8, header[1]);
        client.pending.removeSection (0, 8 + (size_t) header[1]);
        handleMessage (client, payload);
    }
}
} // namespace

// Exits with 2 when no port is given, and with 1 when the port cannot be bound.
int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    const int port = juce::String (argv[1]).getIntValue();
    // Sets up the message manager that the dispatch loop below and the plug-in formats rely on.
    juce::ScopedJuceInitialiser_GUI juceInit;

    folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bridge-standin-" + juce::String (port));
    folder.createDirectory();
    // Loaded before listening, so every connection sees the same settings.
    script.load (folder.getChildFile ("script"));

    const int listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    // Accepted connections take it over, set before they are.
    if (script.receiveBufferBytes > 0)
        ::setsockopt (listener, SOL_SOCKET, SO_RCVBUF, &script.receiveBufferBytes, sizeof (script.receiveBufferBytes));
    // Listens on the loopback address only.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 16) != 0)
    {
        transcribe ("cannot listen");
        return 1;
    }

    // The pid file appears only after the socket is listening.
    folder.getChildFile ("pid").replaceWithText (juce::String ((int) ::getpid()));
    transcribe ("started " + juce::String (port));

    std::vector<std::unique_ptr<Client>> clients;
    auto lastActivity = juce::Time::getMillisecondCounter();
    auto lastDispatch = lastActivity;

    for (;;)
    {
        // Rebuilt on every pass, so fds[i] always matches clients[i - 1].
        std::vector<pollfd> fds { { listener, POLLIN, 0 } };
        for (auto& c : clients)
            fds.push_back ({ c->fd, POLLIN, 0 });

        ::poll (fds.data(), fds.size(), 10);
        // poll waits at most 10 ms, which limits how late a delayed reply and the idle check can
        // run.
        const auto now = juce::Time::getMillisecondCounter();

        if (fds[0].revents & POLLIN)
        {
            const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            // TCP_NODELAY sends small frames at once instead of holding them back to combine.
            if (fd >= 0)
            {
                ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
                auto client = std::make_unique<Client>();
                client->fd = fd;
                clients.push_back (std::move (client));
                transcribe ("connected");
            }
        }

        for (size_t i = 1; i < fds.size(); ++i)
        {
            // Hang-ups and errors also lead to recv, which then returns 0 or less and closes the
            // client.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;

            auto& client = *clients[i - 1];
            char chunk[65536];
            const auto n = ::recv (client.fd, chunk, sizeof (chunk), 0);

            if (n > 0)
            {
                client.pending.append (chunk, (size_t) n);
                // A complete or incomplete stream keeps the connection. A wrong magic word falls
                // through to the same close as end of stream or a failed recv.
                if (drainFrames (client))
                    continue;
            }

            // Delayed replies for this fd are removed before it closes, since the next accept may
            // reuse the number.
            delayed.erase (std::remove_if (delayed.begin(), delayed.end(), [&] (auto& d) { return d.fd == client.fd; }),
                           delayed.end());
            ::close (client.fd);
            // The client is only marked here and erased after the pass, so fds and clients stay
            // aligned.
            client.fd = -1;
            transcribe ("disconnected");

            // The plug-in of a closed connection goes, with its pipe.
            hostedPlugins.erase (std::remove_if (hostedPlugins.begin(), hostedPlugins.end(),
                                                 [&] (auto& h) { return h.get() == client.hosted; }),
                                 hostedPlugins.end());
            client.hosted = nullptr;
        }

        // The signed difference keeps the due test correct when the millisecond counter wraps.
        for (auto it = delayed.begin(); it != delayed.end();)
        {
            if ((juce::int32) (now - it->due) >= 0)
            {
                sendFrame (it->fd, it->payload.getData(), it->payload.getSize());
                it = delayed.erase (it);
            }
            else
                ++it;
        }

        clients.erase (std::remove_if (clients.begin(), clients.end(), [] (auto& c) { return c->fd < 0; }), clients.end());

        // lastActivity stays current while any client is connected, so the default ends the
        // program 4000 ms after the last client leaves, or 4000 ms after start if none connects.
        if (! clients.empty())
            lastActivity = now;
        else if ((juce::int32) (now - lastActivity) > script.idleExitMs)
            break;

        // Messages posted to the message manager are handled for 1 ms about every 50 ms, between
        // socket passes on this same thread.
        if (now - lastDispatch > 50)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            lastDispatch = now;
        }
    }

    transcribe ("exiting");
    // Clearing runs each Hosted destructor, which stops and joins its audio thread before the
    // listener closes.
    hostedPlugins.clear();
    ::close (listener);
    return 0;
}
