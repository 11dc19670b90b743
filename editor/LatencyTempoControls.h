#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/MyLookAndFeel.h"

class QuillarborFilter;

// Latency and tempo: the latency field with its "Set custom PDC" button (a
// fixed latency while on; off, the field follows the reported latency, polled
// since the graph's rebuild sets it later), and the tempo ratio field. A
// latency the user types stays in the field until the button takes it. The
// owner adds the controls to itself and lays them out.
class LatencyTempoControls : public juce::Timer
{
public:
    explicit LatencyTempoControls (QuillarborFilter& processor);

    // Shows the processor's fixed latency, or else its reported latency, and
    // polls the reported one.
    void refresh();

    // Polls the reported latency into the field until it changes, unless the
    // field is being edited or holds a latency typed since the button was last clicked.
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
    bool latencyTyped = false;   // since pdcButton was last clicked

    JUCE_DECLARE_NON_COPYABLE (LatencyTempoControls)
};
