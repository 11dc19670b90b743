// The built effect plug-in, loaded through JUCE's VST 2 hosting as a DAW
// would: a chunk whose graph joins the audio input to the audio output at
// half gain is restored, audio comes back at half level delayed by the
// reported latency, and the chunk read back holds the same graph.
#include "support/TestSupport.h"
#include "tests/state/GraphText.h"

namespace
{
using state_tests::normalisedGraph;

// Returns the uid of the first FILTER whose PLUGIN child carries the given name, or 0 when none
// does; the test rejects 0 with ASSERT_GT, so a missing input or output node stops it before any
// connection is added.
int uidOfNode (const juce::XmlElement& graph, const juce::String& name)
{
    for (auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = filter->getChildByName ("PLUGIN"))
            if (plugin->getStringAttribute ("name") == name)
                return filter->getIntAttribute ("uid");
    return 0;
}

// Scans the built Quillarbor.so with the VST 2 format and creates its first type at 48000 Hz and
// 512 samples, the same rate and block size the test later passes to prepareToPlay; returns null
// when the scan finds no type.
std::unique_ptr<juce::AudioPluginInstance> loadEffect()
{
    const auto file = testing_support::pluginDirectory().getChildFile ("Quillarbor.so");
    EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, file.getFullPathName());

    if (types.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// The plug-in's own chunk, as the host reads it (not wrapped in a bank file).
std::unique_ptr<juce::XmlElement> chunkOf (juce::AudioPluginInstance& instance)
{
    // The false flag reads the plug-in's plain chunk, which getXmlFromBinary turns back into XML,
    // giving null when the bytes are not in the form copyXmlToBinary writes.
    juce::MemoryBlock chunk;
    EXPECT_TRUE (juce::VSTPluginFormat::getChunkData (&instance, chunk, false));
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

// One parameter row: the oversampling factor and FIR choice written into the chunk, and the
// largest per-sample error allowed between output and half the delayed input.
struct HalfGainCase
{
    const char* name;
    int realtimeOversampling;
    bool fir;
    float tolerance;
};

// Lets GoogleTest print a case by its name in failure messages.
void PrintTo (const HalfGainCase& c, std::ostream* os) { *os << c.name; }

class PluginStateEndToEnd : public ::testing::TestWithParam<HalfGainCase> {};
} // namespace

TEST_P (PluginStateEndToEnd, HalfGainGraphPlaysAndReadsBack)
{
    const auto& param = GetParam();
    auto instance = loadEffect();
    ASSERT_NE (instance, nullptr);

    auto state = chunkOf (*instance);
    ASSERT_NE (state, nullptr);
    ASSERT_EQ (state->getTagName(), "AllData");
    auto* graph = state->getChildByName ("FILTERGRAPH");
    ASSERT_NE (graph, nullptr);

    const int input = uidOfNode (*graph, "Audio Input");
    const int output = uidOfNode (*graph, "Audio Output");
    ASSERT_GT (input, 0);
    ASSERT_GT (output, 0);

    constexpr int channels = 8;   // the main 7.1 bus on both sides

    // Adds one connection per channel, channel ch of the input to channel ch of the output at
    // volume 0.5, to whatever the default graph already holds.
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* connection = graph->createNewChildElement ("CONNECTION");
        connection->setAttribute ("srcFilter", input);
        connection->setAttribute ("srcChannel", ch);
        connection->setAttribute ("dstFilter", output);
        connection->setAttribute ("dstChannel", ch);
        connection->setAttribute ("volume", 0.5);
    }

    // The oversampling settings sit on the root AllData element, not on FILTERGRAPH.
    state->setAttribute ("realtimeOversampling", param.realtimeOversampling);
    state->setAttribute ("useRealtimeFIROversampling", param.fir ? 1 : 0);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*state, chunk);
    ASSERT_TRUE (juce::VSTPluginFormat::setChunkData (instance.get(), chunk.getData(), (int) chunk.getSize(), false));

    constexpr int blockSize = 512;
    instance->prepareToPlay (48000.0, blockSize);
    // Latency is read only after prepareToPlay with the restored settings, since the oversampling
    // chosen can change it.
    const int latency = instance->getLatencySamples();
    EXPECT_GE (latency, 0);
    EXPECT_LT (latency, blockSize * 4);

    // processBlock works in place on one buffer, so it needs the larger of the input and output
    // channel counts; channels past the first 8 stay cleared.
    const int totalChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    ASSERT_GE (instance->getTotalNumOutputChannels(), channels);

    constexpr int numBlocks = 16;
    std::vector<std::vector<float>> in ((size_t) channels), out ((size_t) channels);
    juce::AudioBuffer<float> buffer (totalChannels, blockSize);
    juce::MidiBuffer midi;

    // Each channel gets its own sine at 220 + 110·ch Hz with amplitude 0.6, so channel 0 is 220 Hz
    // and channel 7 is 990 Hz; a swapped or mixed channel therefore shows as a large error.
    auto inputSample = [] (int ch, int n)
    {
        return 0.6f * std::sin ((float) n * juce::MathConstants<float>::twoPi * (220.0f + 110.0f * (float) ch) / 48000.0f);
    };

    // 16 blocks of 512 give 8192 samples per channel; the input is recorded before processBlock
    // overwrites the buffer with output.
    for (int block = 0; block < numBlocks; ++block)
    {
        buffer.clear();

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto s = inputSample (ch, block * blockSize + i);
                buffer.setSample (ch, i, s);
                in[(size_t) ch].push_back (s);
            }

        midi.clear();
        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                out[(size_t) ch].push_back (buffer.getSample (ch, i));
    }

    // Past the filters' settling time, output n is half of input n - latency.
    const int settle = blockSize * 2;

    // For each channel, the worst distance between output n and half of input n − latency; with
    // the Plain case and zero latency, output sample 1024 must be within 1e-6 of 0.5 × input
    // sample 1024.
    for (int ch = 0; ch < channels; ++ch)
    {
        float worst = 0.0f;

        for (int n = settle; n < numBlocks * blockSize; ++n)
            worst = juce::jmax (worst, std::abs (out[(size_t) ch][(size_t) n] - 0.5f * in[(size_t) ch][(size_t) (n - latency)]));

        EXPECT_LE (worst, param.tolerance) << "channel " << ch << ", latency " << latency;
    }

    instance->releaseResources();

    // The chunk read back holds the graph that was set.
    auto readBack = chunkOf (*instance);
    ASSERT_NE (readBack, nullptr);
    auto* graphBack = readBack->getChildByName ("FILTERGRAPH");
    ASSERT_NE (graphBack, nullptr);

    // Exactly 8 input-to-output connections at volume 0.5 must come back, so a dropped or
    // duplicated connection fails here.
    int halfGainConnections = 0;
    for (auto* connection : graphBack->getChildWithTagNameIterator ("CONNECTION"))
        if (connection->getIntAttribute ("srcFilter") == input && connection->getIntAttribute ("dstFilter") == output
            && connection->getDoubleAttribute ("volume") == 0.5)
            ++halfGainConnections;

    EXPECT_EQ (halfGainConnections, channels);

    // Read back as written (numbers in the form a reading gives them).
    EXPECT_EQ (normalisedGraph (*graphBack), normalisedGraph (*graph));
    EXPECT_EQ (readBack->getIntAttribute ("realtimeOversampling"), param.realtimeOversampling);
}

// Plain runs without oversampling and allows only rounding error; FirOversampledTwice runs at
// factor 2 with FIR filters, which alter the signal, so it allows 0.02; each case's name also
// names its test.
INSTANTIATE_TEST_SUITE_P (Factors, PluginStateEndToEnd,
                          ::testing::Values (HalfGainCase { "Plain", 1, false, 1.0e-6f },
                                             HalfGainCase { "FirOversampledTwice", 2, true, 0.02f }),
                          [] (const ::testing::TestParamInfo<HalfGainCase>& info) { return std::string (info.param.name); });
