/*
 * Reads, writes and applies the editor's user colours, and sets up the look and feel and the
 * tempo-ratio label's editor. Each colour number from 1 to count maps to a colour id, a settings
 * key and a default text. read falls back to the default when the settings are absent, lack the
 * key or hold text that parse rejects, and load pushes every colour into a look and feel. The
 * MyLookAndFeel constructor seeds its colour table with the defaults, so it has a value for every
 * colour before any settings are loaded.
 */
#include "editor/MyLookAndFeel.h"
#include "processor/StoreKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Indexed by colour number minus one.
const char* const defaultTexts[UserColours::count] = { "0xff6f7eff", "0xff86ccdb", "0xff313131", "0xffe9e9e9", "0xffb82601" };
}

juce::String UserColours::keyFor (int number) { return store_keys::userColourPrefix + juce::String (number); }

juce::String UserColours::defaultTextFor (int number)
{
    // Numbers outside 1..count give an empty string instead of reading past the table.
    return juce::isPositiveAndNotGreaterThan (number, count) && number > 0 ? juce::String (defaultTexts[number - 1]) : juce::String();
}

juce::Colour UserColours::defaultColour (int number)
{
    return juce::Colour ((juce::uint32) defaultTextFor (number).getHexValue32());
}

juce::Colour UserColours::parse (const juce::String& text, int number)
{
    auto digits = text.trim();

    if (digits.startsWithIgnoreCase ("0x"))
        digits = digits.substring (2);

    // A 32-bit ARGB value holds at most eight digits. Example: " 0xff112233 " is trimmed and loses
    // its prefix, leaving eight valid digits; an empty text or "0xZZ" gives the default.
    if (digits.isEmpty() || digits.length() > 8 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return defaultColour (number);

    return juce::Colour ((juce::uint32) digits.getHexValue32());
}

juce::String UserColours::toStoredText (juce::Colour colour)
{
    // The text has no leading zeros, so it can be shorter than eight digits; parse accepts one to
    // eight digits when reading it back.
    return juce::String::toHexString ((int) colour.getARGB());
}

juce::Colour UserColours::read (juce::PropertiesFile* settings, int number)
{
    if (settings == nullptr || ! settings->containsKey (keyFor (number)))
        return defaultColour (number);

    return parse (settings->getValue (keyFor (number)), number);
}

void UserColours::write (juce::PropertiesFile* settings, int number, juce::Colour colour)
{
    if (settings != nullptr)
        settings->setValue (keyFor (number), toStoredText (colour));
}

void UserColours::load (juce::LookAndFeel& lookAndFeel, juce::PropertiesFile* settings)
{
    for (int i = 1; i <= count; ++i)
        lookAndFeel.setColour (idFor (i), read (settings, i));
}

bool isPopupMenuClick (const juce::ModifierKeys& mods) noexcept
{
    return mods.isRightButtonDown() || (mods.isLeftButtonDown() && mods.isCtrlDown());
}

//==============================================================================
MyLookAndFeel::MyLookAndFeel()
{
    for (int i = 1; i <= UserColours::count; ++i)
        setColour (UserColours::idFor (i), UserColours::defaultColour (i));
}

juce::Label* MyLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V2::createSliderTextBox (slider);
    // The V2 text box is reused as it is; only its font changes.
    label->setFont (juce::Font (sliderTextBoxFontHeight, juce::Font::plain));
    return label;
}

//==============================================================================
juce::TextEditor* MyLabel::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    // Selecting all text on focus lets a typed value replace the old one outright.
    editor->setSelectAllWhenFocused (true);
    return editor;
}

// These empty overrides do nothing when the editor is shown or about to be hidden, in place of the
// base class's handling.
void MyLabel::editorShown (juce::TextEditor*) {}
void MyLabel::editorAboutToBeHidden (juce::TextEditor*) {}
