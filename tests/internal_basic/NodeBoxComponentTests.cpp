// Node boxes: sizes, control placement, painting and the knob's text.

#include "InternalTestHelpers.h"

#include "internal/ABSwitch.h"
#include "internal/MidiFilter.h"
#include "internal/Multiplier.h"
#include "internal/SignalInverter.h"
#include "internal/VolumeSlider.h"

#include <cmath>

using namespace internal_test;

namespace
{
// One row per node-box processor: how to make a fresh one, the box size attach must give, how to
// reach its control (null when it has none), and where that control must sit inside the box.
struct BoxRow
{
    std::function<std::unique_ptr<InternalPluginWithCustomFilterComponent>()> create;
    int width, height;
    std::function<juce::Component* (InternalPluginWithCustomFilterComponent&)> control;
    juce::Rectangle<int> controlBounds;
};

// Returns a factory that builds a new T on each call, so each test works on its own processor and
// never on state left by another test.
template <typename T>
std::function<std::unique_ptr<InternalPluginWithCustomFilterComponent>()> boxMaker()
{
    return [] { return std::make_unique<T>(); };
}

// Turns a pointer to a member of T into an accessor over the common base. The dynamic_cast to a
// reference throws std::bad_cast if the row's processor is not a T. For the knob rows T is deduced
// as VolumeKnobProcessor, so both slider types must derive from it.
template <typename T, typename Member>
std::function<juce::Component* (InternalPluginWithCustomFilterComponent&)> member (Member T::*m)
{
    return [m] (InternalPluginWithCustomFilterComponent& p) -> juce::Component* { return &(dynamic_cast<T&> (p).*m); };
}

// Built once on first use and shared by every test. The row order must match the snapshot file
// names in SnapshotsOfEveryBox. Control bounds are in box coordinates; for example, the knob sits
// at (15, 15) with size 45x55 inside a 75x85 box.
const std::vector<BoxRow>& boxTable()
{
    static const std::vector<BoxRow> rows {
        { boxMaker<SignalInverter>(), 70, 60, member (&SignalInverter::invertButton), { 0, 16, 70, 28 } },
        { boxMaker<Multiplier>(), 40, 60, nullptr, {} },
        { boxMaker<ABSwitch>(), 70, 70, member (&ABSwitch::abButton), { 0, 16, 70, 38 } },
        { boxMaker<MidiFilter>(), 70, 50, member (&MidiFilter::channelChooser), { 0, 15, 70, 20 } },
        { boxMaker<VolumeSlider>(), 75, 85, member (&VolumeKnobProcessor::knob), { 15, 15, 45, 55 } },
        { boxMaker<VolumeSliderStereo>(), 75, 85, member (&VolumeKnobProcessor::knob), { 15, 15, 45, 55 } },
    };
    return rows;
}

juce::Image render (juce::Component& c)
{
    // Takes a picture of the whole component, including its children, at its own size, so tests
    // can sample pixels from it.
    return c.createComponentSnapshot (c.getLocalBounds());
}

// The graph panel's background behind one box.
struct PanelBackground : juce::Component
{
    // Same grey that SnapshotsOfEveryBox counts in each picture.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff313131)); }
};

// A box on an editor-like panel, just its size, whose look and feel holds the user colours.
struct BoxOnPanel
{
    // Attach sizes the box first, and only then does the panel take that size, so the box fills
    // the panel exactly. Once added as a child, the box finds its colours through the panel's look
    // and feel.
    explicit BoxOnPanel (InternalPluginWithCustomFilterComponent& p) : box (p)
    {
        panel.setLookAndFeel (&lookAndFeel);
        box.attach();
        panel.setSize (box.getWidth(), box.getHeight());
        panel.addAndMakeVisible (box);
    }
    // Clears the panel's pointer before the look-and-feel member is destroyed. Members are
    // destroyed in reverse order: box, then panel, then lookAndFeel.
    ~BoxOnPanel() { panel.setLookAndFeel (nullptr); }

    // Declared first so it is destroyed last, after the panel that refers to it.
    UserColourLookAndFeel lookAndFeel;
    PanelBackground panel;
    TestNodeBox box;
};
}

TEST (NodeBoxes, AttachSizesTheBoxAndPlacesTheControl)
{
    for (const auto& row : boxTable())
    {
        auto plugin = row.create();
        SCOPED_TRACE (plugin->getName());
        TestNodeBox box (*plugin);
        box.attach();

        // Attach places the box at the origin with the row's size, and the processor reports that
        // same size.
        EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (0, 0, row.width, row.height));
        EXPECT_EQ (plugin->getComponentWidth(), row.width);
        EXPECT_EQ (plugin->getComponentHeight(), row.height);
        // These processors have no separate editor, so the box is their whole UI.
        EXPECT_FALSE (plugin->hasEditor());
        EXPECT_EQ (plugin->createEditor(), nullptr);

        // Only the multiplier row has no control, and its box must then have no children at all.
        if (row.control == nullptr)
        {
            EXPECT_EQ (box.getNumChildComponents(), 0);
            continue;
        }

        auto* control = row.control (*plugin);
        EXPECT_EQ (control->getParentComponent(), &box);
        EXPECT_TRUE (control->isVisible());
        EXPECT_EQ (control->getBounds(), row.controlBounds);

        // A new box for the same processor takes the control over.
        TestNodeBox second (*plugin);
        second.attach();
        EXPECT_EQ (control->getParentComponent(), &second);
        // A component has a single parent, so adding the control to the second box removes it from
        // the first. Attach sets the same bounds again.
        EXPECT_EQ (box.getNumChildComponents(), 0);
        EXPECT_EQ (control->getBounds(), row.controlBounds);
    }
}

// Whichever of processor and box goes first, the control ends up with no parent and the box with
// no children.
TEST (NodeBoxes, ControlOutlivesABoxAndLeavesOneThatOutlivesIt)
{
    auto box = std::make_unique<juce::Component>();
    {
        SignalInverter inverter;
        // Attaches to a bare Component rather than a TestNodeBox. One child is the invert button.
        inverter.attachToFilterComponent (*box);
        ASSERT_EQ (box->getNumChildComponents(), 1);
    }
    // Destroying the processor took its button out of the box that outlives it.
    EXPECT_EQ (box->getNumChildComponents(), 0);

    SignalInverter inverter;
    {
        juce::Component shortLived;
        inverter.attachToFilterComponent (shortLived);
    }
    // Destroying the box left the button without a parent.
    EXPECT_EQ (inverter.invertButton.getParentComponent(), nullptr);
}

TEST (NodeBoxes, SnapshotsOfEveryBox)
{
    // Names in the same order as the rows of boxTable; i advances once per row.
    const char* files[] { "signal_inverter", "multiplier", "ab_switch", "midi_channel_filter", "volume_knob", "volume_knob_2ch" };
    int i = 0;
    for (const auto& row : boxTable())
    {
        auto plugin = row.create();
        BoxOnPanel onPanel (*plugin);
        // Writes the panel's picture under the given name, then reads the file back to check that
        // it is a valid picture of the box's size.
        const auto file = testing_support::writeSnapshot (onPanel.panel, juce::String ("node_box_") + files[i++] + ".png");
        const auto picture = testing_support::readPicture (file);
        ASSERT_TRUE (picture.isValid()) << file.getFullPathName();
        EXPECT_EQ (picture.getBounds(), onPanel.box.getBounds());

        // The box is drawn over the panel's grey (a knob box leaves most of it showing).
        EXPECT_LT (testing_support::shareOf (picture, picture.getBounds(), juce::Colour (0xff313131)), 0.95f) << file.getFullPathName();
    }

    // The switched states too.
    SignalInverter inverter;
    // Switched before boxing, so these two pictures show the on state and the B side.
    inverter.invertButton.setToggleState (true, juce::sendNotificationSync);
    BoxOnPanel inverterBox (inverter);
    testing_support::writeSnapshot (inverterBox.panel, "node_box_signal_inverter_on.png");

    ABSwitch abSwitch;
    abSwitch.abButton.setToggleState (true, juce::sendNotificationSync);
    BoxOnPanel abBox (abSwitch);
    testing_support::writeSnapshot (abBox.panel, "node_box_ab_switch_b.png");
}

TEST (NodeBoxes, BoxesWithoutControlPaintABlackPanel)
{
    Multiplier multiplier;
    BoxOnPanel onPanel (multiplier);
    // The multiplier box is 40x60, so its black panel covers x 4..35 and y 16..43. (5, 17) and
    // (35, 43) lie just inside its corners; (2, 30) is left of it and (20, 5) is above it.
    const auto image = render (onPanel.box);

    EXPECT_EQ (image.getPixelAt (5, 17).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (35, 43).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (2, 30).getAlpha(), 0);  // outside the panel nothing is painted
    EXPECT_EQ (image.getPixelAt (20, 5).getAlpha(), 0);

    // The "*" is drawn in light grey somewhere inside the panel.
    bool foundGrey = false;
    // Scans only the panel rectangle and stops at the first pixel brighter than half.
    for (int y = 16; y < 44 && ! foundGrey; ++y)
        for (int x = 4; x < 36 && ! foundGrey; ++x)
            foundGrey = image.getPixelAt (x, y).getBrightness() > 0.5f;
    EXPECT_TRUE (foundGrey);
}

TEST (NodeBoxes, ABSwitchPicturesShowTheActiveSideInOrange)
{
    ABSwitch abSwitch;
    BoxOnPanel onPanel (abSwitch);
    const auto orange = juce::Colours::orange.getARGB();
    const auto black = juce::Colours::black.getARGB();

    // Button area is y 16..54; sample away from the letters.
    auto leftPixel = [&] { return render (onPanel.box).getPixelAt (3, 18).getARGB(); };
    auto rightPixel = [&] { return render (onPanel.box).getPixelAt (66, 18).getARGB(); };

    // Fresh switch is on A: left side orange, right side black.
    EXPECT_EQ (leftPixel(), orange);
    EXPECT_EQ (rightPixel(), black);

    abSwitch.abButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (leftPixel(), black);
    EXPECT_EQ (rightPixel(), orange);
}

TEST (NodeBoxes, InverterButtonColoursAndText)
{
    SignalInverter inverter;
    // The text stays empty until the box attaches; attach sets both the text and the colours
    // checked below.
    EXPECT_TRUE (inverter.invertButton.getButtonText().isEmpty());
    TestNodeBox box (inverter);
    box.attach();

    auto& b = inverter.invertButton;
    EXPECT_EQ (b.getButtonText(), "Invert");
    EXPECT_TRUE (b.getClickingTogglesState());
    // Grey when off, red when on, white text in both states.
    EXPECT_EQ (b.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff555555u);
    EXPECT_EQ (b.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xffff0000u);
    EXPECT_EQ (b.findColour (juce::TextButton::textColourOffId).getARGB(), 0xffffffffu);
    EXPECT_EQ (b.findColour (juce::TextButton::textColourOnId).getARGB(), 0xffffffffu);
}

TEST (NodeBoxes, MidiChooserOffersSixteenChannels)
{
    MidiFilter filter;
    auto& chooser = filter.channelChooser;
    EXPECT_TRUE (chooser.getName().isEmpty());
    // Item ids 1..16 carry the text "Ch: 1" .. "Ch: 16". Channel 1 is selected at first, and
    // getChannel reports the selected id.
    ASSERT_EQ (chooser.getNumItems(), 16);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (chooser.getItemId (i), i + 1);
        EXPECT_EQ (chooser.getItemText (i), "Ch: " + juce::String (i + 1));
    }
    EXPECT_EQ (chooser.getSelectedId(), 1);
    EXPECT_EQ (filter.getChannel(), 1);
}

TEST (NodeBoxes, KnobTakesTheUserColourFromTheBoxLookAndFeel)
{
    VolumeSlider volume;
    BoxOnPanel onPanel (volume);
    // Each check follows a render made with the look and feel in place at that moment.
    render (onPanel.box);
    EXPECT_EQ (volume.knob.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), UserColourLookAndFeel::knobArgb);
    EXPECT_EQ (volume.knob.findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), UserColourLookAndFeel::knobArgb);

    // A look and feel without the user colour gives black.
    juce::LookAndFeel_V4 plain;
    // The knob reaches its look and feel through its parents, so swapping the panel's one changes
    // the knob's colours.
    onPanel.panel.setLookAndFeel (&plain);
    render (onPanel.box);
    EXPECT_EQ (volume.knob.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xff000000u);
    // plain was declared after onPanel and is destroyed first, so the panel must let go of it
    // here.
    onPanel.panel.setLookAndFeel (nullptr);
}

TEST (NodeBoxes, KnobSetupTextAndParsing)
{
    VolumeSliderStereo volume;
    auto& knob = volume.knob;
    TestNodeBox box (volume);
    box.attach();

    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.isTextBoxEditable());
    EXPECT_EQ (knob.getTextBoxWidth(), 45);
    EXPECT_EQ (knob.getTextBoxHeight(), 10);
    EXPECT_EQ (knob.getMinimum(), -100.0);
    EXPECT_EQ (knob.getMaximum(), 30.0);
    EXPECT_EQ (knob.getInterval(), 0.0);
    // The skew puts 0 dB at the middle of the travel. Proportion p maps to -100 + 130 * exp(log(p)
    // / skew); with p = 0.5 this gives exp(log(100/130)), which is 100/130, and so -100 + 100 = 0
    // dB.
    EXPECT_NEAR (knob.getSkewFactor(), std::log (0.5) / std::log (100.0 / 130.0), 1.0e-9);
    EXPECT_NEAR (knob.proportionOfLengthToValue (0.5), 0.0, 1.0e-9);
    EXPECT_TRUE (knob.isDoubleClickReturnEnabled());
    EXPECT_EQ (knob.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (knob.getValue(), 0.0);

    struct TextCase { double value; const char* text; };
    // One decimal place plus " dB": 12.345 shows as "12.3 dB".
    for (auto c : { TextCase { 0.0, "0.0 dB" }, TextCase { -6.0, "-6.0 dB" }, TextCase { 12.345, "12.3 dB" }, TextCase { -100.0, "-100.0 dB" } })
        EXPECT_EQ (knob.getTextFromValue (c.value), c.text);

    struct ParseCase { const char* text; double value; };
    // Parsing takes the leading number, skipping leading spaces and ignoring the suffix; text with
    // no number at all reads as 0.
    for (auto c : { ParseCase { "-6 dB", -6.0 }, ParseCase { "abc", 0.0 }, ParseCase { "3.5", 3.5 }, ParseCase { " 12dB", 12.0 } })
        EXPECT_NEAR (knob.getValueFromText (c.text), c.value, 1.0e-6) << c.text;

    // Typing into the text box reaches the audio side.
    juce::Label* textBox = nullptr;
    // The slider's editable text box is found as a Label among its children.
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
    ASSERT_NE (textBox, nullptr);

    // Text that reads as no number leaves the knob where it was; infinities go to the range ends.
    // The gain, the audio and the saved state stay finite whatever is typed.
    const ParseCase typed[] { { "-6 dB", -6.0 }, { "letters", 0.0 }, { "99", 30.0 }, { "nan", -20.0 }, { "NaN dB", -20.0 },
                              { "inf", 30.0 }, { "-inf", -100.0 }, { "-1e999", -100.0 } };
    for (auto c : typed)
    {
        // Resetting to -20 before each case makes "left where it was" visible as -20. "99" clamps
        // to the maximum of 30.
        knob.setValue (-20.0, juce::sendNotificationSync);
        textBox->setText (c.text, juce::sendNotificationSync);
        EXPECT_NEAR (knob.getValue(), c.value, 1.0e-6) << c.text;
        EXPECT_NEAR (volume.getGainDecibels(), c.value, 1.0e-6) << c.text;

        auto block = makeBuffer<float> ({ { 0.5, -0.25 }, { 1.0, 0.0 } });
        processBuffer (volume, block);
        // Expected linear gain is 10^(dB/20): -6 dB gives about 0.501. The tolerance scales with
        // the gain.
        const double gain = std::pow (10.0, c.value / 20.0);
        expectChannels (block, { { 0.5 * gain, -0.25 * gain }, { gain, 0.0 } }, 1.0e-5 * gain, c.text);

        // The saved state follows what was typed, clamped the same way as the knob.
        const double saved = xmlOf (volume)->getDoubleAttribute ("sliderVal");
        EXPECT_NEAR (saved, c.value, 1.0e-6) << c.text;
    }
}

TEST (NodeBoxes, PaintDrawsOnlyTheBlackPanelBehindTheControl)
{
    // Every box but the MIDI filter's and the knobs' gets a black panel at (4, 16, width - 8, height - 32),
    // the multiplier's with its light grey sign on it; nothing else of the box is painted.
    for (const auto& row : boxTable())
    {
        auto plugin = row.create();
        SCOPED_TRACE (plugin->getName());
        TestNodeBox box (*plugin);
        box.attach();
        // The MIDI filter and both knob types derive from bases that paint no panel; every other
        // row expects one.
        const bool hasPanel = dynamic_cast<MidiFilter*> (plugin.get()) == nullptr
                              && dynamic_cast<VolumeKnobProcessor*> (plugin.get()) == nullptr;

        // Cleared transparent image, so any pixel the paint leaves alone keeps alpha 0.
        juce::Image image (juce::Image::ARGB, row.width, row.height, true);
        {
            juce::Graphics g (image);
            // Calls the paint hook on its own, without children, so only the box's own drawing
            // shows.
            plugin->paintFilterComponent (g);
        }

        // For the 70x60 inverter box this covers x 4..65 and y 16..43.
        const juce::Rectangle<int> panel (4, 16, row.width - 8, row.height - 32);
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width; ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                // ASSERT ends the test at the first wrong pixel. The multiplier's panel is only
                // checked for full opacity, because its grey sign changes some pixels' colour.
                if (! panel.contains (x, y) || ! hasPanel)
                    ASSERT_EQ (pixel.getAlpha(), 0) << "outside the panel at " << x << ", " << y;
                else if (dynamic_cast<Multiplier*> (plugin.get()) == nullptr)
                    ASSERT_EQ (pixel.getARGB(), 0xff000000u) << "panel at " << x << ", " << y;
                else
                    ASSERT_EQ (pixel.getAlpha(), 255) << "panel at " << x << ", " << y;
            }
    }
}
