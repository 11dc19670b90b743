// Hosting real plug-ins through JUCE's VST 2 and VST 3 formats, as the
// graph will: find, create, prepare, process, read parameters.
#include "support/TestSupport.h"

namespace
{
// Installed by the zam-plugins package; the first test fails, not skips, when it is absent.
const char* const zamCompPath = "/usr/lib/vst/ZamComp-vst.so";

// Returns null with error filled when the file yields no plug-in types or when creation fails.
// Otherwise it creates the first type found, at 44100 Hz with 512-sample blocks.
std::unique_ptr<juce::AudioPluginInstance> createVst2 (const juce::String& path, juce::String& error)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);

    if (types.isEmpty())
    {
        error = "no types found";
        return {};
    }

    return format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
}
}

TEST (Vst2Hosting, DebianPluginIsFoundCreatedAndProcessesAudio)
{
    ASSERT_TRUE (juce::File (zamCompPath).existsAsFile()) << "zam-plugins is not installed";

    juce::String error;
    auto instance = createVst2 (zamCompPath, error);
    ASSERT_NE (instance, nullptr) << error;

    EXPECT_EQ (instance->getPluginDescription().pluginFormatName, "VST");
    EXPECT_GT (instance->getParameters().size(), 0);
    EXPECT_FALSE (instance->getParameters()[0]->getName (64).isEmpty());

    // Buses are enabled before prepareToPlay, so the channel counts read below include every bus.
    instance->enableAllBuses();
    instance->prepareToPlay (44100.0, 512);

    // One buffer carries both input and output, so it needs the larger of the two counts.
    const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    ASSERT_GT (channels, 0);

    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    bool anyNonZero = false, allFinite = true;

    for (int block = 0; block < 8; ++block)
    {
        // The block is refilled each pass because processBlock writes in place. The phase runs on
        // across blocks: block 1, sample 0 is 0.5 * sin(512 * 0.05).
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin ((float) (block * 512 + i) * 0.05f));

        instance->processBlock (buffer, midi);

        // Only output channels are checked, since any extra input channels may be left untouched.
        for (int ch = 0; ch < instance->getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < 512; ++i)
            {
                auto s = buffer.getSample (ch, i);
                allFinite = allFinite && std::isfinite (s);
                anyNonZero = anyNonZero || s != 0.0f;
            }
    }

    EXPECT_TRUE (anyNonZero);
    EXPECT_TRUE (allFinite);
    instance->releaseResources();
}

// The test passes if these calls finish; apart from creation, it checks nothing.
TEST (Vst2Hosting, SpeakerArrangementQueriesLeaveTheHeapIntact)
{
    // Bus layout changes go through the VST 2 speaker-arrangement calls.
    juce::String error;
    auto instance = createVst2 ("/usr/lib/vst/MVerb-vst.so", error);
    ASSERT_NE (instance, nullptr) << error;

    auto layout = instance->getBusesLayout();
    // Setting the layout the plug-in already reports still goes through the layout-change path.
    instance->setBusesLayout (layout);
    instance->prepareToPlay (48000.0, 256);
    // At least two channels are used, even when the plug-in reports fewer outputs.
    juce::AudioBuffer<float> buffer (juce::jmax (2, instance->getTotalNumOutputChannels()), 256);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    instance->releaseResources();
    SUCCEED();
}

TEST (Vst2Hosting, MissingFileFailsWithAnError)
{
    juce::String error;
    auto instance = createVst2 ("/nonexistent/NoSuchPlugin.so", error);
    EXPECT_EQ (instance, nullptr);
    EXPECT_FALSE (error.isEmpty());
}

TEST (Vst3Hosting, FormatIsCompiledInAndRefusesBadFiles)
{
    juce::VST3PluginFormat format;
    EXPECT_EQ (format.getName(), "VST3");

    juce::OwnedArray<juce::PluginDescription> types;
    // A missing .vst3 path yields no descriptions rather than an error.
    format.findAllTypesForFile (types, "/nonexistent/Nothing.vst3");
    EXPECT_TRUE (types.isEmpty());
}
