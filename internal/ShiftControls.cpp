/*
 * Makes the node-box controls ignore the mouse unless Shift is held. It also keeps a toggle's
 * state in an atomic that the audio thread reads, and saves and restores that state as one
 * attribute.
 */
#include "internal/ShiftControls.h"

bool isShiftHeldForNodeBoxControl()
{
    return juce::ModifierKeys::currentModifiers.isShiftDown();
}

// Returning false from hitTest lets the click pass to whatever lies behind the control.
bool ShiftTextButton::hitTest (int, int)     { return isShiftHeldForNodeBoxControl(); }
bool ShiftDrawableButton::hitTest (int, int) { return isShiftHeldForNodeBoxControl(); }
bool ShiftComboBox::hitTest (int, int)       { return isShiftHeldForNodeBoxControl(); }
bool ShiftSlider::hitTest (int, int)         { return isShiftHeldForNodeBoxControl(); }

MirroredToggle::MirroredToggle (juce::Button& b, const char* stateAttribute)
    : button (b), attribute (stateAttribute),
      updateButton ([this] { button.setToggleState (isOn(), juce::dontSendNotification); })
{
    on = button.getToggleState();
    // Replaces any earlier onClick; each click copies the new toggle state into the atomic.
    button.onClick = [this] { on = button.getToggleState(); };
}

void MirroredToggle::writeState (juce::MemoryBlock& destData) const
{
    juce::XmlElement xml (internal_plugins::pluginSettingsTag);
    xml.setAttribute (attribute, isOn() ? 1 : 0);
    writeStateBlock (xml, destData);
}

void MirroredToggle::readState (const void* data, int sizeInBytes)
{
    if (auto xml = readStateBlock (data, sizeInBytes))
    {
        on = xml->getBoolAttribute (attribute);
        updateButton.run();
    }
}
