/*
 * Tests the crossover plugin's editor through its real component tree. OpenEditor creates a
 * CrossoverFilter and its editor, looks knobs up by component name and reads parameter positions
 * straight from the filter. boxText and typeInto reach into each slider's text box, so texts are
 * checked and typed as a user sees them. The tests cover layout and drawing, the texts of
 * FreqSlider and GainSlider in both directions, how typed, moved, restored and double-clicked
 * values reach the parameters, and the rule that the three frequency knobs stay in order. Several
 * changes arrive by asynchronous messages, so tests pump the message loop until the expected state
 * appears.
 */
#include "internal/CrossoverEditor.h"

#include "support/TestSupport.h"

#include <cmath>

namespace
{
// Holds a filter and the editor made from it. The destructor destroys the editor first, before the
// filter it was created from.
struct OpenEditor
{
    CrossoverFilter filter;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    OpenEditor() { editor.reset (filter.createEditor()); }
    ~OpenEditor() { editor.reset(); }

    // Searches only the editor's direct children by name. On failure it records a test failure and
    // returns one shared static slider, so a missing knob fails the test without a dangling
    // reference. Values set on that slider last across calls.
    juce::Slider& knob (const juce::String& name)
    {
        for (auto* child : editor->getChildren())
            if (child->getName() == name)
                if (auto* slider = dynamic_cast<juce::Slider*> (child))
                    return *slider;
        ADD_FAILURE() << "no knob " << name;
        static juce::Slider none;
        return none;
    }

    // Reads a parameter's normalised 0..1 value by its index in getParameters, not by its knob.
    float position (int parameterIndex) { return filter.getParameters()[parameterIndex]->getValue(); }
};

// The knob order used throughout: the three frequency knobs, then the four gain knobs. The
// parameterOfKnob table further down shows that the first two frequency knobs drive parameters 1
// and 0.
const char* const knobNames[] = { "CrossoverSlider1", "CrossoverSlider2", "CrossoverSlider3",
                                  "GainSlider1", "GainSlider2", "GainSlider3", "GainSlider4" };

// The text shown in the knob's text box.
juce::String boxText (juce::Slider& slider)
{
    // The first Label child is taken as the text box.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();
    return "<no text box>";
}

// Types text into the knob's text box as a user would.
void typeInto (juce::Slider& slider, const juce::String& text)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            // Synchronous notification makes the slider handle the new text before this returns,
            // so the parameter can be read right after.
            label->setText (text, juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << "no text box";
}

// Maps 16 Hz to 0 and 22000 Hz to 1 on a log scale. For example, 200 Hz gives ln 12.5 / ln 1375 ≈
// 2.526 / 7.226 ≈ 0.3495.
double positionOf (double hz) { return std::log (hz / 16.0) / std::log (22000.0 / 16.0); }
}

// Checks the size and the seven knobs' texts, bounds and slider settings at 400 by 300. It then
// checks the layout after a resize, and finally a few pixels of the drawn image.
TEST (CrossoverEditor, DefaultTextsAndLayout)
{
    OpenEditor e;
    EXPECT_EQ (e.editor->getWidth(), 400);
    EXPECT_EQ (e.editor->getHeight(), 300);

    const char* texts[] = { "50 Hz", "200 Hz", "5000 Hz", "0.00 dB", "0.00 dB", "0.00 dB", "0.00 dB" };
    const juce::Rectangle<int> bounds[] = { { 75, 25, 70, 100 }, { 165, 25, 70, 100 }, { 255, 25, 70, 100 },
                                            { 30, 175, 70, 100 }, { 120, 175, 70, 100 }, { 210, 175, 70, 100 },
                                            { 300, 175, 70, 100 } };
    for (int i = 0; i < 7; ++i)
    {
        auto& knob = e.knob (knobNames[i]);
        EXPECT_EQ (boxText (knob), texts[i]) << knobNames[i];
        EXPECT_EQ (knob.getBounds(), bounds[i]) << knobNames[i];
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTextBoxWidth(), 50);
        EXPECT_EQ (knob.getTextBoxHeight(), 15);
        EXPECT_EQ (knob.getRange(), juce::Range<double> (0.0, 1.0));
        EXPECT_EQ (knob.getInterval(), 0.0);
    }

    e.editor->setSize (600, 500);
    // Growing by 200 in each direction moves every knob by 100: (75, 25) becomes (175, 125), so
    // the layout stays centred.
    EXPECT_EQ (e.knob ("CrossoverSlider1").getPosition(), juce::Point<int> (175, 125));
    EXPECT_EQ (e.knob ("GainSlider4").getPosition(), juce::Point<int> (400, 275));

    e.editor->setSize (400, 300);
    // Returns to the default size, so the snapshot and the pixel checks below use the coordinates
    // of the bounds table.
    testing_support::writeSnapshot (*e.editor, "CrossoverEditor.png");

    // Dark grey background; black lines from the bottom centre of each frequency knob
    // to the top centres of the two gain knobs of its bands.
    const auto image = e.editor->createComponentSnapshot (e.editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff555555));
    // The line ends follow from the bounds. CrossoverSlider1 at (75, 25, 70, 100) has its bottom
    // centre at (110, 125), and GainSlider1 at (30, 175, 70, 100) has its top centre at (65, 175).
    const juce::Point<int> lineEnds[][2] = { { { 110, 125 }, { 65, 175 } }, { { 110, 125 }, { 155, 175 } },
                                            { { 200, 125 }, { 155, 175 } }, { { 200, 125 }, { 245, 175 } },
                                            { { 290, 125 }, { 245, 175 } }, { { 290, 125 }, { 335, 175 } } };
    for (const auto& ends : lineEnds)
    {
        // The midpoint of each line is sampled; for the first line that is (87, 150).
        const auto middle = (ends[0] + ends[1]) / 2;
        EXPECT_LT (image.getPixelAt (middle.x, middle.y).getBrightness(), 0.2f) << middle.toString();
    }
    // At y = 150 the two lines from (110, 125) have spread to about x = 87 and x = 132, so (110,
    // 150) lies between them.
    EXPECT_EQ (image.getPixelAt (110, 150), juce::Colour (0xff555555)); // between two lines
}

// FreqSlider with range 16..22000 shows whole hertz below 10 kHz and kilohertz with one decimal
// from there up. GainSlider with 40 dB spans -20 to +20 dB across 0..1.
TEST (CrossoverEditor, FrequencyAndGainTexts)
{
    FreqSlider freq ("f", 16.0, 22000.0);
    struct FreqCase
    {
        double position;
        const char* text;
    };
    const FreqCase freqCases[] = {
        { 0.0, "16 Hz" },
        { 1.0, "22.0 kHz" },
        { positionOf (9999.7), "10000 Hz" },
        { positionOf (9999.0), "9999 Hz" },
        { positionOf (10000.0), "10.0 kHz" },
        { positionOf (12000.0), "12.0 kHz" },
        { positionOf (200.0), "200 Hz" },
    };
    for (const auto& c : freqCases)
        EXPECT_EQ (freq.getTextFromValue (c.position), c.text) << c.position;

    GainSlider gain ("g", 40.0);
    EXPECT_EQ (gain.getTextFromValue (0.0), "-20.00 dB");
    EXPECT_EQ (gain.getTextFromValue (1.0), "20.00 dB");
    EXPECT_EQ (gain.getTextFromValue (0.5), "0.00 dB");
    // 0.65 is 0.15 above the middle, and 0.15 × 40 dB = 6 dB.
    EXPECT_EQ (gain.getTextFromValue (0.65), "6.00 dB");
}

// The knobs read back the texts they show; "k"/"kHz" means kHz; zero or negative
// frequencies give the lowest position.
TEST (CrossoverEditor, TextParsing)
{
    FreqSlider freq ("f", 16.0, 22000.0);
    struct ParseCase
    {
        const char* text;
        double position;
    };
    const ParseCase freqCases[] = {
        { "5000", positionOf (5000.0) },
        { "5000 Hz", positionOf (5000.0) },
        { "12.0 kHz", positionOf (12000.0) },
        { "5k", positionOf (5000.0) },
        { " 2.5 KHZ", positionOf (2500.0) },
        { "0", 0.0 },
        { "-30 Hz", 0.0 },
        { "no number", 0.0 },
    };
    for (const auto& c : freqCases)
        EXPECT_NEAR (freq.getValueFromText (c.text), c.position, 1.0e-9) << c.text;
    // A round trip through the shown text. The tolerance of 0.002 allows for rounding to whole
    // hertz or to tenths of a kilohertz.
    for (double p : { 0.0, 0.2, 0.5, 0.8, 1.0 })
        EXPECT_NEAR (freq.getValueFromText (freq.getTextFromValue (p)), p, 0.002) << p;

    GainSlider gain ("g", 40.0);
    // Gain text maps back as (dB + 20) / 40: 6 gives 0.65, -6 gives 0.35, and 30 gives 1.25, which
    // is beyond the range because getValueFromText itself does not clamp. Text with no number
    // gives 0.5, which is 0 dB.
    EXPECT_NEAR (gain.getValueFromText ("6"), 0.65, 1.0e-12);
    EXPECT_NEAR (gain.getValueFromText ("-6.00 dB"), 0.35, 1.0e-12);
    EXPECT_NEAR (gain.getValueFromText ("30"), 1.25, 1.0e-12);
    EXPECT_NEAR (gain.getValueFromText ("x"), 0.5, 1.0e-12);

    // Typed into the editor's boxes: clamped into 0..1 and written to the parameters.
    OpenEditor e;
    // The 1.25 from "30" is clamped to 1 on its way to the parameter, and the box then shows the
    // clamped value.
    typeInto (e.knob ("GainSlider2"), "30");
    EXPECT_FLOAT_EQ (e.position (CrossoverFilter::gain2Index), 1.0f);
    EXPECT_EQ (boxText (e.knob ("GainSlider2")), "20.00 dB");
    typeInto (e.knob ("GainSlider1"), "6");
    EXPECT_FLOAT_EQ (e.position (CrossoverFilter::gain1Index), 0.65f);
    typeInto (e.knob ("CrossoverSlider3"), "12.0 kHz");
    EXPECT_FLOAT_EQ (e.position (CrossoverFilter::crossFreq3Index), (float) positionOf (12000.0));
    EXPECT_EQ (boxText (e.knob ("CrossoverSlider3")), "12.0 kHz");
    // CrossoverSlider1 writes crossFreq2Index. A negative frequency gives position 0, shown as 16
    // Hz.
    typeInto (e.knob ("CrossoverSlider1"), "-5");
    EXPECT_FLOAT_EQ (e.position (CrossoverFilter::crossFreq2Index), 0.0f);
    EXPECT_EQ (boxText (e.knob ("CrossoverSlider1")), "16 Hz");

    // Texts that are no finite number keep every position a number within 0 to 1.
    struct TypedCase
    {
        const char* knob;
        int parameterIndex;
        const char* text;
        float expected;
    };
    const TypedCase typedCases[] = {
        { "GainSlider3", CrossoverFilter::gain3Index, "nan", 0.5f },
        { "GainSlider3", CrossoverFilter::gain3Index, "inf", 1.0f },
        { "GainSlider3", CrossoverFilter::gain3Index, "-inf dB", 0.0f },
        { "CrossoverSlider2", CrossoverFilter::crossFreq1Index, "nan Hz", 0.34952334f },
        { "CrossoverSlider2", CrossoverFilter::crossFreq1Index, "inf", 1.0f },
        { "CrossoverSlider2", CrossoverFilter::crossFreq1Index, "-inf", 0.0f },
        { "CrossoverSlider2", CrossoverFilter::crossFreq1Index, "1e999 kHz", 1.0f },
    };
    for (const auto& c : typedCases)
    {
        typeInto (e.knob (c.knob), c.text);
        EXPECT_FLOAT_EQ (e.position (c.parameterIndex), c.expected) << c.knob << " " << c.text;
    }
}

// Moving one frequency knob past another pushes the other along, through the
// knobs' asynchronous notifications.
TEST (CrossoverEditor, FrequencyKnobsKeepTheirOrder)
{
    // Each move starts from a fresh editor at the default positions of 50, 200 and 5000 Hz, so the
    // expected values follow from those.
    struct Move
    {
        const char* knob;
        double position;
        float expected[3]; // crossfreq2, crossfreq1, crossfreq3 afterwards
    };
    // f50 and f5000 are positionOf (50) and positionOf (5000), the defaults of the lowest and the
    // highest split.
    const float f50 = 0.15768078f, f5000 = 0.79496795f;
    // Reading the table: moving the lowest knob to 0.5 lifts the middle one from 0.3495 to 0.5,
    // while moving it to 0.9 lifts both others. Moving the middle knob to 0.3 moves nothing else,
    // since it stays between 0.1577 and 0.7950.
    const Move moves[] = {
        { "CrossoverSlider1", 0.5, { 0.5f, 0.5f, f5000 } },
        { "CrossoverSlider1", 0.9, { 0.9f, 0.9f, 0.9f } },
        { "CrossoverSlider3", 0.1, { 0.1f, 0.1f, 0.1f } },
        { "CrossoverSlider2", 0.3, { f50, 0.3f, f5000 } },
        { "CrossoverSlider2", 0.05, { 0.05f, 0.05f, f5000 } },
        { "CrossoverSlider2", 0.95, { f50, 0.95f, 0.95f } },
        { "CrossoverSlider3", 0.25, { f50, 0.25f, 0.25f } },
    };
    for (const auto& m : moves)
    {
        SCOPED_TRACE (juce::String (m.knob) + " to " + juce::String (m.position));
        OpenEditor e;
        // Lets the messages queued while the editor opened settle before the move, so they cannot
        // undo it.
        testing_support::pumpMessages (20);
        e.knob (m.knob).setValue (m.position, juce::sendNotificationSync);
        const int indices[] = { CrossoverFilter::crossFreq2Index, CrossoverFilter::crossFreq1Index, CrossoverFilter::crossFreq3Index };
        // Pushing the other knobs goes through asynchronous notifications, so the parameters are
        // polled, with a limit passed as 2000, before the final checks.
        EXPECT_TRUE (testing_support::pumpUntil ([&]
                                                 {
                                                     for (int k = 0; k < 3; ++k)
                                                         if (std::abs (e.position (indices[k]) - m.expected[k]) > 1.0e-6f)
                                                             return false;
                                                     return true;
                                                 }, 2000));
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR (e.position (indices[k]), m.expected[k], 1.0e-6f) << k;
            // The knobs must show the pushed values too, not only the parameters.
            EXPECT_NEAR (e.knob (knobNames[k]).getValue(), m.expected[k], 1.0e-6) << k;
        }
    }
}

// Stored frequencies out of order are put in order once the editor has opened.
TEST (CrossoverEditor, OutOfOrderStateIsOrderedWhenTheEditorOpens)
{
    // Stores crossfreq2 above crossfreq1 with no editor open, then opens one. The editor raises
    // crossfreq1 to 0.6 to meet crossfreq2 and leaves crossfreq2 and crossfreq3 (0.7950, which is
    // 5000 Hz) as they were.
    CrossoverFilter filter;
    filter.getParameters()[CrossoverFilter::crossFreq2Index]->setValueNotifyingHost (0.6f);
    filter.getParameters()[CrossoverFilter::crossFreq1Index]->setValueNotifyingHost (0.3f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (filter.createEditor());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return filter.getParameters()[CrossoverFilter::crossFreq1Index]->getValue() == 0.6f; }, 20000));
    EXPECT_FLOAT_EQ (filter.getParameters()[CrossoverFilter::crossFreq2Index]->getValue(), 0.6f);
    EXPECT_FLOAT_EQ (filter.getParameters()[CrossoverFilter::crossFreq3Index]->getValue(), 0.79496795f);
}

// A state restore moves every knob and writes no parameter.
TEST (CrossoverEditor, StateRestoreMovesTheKnobs)
{
    OpenEditor e;
    testing_support::pumpMessages (20);

    CrossoverFilter source;
    // The values are by parameter index. The three frequencies, 0.2, 0.5 and 0.9 for crossfreq2,
    // crossfreq1 and crossfreq3, are already in order, so no knob pushes another.
    const float positions[] = { 0.5f, 0.2f, 0.9f, 0.1f, 0.3f, 0.7f, 1.0f };
    for (int i = 0; i < 7; ++i)
        source.getParameters()[i]->setValueNotifyingHost (positions[i]);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    struct WriteCounter : juce::AudioProcessorParameter::Listener
    {
        int writes = 0;
        void parameterValueChanged (int, float) override { ++writes; }
        void parameterGestureChanged (int, bool) override {}
    } counter;

    // The listener is attached only after the restore. It therefore counts only writes made while
    // the knobs follow the restored values, and there must be none.
    e.filter.setStateInformation (block.getData(), (int) block.getSize());
    for (auto* parameter : e.filter.getParameters())
        parameter->addListener (&counter);

    // parameterOfKnob[i] is the parameter that knob i shows.
    const int parameterOfKnob[] = { 1, 0, 2, 3, 4, 5, 6 };
    // The test waits for GainSlider4 to reach 1.0, the last value set, then delivers any remaining
    // messages before the knobs are read.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return e.knob ("GainSlider4").getValue() == 1.0; }, 20000));
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ ((float) e.knob (knobNames[i]).getValue(), positions[parameterOfKnob[i]]) << knobNames[i];
    EXPECT_EQ (counter.writes, 0);
    for (auto* parameter : e.filter.getParameters())
        parameter->removeListener (&counter);
}

// A double-click returns each knob to its default.
TEST (CrossoverEditor, DoubleClickReturnsToDefault)
{
    OpenEditor e;
    const double defaults[] = { positionOf (50.0), positionOf (200.0), positionOf (5000.0), 0.5, 0.5, 0.5, 0.5 };
    for (int i = 0; i < 7; ++i)
    {
        auto& knob = e.knob (knobNames[i]);
        // Frequency knobs are moved near the top and gain knobs to the bottom, away from their
        // defaults, so a reset is visible.
        knob.setValue (i < 3 ? 0.99 : 0.0, juce::sendNotificationSync);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> centre (35.0f, 35.0f);
        const auto now = juce::Time::getCurrentTime();
        // A hand-built event at (35, 35), the middle of a knob's 70-pixel width, with a click
        // count of 2 and no keys.
        juce::MouseEvent click (source, centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, centre, now, 2, false);
        knob.mouseDoubleClick (click);
        EXPECT_NEAR (knob.getValue(), defaults[i], 1.0e-9) << knobNames[i];

        // An Alt-click does the same.
        knob.setValue (i < 3 ? 0.99 : 0.0, juce::sendNotificationSync);
        const juce::ModifierKeys alt (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
        juce::MouseEvent altClick (source, centre, alt, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, centre, now, 1, false);
        knob.mouseDown (altClick);
        // The release is at the press position, so no drag happens between press and release.
        knob.mouseUp (altClick.withNewPosition (centre));
        EXPECT_NEAR (knob.getValue(), defaults[i], 1.0e-9) << knobNames[i] << " Alt-click";
    }
    // The reset of GainSlider1 reached the parameter as well, not only the knob.
    EXPECT_NEAR (e.position (CrossoverFilter::gain1Index), 0.5f, 1.0e-7f);
}
