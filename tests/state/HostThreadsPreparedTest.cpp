// Host threads on a prepared processor: the host reads and sets the chunk and
// prepares again (alternating block sizes, as a suspend and resume does) while
// the message thread rebuilds, edits and re-prepares, and an audio thread runs
// blocks throughout. Plug-ins that take the message manager's lock in their
// preparations and state calls (as the library's VST 3 hosting does) are in
// the graph. Each row runs for a short time (QUILLARBOR_HOST_THREADS_SECONDS
// sets it, for long runs by hand); a deadlock ends the program with a message.
#include "tests/state/StateTestSupport.h"
#include "processor/MappedAudioParameterFloat.h"

#include <atomic>
#include <cmath>

using namespace state_tests;

namespace
{
using IOProcessor = AudioProcessorGraph::AudioGraphIOProcessor;

constexpr float inputLevel = 0.5f;
constexpr int audioBlockSize = 64;
const juce::String zamCompVst3 = "/usr/lib/vst3/ZamComp.vst3";

double rowSeconds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("QUILLARBOR_HOST_THREADS_SECONDS", "1");
    return juce::jlimit (0.1, 3600.0, text.getDoubleValue());
}

AudioProcessorGraph::Node* ioNode (const QuillarborFilter& p, IOProcessor::IODeviceType type)
{
    for (auto* node : p.getNodes())
        if (auto* io = dynamic_cast<IOProcessor*> (node->getProcessor()))
            if (io->getType() == type)
                return node;

    return nullptr;
}

// The first two channels, or as many as both ends have.
void connectStereo (QuillarborFilter& p, AudioProcessorGraph::NodeID from, AudioProcessorGraph::NodeID to)
{
    const int channels = juce::jmin (2, p.getNodeForId (from)->getProcessor()->getTotalNumOutputChannels(),
                                     p.getNodeForId (to)->getProcessor()->getTotalNumInputChannels());
    ASSERT_GT (channels, 0);

    for (int ch = 0; ch < channels; ++ch)
        EXPECT_TRUE (p.addConnection ({ { from, ch }, { to, ch } }));
}

// The audio input, then the nodes, then the audio output, joined on the first two channels.
void wireChain (QuillarborFilter& p, const std::vector<AudioProcessorGraph::NodeID>& chain)
{
    auto previous = ioNode (p, IOProcessor::audioInputNode)->nodeID;

    for (auto id : chain)
    {
        connectStereo (p, previous, id);
        previous = id;
    }

    connectStereo (p, previous, ioNode (p, IOProcessor::audioOutputNode)->nodeID);
}

// The plug-in names of a state's graph but the audio input's, which the
// message thread of one row replaces (gone for a moment), sorted.
juce::StringArray sortedNames (const juce::XmlElement& state)
{
    auto names = filterNames (state);
    names.removeString ("Audio Input");
    names.sort (false);
    return names;
}

const juce::String zamCompVst2 = "/usr/lib/vst/ZamComp-vst.so";

// The plug-ins a row's first graph runs through: test plug-ins only, or a real one.
enum class Hosted { testPlugins, vst2, vst3 };

juce::PluginDescription zamCompDescription (Hosted hosted = Hosted::vst3)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (hosted == Hosted::vst2)
        juce::VSTPluginFormat().findAllTypesForFile (found, zamCompVst2);
    else
        juce::VST3PluginFormat().findAllTypesForFile (found, zamCompVst3);

    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

struct Rig
{
    std::unique_ptr<QuillarborFilter> processor = makeProcessor();
    juce::MemoryBlock chunks[2];
    juce::StringArray names[2];   // sorted plug-in names of each chunk's graph
    bool exactAudio = true;       // blocks are pass-through, silent or paths added up
};

// Two graphs to restore: chunk 0 runs through a plug-in that takes the message
// manager's lock (or a real ZamComp) and a plug-in with an extra output bus;
// chunk 1 through one plain plug-in. The processor is left with graph 0, prepared.
void buildChunks (Rig& rig, Hosted hosted)
{
    auto& p = *rig.processor;
    auto& graph = p.getFilterGraph();

    const auto first = hosted != Hosted::testPlugins ? graph.addFilterSync (zamCompDescription (hosted), { 0.3, 0.3 })
                                                     : addTestPlugin (p, "plain-msglock", 81, { 0.3, 0.3 });
    ASSERT_NE (first, nullptr);
    const auto second = addTestPlugin (p, "plain-buses", 82, { 0.6, 0.6 });
    ASSERT_NE (second, nullptr);
    second->getProcessor()->addBus (false);
    wireChain (p, { first->nodeID, second->nodeID });
    rig.chunks[0] = chunkOf (p);

    graph.resetToDefaultGraph();
    const auto only = addTestPlugin (p, "plain-only", 83);
    ASSERT_NE (only, nullptr);
    wireChain (p, { only->nodeID });
    rig.chunks[1] = chunkOf (p);

    for (int i = 0; i < 2; ++i)
        rig.names[i] = sortedNames (*juce::AudioProcessor::getXmlFromBinary (rig.chunks[i].getData(), (int) rig.chunks[i].getSize()));

    p.setStateInformation (rig.chunks[0].getData(), (int) rig.chunks[0].getSize());
    p.prepareToPlay (44100.0, 256);
    rig.exactAudio = hosted == Hosted::testPlugins;
}

// One block as the plug-in wrapper runs it: under the callback lock, input at
// inputLevel on every channel. Empty when the output is right, else what is wrong.
juce::String runBlock (Rig& rig, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto& p = *rig.processor;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), inputLevel, buffer.getNumSamples());

    midi.clear();

    {
        const juce::ScopedLock sl (p.getCallbackLock());
        p.processBlock (buffer, midi);
    }

    for (int ch = 0; ch < p.getTotalNumOutputChannels(); ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float paths = samples[i] / inputLevel;

            // Silence, the input or paths that add up; oversampling filters only keep it bounded.
            const bool right = rig.exactAudio ? (samples[i] == samples[0] && paths == std::round (paths) && paths >= 0.0f && paths <= 8.0f)
                                              : (std::isfinite (samples[i]) && std::abs (samples[i]) <= 8.0f);

            if (! right)
                return "channel " + juce::String (ch) + " sample " + juce::String (i) + ": " + juce::String (samples[i], 6);
        }
    }

    return {};
}

// A chunk the host read: a state whose graph is one of the two restored ones
// (or the one the row's message thread keeps), every plug-in with its layout.
juce::String checkChunk (const Rig& rig, const juce::MemoryBlock& chunk)
{
    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

    if (state == nullptr || state->getChildByName ("FILTERGRAPH") == nullptr)
        return "not a state";

    for (auto* filter : state->getChildByName ("FILTERGRAPH")->getChildWithTagNameIterator ("FILTER"))
    {
        auto* layout = filter->getChildByName ("LAYOUT");
        auto* plugin = filter->getChildByName ("PLUGIN");

        if (layout == nullptr || plugin == nullptr || layout->getChildByName ("OUTPUTS") == nullptr)
            return "a FILTER without its plug-in or layout";

        // The audio input node mirrors every input bus of the processor (main and side chain).
        const int buses = layout->getChildByName ("OUTPUTS")->getNumChildElements();

        if (plugin->getStringAttribute ("name") == "Audio Input" && buses != rig.processor->getBusCount (true))
            return "an audio input node with " + juce::String (buses) + " buses";
    }

    const auto names = sortedNames (*state);

    if (names != rig.names[0] && names != rig.names[1])
        return "graph of " + names.joinIntoString (",");

    return {};
}

using Action = std::function<void (Rig&, int iteration)>;

struct Row
{
    const char* name;
    Action hostA, hostB, messageThread;
    bool withEditor = false;
    Hosted hosted = Hosted::testPlugins;
    bool oversamples = false;   // the oversampling filters change the signal meanwhile
    bool offline = false;       // the host renders offline from the start
};

// Rows are named by their name alone in test listings.
void PrintTo (const Row& row, std::ostream* os)
{
    *os << row.name;
}

// The host's suspend and resume: released, then prepared at another block size,
// rendering in realtime or offline from then on (the plug-in wrapper hands the
// host's process level over before it prepares).
void hostPreparesFor (Rig& rig, int i, bool offline)
{
    auto& p = *rig.processor;
    p.releaseResources();
    p.setNonRealtime (offline);
    p.prepareToPlay (44100.0, i % 2 == 0 ? 512 : 256);
}

void hostPrepares (Rig& rig, int i)             { hostPreparesFor (rig, i, false); }
void hostPreparesTogglingOffline (Rig& rig, int i) { hostPreparesFor (rig, i, i % 4 < 2); }

void hostRestores (Rig& rig, int i)
{
    const auto& chunk = rig.chunks[i % 2];
    rig.processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
}

void hostReads (Rig& rig, int)
{
    const auto problem = checkChunk (rig, chunkOf (*rig.processor));
    EXPECT_TRUE (problem.isEmpty()) << problem;
}

// The message thread's own rebuild with new I/O nodes: the audio input node is
// replaced and wired again, so the rebuild mirrors the graph's buses onto it.
void messageThreadRebuilds (Rig& rig, int)
{
    auto& p = *rig.processor;
    auto* input = ioNode (p, IOProcessor::audioInputNode);
    ASSERT_NE (input, nullptr);

    std::vector<AudioProcessorGraph::Connection> outgoing;
    p.getNodeConnections (*input, outgoing);
    p.removeNode (input->nodeID);

    auto added = p.addNode (std::make_unique<IOProcessor> (IOProcessor::audioInputNode));
    ASSERT_NE (added, nullptr);

    for (auto c : outgoing)
    {
        c.source.nodeID = added->nodeID;
        p.addConnection (c);
    }

    p.buildRenderingSequence();
}

// An edit as the editor makes it, with the editor painting the graph (its node
// boxes read the nodes under connectionLock): a plug-in that takes the message
// manager's lock is added on a second path, painted, and removed.
void messageThreadEdits (Rig& rig, int i)
{
    auto& p = *rig.processor;
    auto* editor = p.getActiveEditor();
    ASSERT_NE (editor, nullptr);

    auto added = addTestPlugin (p, "plain-msglock-edit", 90 + i % 5, { 0.8, 0.5 });
    ASSERT_NE (added, nullptr);
    EXPECT_TRUE (p.addConnection ({ { ioNode (p, IOProcessor::audioInputNode)->nodeID, 0 }, { added->nodeID, 0 } }));
    EXPECT_TRUE (p.addConnection ({ { added->nodeID, 0 }, { ioNode (p, IOProcessor::audioOutputNode)->nodeID, 0 } }));
    testing_support::pumpMessages (1);
    editor->createComponentSnapshot (editor->getLocalBounds());
    p.removeNode (added->nodeID);
}

// The editor's re-preparations: the realtime filter type and the realtime factor.
void messageThreadPreparesAgain (Rig& rig, int i)
{
    auto& p = *rig.processor;
    p.prepareAgain (true, [&p] { p.setNextRealtimeFirFilter (! p.getRealtimeFirFilter()); });
    p.setRealtimeOversampling (i % 2 == 0 ? 2 : 1);
}

void runRow (const Row& row)
{
    Rig rig;
    buildChunks (rig, row.hosted);

    if (row.hosted != Hosted::testPlugins && rig.names[0].size() < 2)
        GTEST_SKIP() << (row.hosted == Hosted::vst2 ? zamCompVst2 : zamCompVst3) << " is not installed";

    if (::testing::Test::HasFatalFailure())
        return;

    const bool exactAfterwards = rig.exactAudio;
    rig.exactAudio = rig.exactAudio && ! row.oversamples;

    auto& p = *rig.processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (row.withEditor)
    {
        editor.reset (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
    }

    if (row.offline)
        p.setNonRealtime (true);

    const double seconds = rowSeconds();
    const DeadlockWatch watch (row.name, (int) (seconds * 1000.0) + 120000);
    std::atomic<bool> stop { false };
    std::atomic<int> countA { 0 }, countB { 0 }, blocks { 0 };
    juce::String audioProblem;

    auto loop = [&] (const Action& action, std::atomic<int>& count)
    {
        return std::thread ([&, action]
        {
            if (action == nullptr)
                return;

            for (int i = 0; ! stop.load() || count.load() < 2; ++i, ++count)
                action (rig, i);
        });
    };

    std::thread a = loop (row.hostA, countA);
    std::thread b = loop (row.hostB, countB);
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), audioBlockSize);
        juce::MidiBuffer midi;

        for (; ! stop.load(); ++blocks)
        {
            const auto problem = runBlock (rig, buffer, midi);

            if (problem.isNotEmpty() && audioProblem.isEmpty())
                audioProblem = problem;
        }
    });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    int iterations = 0;

    while (juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
    {
        if (row.messageThread != nullptr)
            row.messageThread (rig, iterations++);

        testing_support::pumpMessages (1);
    }

    stop = true;

    // Host restores wait for the message thread: it goes on delivering until they end.
    std::atomic<bool> joined { false };
    std::thread joiner ([&] { a.join(); b.join(); audio.join(); joined = true; });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return joined.load(); }, 60000));
    joiner.join();

    std::printf ("%s: %d / %d host calls, %d message thread turns, %d blocks in %.0f s\n",
                 row.name, countA.load(), countB.load(), iterations, blocks.load(), seconds);
    EXPECT_TRUE (audioProblem.isEmpty()) << "a block was neither silent nor the input: " << audioProblem;
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return p.getPendingRestore() == nullptr; }));

    // Afterwards the graph is whole and runs: a fresh preparation passes the input through.
    p.setRealtimeOversampling (1);
    p.prepareToPlay (44100.0, 256);
    rig.exactAudio = exactAfterwards;
    const auto problem = checkChunk (rig, chunkOf (p));
    EXPECT_TRUE (problem.isEmpty()) << problem;

    if (rig.exactAudio)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), audioBlockSize);
        juce::MidiBuffer midi;
        EXPECT_EQ (runBlock (rig, buffer, midi), juce::String());
        EXPECT_EQ (buffer.getSample (0, 0), inputLevel);
    }

    // As the plug-in wrapper closes it.
    if (editor != nullptr)
        p.editorBeingDeleted (editor.get());

    editor.reset();
}
} // namespace

//==============================================================================
class PreparedHostThreads : public ::testing::TestWithParam<Row> {};

TEST_P (PreparedHostThreads, NoCrashNoDeadlockNoGarbage)
{
    runRow (GetParam());
}

INSTANTIATE_TEST_SUITE_P (Rows, PreparedHostThreads, ::testing::Values (
    Row { "ReadChunkWhileMessageThreadRebuilds", hostReads,     {},           messageThreadRebuilds },
    Row { "PrepareWhileRestoring",               hostPrepares,  hostRestores, {} },
    Row { "PrepareWhileTheEditorEdits",          hostPrepares,  {},           messageThreadEdits, true },
    Row { "PrepareWhileTheEditorPreparesAgain",  hostPrepares,  {},           messageThreadPreparesAgain, false, Hosted::testPlugins, true },
    Row { "ReadChunkWhileRestoring",             hostReads,     hostRestores, {} },
    Row { "PrepareWhileRestoringVst3",           hostPrepares,  hostRestores, {}, false, Hosted::vst3 },
    Row { "ReadChunkWhileRestoringVst3",         hostReads,     hostRestores, {}, false, Hosted::vst3 },
    // Offline blocks (an export) while graphs are restored or edited; a host
    // that switches between offline and realtime around its suspend and resume.
    Row { "OfflineWhileRestoring",               {},            hostRestores, {}, false, Hosted::testPlugins, false, true },
    Row { "OfflineWhileRestoringVst2",           {},            hostRestores, {}, false, Hosted::vst2, false, true },
    Row { "OfflineWhileRestoringVst3",           {},            hostRestores, {}, false, Hosted::vst3, false, true },
    Row { "OfflineWhileTheEditorEdits",          {},            {},           messageThreadEdits, true, Hosted::testPlugins, false, true },
    Row { "ToggleOfflineWhileRestoringVst2",     hostPreparesTogglingOffline, hostRestores, {}, false, Hosted::vst2 },
    Row { "ToggleOfflineWhileRestoringVst3",     hostPreparesTogglingOffline, hostRestores, {}, false, Hosted::vst3 }),
    [] (const ::testing::TestParamInfo<Row>& info) { return std::string (info.param.name); });

//==============================================================================
// The text of a slot mapped to a VST 3 parameter, asked for on a host thread
// while the message thread is busy: the answer comes at once (the number until
// the message thread has given the plug-in's text, that text afterwards).
TEST (PreparedHostThreadsText, MappedVst3TextNeverWaitsForTheMessageThread)
{
    auto p = makeProcessor();
    auto node = p->getFilterGraph().addFilterSync (zamCompDescription(), { 0.5, 0.5 });

    if (node == nullptr)
        GTEST_SKIP() << zamCompVst3 << " is not installed";

    p->setParameterMapping (0, p->getNodes().indexOf (node.get()) + 1, 1, false);
    testing_support::pumpMessages (10);

    auto& slot = *p->getHostParameter (0);
    constexpr float value = 0.25f;
    const auto pluginText = node->getProcessor()->getParameters()[0]->getText (value, 64);

    auto askOnHostThread = [&]
    {
        juce::String text;
        juce::WaitableEvent answered;
        std::thread host ([&] { text = slot.getText (value, 64); answered.signal(); });

        // The message thread does not deliver anything meanwhile.
        const bool inTime = answered.wait (20000);
        EXPECT_TRUE (inTime) << "the host thread waited for the message thread";

        if (! inTime)
            testing_support::pumpUntil ([&] { return answered.wait (0); }, 20000);

        host.join();
        return text;
    };

    EXPECT_EQ (askOnHostThread(), juce::String (value, 3));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return askOnHostThread() == pluginText; }, 20000))
        << "expected " << pluginText;
}
