#include "editor/UserColourControls.h"

#include "editor/MyLookAndFeel.h"

UserColourControls::UserColourControls (juce::LookAndFeel& laf, juce::ApplicationProperties& store)
    : lookAndFeel (laf), settings (store)
{
    UserColours::load (lookAndFeel, settings.getUserSettings());

    coloursButton.setButtonText ("Set UI colours");
    coloursButton.setClickingTogglesState (true);
    coloursButton.onClick = [this]
    {
        for (int i = 1; i <= UserColours::count; ++i)
            colourSelector (i).setVisible (coloursButton.getToggleState());
    };

    for (int i = 1; i <= UserColours::count; ++i)
    {
        auto& selector = colourSelector (i);
        // Listening first: a broadcaster without listeners posts nothing, and
        // each colour other than the selector's white is written back once.
        selector.addChangeListener (this);
        selector.setCurrentColour (lookAndFeel.findColour (UserColours::idFor (i)), juce::sendNotification);
    }
}

UserColourControls::~UserColourControls()
{
    for (int i = 1; i <= UserColours::count; ++i)
        colourSelector (i).removeChangeListener (this);
}

void UserColourControls::stopListening()
{
    // A colour selector delivers its pending change when it is destroyed,
    // which is after the owner's look and feel: the last choice is taken now.
    for (int i = 1; i <= UserColours::count; ++i)
    {
        colourSelector (i).dispatchPendingMessages();
        colourSelector (i).removeChangeListener (this);
    }
}

juce::ColourSelector& UserColourControls::colourSelector (int number)
{
    switch (number)
    {
        case 1:  return colourSelector1;
        case 2:  return colourSelector2;
        case 3:  return colourSelector3;
        case 4:  return colourSelector4;
        default: return colourSelector5;
    }
}

int UserColourControls::colourNumberOf (const juce::ChangeBroadcaster* source)
{
    for (int i = 1; i <= UserColours::count; ++i)
        if (&colourSelector (i) == source)
            return i;

    return 0;
}

void UserColourControls::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    const int number = colourNumberOf (source);

    if (number == 0)
        return;

    const auto colour = colourSelector (number).getCurrentColour();
    lookAndFeel.setColour (UserColours::idFor (number), colour);
    UserColours::write (settings.getUserSettings(), number, colour);

    if (onColourChanged != nullptr)
        onColourChanged();
}
