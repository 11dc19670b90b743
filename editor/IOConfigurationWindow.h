#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <memory>

class FilterGraph;
class GraphEditorPanel;

// A one-row table of buttons: one numbered button per bus, then "+" and "-".
class NumberedBoxes : public juce::TableListBox,
                      public juce::TableListBoxModel,
                      public juce::Button::Listener
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void plusPressed() = 0;
        virtual void minusPressed() = 0;
        virtual void numberSelected (int columnId) = 0;
    };

    static constexpr int plusColumnId = 128;
    static constexpr int minusColumnId = 129;

    explicit NumberedBoxes (Listener& listenerToUse);

    void setPlusAllowed (bool allowed);
    void setMinusAllowed (bool allowed);

    // The button shown in a column, or null.
    juce::TextButton* buttonForColumn (int columnId) const;

    // Switches the bus button of columnId on without notification, also when
    // its cell is made later.
    void selectColumn (int columnId);

    // The colour of bus button columnId (it repeats every five buses).
    static juce::Colour busColour (int columnId);

    int getNumRows() override { return 1; }
    void paintRowBackground (juce::Graphics& g, int, int, int, bool) override;
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;

    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;

    Listener& listener;
    bool plusAllowed = false;
    bool minusAllowed = false;
    int selectedColumn = 1;
};

// The content of a bus configuration window (plug-in window type IO): one
// block per direction with the buses' buttons, "+" and "-", the selected
// bus's name, an "Enabled" toggle and its channel layouts. While the window
// exists its plug-in is suspended; closing it prepares the plug-in and the
// main processor again and resumes both. Opening, every bus change and
// closing go through the processor's preparation road: a bus change runs
// holding its preparation lock while the graph is released, and waits (on
// a timer, in order) while a host thread prepares.
//
// The window reaches the graph document and its processor directly (they
// outlive every window of theirs) and the graph panel through a SafePointer:
// when the main editor has closed, changes still disconnect the node; only
// the panel's rebuild is skipped.
class IOConfigurationWindow : public juce::AudioProcessorEditor,
                              private juce::Timer
{
public:
    // graphPanel may be null (and may go away while the window is open).
    IOConfigurationWindow (juce::AudioProcessor& plugin, FilterGraph* document, GraphEditorPanel* graphPanel);
    ~IOConfigurationWindow() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The graph that holds the plug-in is being replaced or destroyed: closing
    // re-prepares nothing.
    void detachFromGraph() noexcept { reprepareOnClose = false; }

    // After a bus change: the node's connections go, the panel rebuilds its node boxes.
    void afterBusChange();

    // Runs change (a call that changes the plug-in's buses; true when it took)
    // through the preparation road, then, outside it, then with its result.
    // While another thread prepares, both wait for the road in the order asked.
    void changeBuses (std::function<bool()> change, std::function<void (bool)> then);

    class InputOutputConfig : public juce::Component,
                              public juce::ComboBox::Listener,
                              public juce::Button::Listener,
                              public NumberedBoxes::Listener
    {
    public:
        InputOutputConfig (IOConfigurationWindow& owner, bool isInput);

        void paint (juce::Graphics& g) override;
        void resized() override;
        void comboBoxChanged (juce::ComboBox* box) override;
        void buttonClicked (juce::Button*) override {}
        void buttonStateChanged (juce::Button* button) override;
        void plusPressed() override;
        void minusPressed() override;
        void numberSelected (int columnId) override;

        void rebuildBusBoxes();
        void showSelectedBus();

        static constexpr int maxChannels = 35;

        IOConfigurationWindow& owner;
        juce::Label directionLabel;
        juce::Label busNameValue;
        juce::Label busNameCaption { "nameLabel", "Bus Name:" };
        juce::Label layoutCaption { "layoutLabel", "Channel Layout:" };
        juce::ToggleButton enableButton { "Enabled" };
        juce::ComboBox layoutBox;
        NumberedBoxes busBoxes;
        const bool isInputSide;
        int selectedBus = 0;

    private:
        juce::AudioProcessor::Bus* currentBus() const;
        InputOutputConfig* otherSide() const;
        void refreshBothSides();
    };

    juce::AudioProcessor& plugin;
    juce::Label titleLabel;
    std::unique_ptr<InputOutputConfig> inputConfig, outputConfig;
    juce::Component::SafePointer<GraphEditorPanel> graphPanel;
    juce::WeakReference<FilterGraph> document;

private:
    void reprepare();
    void runPendingChanges();
    void timerCallback() override { runPendingChanges(); }

    struct BusChange
    {
        std::function<bool()> change;
        std::function<void (bool)> then;
    };
    std::deque<BusChange> pending;
    bool reprepareOnClose = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOConfigurationWindow)
};
