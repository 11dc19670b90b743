#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuillarborFilter;

// Oversampling: the realtime and offline factors ("OS: off", "OS: 2x", ...)
// and the filter kind of each ("FIR" or "IIR"). The owner adds the controls
// to itself and lays them out.
class OversamplingControls
{
public:
    explicit OversamplingControls (QuillarborFilter& processor);

    // Shows the processor's factors and filter kinds.
    void refresh();

    juce::ComboBox realtimeOversamplingBox;
    juce::ComboBox offlineOversamplingBox;
    juce::TextButton realtimeFilterButton;
    juce::TextButton offlineFilterButton;

private:
    void realtimeFilterClicked();
    void offlineFilterClicked();

    QuillarborFilter& processor;

    JUCE_DECLARE_NON_COPYABLE (OversamplingControls)
};
