// Node-box controls react to the mouse only while Shift is held.

#include "InternalTestHelpers.h"

#include "internal/ABSwitch.h"
#include "internal/MidiFilter.h"
#include "internal/ShiftControls.h"
#include "internal/SignalInverter.h"
#include "internal/VolumeSlider.h"

using namespace internal_test;

TEST (ShiftControls, HitOnlyWhileShiftIsDown)
{
    ShiftTextButton textButton ("t");
    ShiftDrawableButton drawableButton ("d", juce::DrawableButton::ImageFitted);
    ShiftComboBox comboBox ("c");
    ShiftSlider slider;
    juce::Component* controls[] { &textButton, &drawableButton, &comboBox, &slider };

    struct Case { const char* what; juce::ModifierKeys mods; bool hit; };
    const Case cases[] {
        { "no keys", juce::ModifierKeys(), false },
        { "shift", shiftKey(), true },
        { "shift with left button", juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier), true },
        { "ctrl", juce::ModifierKeys (juce::ModifierKeys::ctrlModifier), false },
        { "alt with left button", juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier), false },
    };

    for (const auto& c : cases)
    {
        ScopedModifiers keys (c.mods);
        for (auto* control : controls)
        {
            control->setBounds (0, 0, 50, 30);
            // The position is not looked at, not even outside the bounds.
            for (auto pos : { juce::Point<int> (10, 10), juce::Point<int> (0, 0), juce::Point<int> (200, -5) })
                EXPECT_EQ (control->hitTest (pos.x, pos.y), c.hit) << c.what << " at " << pos.toString();
        }
    }
}

TEST (ShiftControls, PlainClicksInsideTheNodeBoxReachTheBox)
{
    SignalInverter inverter;
    ABSwitch abSwitch;
    MidiFilter midiFilter;
    VolumeSlider volume;

    struct Case { InternalPluginWithCustomFilterComponent& plugin; juce::Component& control; };
    const Case cases[] {
        { inverter, inverter.invertButton }, { abSwitch, abSwitch.abButton },
        { midiFilter, midiFilter.channelChooser }, { volume, volume.knob },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.plugin.getName());
        TestNodeBox box (c.plugin);
        box.attach();
        const auto centre = c.control.getBounds().getCentre();

        {
            ScopedModifiers keys ({});
            auto* target = box.getComponentAt (centre);
            EXPECT_EQ (target, &box);
        }
        {
            ScopedModifiers keys (shiftKey());
            auto* target = box.getComponentAt (centre);
            EXPECT_TRUE (target == &c.control || c.control.isParentOf (target));
        }
    }
}

TEST (ShiftControls, ShiftClickTogglesTheInverterButton)
{
    SignalInverter inverter;
    TestNodeBox box (inverter);
    box.attach();

    ScopedModifiers keys (shiftKey());
    ASSERT_EQ (box.getComponentAt (inverter.invertButton.getBounds().getCentre()), &inverter.invertButton);
    inverter.invertButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return inverter.invertButton.getToggleState(); }));
    EXPECT_TRUE (inverter.isInverting());

    inverter.invertButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! inverter.invertButton.getToggleState(); }));
    EXPECT_FALSE (inverter.isInverting());
}

TEST (ShiftControls, ShiftDragTurnsTheKnobAndShiftDoubleClickResetsIt)
{
    VolumeSliderStereo volume;
    TestNodeBox box (volume);
    box.attach();
    auto& knob = volume.knob;
    ScopedModifiers keys (shiftKey());
    ASSERT_EQ (box.getComponentAt (knob.getBounds().getCentre()), &knob);

    const auto mods = juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    const juce::Point<float> start (22.0f, 25.0f), end (22.0f, 5.0f);
    knob.mouseDown (makeMouseEvent (knob, start, mods, 1, start));
    knob.mouseDrag (makeMouseEvent (knob, end, mods, 1, start, true));
    knob.mouseUp (makeMouseEvent (knob, end, mods, 1, start, true));

    // Dragging up raises the gain, and the audio side follows at once.
    EXPECT_GT (knob.getValue(), 0.0);
    EXPECT_EQ (volume.getGainDecibels(), knob.getValue());

    knob.mouseDoubleClick (makeMouseEvent (knob, end, mods, 2, end));
    EXPECT_EQ (knob.getValue(), 0.0);
    EXPECT_EQ (volume.getGainDecibels(), 0.0);
}

TEST (ShiftControls, ShiftMouseDownOpensTheChannelChooser)
{
    MidiFilter filter;
    TestNodeBox box (filter);
    box.attach();
    auto& chooser = filter.channelChooser;

    ScopedModifiers keys (shiftKey());
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    auto* target = box.getComponentAt (chooser.getBounds().getCentre());
    ASSERT_TRUE (target == &chooser || chooser.isParentOf (target));
    chooser.mouseDown (makeMouseEvent (chooser, { 10.0f, 10.0f }, mods));
    // The menu itself would open from the next message; the chooser goes before that.
    EXPECT_TRUE (chooser.isPopupActive());
}
