// The mid/side converter and its editor.

#include "InternalTestHelpers.h"

#include "internal/MidSideEditorComponent.h"
#include "internal/MidSideFilter.h"

using namespace internal_test;

namespace
{
// Counts change broadcasts. They arrive asynchronously on the message thread, so tests deliver
// pending messages before reading count.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Decoding uses exactly 1.0, the only value that selects it according to
// OnlyExactlyOneSelectsDecoding.
void setMode (MidSideFilter& p, bool decode) { p.setParameter (0, decode ? 1.0f : 0.0f); }
}

// Encoding gives L+R and L−R unscaled, so (0.25, 0.5) becomes (0.75, −0.25). Decoding halves the
// sum and difference, so (0.75, −0.25) becomes (0.25, 0.5). All values are exact in float, so the
// tolerance is 0.
TEST (MidSide, EncodesAndDecodesInPlace)
{
    MidSideFilter ms;
    // Only float processing is supported, so every buffer here is float.
    EXPECT_FALSE (ms.supportsDoublePrecisionProcessing());

    struct Case { bool decode; std::vector<std::vector<double>> in, out; const char* what; };
    const Case cases[] {
        { false, { { 1.0, 1.0, 0.25 }, { 1.0, -1.0, 0.5 } }, { { 2.0, 0.0, 0.75 }, { 0.0, 2.0, -0.25 } }, "encode, no scaling" },
        { true, { { 2.0, 0.0, 0.75 }, { 0.0, 2.0, -0.25 } }, { { 1.0, 1.0, 0.25 }, { 1.0, -1.0, 0.5 } }, "decode halves" },
    };

    for (const auto& c : cases)
    {
        setMode (ms, c.decode);
        auto buffer = makeBuffer<float> (c.in);
        processBuffer (ms, buffer);
        expectChannels (buffer, c.out, 0.0, c.what);
    }
}

TEST (MidSide, EncodeThenDecodeGivesTheInputBack)
{
    MidSideFilter encoder, decoder;
    setMode (decoder, true);

    // A fixed seed gives the same samples in [−1, 1) on every run.
    juce::Random random (42);
    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    const auto original = buffer;

    processBuffer (encoder, buffer);
    processBuffer (decoder, buffer);

    // The 1e-6 tolerance covers float rounding of the sum, the difference and the halving.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            EXPECT_NEAR (buffer.getSample (c, i), original.getSample (c, i), 1.0e-6f);
}

// A block with no samples, and a one-channel block with no pair to convert, must both pass
// through; the mono samples stay unchanged.
TEST (MidSide, ShortBlocksAreLeftAlone)
{
    MidSideFilter ms;
    juce::AudioBuffer<float> empty (2, 0);
    processBuffer (ms, empty);

    auto mono = makeBuffer<float> ({ { 0.5, 0.25 } });
    processBuffer (ms, mono);
    expectChannels (mono, { { 0.5, 0.25 } }, 0.0, "one channel");
}

// The cases show that any index, including 3, −1 and 7, reaches the single switch. Only exactly
// 1.0 decodes, while 0.999 and 2.0 do not. getParameter reports 1 or 0 for any index.
TEST (MidSide, OnlyExactlyOneSelectsDecoding)
{
    MidSideFilter ms;
    EXPECT_EQ (ms.getNumParameters(), 1);
    // One parameter is counted, but no AudioProcessorParameter objects exist.
    EXPECT_TRUE (ms.getParameters().isEmpty());

    struct Case { int index; float value; bool decode; };
    for (auto c : { Case { 0, 1.0f, true }, Case { 0, 0.999f, false }, Case { 3, 1.0f, true }, Case { 0, 0.5f, false },
                    Case { -1, 1.0f, true }, Case { 0, 2.0f, false }, Case { 7, 0.0f, false } })
    {
        ms.setParameter (c.index, c.value);
        EXPECT_EQ (ms.isDecoding(), c.decode) << c.value;
        for (int i : { 0, 1, 5 })
            EXPECT_EQ (ms.getParameter (i), c.decode ? 1.0f : 0.0f);
    }

    EXPECT_TRUE (ms.getParameterName (0).isEmpty());
    EXPECT_TRUE (ms.getParameterText (0).isEmpty());
    // Channel names are 1-based numbers given as text.
    EXPECT_EQ (ms.getInputChannelName (0), "1");
    EXPECT_EQ (ms.getOutputChannelName (1), "2");
    EXPECT_TRUE (ms.isInputChannelStereoPair (0));
    EXPECT_TRUE (ms.isOutputChannelStereoPair (0));
}

TEST (MidSide, ProcessorAnswers)
{
    MidSideFilter ms;
    EXPECT_EQ (ms.getName(), "MidSide");
    EXPECT_EQ (ms.getNumPrograms(), 0);
    EXPECT_EQ (ms.getCurrentProgram(), 0);
    EXPECT_TRUE (ms.getProgramName (0).isEmpty());
    EXPECT_EQ (ms.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (ms.getBypassParameter(), nullptr);
    EXPECT_TRUE (ms.hasEditor());
    EXPECT_EQ (ms.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (ms.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (ms.getTotalNumInputChannels(), 2);
    EXPECT_EQ (ms.getTotalNumOutputChannels(), 2);
}

// The state XML has the tag MYPLUGINSETTINGS, then pluginVersion "1", then MStoLR "1" while
// decoding, and the test checks that attribute order. The state then round-trips into a fresh
// converter in both modes.
TEST (MidSide, StateBlockRoundTripAndForm)
{
    MidSideFilter ms;
    setMode (ms, true);

    auto xml = xmlOf (ms);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MYPLUGINSETTINGS");
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "pluginVersion");
    EXPECT_EQ (xml->getAttributeValue (0), "1");
    EXPECT_EQ (xml->getAttributeName (1), "MStoLR");
    EXPECT_EQ (xml->getAttributeValue (1), "1");

    MidSideFilter fresh;
    restore (fresh, stateOf (ms));
    EXPECT_TRUE (fresh.isDecoding());
    setMode (ms, false);
    restore (fresh, stateOf (ms));
    EXPECT_FALSE (fresh.isDecoding());
}

// The cases show the rules. The tag is matched ignoring case. MStoLR values "1", "true", "yes" and
// "  Y" select decoding, while "0" and "false" select encoding. A missing MStoLR keeps the current
// mode. Any matching tag sends exactly one change message even when the mode stays the same. Any
// other tag changes nothing and sends nothing.
TEST (MidSide, StateRestoreRules)
{
    struct Case { const char* xml; bool startDecoding; bool endDecoding; bool changeMessage; };
    const Case cases[] {
        { "<MYPLUGINSETTINGS pluginVersion=\"1\" MStoLR=\"1\"/>", false, true, true },
        { "<MYPLUGINSETTINGS MStoLR=\"true\"/>", false, true, true },
        { "<MYPLUGINSETTINGS MStoLR=\"yes\"/>", false, true, true },
        { "<MYPLUGINSETTINGS MStoLR=\"  Y\"/>", false, true, true },
        { "<MYPLUGINSETTINGS MStoLR=\"0\"/>", true, false, true },
        { "<MYPLUGINSETTINGS MStoLR=\"false\"/>", true, false, true },
        { "<mypluginsettings MStoLR=\"1\"/>", false, true, true },          // the tag test ignores case
        { "<MYPLUGINSETTINGS pluginVersion=\"7\"/>", true, true, true },    // missing switch keeps the mode
        { "<MYPLUGINSETTINGS pluginVersion=\"7\"/>", false, false, true },
        { "<PLUGINSETTINGS MStoLR=\"1\"/>", false, false, false },          // another tag changes nothing
        { "<OTHER MStoLR=\"0\"/>", true, true, false },
    };

    for (const auto& c : cases)
    {
        MidSideFilter ms;
        setMode (ms, c.startDecoding);
        ChangeCounter counter;
        ms.addChangeListener (&counter);

        restoreXml (ms, c.xml);
        EXPECT_EQ (ms.isDecoding(), c.endDecoding) << c.xml;
        // Delivers the asynchronous change message before the count is read.
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        EXPECT_EQ (counter.count, c.changeMessage ? 1 : 0) << c.xml;
        ms.removeChangeListener (&counter);
    }

    // Unparsable blocks change nothing and send nothing.
    MidSideFilter ms;
    setMode (ms, true);
    ChangeCounter counter;
    ms.addChangeListener (&counter);
    // Neither a block without the binary XML header nor a null, empty block may change the mode or
    // send a message.
    const char garbage[] = "VC2! nope";
    ms.setStateInformation (garbage, (int) sizeof (garbage));
    ms.setStateInformation (nullptr, 0);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_TRUE (ms.isDecoding());
    EXPECT_EQ (counter.count, 0);
    ms.removeChangeListener (&counter);
}

// The editor is 140×140, with a 100×100 toggle button inset 20 on each side, labelled "LR -> MS"
// while encoding. Pixel (5, 5) lies outside the button, so it shows the background colour.
TEST (MidSideEditor, LayoutAndSnapshot)
{
    MidSideFilter ms;
    std::unique_ptr<juce::AudioProcessorEditor> editor (ms.createEditorIfNeeded());
    auto* msEditor = dynamic_cast<MidSideEditorComponent*> (editor.get());
    ASSERT_NE (msEditor, nullptr);

    EXPECT_EQ (editor->getWidth(), 140);
    EXPECT_EQ (editor->getHeight(), 140);
    auto& button = msEditor->getDirectionButton();
    EXPECT_EQ (button.getName(), "MStoLR");
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (20, 20, 100, 100));
    EXPECT_EQ (button.getParentComponent(), editor.get());
    EXPECT_TRUE (button.isVisible());
    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_EQ (button.getButtonText(), "LR -> MS");
    EXPECT_FALSE (button.getToggleState());

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xffe6e6e6u);
    EXPECT_TRUE (testing_support::writeSnapshot (*editor, "midside_editor.png").existsAsFile());

    // Deleting the editor clears the processor's active editor, so the next createEditorIfNeeded
    // builds a fresh one.
    editor.reset();
    EXPECT_EQ (ms.getActiveEditor(), nullptr);

    // An editor opened on a decoding converter shows it.
    setMode (ms, true);
    std::unique_ptr<juce::AudioProcessorEditor> second (ms.createEditorIfNeeded());
    auto& secondButton = dynamic_cast<MidSideEditorComponent&> (*second).getDirectionButton();
    EXPECT_EQ (secondButton.getButtonText(), "MS -> LR");
    EXPECT_TRUE (secondButton.getToggleState());
    testing_support::writeSnapshot (*second, "midside_editor_decoding.png");
}

// A click takes effect asynchronously, so pumpUntil waits for the mode change before the label and
// toggle state are checked.
TEST (MidSideEditor, ClickingTwiceReturnsToTheStartingModeAndLabel)
{
    MidSideFilter ms;
    std::unique_ptr<juce::AudioProcessorEditor> editor (ms.createEditorIfNeeded());
    auto& button = dynamic_cast<MidSideEditorComponent&> (*editor).getDirectionButton();

    button.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ms.isDecoding(); }));
    EXPECT_EQ (button.getButtonText(), "MS -> LR");
    EXPECT_TRUE (button.getToggleState());

    button.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! ms.isDecoding(); }));
    EXPECT_EQ (button.getButtonText(), "LR -> MS");
    EXPECT_FALSE (button.getToggleState());
}

// The editor updates only on change messages. A state restore sends one, but setParameter does
// not, so the button keeps showing decoding until sendChangeMessage.
TEST (MidSideEditor, FollowsStateRestoresButNotBareParameterSets)
{
    MidSideFilter ms;
    std::unique_ptr<juce::AudioProcessorEditor> editor (ms.createEditorIfNeeded());
    auto& button = dynamic_cast<MidSideEditorComponent&> (*editor).getDirectionButton();

    restoreXml (ms, "<MYPLUGINSETTINGS pluginVersion=\"1\" MStoLR=\"1\"/>");
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return button.getToggleState(); }));
    EXPECT_EQ (button.getButtonText(), "MS -> LR");
    EXPECT_TRUE (ms.isDecoding());

    // A parameter set sends no change message; the editor shows it at the next one.
    ms.setParameter (0, 0.0f);
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_TRUE (button.getToggleState());
    ms.sendChangeMessage();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! button.getToggleState(); }));
    EXPECT_EQ (button.getButtonText(), "LR -> MS");
}

// After join the mode is already set, but the editor changes only once the message pump delivers
// the queued change message on this thread.
TEST (MidSideEditor, RestoreFromAnotherThreadReachesTheEditor)
{
    MidSideFilter ms;
    std::unique_ptr<juce::AudioProcessorEditor> editor (ms.createEditorIfNeeded());
    auto& button = dynamic_cast<MidSideEditorComponent&> (*editor).getDirectionButton();

    std::thread host ([&] { restoreXml (ms, "<MYPLUGINSETTINGS pluginVersion=\"1\" MStoLR=\"1\"/>"); });
    host.join();
    EXPECT_TRUE (ms.isDecoding());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return button.getToggleState(); }));
}
