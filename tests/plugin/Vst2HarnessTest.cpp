// A minimal VST 2 host: dlopen each built plug-in, call its entry with a
// small host callback and check the AEffect it hands back.
#include "tests/plugin/PluginBuilds.h"
#include "tests/graph/HostileXmlTexts.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <dlfcn.h>

namespace
{
// Every AEffect must carry this in its magic field; it uses the same packing as the builds' unique
// IDs.
constexpr int vstMagic = fourCharCode ("VstP");

using HostCallback = t_fstPtrInt (*) (AEffect*, int, int, t_fstPtrInt, void*, float);
using PluginEntry = AEffect* (*) (HostCallback);

// Ignores the effect pointer, so one callback serves every instance; only three queries get
// answers, and every other opcode returns 0.
t_fstPtrInt hostCallback (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:           return 2400;
        case audioMasterGetSampleRate:     return 44100;
        case audioMasterGetBlockSize:      return 256;
        default:                           return 0;
    }
}

// One plug-in instance made through the exported entry.
class HostedEffect
{
public:
    // RTLD_NOW resolves all symbols at dlopen, so a missing symbol fails the load rather than a
    // later call. On failure library or effect stays null, and the tests check both.
    explicit HostedEffect (const juce::File& file)
    {
        library = ::dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (library != nullptr)
            if (auto entry = reinterpret_cast<PluginEntry> (::dlsym (library, "VSTPluginMain")))
                effect = entry (&hostCallback);
    }

    ~HostedEffect()
    {
        // effClose is sent only when the entry returned an effect.
        if (effect != nullptr)
            dispatch (effClose);
        // The library stays loaded: its message thread may still be winding down.
    }

    // effect must be non-null: it is dereferenced without a check.
    t_fstPtrInt dispatch (int opcode, int index = 0, t_fstPtrInt value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    juce::String dispatchString (int opcode, int index = 0)
    {
        // 256 zeroed bytes leave the text terminated even if the plug-in writes nothing; the
        // plug-in must write fewer than 256 bytes.
        char text[256] = {};
        // Kept so a test can check the return of a string query, as the vendor string test expects
        // 1.
        lastResult = dispatch (opcode, index, 0, text);
        return juce::String::fromUTF8 (text);
    }

    void* library = nullptr;
    AEffect* effect = nullptr;
    // Set only by dispatchString; plain dispatch calls leave it unchanged.
    t_fstPtrInt lastResult = 0;
};

class Vst2Harness : public ::testing::TestWithParam<PluginBuild> {};
}

// Checks the AEffect fields, flags and identity strings right after the entry call, before any
// effOpen.
TEST_P (Vst2Harness, EntryGivesTheBuildsAEffect)
{
    const auto& build = GetParam();
    const auto file = builtPluginFile (build);
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

    HostedEffect plugin (file);
    ASSERT_NE (plugin.library, nullptr) << ::dlerror();
    ASSERT_NE (plugin.effect, nullptr);

    const auto* effect = plugin.effect;
    EXPECT_EQ (effect->magic, vstMagic);
    EXPECT_EQ (effect->uniqueID, build.uniqueId);
    EXPECT_EQ (effect->version, 0x40305);
    EXPECT_EQ (effect->numPrograms, 10);
    EXPECT_EQ (effect->numParams, 256);
    EXPECT_EQ (effect->numInputs, build.numInputs);
    EXPECT_EQ (effect->numOutputs, build.numOutputs);

    const auto flags = (int) effect->flags;
    EXPECT_NE (flags & effFlagsHasEditor, 0);
    EXPECT_NE (flags & effFlagsCanReplacing, 0);
    EXPECT_NE (flags & effFlagsCanDoubleReplacing, 0);
    EXPECT_NE (flags & effFlagsProgramChunks, 0);
    EXPECT_EQ ((flags & effFlagsIsSynth) != 0, build.isSynth);
    EXPECT_EQ (flags & effFlagsNoSoundInStop, 0) << "the processor reports a 5 s tail";

    EXPECT_EQ (plugin.dispatchString (effGetVendorString), "VOLQ");
    EXPECT_EQ (plugin.lastResult, 1);
    EXPECT_EQ (plugin.dispatchString (effGetEffectName), build.name);
    EXPECT_EQ (plugin.dispatchString (effGetProductString), build.name);
    EXPECT_EQ (plugin.dispatch (effGetPlugCategory), build.category);
    EXPECT_EQ (plugin.dispatch (effGetVendorVersion), 0x40305);
    // Only the prefix of the first parameter's name is fixed.
    EXPECT_TRUE (plugin.dispatchString (effGetParamName, 0).startsWith ("param"));

    // MIDI goes in, none comes out: what the processor says of itself.
    struct CanDo { const char* what; t_fstPtrInt answer; };
    // 1 answers yes and -1 answers no; each string goes through const_cast because the dispatcher
    // takes a non-const void*.
    for (auto& canDo : { CanDo { "receiveVstEvents", 1 }, CanDo { "receiveVstMidiEvent", 1 },
                         CanDo { "sendVstEvents", -1 }, CanDo { "sendVstMidiEvent", -1 }, CanDo { "sendVstMidiEvents", -1 } })
        EXPECT_EQ (plugin.dispatch (effCanDo, 0, 0, const_cast<char*> (canDo.what)), canDo.answer) << canDo.what;
}

namespace
{
// Runs numBlocks blocks of blockSize samples through the plug-in with separate
// input and output buffers; the default graph has no connections, so every
// output sample must be exactly 0.
template <typename Sample, typename ProcessCall>
void expectSilentBlocks (AEffect* effect, ProcessCall processCall, int blockSize, int numBlocks = 2)
{
    const int numIn = effect->numInputs, numOut = effect->numOutputs;
    // Inputs hold 0.25 and outputs start at 7, so a plug-in that leaves outputs untouched or
    // copies inputs through fails the exact-zero check.
    std::vector<std::vector<Sample>> ins ((size_t) numIn, std::vector<Sample> ((size_t) blockSize, (Sample) 0.25));
    std::vector<std::vector<Sample>> outs ((size_t) numOut, std::vector<Sample> ((size_t) blockSize, (Sample) 7));
    std::vector<Sample*> inPtrs, outPtrs;

    // The pointer arrays are filled after the vectors are sized; the vectors never grow
    // afterwards, so the pointers stay valid.
    for (auto& channel : ins)  inPtrs.push_back (channel.data());
    for (auto& channel : outs) outPtrs.push_back (channel.data());

    // The same buffers are reused for every block, and outputs are checked only after the last
    // one.
    for (int block = 0; block < numBlocks; ++block)
        processCall (effect, inPtrs.data(), outPtrs.data(), blockSize);

    for (auto& channel : outs)
        for (auto sample : channel)
        {
            // A failed ASSERT leaves only this helper, so callers stop their own loops with
            // HasFatalFailure.
            ASSERT_TRUE (std::isfinite (sample)) << "block of " << blockSize;
            ASSERT_EQ (sample, (Sample) 0) << "block of " << blockSize;
        }
}

// The same in the precision the host set.
void expectSilentBlocksIn (bool doublePrecision, AEffect* effect, int blockSize)
{
    // The process function must match the precision last set with effSetProcessPrecision.
    if (doublePrecision)
        expectSilentBlocks<double> (effect, effect->processDoubleReplacing, blockSize);
    else
        expectSilentBlocks<float> (effect, effect->processReplacing, blockSize);
}

// The rate travels in the float argument and the block size in value; effMainsChanged with 1
// resumes only after both are set.
void startProcessing (HostedEffect& plugin, float rate, int blockSize)
{
    plugin.dispatch (effSetSampleRate, 0, 0, nullptr, rate);
    plugin.dispatch (effSetBlockSize, 0, blockSize);
    plugin.dispatch (effMainsChanged, 0, 1);
}
}

TEST_P (Vst2Harness, ProcessesSilentFiniteBlocksInBothPrecisions)
{
    HostedEffect plugin (builtPluginFile (GetParam()));
    ASSERT_NE (plugin.effect, nullptr);

    auto* effect = plugin.effect;
    // effOpen comes before any rate, size or precision setting.
    plugin.dispatch (effOpen);

    // A host sets the precision while the plug-in is suspended, then resumes it.
    for (const bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "double" : "float");
        // The plug-in must accept either precision with 1.
        EXPECT_EQ (plugin.dispatch (effSetProcessPrecision, 0, doublePrecision ? kVstProcessPrecision64 : kVstProcessPrecision32), 1);
        startProcessing (plugin, 48000.0f, 512);

        // The announced size, then shorter and longer blocks than announced.
        for (const int size : { 512, 1, 100, 513, 2000 })
        {
            expectSilentBlocksIn (doublePrecision, effect, size);
            // Stops at the first fatal failure from the helper instead of running the remaining
            // sizes.
            ASSERT_FALSE (HasFatalFailure());
        }

        // Suspends so the next pass can change precision while the plug-in is not running.
        plugin.dispatch (effMainsChanged, 0, 0);
    }
}

TEST_P (Vst2Harness, ProgramsChunksAndSuspendResumeThroughTheDispatcher)
{
    HostedEffect plugin (builtPluginFile (GetParam()));
    HostedEffect secondInstance (builtPluginFile (GetParam()));
    ASSERT_NE (plugin.effect, nullptr);
    ASSERT_NE (secondInstance.effect, nullptr);
    // Two entry calls on one loaded library must give two distinct AEffects.
    ASSERT_NE (plugin.effect, secondInstance.effect);

    auto* effect = plugin.effect;
    plugin.dispatch (effOpen);
    secondInstance.dispatch (effOpen);
    startProcessing (plugin, 44100.0f, 256);
    startProcessing (secondInstance, 44100.0f, 256);

    // Each of the 10 programs is selected and read back, must be named "init", and is followed by
    // one block to confirm that the change leaves processing silent.
    for (int program = 0; program < 10; ++program)
    {
        plugin.dispatch (effSetProgram, 0, program);
        EXPECT_EQ (plugin.dispatch (effGetProgram), program);
        EXPECT_EQ (plugin.dispatchString (effGetProgramName), "init");
        expectSilentBlocks<float> (effect, effect->processReplacing, 256, 1);
    }
    // Program changes on one instance leave the other at program 0.
    EXPECT_EQ (secondInstance.dispatch (effGetProgram), 0);

    // The bank chunk and the program chunk, read and given back while running.
    for (const int isProgramChunk : { 0, 1 })
    {
        void* data = nullptr;
        // Index 0 asks for the bank chunk and 1 for the program chunk; the plug-in hands back a
        // pointer to its own memory, which is copied before any further dispatch.
        const auto size = plugin.dispatch (effGetChunk, isProgramChunk, 0, &data);
        ASSERT_GT (size, 0);
        ASSERT_NE (data, nullptr);
        const std::vector<char> copy ((const char*) data, (const char*) data + size);
        // The chunk's byte count travels in value, and the data pointer in ptr.
        secondInstance.dispatch (effSetChunk, isProgramChunk, (t_fstPtrInt) copy.size(), (void*) copy.data());
        expectSilentBlocks<float> (secondInstance.effect, secondInstance.effect->processReplacing, 256, 1);
    }

    // Suspend and resume with another rate and block size, twice.
    for (const auto& [blockSize, doublePrecision] : { std::pair { 64, true }, std::pair { 1024, false } })
    {
        // Suspended before the precision changes, then resumed at 96000 Hz with the new block
        // size.
        plugin.dispatch (effMainsChanged, 0, 0);
        plugin.dispatch (effSetProcessPrecision, 0, doublePrecision ? kVstProcessPrecision64 : kVstProcessPrecision32);
        startProcessing (plugin, 96000.0f, blockSize);

        // Each pass runs the announced size and a block 7 samples longer.
        for (const int size : { blockSize, blockSize + 7 })
            expectSilentBlocksIn (doublePrecision, effect, size);

        ASSERT_FALSE (HasFatalFailure());
    }

    plugin.dispatch (effMainsChanged, 0, 0);
    secondInstance.dispatch (effMainsChanged, 0, 0);
}

TEST_P (Vst2Harness, HostBypassWorksWhereItIsOffered)
{
    // The bypass request as hosts number it (some hosts offer their own
    // bypass when the answer to it disagrees with the capability query).
    constexpr int hostSetBypassOpcode = 44;

    HostedEffect plugin (builtPluginFile (GetParam()));
    ASSERT_NE (plugin.effect, nullptr);
    auto* effect = plugin.effect;
    plugin.dispatch (effOpen);
    startProcessing (plugin, 48000.0f, 128);

    char capability[] = "bypass";
    // An answer above 0 counts as offered; the test requires it, and the result of opcode 44 must
    // agree with it.
    const auto offered = plugin.dispatch (effCanDo, 0, 0, capability) > 0;
    EXPECT_TRUE (offered);
    ASSERT_EQ (plugin.dispatch (hostSetBypassOpcode, 0, 1) != 0, offered);

    // Bypassed, the main inputs come out unchanged although the default graph
    // joins nothing; the instrument has no inputs and stays silent.
    const int numIn = effect->numInputs, numOut = effect->numOutputs, blockSize = 128;
    // Inputs start empty and are filled below; outputs start at 7, so untouched samples show up.
    std::vector<std::vector<float>> ins ((size_t) numIn), outs ((size_t) numOut, std::vector<float> ((size_t) blockSize, 7.0f));
    std::vector<float*> inPtrs, outPtrs;

    for (int ch = 0; ch < numIn; ++ch)
    {
        for (int i = 0; i < blockSize; ++i)
            ins[(size_t) ch].push_back (0.01f * (float) (ch + 1) + 0.001f * (float) i);
        inPtrs.push_back (ins[(size_t) ch].data());
    }

    for (auto& channel : outs)
        outPtrs.push_back (channel.data());

    effect->processReplacing (effect, inPtrs.data(), outPtrs.data(), blockSize);

    // For the effect (10 in, 8 out) all 8 outputs must equal inputs 0 to 7 exactly; the synth has
    // no inputs, so all 32 outputs must be 0.
    for (int ch = 0; ch < numOut; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (outs[(size_t) ch][(size_t) i], ch < numIn ? ins[(size_t) ch][(size_t) i] : 0.0f)
                << "channel " << ch << ", sample " << i;

    // Taken out of bypass, the empty default graph is silent again.
    EXPECT_NE (plugin.dispatch (hostSetBypassOpcode, 0, 0), 0);
    // The outputs are refilled with 7 by the helper, so the silence comes from this block.
    expectSilentBlocks<float> (effect, effect->processReplacing, blockSize);

    plugin.dispatch (effMainsChanged, 0, 0);
}

TEST_P (Vst2Harness, HostRequestsUnderTheirPublicNumbersAreAnswered)
{
    // The numbers hosts send, written out: the header under test is not asked.
    constexpr int getTailSize = 52, getNumMidiInputChannels = 78, getNumMidiOutputChannels = 79;

    HostedEffect plugin (builtPluginFile (GetParam()));
    ASSERT_NE (plugin.effect, nullptr);
    plugin.dispatch (effOpen);

    // The processor's 5 s tail, in samples at the host's rate.
    for (const float rate : { 44100.0f, 96000.0f })
    {
        SCOPED_TRACE (rate);
        startProcessing (plugin, rate, 256);
        // Five seconds in samples at each rate: 220500 at 44100 Hz, 480000 at 96000 Hz.
        EXPECT_EQ (plugin.dispatch (getTailSize), (t_fstPtrInt) (5.0 * rate));
        plugin.dispatch (effMainsChanged, 0, 0);
    }

    // MIDI comes in on every channel; none goes out.
    EXPECT_EQ (plugin.dispatch (getNumMidiInputChannels), 16);
    // The answer must be 0 after the tail passes have suspended the plug-in.
    EXPECT_EQ (plugin.dispatch (getNumMidiOutputChannels), 0);
}

namespace
{
// The library's binary XML around a text: "VC2!", the length, the text, a NUL.
std::vector<char> binaryChunk (const std::string& text)
{
    // Four magic bytes, a 32-bit length, the text and a NUL: a 5-character text gives 4 + 4 + 5 +
    // 1 = 14 bytes.
    std::vector<char> chunk { 'V', 'C', '2', '!' };
    const auto length = (juce::uint32) text.size();

    // Length bytes go lowest first (shift 0, 8, 16, 24), so the length is little-endian.
    for (int shift = 0; shift < 32; shift += 8)
        chunk.push_back ((char) ((length >> shift) & 0xff));

    chunk.insert (chunk.end(), text.begin(), text.end());
    chunk.push_back (0);
    return chunk;
}

// The plug-in's state as a host reads it back, without its capture time.
juce::String stateWithoutTime (HostedEffect& plugin)
{
    void* data = nullptr;
    // Index 0 asks for the bank chunk.
    const auto size = plugin.dispatch (effGetChunk, 0, 0, &data);

    // Any failed read gives an empty string; the caller's FILTERGRAPH check keeps an empty first
    // read from passing the later comparisons.
    if (size <= 0 || data == nullptr)
        return {};

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);

    if (xml == nullptr)
        return {};

    // Removed so that two reads of unchanged state compare equal.
    xml->removeAttribute ("pluginTime");
    return xml->toString();
}
}

// Chunks whose text ran the library's parser out of stack or held the host's
// thread for many seconds: the host goes on running and the plug-in's state stays as it was.
TEST_P (Vst2Harness, ChunksThatCrashedTheParserLeaveTheGraphAsItWas)
{
    // 60000 close tags inside a comment, then 60000 opening and 60000 closing tags.
    constexpr int depth = 60000;
    std::string hidden = "<AllData><!--";

    for (int i = 0; i < depth; ++i) hidden += "</a>";
    hidden += "-->";
    for (int i = 0; i < depth; ++i) hidden += "<a>";
    for (int i = 0; i < depth; ++i) hidden += "</a>";
    hidden += "</AllData>";

    // The first text defines an entity whose value refers to itself; the others come from
    // hostile_xml.
    const std::vector<char> chunks[] = {
        binaryChunk ("<!DOCTYPE a [<!ENTITY e \"&&e;\">]><AllData>&e;<FILTERGRAPH/></AllData>"),
        binaryChunk (hidden),
        binaryChunk (hostile_xml::nestingBehindCommentForm ("<!-->")),
        binaryChunk (hostile_xml::nestingBehindCommentForm ("<!--->")),
        binaryChunk (hostile_xml::distinctAttributeNames (100000)),
        binaryChunk (hostile_xml::elements (2000000)),
    };
    // Pins the first chunk at 78 bytes: 8 header bytes, 69 text bytes and the NUL.
    ASSERT_EQ (chunks[0].size(), 78u);

    HostedEffect plugin (builtPluginFile (GetParam()));
    ASSERT_NE (plugin.effect, nullptr);
    plugin.dispatch (effOpen);
    startProcessing (plugin, 48000.0f, 256);
    const auto before = stateWithoutTime (plugin);
    // The state must hold a graph before any chunk is sent, so an empty read cannot make the
    // equality checks pass.
    ASSERT_TRUE (before.contains ("FILTERGRAPH"));

    for (auto& chunk : chunks)
    {
        for (const int isProgramChunk : { 0, 1 })
        {
            // Each chunk is offered both as a bank chunk and as a program chunk.
            plugin.dispatch (effSetChunk, isProgramChunk, (t_fstPtrInt) chunk.size(), const_cast<char*> (chunk.data()));
            // After each rejected chunk, processing must still return silence.
            expectSilentBlocks<float> (plugin.effect, plugin.effect->processReplacing, 256, 1);
            EXPECT_EQ (stateWithoutTime (plugin), before) << chunk.size() << " bytes, program chunk " << isProgramChunk;
        }
    }

    plugin.dispatch (effMainsChanged, 0, 0);
}

// Cases are named from isSynth, as in the JUCE hosting suite.
INSTANTIATE_TEST_SUITE_P (Builds, Vst2Harness, ::testing::ValuesIn (pluginBuilds), pluginBuildName);

//==============================================================================
// Every opcode the client wrapper and the hosting code use, with the number
// hosts and plug-ins use for it: those fst numbers itself and those the
// forwarding header gives.
TEST (Vst2Opcodes, EveryOpcodeInUseHasItsPublicNumber)
{
    // name is for the failure message, value is what the included header defines, and number is
    // the expected public number.
    struct Row { const char* name; int value; int number; };

    // Opcodes sent to the plug-in; numbers with no opcode in use, such as 9 and 16 to 18, are not
    // listed.
    const Row pluginOpcodes[] = {
        { "effOpen", effOpen, 0 }, { "effClose", effClose, 1 }, { "effSetProgram", effSetProgram, 2 },
        { "effGetProgram", effGetProgram, 3 }, { "effSetProgramName", effSetProgramName, 4 },
        { "effGetProgramName", effGetProgramName, 5 }, { "effGetParamLabel", effGetParamLabel, 6 },
        { "effGetParamDisplay", effGetParamDisplay, 7 }, { "effGetParamName", effGetParamName, 8 },
        { "effSetSampleRate", effSetSampleRate, 10 }, { "effSetBlockSize", effSetBlockSize, 11 },
        { "effMainsChanged", effMainsChanged, 12 }, { "effEditGetRect", effEditGetRect, 13 },
        { "effEditOpen", effEditOpen, 14 }, { "effEditClose", effEditClose, 15 }, { "effEditIdle", effEditIdle, 19 },
        { "effEditTop", effEditTop, 20 }, { "effGetChunk", effGetChunk, 23 }, { "effSetChunk", effSetChunk, 24 },
        { "effProcessEvents", effProcessEvents, 25 }, { "effCanBeAutomated", effCanBeAutomated, 26 },
        { "effString2Parameter", effString2Parameter, 27 }, { "effGetProgramNameIndexed", effGetProgramNameIndexed, 29 },
        { "effConnectInput", effConnectInput, 31 }, { "effConnectOutput", effConnectOutput, 32 },
        { "effGetInputProperties", effGetInputProperties, 33 }, { "effGetOutputProperties", effGetOutputProperties, 34 },
        { "effGetPlugCategory", effGetPlugCategory, 35 }, { "effSetSpeakerArrangement", effSetSpeakerArrangement, 42 },
        { "effSetBypass", effSetBypass, 44 }, { "effGetEffectName", effGetEffectName, 45 },
        { "effGetVendorString", effGetVendorString, 47 }, { "effGetProductString", effGetProductString, 48 },
        { "effGetVendorVersion", effGetVendorVersion, 49 }, { "effVendorSpecific", effVendorSpecific, 50 },
        { "effCanDo", effCanDo, 51 }, { "effGetTailSize", effGetTailSize, 52 }, { "effIdle", effIdle, 53 },
        { "effKeysRequired", effKeysRequired, 57 }, { "effGetVstVersion", effGetVstVersion, 58 },
        { "effGetCurrentMidiProgram", effGetCurrentMidiProgram, 63 },
        { "effGetSpeakerArrangement", effGetSpeakerArrangement, 69 }, { "effShellGetNextPlugin", effShellGetNextPlugin, 70 },
        { "effStartProcess", effStartProcess, 71 }, { "effStopProcess", effStopProcess, 72 },
        { "effSetTotalSampleToProcess", effSetTotalSampleToProcess, 73 },
        { "effSetProcessPrecision", effSetProcessPrecision, 77 },
        { "effGetNumMidiInputChannels", effGetNumMidiInputChannels, 78 },
        { "effGetNumMidiOutputChannels", effGetNumMidiOutputChannels, 79 },
    };

    // Opcodes the plug-in sends to its host; 5 is not listed.
    const Row hostOpcodes[] = {
        { "audioMasterAutomate", audioMasterAutomate, 0 }, { "audioMasterVersion", audioMasterVersion, 1 },
        { "audioMasterCurrentId", audioMasterCurrentId, 2 }, { "audioMasterIdle", audioMasterIdle, 3 },
        { "audioMasterPinConnected", audioMasterPinConnected, 4 }, { "audioMasterWantMidi", audioMasterWantMidi, 6 },
        { "audioMasterGetTime", audioMasterGetTime, 7 }, { "audioMasterProcessEvents", audioMasterProcessEvents, 8 },
        { "audioMasterSetTime", audioMasterSetTime, 9 }, { "audioMasterTempoAt", audioMasterTempoAt, 10 },
        { "audioMasterGetNumAutomatableParameters", audioMasterGetNumAutomatableParameters, 11 },
        { "audioMasterGetParameterQuantization", audioMasterGetParameterQuantization, 12 },
        { "audioMasterIOChanged", audioMasterIOChanged, 13 }, { "audioMasterNeedIdle", audioMasterNeedIdle, 14 },
        { "audioMasterSizeWindow", audioMasterSizeWindow, 15 }, { "audioMasterGetSampleRate", audioMasterGetSampleRate, 16 },
        { "audioMasterGetBlockSize", audioMasterGetBlockSize, 17 },
        { "audioMasterGetInputLatency", audioMasterGetInputLatency, 18 },
        { "audioMasterGetOutputLatency", audioMasterGetOutputLatency, 19 },
        { "audioMasterGetPreviousPlug", audioMasterGetPreviousPlug, 20 },
        { "audioMasterGetNextPlug", audioMasterGetNextPlug, 21 },
        { "audioMasterWillReplaceOrAccumulate", audioMasterWillReplaceOrAccumulate, 22 },
        { "audioMasterGetCurrentProcessLevel", audioMasterGetCurrentProcessLevel, 23 },
        { "audioMasterGetAutomationState", audioMasterGetAutomationState, 24 },
        { "audioMasterOfflineStart", audioMasterOfflineStart, 25 }, { "audioMasterOfflineRead", audioMasterOfflineRead, 26 },
        { "audioMasterOfflineWrite", audioMasterOfflineWrite, 27 },
        { "audioMasterOfflineGetCurrentPass", audioMasterOfflineGetCurrentPass, 28 },
        { "audioMasterOfflineGetCurrentMetaPass", audioMasterOfflineGetCurrentMetaPass, 29 },
        { "audioMasterSetOutputSampleRate", audioMasterSetOutputSampleRate, 30 },
        { "audioMasterGetOutputSpeakerArrangement", audioMasterGetOutputSpeakerArrangement, 31 },
        { "audioMasterGetVendorString", audioMasterGetVendorString, 32 },
        { "audioMasterGetProductString", audioMasterGetProductString, 33 },
        { "audioMasterGetVendorVersion", audioMasterGetVendorVersion, 34 },
        { "audioMasterVendorSpecific", audioMasterVendorSpecific, 35 }, { "audioMasterSetIcon", audioMasterSetIcon, 36 },
        { "audioMasterCanDo", audioMasterCanDo, 37 }, { "audioMasterGetLanguage", audioMasterGetLanguage, 38 },
        { "audioMasterOpenWindow", audioMasterOpenWindow, 39 }, { "audioMasterCloseWindow", audioMasterCloseWindow, 40 },
        { "audioMasterGetDirectory", audioMasterGetDirectory, 41 },
        { "audioMasterUpdateDisplay", audioMasterUpdateDisplay, 42 },
        { "audioMasterBeginEdit", audioMasterBeginEdit, 43 }, { "audioMasterEndEdit", audioMasterEndEdit, 44 },
    };

    // fst's placeholders start above 100000.
    for (auto& row : pluginOpcodes)
        EXPECT_EQ (row.value, row.number) << row.name;

    // Same check for host opcodes; each mismatch is reported by name.
    for (auto& row : hostOpcodes)
        EXPECT_EQ (row.value, row.number) << row.name;
}
