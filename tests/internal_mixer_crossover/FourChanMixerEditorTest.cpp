/*
 * Drives the four-knob gain editor of FourChanMixer through a fixture that owns a mixer and its
 * open editor. The tests check the knob layout at two window sizes and the two-way link between
 * knobs and gain parameters: typed text, direct values, host-style changes from another thread,
 * and double-click and Alt-click resets. They also check that a state restore moves the knobs. A
 * last test checks, for both the mixer and CrossoverFilter, that deleting an editor clears the
 * processor's active editor.
 */
#include "internal/CrossoverFilter.h"
#include "internal/FourChanMixer.h"

#include "support/TestSupport.h"

#include <thread>

namespace
{
// Keeps a mixer together with the editor it created, so each test can reach both the knobs and the
// parameters behind them.
struct OpenMixerEditor
{
    FourChanMixer mixer;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    OpenMixerEditor() { editor.reset (mixer.createEditor()); }
    // Deletes the editor in the destructor body, so it is gone before the mixer it was created
    // from is destroyed.
    ~OpenMixerEditor() { editor.reset(); }

    juce::Slider& knob (int k)
    {
        // Takes the editor's k-th child as knob k and checks that it is named gain1 to gain4 for k
        // 0 to 3, so the tests rely on the editor adding its knobs in that order.
        auto* slider = dynamic_cast<juce::Slider*> (editor->getChildren()[k]);
        EXPECT_NE (slider, nullptr);
        EXPECT_EQ (slider->getName(), "gain" + juce::String (k + 1));
        return *slider;
    }
};

// The slider's text box is found as its first Label child; null if it has none.
juce::Label* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}
}

TEST (FourChanMixerEditor, LayoutTextsAndSnapshot)
{
    OpenMixerEditor e;
    ASSERT_EQ (e.editor->getNumChildComponents(), 4);
    EXPECT_EQ (e.editor->getWidth(), 400);
    EXPECT_EQ (e.editor->getHeight(), 100);
    // Four 70 px knobs in 400 px leave (400 - 4 * 70) / 5 = 24 px per gap, so x = 24 + k * 94, and
    // y = (100 - 70) / 2 = 15 centres them vertically.
    const int xs[] = { 24, 118, 212, 306 };
    for (int k = 0; k < 4; ++k)
    {
        auto& knob = e.knob (k);
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (xs[k], 15, 70, 70));
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTextBoxWidth(), 70);
        EXPECT_EQ (knob.getTextBoxHeight(), 10);
        EXPECT_EQ (knob.getInterval(), 0.0);
        EXPECT_EQ (knob.getMinimum(), -80.0);
        EXPECT_EQ (knob.getMaximum(), 12.0);
        ASSERT_NE (textBoxOf (knob), nullptr);
        // Each gain starts at 0 dB, shown with two decimals and a dB suffix.
        EXPECT_EQ (textBoxOf (knob)->getText(), "0.00 dB");
    }
    EXPECT_EQ (e.knob (0).getTextFromValue (-6.0), "-6.00 dB");

    // Resizing lays the knobs out again: gaps become (680 - 280) / 5 = 80 and y becomes (170 - 70)
    // / 2 = 50, which puts knob 3 at 80 * 4 + 70 * 3 = 530.
    e.editor->setSize (680, 170);
    EXPECT_EQ (e.knob (0).getPosition(), juce::Point<int> (80, 50));
    EXPECT_EQ (e.knob (3).getX(), 80 * 4 + 70 * 3);

    e.editor->setSize (400, 100);
    // The default size comes back first so the snapshot shows the 400 x 100 layout.
    testing_support::writeSnapshot (*e.editor, "FourChanMixerEditor.png");
}

// Knobs write their gain; gain changes move the knobs.
TEST (FourChanMixerEditor, KnobsAndParametersFollowEachOther)
{
    OpenMixerEditor e;
    auto* box = textBoxOf (e.knob (1));
    ASSERT_NE (box, nullptr);
    box->setText ("3.5 dB", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (e.mixer.getGain (1).get(), 3.5f);
    // The host-facing value is normalised over the 92 dB span from -80 to 12, giving (3.5 + 80) /
    // 92.
    EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter&> (e.mixer.getGain (1)).getValue(), 83.5f / 92.0f);

    box->setText ("loud", juce::sendNotificationSync);
    // Text with no number in it reads as 0 dB.
    EXPECT_FLOAT_EQ (e.mixer.getGain (1).get(), 0.0f);

    // Typed texts that are not finite numbers: infinities are limited to the range, NaN leaves the knob.
    struct TypedCase
    {
        const char* text;
        float expectedDb;
    };
    // The cases run in order on one knob, so the nan case expects -2.5 because it keeps the value
    // set by the case before it; 1e999 overflows to infinity and is limited to 12.
    for (const auto& c : { TypedCase { "-2.5 dB", -2.5f }, TypedCase { "nan", -2.5f }, TypedCase { "inf", 12.0f },
                           TypedCase { "-inf dB", -80.0f }, TypedCase { "1e999", 12.0f } })
    {
        box->setText (c.text, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (e.mixer.getGain (1).get(), c.expectedDb) << c.text;
        EXPECT_DOUBLE_EQ (e.knob (1).getValue(), (double) c.expectedDb) << c.text;
    }

    e.knob (3).setValue (50.0, juce::sendNotificationSync); // clamped by the knob
    EXPECT_FLOAT_EQ (e.mixer.getGain (3).get(), 12.0f);

    // A host-style change of the normalised value moves the knob at once, and the knob shows it in
    // dB.
    e.mixer.getGain (2).setValueNotifyingHost (e.mixer.getGain (2).convertTo0to1 (-12.0f));
    EXPECT_DOUBLE_EQ (e.knob (2).getValue(), -12.0);

    // A notifying change from another thread reaches the knob on the message thread.
    std::thread ([&] { e.mixer.getGain (0).setValueNotifyingHost (e.mixer.getGain (0).convertTo0to1 (-40.0f)); }).join();
    // The knob is updated on the message thread, so the loop is pumped until it shows -40 or the
    // limit given to pumpUntil runs out.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return e.knob (0).getValue() == -40.0; }, 20000));

    // A double-click returns to 0 dB.
    auto& knob = e.knob (2);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // This is the centre of the 70 x 70 knob, in the knob's own coordinates.
    const juce::Point<float> centre (35.0f, 35.0f);
    const auto now = juce::Time::getCurrentTime();
    // A click count of 2 makes this event a double-click.
    juce::MouseEvent click (source, centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, centre, now, 2, false);
    knob.mouseDoubleClick (click);
    EXPECT_FLOAT_EQ (e.mixer.getGain (2).get(), 0.0f);

    // So does an Alt-click.
    knob.setValue (-20.0, juce::sendNotificationSync);
    // Alt is held together with the left button, and the event is sent as a single down and up
    // pair.
    const juce::ModifierKeys alt (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    juce::MouseEvent altClick (source, centre, alt, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, centre, now, 1, false);
    knob.mouseDown (altClick);
    knob.mouseUp (altClick);
    EXPECT_FLOAT_EQ (e.mixer.getGain (2).get(), 0.0f);
}

// State restore while open moves the knobs.
TEST (FourChanMixerEditor, StateRestoreMovesTheKnobs)
{
    OpenMixerEditor e;
    juce::XmlElement xml ("PLUGINSETTINGS");
    xml.setAttribute ("gain1", 0.5);
    xml.setAttribute ("gain2", 1.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    e.mixer.setStateInformation (block.getData(), (int) block.getSize());
    // Stored values are normalised, so 0.5 gives -80 + 0.5 * 92 = -34 dB and 1.0 gives 12 dB.
    EXPECT_DOUBLE_EQ (e.knob (0).getValue(), -34.0);
    EXPECT_DOUBLE_EQ (e.knob (1).getValue(), 12.0);
}

// A plug-in window deletes the editor it shows: the processor must not keep
// pointing at it as its active editor.
TEST (MixerAndCrossoverEditors, DeletingAnEditorClearsTheActiveEditor)
{
    FourChanMixer mixer;
    CrossoverFilter crossover;
    juce::AudioProcessor* processors[] { &mixer, &crossover };

    for (auto* p : processors)
    {
        SCOPED_TRACE (p->getName());
        auto* editor = p->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (p->getActiveEditor(), editor);
        // Deleting directly mimics a host window that owns and destroys the editor.
        delete editor;
        EXPECT_EQ (p->getActiveEditor(), nullptr);

        // A new editor can be opened afterwards.
        std::unique_ptr<juce::AudioProcessorEditor> again (p->createEditorIfNeeded());
        EXPECT_NE (again, nullptr);
        EXPECT_EQ (p->getActiveEditor(), again.get());
    }
}
