// Node-box controls react to the mouse only while Shift is held.

#include "InternalTestHelpers.h"

#include "internal/ABSwitch.h"
#include "internal/MidiFilter.h"
#include "internal/ShiftControls.h"
#include "internal/SignalInverter.h"
#include "internal/VolumeSlider.h"

using namespace internal_test;

// Each of the four Shift control types is asked hitTest directly, under five key combinations and
// three positions. The expected answer depends on the keys alone. Only the cases that include the
// Shift flag expect a hit, whatever mouse button comes with it.
TEST (ShiftControls, HitOnlyWhileShiftIsDown)
{
    ShiftTextButton textButton ("t");
    ShiftDrawableButton drawableButton ("d", juce::DrawableButton::ImageFitted);
    ShiftComboBox comboBox ("c");
    ShiftSlider slider;
    // Base-class pointers let one loop call hitTest on every control type alike.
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
        // keys stays in scope across the whole inner loop, so every control and position in one
        // case is asked under the same keys; the next case replaces them.
        ScopedModifiers keys (c.mods);
        for (auto* control : controls)
        {
            // A 50 by 30 size puts (200, -5) truly outside the control, so a hit there shows the
            // position plays no part, not merely that it was inside.
            control->setBounds (0, 0, 50, 30);
            // The position is not looked at, not even outside the bounds.
            for (auto pos : { juce::Point<int> (10, 10), juce::Point<int> (0, 0), juce::Point<int> (200, -5) })
                EXPECT_EQ (control->hitTest (pos.x, pos.y), c.hit) << c.what << " at " << pos.toString();
        }
    }
}

// Asks the node box which component lies at the centre of each plugin's control, once with no keys
// and once with Shift, through getComponentAt, which consults each child's hitTest.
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
            // With no keys the control refuses the hit, so the search falls back to the box
            // itself.
            EXPECT_EQ (target, &box);
        }
        {
            ScopedModifiers keys (shiftKey());
            auto* target = box.getComponentAt (centre);
            // The combo box may hand the hit to a component inside it, so a child of the control
            // also counts as reaching it.
            EXPECT_TRUE (target == &c.control || c.control.isParentOf (target));
        }
    }
}

// triggerClick is delivered through the message loop, so the toggle state is waited for with
// pumpUntil. isInverting then shows that the processor side followed the button.
TEST (ShiftControls, ShiftClickTogglesTheInverterButton)
{
    SignalInverter inverter;
    TestNodeBox box (inverter);
    box.attach();

    ScopedModifiers keys (shiftKey());
    // ASSERT stops the test here if the Shift-click would not land on the button, since every
    // later step assumes that it does.
    ASSERT_EQ (box.getComponentAt (inverter.invertButton.getBounds().getCentre()), &inverter.invertButton);
    inverter.invertButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return inverter.invertButton.getToggleState(); }));
    EXPECT_TRUE (inverter.isInverting());

    inverter.invertButton.triggerClick();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! inverter.invertButton.getToggleState(); }));
    EXPECT_FALSE (inverter.isInverting());
}

// Drives the knob with synthetic events: a press at (22, 25), a drag to (22, 5), which is 20
// pixels up, then a release. Each event carries start as the press position, so the slider
// measures the drag from there.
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
    // The knob value and the gain in decibels are compared exactly, so the knob value is in
    // decibels and 0.0 means 0 dB.
    EXPECT_EQ (volume.getGainDecibels(), knob.getValue());

    // A click count of 2 makes this a double-click, which must return both the knob and the gain
    // to 0.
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
    // The event goes straight to the chooser, bypassing hitTest, with Shift and the left button
    // set as in a real press.
    chooser.mouseDown (makeMouseEvent (chooser, { 10.0f, 10.0f }, mods));
    // The menu itself would open from the next message; the chooser goes before that.
    EXPECT_TRUE (chooser.isPopupActive());
}

namespace
{
// A node box in a real window: mouse events go through the library's own routing,
// which asks hitTest for the component under the mouse at each mouse-down.
struct BoxWindow
{
    // Each check guards the event routing: the window must really be on screen, with no modal
    // component and no other desktop window that could take the events.
    explicit BoxWindow (InternalPluginWithCustomFilterComponent& p) : box (p)
    {
        EXPECT_TRUE (testing_support::windowsCanOpen());
        box.attach();
        box.setTopLeftPosition (100, 100);
        EXPECT_TRUE (testing_support::showOnDesktopAndWait (box));
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 1);
    }
    // Leaves no state behind for the next test. It releases a held press, clears the keys that
    // send sets globally, closes any popup such as the channel chooser's, and removes the window.
    ~BoxWindow()
    {
        // A press left open would make the next window's first press a drag.
        if (juce::Desktop::getInstance().getMainMouseSource().isDragging())
            send (lastPosition, {});

        juce::ModifierKeys::currentModifiers = {};
        EXPECT_TRUE (testing_support::dismissPopupMenusAndWait());
        EXPECT_TRUE (testing_support::removeFromDesktopAndWait (box));
    }

    // One pointer event at a position in the box, with the keys the windowing layer would report.
    void send (juce::Point<int> position, juce::ModifierKeys mods)
    {
        // The controls' hitTest reads the current keys rather than the event's, so the current
        // keys are set to the event's before the peer routes it.
        juce::ModifierKeys::currentModifiers = mods;
        lastPosition = position;
        auto* peer = box.getPeer();
        ASSERT_NE (peer, nullptr);
        // Whether the event is a press, a drag or a release follows from its left-button flag
        // compared with the previous event. Each event comes 10 ms after the last, counted from
        // this window's startTime.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                startTime + (eventTime += 10));
    }

    void click (juce::Point<int> position, juce::ModifierKeys keys)
    {
        // Press, then release at the same spot. Two click calls in a row are only 10 ms apart,
        // close enough for the mouse source to count a double-click, which the last test relies
        // on.
        send (position, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
        send (position, keys);
    }

    void drag (juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys keys)
    {
        // A press at from, four moves at quarter steps, then a release at to. For example, from
        // (x, y) to (x, y - 30) the moves land at y - 7, y - 15, y - 22 and y - 30, because
        // integer division truncates.
        const auto down = keys.withFlags (juce::ModifierKeys::leftButtonModifier);
        send (from, down);
        for (int step = 1; step <= 4; ++step)
            send (from + (to - from) * step / 4, down);
        send (to, keys);
    }

    TestNodeBox box;
    // Milliseconds added to startTime for each event. Tests bump it by 2000 to end a series of
    // clicks.
    juce::int64 eventTime = 0;
    juce::Point<int> lastPosition;

    // Event times keep rising from window to window, and a new window starts a new
    // series of clicks: the mouse source would take an earlier window's last
    // click for the first half of a double-click.
    static juce::int64 nextStartTime()
    {
        static juce::int64 last = 0;
        // jmax keeps the value rising even when the clock is behind the last value. The 100000 ms
        // step puts each window far past any double-click interval of the one before.
        last = juce::jmax (last, juce::Time::currentTimeMillis()) + 100000;
        return last;
    }
    const juce::int64 startTime = nextStartTime();
};

const juce::ModifierKeys noKeys;
const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
}

// For every plugin, plain presses must reach the box's own mouse handlers. Each case's check
// function confirms that neither the control's visible state nor the processor moved.
TEST (ShiftControlsInWindow, PlainClicksAndDragsSelectAndMoveTheBoxNotTheControl)
{
    SignalInverter inverter;
    ABSwitch abSwitch;
    MidiFilter midiFilter;
    VolumeSlider volume;

    struct Case { InternalPluginWithCustomFilterComponent& plugin; juce::Component& control; std::function<bool()> controlUntouched; };
    const Case cases[] {
        { inverter, inverter.invertButton, [&] { return ! inverter.invertButton.getToggleState() && ! inverter.isInverting(); } },
        { abSwitch, abSwitch.abButton, [&] { return ! abSwitch.abButton.getToggleState() && ! abSwitch.isOnB(); } },
        { midiFilter, midiFilter.channelChooser, [&] { return ! midiFilter.channelChooser.isPopupActive() && midiFilter.getChannel() == 1; } },
        { volume, volume.knob, [&] { return volume.knob.getValue() == 0.0 && volume.getGainDecibels() == 0.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.plugin.getName());
        BoxWindow window (c.plugin);
        const auto centre = c.control.getBounds().getCentre();

        window.click (centre, noKeys);
        // mouseDowns and mouseDrags are the box's own counters. The drag below adds a second press
        // and at least one drag event.
        EXPECT_EQ (window.box.mouseDowns, 1);
        EXPECT_TRUE (c.controlUntouched());

        window.drag (centre, centre + juce::Point<int> (0, -30), noKeys);
        EXPECT_EQ (window.box.mouseDowns, 2);
        EXPECT_GT (window.box.mouseDrags, 0);
        EXPECT_TRUE (c.controlUntouched());
    }
}

// Each plugin gets its own window, opened and closed inside a block. The BoxWindow destructor
// therefore runs before the next window opens, and the one-desktop-window check holds.
TEST (ShiftControlsInWindow, ShiftClicksReachTheControls)
{
    SignalInverter inverter;
    {
        BoxWindow window (inverter);
        const auto centre = inverter.invertButton.getBounds().getCentre();
        window.click (centre, shift);
        EXPECT_TRUE (inverter.invertButton.getToggleState());
        EXPECT_TRUE (inverter.isInverting());
        // The second Shift-click turns inverting off again, so each click toggles once.
        window.click (centre, shift);
        EXPECT_FALSE (inverter.isInverting());
        EXPECT_EQ (window.box.mouseDowns, 0);
    }

    ABSwitch abSwitch;
    {
        BoxWindow window (abSwitch);
        window.click (abSwitch.abButton.getBounds().getCentre(), shift);
        EXPECT_TRUE (abSwitch.isOnB());
        EXPECT_EQ (window.box.mouseDowns, 0);
    }

    MidiFilter midiFilter;
    {
        BoxWindow window (midiFilter);
        // Only a press is sent, because the chooser opens on mouse-down. The destructor then
        // releases the press and dismisses the menu.
        window.send (midiFilter.channelChooser.getBounds().getCentre(), shift.withFlags (juce::ModifierKeys::leftButtonModifier));
        EXPECT_TRUE (midiFilter.channelChooser.isPopupActive());
        EXPECT_EQ (window.box.mouseDowns, 0);
    }
}

// The component that took the press keeps the whole drag. Dropping Shift mid-drag must therefore
// not hand the later events to the box.
TEST (ShiftControlsInWindow, ReleasingShiftDuringAKnobDragLeavesTheDragWithTheKnob)
{
    VolumeSliderStereo volume;
    BoxWindow window (volume);
    const auto centre = volume.knob.getBounds().getCentre();
    const auto shiftDown = shift.withFlags (juce::ModifierKeys::leftButtonModifier);
    const auto plainDown = noKeys.withFlags (juce::ModifierKeys::leftButtonModifier);

    window.send (centre, shiftDown);
    window.send (centre + juce::Point<int> (0, -10), shiftDown);
    const double afterShiftDrag = volume.knob.getValue();
    EXPECT_GT (afterShiftDrag, 0.0);

    // Shift goes up; the drag goes on upwards and still turns the knob.
    window.send (centre + juce::Point<int> (0, -20), plainDown);
    window.send (centre + juce::Point<int> (0, -30), plainDown);
    EXPECT_GT (volume.knob.getValue(), afterShiftDrag);
    EXPECT_EQ (volume.getGainDecibels(), volume.knob.getValue());
    // The same position with no button held is the release.
    window.send (centre + juce::Point<int> (0, -30), noKeys);

    EXPECT_EQ (window.box.mouseDowns, 0);
    EXPECT_EQ (window.box.mouseDrags, 0);

    // The next plain press goes to the box again.
    window.click (centre, noKeys);
    // Hit testing runs again at the new press, and without Shift the knob refuses it.
    EXPECT_EQ (window.box.mouseDowns, 1);
}

TEST (ShiftControlsInWindow, ShiftDoubleClickReturnsTheKnobToZeroDecibels)
{
    VolumeSlider volume;
    BoxWindow window (volume);
    const auto centre = volume.knob.getBounds().getCentre();

    window.drag (centre, centre + juce::Point<int> (0, -20), shift);
    ASSERT_GT (volume.getGainDecibels(), 0.0);
    const double turned = volume.getGainDecibels();
    // This gap of 2000 ms after the drag's release makes the plain clicks start their own series
    // instead of joining the drag's press.
    window.eventTime += 2000;

    // A plain double-click belongs to the box.
    window.click (centre, noKeys);
    window.click (centre, noKeys);
    // The gain is compared exactly with the value after the drag, so the box's double-click left
    // it unchanged.
    EXPECT_EQ (volume.getGainDecibels(), turned);

    window.eventTime += 2000;  // a new series of clicks
    window.click (centre, shift);
    window.click (centre, shift);
    // The second Shift-click of the new series is a double-click on the knob.
    EXPECT_EQ (volume.knob.getValue(), 0.0);
    EXPECT_EQ (volume.getGainDecibels(), 0.0);
}
