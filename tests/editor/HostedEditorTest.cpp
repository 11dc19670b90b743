// The editor of each built plug-in, opened through JUCE's VST 2 hosting as a
// DAW opens it: shown in a window, resized, closed and opened again.
#include "tests/plugin/PluginBuilds.h"

namespace
{
class HostedEditor : public ::testing::TestWithParam<PluginBuild>
{
protected:
    void SetUp() override
    {
        if (! testing_support::windowsCanOpen())
            GTEST_SKIP() << "needs an X server";

        ASSERT_NO_FATAL_FAILURE (loadBuiltPlugin (GetParam(), instance));
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    // Opens the editor in a window, waits until it is shown with its size,
    // runs check, then closes the window and deletes the editor.
    void withOpenEditor (const std::function<void (juce::AudioProcessorEditor&, juce::DocumentWindow&)>& check)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        juce::DocumentWindow window (GetParam().name, juce::Colours::black, juce::DocumentWindow::closeButton, false);
        window.setContentNonOwned (editor.get(), true);
        window.addToDesktop();
        window.setVisible (true);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return window.isShowing() && editor->getWidth() > 0; }))
            << window.isShowing() << " " << window.isOnDesktop() << " " << editor->getWidth() << "x" << editor->getHeight();

        check (*editor, window);

        window.clearContentComponent();
        window.setVisible (false);
        editor.reset();
        testing_support::pumpMessages (20);
    }

    // The state chunk as a DAW stores it, as XML.
    std::unique_ptr<juce::XmlElement> chunkXml()
    {
        juce::MemoryBlock chunk;
        EXPECT_TRUE (juce::VSTPluginFormat::getChunkData (instance.get(), chunk, false));
        return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_P (HostedEditor, OpensAtTheStoredSizeAndKeepsANewSizeAcrossClosing)
{
    // First opening: the default size.
    withOpenEditor ([] (juce::AudioProcessorEditor& editor, juce::DocumentWindow&)
    {
        EXPECT_EQ (editor.getWidth(), 1100);
        EXPECT_EQ (editor.getHeight(), 600);
    });

    // A host that restores a session with another editor size.
    auto state = chunkXml();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getIntAttribute ("lastUIWidth"), 1100);
    EXPECT_EQ (state->getIntAttribute ("lastUIHeight"), 600);
    state->setAttribute ("lastUIWidth", 900);
    state->setAttribute ("lastUIHeight", 480);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*state, changed);
    ASSERT_TRUE (juce::VSTPluginFormat::setChunkData (instance.get(), changed.getData(), (int) changed.getSize(), false));
    testing_support::pumpMessages (50);

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening + 1));
        withOpenEditor ([] (juce::AudioProcessorEditor& editor, juce::DocumentWindow& window)
        {
            EXPECT_EQ (editor.getWidth(), 900);
            EXPECT_EQ (editor.getHeight(), 480);
            EXPECT_GE (window.getContentComponent()->getWidth(), 900);
        });

        // The size the editor had is in the saved state.
        auto saved = chunkXml();
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getIntAttribute ("lastUIWidth"), 900);
        EXPECT_EQ (saved->getIntAttribute ("lastUIHeight"), 480);
    }

    // The instance keeps processing after the editor has gone.
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Builds, HostedEditor, ::testing::ValuesIn (pluginBuilds), pluginBuildName);
