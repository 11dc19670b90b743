#pragma once

// Controls that live inside a node box and react to the mouse only while Shift is
// held; without Shift their clicks and drags go to the node box behind them.

#include "internal/InternalPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// True while the library's current modifier keys have Shift down.
bool isShiftHeldForNodeBoxControl();

class ShiftTextButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    bool hitTest (int x, int y) override;
};

class ShiftDrawableButton : public juce::DrawableButton
{
public:
    using juce::DrawableButton::DrawableButton;
    bool hitTest (int x, int y) override;
};

class ShiftComboBox : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;
    bool hitTest (int x, int y) override;
};

class ShiftSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;
    bool hitTest (int x, int y) override;
};

// The on/off state of a toggle button as the audio thread reads it, kept in step with
// the button, and stored as one integer attribute of a "PLUGINSETTINGS" block.
class MirroredToggle
{
public:
    MirroredToggle (juce::Button& button, const char* stateAttribute);

    bool isOn() const noexcept { return on.load (std::memory_order_relaxed); }

    void writeState (juce::MemoryBlock& destData) const;
    // Reads the attribute as a bool (missing: off) from a block of any tag; a block that does not parse changes nothing.
    void readState (const void* data, int sizeInBytes);

private:
    juce::Button& button;
    const char* attribute;
    std::atomic<bool> on { false };
    MessageThreadCall updateButton;
};
