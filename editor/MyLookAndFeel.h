#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "hosting/NonModalAlertWindow.h"   // menuOptionsInside
#include "hosting/NonModalLabel.h"

// The five user colours of the editor, held in the colour table of the
// editor's look and feel and stored under "colour1".."colour5" in the
// settings.
enum UserColourIds
{
    userColour1 = 0x2000001,   // editor background, combo boxes, labels
    userColour2 = 0x2000002,   // buttons, label outlines, node boxes, audio pins and wires
    userColour3 = 0x2000003,   // graph panel background, combo box outlines and arrows
    userColour4 = 0x2000004,   // texts
    userColour5 = 0x2000005    // MIDI pins and wires, "on" state of toggling buttons
};

namespace UserColours
{
constexpr int count = 5;

// Colour id of user colour number (1..5).
constexpr int idFor (int number) noexcept { return 0x2000000 + number; }

// Settings key of user colour number (1..5): "colour1".."colour5".
juce::String keyFor (int number);

// Text used when the key is missing ("0xff6f7eff", ...).
juce::String defaultTextFor (int number);
juce::Colour defaultColour (int number);

// A stored text: 1 to 8 hexadecimal digits, optionally after "0x" (blanks
// around it are ignored). Anything else gives the colour's default.
juce::Colour parse (const juce::String& text, int number);

// The form written back: lowercase hexadecimal ARGB without "0x" or leading zeros.
juce::String toStoredText (juce::Colour colour);

// Reads colour number from settings (default when missing or damaged).
juce::Colour read (juce::PropertiesFile* settings, int number);
void write (juce::PropertiesFile* settings, int number, juce::Colour colour);

// Puts all five colours, read from settings, into lookAndFeel.
void load (juce::LookAndFeel& lookAndFeel, juce::PropertiesFile* settings);
}

// A popup-menu click: the right button, or the left button with Ctrl (on
// Linux the library's own test means the right button only).
bool isPopupMenuClick (const juce::ModifierKeys& mods) noexcept;


// The editor's look and feel: the library's third version with slider value
// boxes in a plain font of height 13. The user colours live in its colour table.
class MyLookAndFeel : public juce::LookAndFeel_V3
{
public:
    MyLookAndFeel();

    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    static constexpr float sliderTextBoxFontHeight = 13.0f;
};

// The tempo-ratio field: selects its whole text when editing starts and
// tells no listener that its editor was shown or hidden.
class MyLabel : public NonModalLabel
{
public:
    using NonModalLabel::NonModalLabel;

protected:
    juce::TextEditor* createEditorComponent() override;
    void editorShown (juce::TextEditor*) override;
    void editorAboutToBeHidden (juce::TextEditor*) override;
};
