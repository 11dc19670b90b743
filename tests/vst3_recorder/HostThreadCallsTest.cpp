// What reaches a hosted VST 3 from the host's threads: the recording fixture
// (tests/vst3_recorder) is hosted in a prepared effect while an audio thread
// runs blocks and moves host parameters mapped onto it, one host thread saves,
// one reads the mapped parameters' values, names, labels and texts, one sets
// chunks whose graphs hold the fixture, and the fixture reports edits and a
// changed state from a thread of its own. Its factory, component and edit
// controller may be called on the message thread only; processing (and the
// parameter changes it carries) and reference counting anywhere.
#include "tests/state/StateTestSupport.h"
#include "processor/MappedAudioParameterFloat.h"

#include <atomic>
#include <sstream>
#include <thread>

#include <cxxabi.h>
#include <dlfcn.h>

using namespace state_tests;

#ifndef QB_PROGRAM_CHANGE_RESTARTS
 #define QB_PROGRAM_CHANGE_RESTARTS 1
#endif
#ifndef QB_EDITS_FROM_PLUGIN_THREAD
 #define QB_EDITS_FROM_PLUGIN_THREAD 300
#endif

namespace
{
// The fixture's module, the one the graph loads, kept loaded for the whole
// program: the record lives in it.
void* recorderModule()
{
    static void* handle = ::dlopen (QB_CALL_RECORDER, RTLD_NOW);
    return handle;
}

template <typename Function>
Function recorderFunction (const char* name)
{
    return recorderModule() != nullptr ? reinterpret_cast<Function> (::dlsym (recorderModule(), name)) : nullptr;
}

void callRecorder (const char* name)
{
    if (auto function = recorderFunction<void (*)()> (name))
        function();
    else
        ADD_FAILURE() << name << " not found in " << QB_CALL_RECORDER;
}

struct RecordedFunction
{
    bool judged = false;
    std::string name;
    int calls = 0, offThreadCalls = 0, fromPluginsOwnThread = 0;
    std::vector<std::string> offThreadPaths;   // each: the thread's name, then the call's frames

    // The paths as our code took them (the fixture's own frames left out), each once.
    std::string firstOffThread() const
    {
        std::vector<std::string> distinct;

        for (auto& path : offThreadPaths)
            if (std::find (distinct.begin(), distinct.end(), path) == distinct.end())
                distinct.push_back (path);

        std::string text;
        for (auto& path : distinct)
            text += path;

        return text;
    }
};

// A backtrace line's function, readable ("module(mangled+0x1f) [0x...]"); empty
// for the fixture's own frames, the thread's start and lines without a name.
std::string frameOfOurs (const std::string& line)
{
    const auto open = line.find ('('), plus = line.find ('+', open);

    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return {};

    const auto mangled = line.substr (open + 1, plus - open - 1);
    int status = 0;
    char* name = abi::__cxa_demangle (mangled.c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 && name != nullptr ? std::string (name) : mangled;
    std::free (name);

    if (result.find ("std::thread") != std::string::npos || result.find ("std::__invoke") != std::string::npos)
        return {};

    return "      " + result.substr (0, 160) + "\n";
}

std::vector<RecordedFunction> recordedFunctions()
{
    std::vector<RecordedFunction> functions;
    auto report = recorderFunction<int (*) (char*, int)> ("qbVst3RecorderReport");

    if (report == nullptr)
    {
        ADD_FAILURE() << "no record in " << QB_CALL_RECORDER;
        return functions;
    }

    std::vector<char> text ((size_t) report (nullptr, 0));
    report (text.data(), (int) text.size());
    std::istringstream lines (text.data());

    for (std::string line; std::getline (lines, line);)
    {
        if (line.rfind ("  ", 0) == 0)
        {
            if (! functions.empty())
            {
                auto& paths = functions.back().offThreadPaths;

                if (line.rfind ("    ", 0) != 0 || paths.empty())
                    paths.push_back (line + "\n");
                else
                    paths.back() += frameOfOurs (line);
            }

            continue;
        }

        std::istringstream fields (line);
        std::string kind;
        RecordedFunction f;
        fields >> kind;
        f.judged = kind == "judged";

        // Names may hold a space ("factory queryInterface"): the last three fields are counts.
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back (word);

        if (words.size() < 4)
            continue;

        f.fromPluginsOwnThread = std::stoi (words.back());
        f.offThreadCalls = std::stoi (words[words.size() - 2]);
        f.calls = std::stoi (words[words.size() - 3]);

        for (size_t i = 0; i + 3 < words.size(); ++i)
            f.name += (i > 0 ? " " : "") + words[i];

        functions.push_back (f);
    }

    return functions;
}

const RecordedFunction* findRecorded (const std::vector<RecordedFunction>& functions, const std::string& name)
{
    for (auto& f : functions)
        if (f.name == name)
            return &f;

    return nullptr;
}

// Every judged function called off the message thread, with where the first such call of each thread came from.
std::string offThreadCalls (const std::vector<RecordedFunction>& functions)
{
    std::string text;

    for (auto& f : functions)
        if (f.judged && f.offThreadCalls > 0)
            text += f.name + ": " + std::to_string (f.offThreadCalls) + " of " + std::to_string (f.calls)
                    + " calls off the message thread\n" + f.firstOffThread();

    return text;
}

juce::PluginDescription recorderDescription (QuillarborFilter& p)
{
    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : p.getFormatManager().getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, QB_CALL_RECORDER_BUNDLE);

    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

AudioProcessorGraph::Node::Ptr addRecorder (QuillarborFilter& p, double x)
{
    return p.getFilterGraph().addFilterSync (recorderDescription (p), { x, 0.5 });
}

AudioProcessorGraph::Node* ioNode (const QuillarborFilter& p, AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType type)
{
    for (auto* node : p.getNodes())
        if (auto* io = dynamic_cast<AudioProcessorGraph::AudioGraphIOProcessor*> (node->getProcessor()))
            if (io->getType() == type)
                return node;

    return nullptr;
}

// The audio input through the nodes to the audio output, stereo.
void wireChain (QuillarborFilter& p, const std::vector<AudioProcessorGraph::NodeID>& chain)
{
    using IO = AudioProcessorGraph::AudioGraphIOProcessor;
    auto previous = ioNode (p, IO::audioInputNode)->nodeID;
    p.disconnectNode (previous);

    for (auto id : chain)
        p.disconnectNode (id);

    for (auto next : chain)
    {
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (p.addConnection ({ { previous, ch }, { next, ch } }));

        previous = next;
    }

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (p.addConnection ({ { previous, ch }, { ioNode (p, IO::audioOutputNode)->nodeID, ch } }));
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (64) == name)
            return parameter;

    return nullptr;
}

constexpr int mappedSlots = 3;   // host slots 0-2 onto Gain, Depth and Program of the first fixture

void mapSlots (QuillarborFilter& p, const AudioProcessorGraph::Node::Ptr& node)
{
    for (int slot = 0; slot < mappedSlots; ++slot)
        p.setParameterMapping (slot, p.getNodes().indexOf (node.get()) + 1, slot + 1, false);
}

void runBlock (QuillarborFilter& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, float level)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, buffer.getNumSamples());

    midi.clear();
    const juce::ScopedLock sl (p.getCallbackLock());
    p.processBlock (buffer, midi);
}
} // namespace

//==============================================================================
// The fixture itself: found and described, hosted, passes audio at its gain,
// its program-change parameter loads programs, its state round-trips, and its
// record sees a call made off the message thread, with the caller.
TEST (Vst3CallRecorder, FixtureIsHostedProcessesAndKeepsItsState)
{
    ASSERT_NE (recorderModule(), nullptr) << ::dlerror();
    callRecorder ("qbVst3RecorderUseThisThreadAsUiThread");
    auto p = makeProcessor();

    const auto description = recorderDescription (*p);
    ASSERT_EQ (description.name, "QbCallRecorder");
    EXPECT_EQ (description.manufacturerName, "QuillarborTests");
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto node = addRecorder (*p, 0.5);
    ASSERT_NE (node, nullptr);
    auto& hosted = *node->getProcessor();
    auto* gain = parameterNamed (hosted, "Gain");
    auto* depth = parameterNamed (hosted, "Depth");
    auto* program = parameterNamed (hosted, "Program");
    ASSERT_TRUE (gain != nullptr && depth != nullptr && program != nullptr);
    EXPECT_EQ (hosted.getNumPrograms(), 3);
    EXPECT_EQ (hosted.getProgramName (2), "Loud");
    EXPECT_EQ (depth->getLabel(), "%");
    EXPECT_EQ (depth->getText (0.25f, 16), "0.25");

    wireChain (*p, { node->nodeID });
    p->prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (juce::jmax (2, p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 256);
    juce::MidiBuffer midi;
    runBlock (*p, buffer, midi, 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 0.5f);   // the first program's gain: the input as it came
    EXPECT_FLOAT_EQ (buffer.getSample (1, 10), 0.5f);

    // The second program ("Quiet") halves the gain.
    program->setValueNotifyingHost (0.5f);
   #if QB_PROGRAM_CHANGE_RESTARTS
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return gain->getValue() == 0.25f; }));
    EXPECT_FLOAT_EQ (depth->getValue(), 0.75f);
   #else
    // Without the fixture's restart the library learns the program's values
    // only from its own reads: the sound shows the program.
    testing_support::deliverPendingMessages();
   #endif
    runBlock (*p, buffer, midi, 0.5f);
    runBlock (*p, buffer, midi, 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 0.25f);

    depth->setValueNotifyingHost (0.3f);
    testing_support::deliverPendingMessages();
    juce::MemoryBlock state;
    hosted.getStateInformation (state);

    auto other = makeProcessor();
    auto copy = addRecorder (*other, 0.5);
    ASSERT_NE (copy, nullptr);
    copy->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (parameterNamed (*copy->getProcessor(), "Gain")->getValue(), 0.25f);
    EXPECT_FLOAT_EQ (parameterNamed (*copy->getProcessor(), "Depth")->getValue(), 0.3f);

    // All of that on the message thread: nothing judged off it. Then one text off it, seen with its caller.
    auto functions = recordedFunctions();
    for (const char* name : { "setHostContext", "createInstance", "getParameterInfo", "getState", "setState", "getParamStringByValue" })
        EXPECT_NE (findRecorded (functions, name), nullptr) << name << " never recorded";
    EXPECT_NE (findRecorded (functions, "process"), nullptr);
    EXPECT_EQ (offThreadCalls (functions), "") << "every call above was made on the message thread";

    // The library's text takes the message manager's lock off the message thread: delivered meanwhile.
    std::atomic<bool> answered { false };
    std::thread reader ([&]
    {
        pthread_setname_np (pthread_self(), "text-reader");
        depth->getText (0.5f, 16);
        answered = true;
    });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return answered.load(); }));
    reader.join();
    functions = recordedFunctions();
    const auto* text = findRecorded (functions, "getParamStringByValue");
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->offThreadCalls, 1);
    const auto path = text->firstOffThread();
    EXPECT_NE (path.find ("text-reader"), std::string::npos) << path;
    EXPECT_NE (path.find ("VST3Parameter::getText"), std::string::npos) << path;

    p->releaseResources();
    callRecorder ("qbVst3RecorderClear");
}

//==============================================================================
// The host's threads on a prepared effect holding the fixture: a fixed number
// of restores, and saves, reads, blocks and the fixture's own reports at least
// a fixed number of times and until the restores are done. No factory,
// component or controller call but on the message thread.
TEST (Vst3CallRecorder, HostThreadsNeverCallAHostedVst3sFactoryOrController)
{
    ASSERT_NE (recorderModule(), nullptr) << ::dlerror();
    constexpr int saves = 150, reads = 600, restores = 60, reportedEdits = QB_EDITS_FROM_PLUGIN_THREAD, minimumBlocks = 400;

    auto p = makeProcessor();
    const auto first = addRecorder (*p, 0.3);
    ASSERT_NE (first, nullptr);
    wireChain (*p, { first->nodeID });
    mapSlots (*p, first);
    juce::MemoryBlock chunks[2];
    chunks[0] = chunkOf (*p);

    const auto second = addRecorder (*p, 0.6);
    const auto third = addRecorder (*p, 0.8);
    ASSERT_TRUE (second != nullptr && third != nullptr);
    wireChain (*p, { first->nodeID, second->nodeID, third->nodeID });
    chunks[1] = chunkOf (*p);
    p->prepareToPlay (44100.0, 256);
    testing_support::deliverPendingMessages();

    // From here, on the prepared effect as a host drives it.
    auto startReporting = recorderFunction<void (*) (int)> ("qbVst3RecorderStartReporting");
    auto joinReporting = recorderFunction<void (*)()> ("qbVst3RecorderJoinReporting");
    ASSERT_TRUE (startReporting != nullptr && joinReporting != nullptr);
    callRecorder ("qbVst3RecorderClear");
    callRecorder ("qbVst3RecorderUseThisThreadAsUiThread");
    const DeadlockWatch watch ("host threads on a hosted VST 3", 300000);
    std::atomic<bool> restoring { true };
    std::atomic<int> savesMade { 0 }, readsMade { 0 }, blocks { 0 };

    // Until the restores are done, and at least the given number of times.
    auto hostThread = [&] (const char* name, int minimum, std::atomic<int>& made, std::function<void (int)> call)
    {
        return std::thread ([&restoring, &made, name, minimum, call]
        {
            pthread_setname_np (pthread_self(), name);

            for (int i = 0; restoring.load() || i < minimum; ++i, ++made)
                call (i);
        });
    };

    std::thread saving = hostThread ("host-saves", saves, savesMade, [&] (int) { chunkOf (*p); });
    std::thread reading = hostThread ("host-reads", reads, readsMade, [&] (int i)
    {
        auto& slot = *p->getHostParameter (i % mappedSlots);
        juce::AudioProcessorParameter& parameter = slot;
        const auto value = parameter.getValue();
        parameter.getName (8);
        parameter.getLabel();
        parameter.getText (value, 8);
        parameter.getText (value, 24);
    });
    std::thread restorer ([&]
    {
        pthread_setname_np (pthread_self(), "host-restores");

        for (int i = 0; i < restores; ++i)
            p->setStateInformation (chunks[i % 2].getData(), (int) chunks[i % 2].getSize());

        restoring = false;
    });
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;
        pthread_setname_np (pthread_self(), "audio");

        for (int i = 0; restoring.load() || i < minimumBlocks; ++i, ++blocks)
        {
            for (int slot = 0; slot < mappedSlots; ++slot)
            {
                juce::AudioProcessorParameter& parameter = *p->getHostParameter (slot);
                const float value = (float) ((i + slot) % 16) / 15.0f;
                parameter.setValue (value);
                parameter.sendValueChangedMessageToListeners (value);
            }

            runBlock (*p, buffer, midi, 0.5f);
        }
    });
    startReporting (reportedEdits);

    // The message thread delivers until every thread is done (host restores wait for it).
    std::atomic<bool> joined { false };
    std::thread joiner ([&] { saving.join(); reading.join(); restorer.join(); audio.join(); joinReporting(); joined = true; });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return joined.load(); }, 280000));
    joiner.join();
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return p->getPendingRestore() == nullptr; }));
    testing_support::deliverPendingMessages();

    std::printf ("%d saves, %d reads, %d restores, %d edits reported, %d blocks\n",
                 savesMade.load(), readsMade.load(), restores, reportedEdits, blocks.load());
    const auto functions = recordedFunctions();
    const auto* processed = findRecorded (functions, "process");
    EXPECT_TRUE (processed != nullptr && processed->calls >= minimumBlocks);
    const auto offThread = offThreadCalls (functions);
    EXPECT_TRUE (offThread.empty()) << "calls into the hosted VST 3 off the message thread:\n" << offThread;

    p->releaseResources();
    p.reset();
    callRecorder ("qbVst3RecorderClear");
}
