#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/MyLookAndFeel.h"

class QuillarborFilter;

// Latency and tempo: the latency field with its "Set custom PDC" button (a
// fixed latency while on; off, the field follows the reported latency, polled
// since the graph's rebuild sets it later), and the tempo ratio field. The
// owner adds the controls to itself and lays them out.
class LatencyTempoControls : public juce::Timer
{
public:
    explicit LatencyTempoControls (QuillarborFilter& processor);

    // Shows the processor's fixed latency, or else its reported latency, and
    // polls the reported one.
    void refresh();

    // Polls the reported latency into the field until it changes.
    void timerCallback() override;

    NonModalLabel latencyLabel;
    juce::TextButton pdcButton;
    MyLabel bpmRatioLabel;

private:
    // The field and the button as the fixed latency stands.
    void showLatency();
    void pdcClicked();
    void tempoRatioTyped();

    QuillarborFilter& processor;

    JUCE_DECLARE_NON_COPYABLE (LatencyTempoControls)
};
