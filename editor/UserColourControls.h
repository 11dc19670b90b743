#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

// The five user colours: "Set UI colours" shows or hides one colour selector
// per colour; a selector's choice goes into the look and feel's colour table
// and the settings, then onColourChanged runs. The colours are read from the
// settings into the look and feel when these controls are made. The owner
// adds the controls to itself (the selectors hidden) and lays them out.
class UserColourControls : private juce::ChangeListener
{
public:
    UserColourControls (juce::LookAndFeel& lookAndFeel, juce::ApplicationProperties& settings);
    ~UserColourControls() override;

    // Takes a selector's pending choice now and listens to no more choices:
    // called while the look and feel and the owner are still whole.
    void stopListening();

    // Colour selector of user colour number (1..5).
    juce::ColourSelector& colourSelector (int number);

    // After a chosen colour was applied and stored.
    std::function<void()> onColourChanged;

    juce::TextButton coloursButton;
    juce::ColourSelector colourSelector1, colourSelector2, colourSelector3, colourSelector4, colourSelector5;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    // The number of a selector (0 for none).
    int colourNumberOf (const juce::ChangeBroadcaster* source);

    juce::LookAndFeel& lookAndFeel;
    juce::ApplicationProperties& settings;

    JUCE_DECLARE_NON_COPYABLE (UserColourControls)
};
