// Each built plug-in driven through JUCE's VST 2 hosting the way a DAW uses
// it over a session: repeated instances, programs, block sizes, suspend and
// resume, several instances at once, and the editor.
#include "tests/plugin/PluginBuilds.h"
#include "tests/plugin/SineBlocks.h"


#include <cmath>
#include <vector>

namespace
{
juce::PluginDescription describe (const PluginBuild& build)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, builtPluginFile (build).getFullPathName());
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description, double rate, int blockSize)
{
    juce::VSTPluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, rate, blockSize, error);
    // EXPECT keeps the test running and reports the format's error text; callers ASSERT on the
    // returned pointer before they use it.
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// Processes one block of numSamples (filled with a test signal, a note at
// the start) and checks that every output sample is silent and finite: the
// default graph has no connections.
template <typename Sample>
void processSilentBlock (juce::AudioPluginInstance& instance, int numSamples)
{
    // At least one channel is allocated, and the larger of the input and output counts, so the
    // plug-in can read every input and write every output.
    const int channels = juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<Sample> buffer (channels, numSamples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (Sample) std::sin (0.01 * (i + 1)));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // With a one-sample block, the note-on and the note-off both land at offset 0.
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), numSamples - 1);
    instance.processBlock (buffer, midi);

    // Only output channels are checked, so input channels beyond the output count are ignored.
    for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto sample = buffer.getSample (ch, i);
            ASSERT_TRUE (std::isfinite ((double) sample)) << "block of " << numSamples << ", channel " << ch;
            // The check is exact equality, not a tolerance: the unconnected graph must write true
            // zeros.
            ASSERT_EQ (sample, (Sample) 0) << "block of " << numSamples << ", channel " << ch << ", sample " << i;
        }
}

// Blocks of every size a host may hand over: single samples, odd sizes, the
// prepared size, and more than the prepared size.
template <typename Sample>
void processBlocksOfVaryingSize (juce::AudioPluginInstance& instance, int preparedSize)
{
    // For a prepared size of 256 this runs 256, 1, 17, 255, 257, 512, 773 and then 256 again; for
    // 64 it runs 64, 1, 17, 63, 65, 128, 197, 64.
    for (const int size : { preparedSize, 1, 17, preparedSize - 1, preparedSize + 1, 2 * preparedSize, 3 * preparedSize + 5, preparedSize })
    {
        processSilentBlock<Sample> (instance, size);

        // An ASSERT inside processSilentBlock only returns from that helper, so the loop checks
        // for a fatal failure itself and stops at the first one.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

void prepare (juce::AudioPluginInstance& instance, juce::AudioProcessor::ProcessingPrecision precision, double rate, int blockSize)
{
    // The precision is set before prepareToPlay, so the instance is prepared for the sample type
    // the blocks will use.
    instance.setProcessingPrecision (precision);
    instance.prepareToPlay (rate, blockSize);
}

class HostLifecycle : public ::testing::TestWithParam<PluginBuild>
{
protected:
    void SetUp() override
    {
        // SetUp runs for each build, so every test starts with that build's description, and it
        // stops the test when the file yields no plug-in.
        description = describe (GetParam());
        ASSERT_FALSE (description.name.isEmpty()) << builtPluginFile (GetParam()).getFullPathName();
    }

    juce::PluginDescription description;
};
}

TEST_P (HostLifecycle, RepeatedInstancesWithProgramsBlockSizesAndSuspendResume)
{
    // Each cycle makes a fresh instance, so any state left over by a destroyed instance shows up
    // in the next one.
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE ("instance " + juce::String (cycle + 1));
        auto instance = createInstance (description, 44100.0, 256);
        ASSERT_NE (instance, nullptr);

        // Programs: the host switches through all ten, and back.
        ASSERT_EQ (instance->getNumPrograms(), 10);
        // Counting down from 9 ends on program 0, and every one of the ten programs must report
        // the name "init".
        for (int program = 9; program >= 0; --program)
        {
            instance->setCurrentProgram (program);
            EXPECT_EQ (instance->getCurrentProgram(), program);
            EXPECT_EQ (instance->getProgramName (program), "init");
        }

        prepare (*instance, juce::AudioProcessor::singlePrecision, 44100.0, 256);
        processBlocksOfVaryingSize<float> (*instance, 256);
        ASSERT_FALSE (HasFatalFailure());

        // A program change while running.
        instance->setCurrentProgram (3);
        processSilentBlock<float> (*instance, 256);
        EXPECT_EQ (instance->getCurrentProgram(), 3);

        // Suspend, then resume at another rate, block size and precision.
        instance->releaseResources();
        // After the suspend, the instance resumes at double precision, 96000 Hz and 64-sample
        // blocks, so the block sizes below are checked against 64.
        prepare (*instance, juce::AudioProcessor::doublePrecision, 96000.0, 64);
        processBlocksOfVaryingSize<double> (*instance, 64);
        ASSERT_FALSE (HasFatalFailure());

        // Suspend and resume again with the same settings, as hosts do on transport stops.
        instance->releaseResources();
        prepare (*instance, juce::AudioProcessor::doublePrecision, 96000.0, 64);
        processSilentBlock<double> (*instance, 64);

        // The host's chunk goes back in while running.
        juce::MemoryBlock chunk;
        // The state is read and written back while the instance is prepared, and then one more
        // block must still come out silent.
        instance->getStateInformation (chunk);
        EXPECT_GT (chunk.getSize(), 0u);
        instance->setStateInformation (chunk.getData(), (int) chunk.getSize());
        processSilentBlock<double> (*instance, 64);

        instance->releaseResources();
    }
}

TEST_P (HostLifecycle, SeveralInstancesAtOnceOfBothBuilds)
{
    const auto& build = GetParam();
    // A synth build is paired with pluginBuilds[0] and any other build with pluginBuilds[1], so
    // that both builds run in one process.
    const auto& otherBuild = pluginBuilds[build.isSynth ? 0 : 1];
    const auto otherDescription = describe (otherBuild);
    ASSERT_FALSE (otherDescription.name.isEmpty());

    auto first = createInstance (description, 48000.0, 128);
    auto second = createInstance (description, 48000.0, 128);
    auto other = createInstance (otherDescription, 48000.0, 128);
    ASSERT_TRUE (first != nullptr && second != nullptr && other != nullptr);

    EXPECT_EQ (first->getName(), build.name);
    EXPECT_EQ (other->getName(), otherBuild.name);

    prepare (*first, juce::AudioProcessor::singlePrecision, 48000.0, 128);
    // The second instance of the same build differs in precision, rate and block size, so the two
    // instances can't share processing settings.
    prepare (*second, juce::AudioProcessor::doublePrecision, 44100.0, 512);
    prepare (*other, juce::AudioProcessor::singlePrecision, 48000.0, 128);

    for (int block = 0; block < 4; ++block)
    {
        processSilentBlock<float> (*first, 128);
        processSilentBlock<double> (*second, 512);
        processSilentBlock<float> (*other, 128);
        ASSERT_FALSE (HasFatalFailure());
    }

    second->setCurrentProgram (7);
    EXPECT_EQ (second->getCurrentProgram(), 7);
    // After the second instance moves to program 7, the first must still report 0.
    EXPECT_EQ (first->getCurrentProgram(), 0) << "programs belong to one instance";

    // Closed in another order than opened: the survivors keep running.
    first->releaseResources();
    // The first instance opened is destroyed first, while the other two stay prepared and must
    // keep processing.
    first.reset();
    processSilentBlock<double> (*second, 512);
    processSilentBlock<float> (*other, 128);

    auto third = createInstance (description, 48000.0, 128);
    ASSERT_NE (third, nullptr);
    prepare (*third, juce::AudioProcessor::singlePrecision, 48000.0, 128);
    processSilentBlock<float> (*third, 128);
    processSilentBlock<double> (*second, 512);

    second->releaseResources();
    third->releaseResources();
    other->releaseResources();
    second.reset();
    third.reset();
    other.reset();

    // Both builds share one settings file; each keeps its own user presets.
    const auto folder = testing_support::homeDirectory().getChildFile (".config/VOLQ");
    auto settings = juce::parseXML (folder.getChildFile ("quillarbor64.settings"));
    ASSERT_NE (settings, nullptr);
    EXPECT_NE (settings->getChildByAttribute ("name", "BusesProperties"), nullptr);

    for (const auto* presetFile : { "quillarbor64.userprst", "quillarbor64synth.userprst" })
    {
        auto presets = juce::parseXML (folder.getChildFile (presetFile));
        ASSERT_NE (presets, nullptr) << presetFile;
        EXPECT_NE (presets->getChildByAttribute ("name", "storedPresets"), nullptr) << presetFile;
    }
}

TEST_P (HostLifecycle, EditorOpensAndClosesRepeatedly)
{

    auto instance = createInstance (description, 44100.0, 256);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    prepare (*instance, juce::AudioProcessor::singlePrecision, 44100.0, 256);

    // Two openings check that the editor can be created again after the earlier one was deleted.
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening + 1));
        auto* editor = instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);

        {
            juce::DocumentWindow window (description.name, juce::Colours::black, juce::DocumentWindow::closeButton, false);
            // The window doesn't own the editor, so it is cleared from the window before the
            // window goes out of scope and is deleted by the test below.
            window.setContentNonOwned (editor, true);
            window.setVisible (true);
            EXPECT_TRUE (testing_support::deliverPendingMessages());
            // Messages are pumped until the editor has a non-zero width and height, with 20000 as
            // the limit.
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor->getWidth() > 0 && editor->getHeight() > 0; }, 20000))
                << editor->getWidth() << "x" << editor->getHeight();

            // The plug-in keeps processing while its editor is open.
            processSilentBlock<float> (*instance, 256);
            window.clearContentComponent();
        }

        // The instance gave the editor to the test and the window never owned it, so it is deleted
        // here.
        delete editor;
        // Pending messages from the deleted editor are handled before the next block is processed.
        testing_support::pumpMessages (100);
        processSilentBlock<float> (*instance, 256);
    }

    instance->releaseResources();
}

namespace
{
// The builds with an audio input (the effect build).
class HostLifecycleWithInput : public HostLifecycle {};

// Only builds with at least one input are kept, so this suite runs just those builds.
std::vector<PluginBuild> buildsWithInput()
{
    std::vector<PluginBuild> builds;
    for (auto& build : pluginBuilds)
        if (build.numInputs > 0)
            builds.push_back (build);
    return builds;
}
} // namespace

TEST_P (HostLifecycleWithInput, RestoredOversampledPassThroughKeepsItsLatencyAtAnyBlockSize)
{
    auto instance = createInstance (description, 44100.0, 128);
    ASSERT_NE (instance, nullptr);
    prepare (*instance, juce::AudioProcessor::singlePrecision, 44100.0, 128);

    // The host's chunk with the main input wired straight to the output,
    // oversampled 4 times with FIR filters.
    juce::MemoryBlock chunk;
    // The chunk is taken the way a host saves it, turned into XML, edited, and loaded back below.
    ASSERT_TRUE (juce::VSTPluginFormat::getChunkData (instance.get(), chunk, false));
    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (state, nullptr);
    state->setAttribute ("realtimeOversampling", 4);
    state->setAttribute ("useRealtimeFIROversampling", 1);
    auto* graph = state->getChildByName ("FILTERGRAPH");
    ASSERT_NE (graph, nullptr);

    // For each of 8 channels, filter 1's channel is wired to the same channel of filter 2 at
    // volume 1.0.
    for (int ch = 0; ch < 8; ++ch)
    {
        auto* connection = graph->createNewChildElement ("CONNECTION");
        connection->setAttribute ("srcFilter", 1);   // "Audio Input"
        connection->setAttribute ("srcChannel", ch);
        connection->setAttribute ("dstFilter", 2);   // "Audio Output"
        connection->setAttribute ("dstChannel", ch);
        connection->setAttribute ("volume", 1.0);
    }

    juce::MemoryBlock wired;
    juce::AudioProcessor::copyXmlToBinary (*state, wired);
    // The edited XML goes back in through the same chunk path a host uses to load a project.
    ASSERT_TRUE (juce::VSTPluginFormat::setChunkData (instance.get(), wired.getData(), (int) wired.getSize(), false));

    // Suspend and resume, as a host does after loading a project.
    instance->releaseResources();
    prepare (*instance, juce::AudioProcessor::singlePrecision, 44100.0, 128);
    // The latency is read only after preparing again, once the restored oversampling settings are
    // in place.
    const int latency = instance->getLatencySamples();
    EXPECT_GT (latency, 0) << "the oversampling filters delay the signal";

    const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    // Block sizes mix values below and above the prepared 128, so the delay must hold across block
    // boundaries of every length.
    const auto out = sine_blocks::runInBlocks (channels, { 128, 1, 17, 300, 513, 64, 1000 }, 4000, [&] (juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        instance->processBlock (block, midi);
    });

    // The output is compared with the input shifted by the reported latency, and the worst
    // difference must stay under 0.001.
    const double worst = sine_blocks::worstDelayError (out, latency, 300);
    EXPECT_LT (worst, 1.0e-3) << "output is the input delayed by the reported " << latency << " samples";
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Builds, HostLifecycle, ::testing::ValuesIn (pluginBuilds), pluginBuildName);
// The second suite draws its values from buildsWithInput instead of the full list.
INSTANTIATE_TEST_SUITE_P (Builds, HostLifecycleWithInput, ::testing::ValuesIn (buildsWithInput()), pluginBuildName);
