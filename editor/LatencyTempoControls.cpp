/*
 * Keeps the latency field, the PDC button and the tempo ratio field in step with the processor.
 * The constructor wires each control's callback, shows the current fixed or reported latency and
 * starts a timer. The timer callback copies the reported latency into the field once it differs
 * from the number shown, then stops; refresh and switching the button off start that poll again.
 * The latencyTyped flag is set by any edit of the field and cleared by each button click, and
 * while it is set neither showLatency nor the poll overwrites the typed text. A tempo ratio is
 * range-checked before it reaches the processor, and rejected text is replaced by the current
 * ratio.
 */
#include "editor/LatencyTempoControls.h"

#include "processor/QuillarborFilter.h"

#include <cmath>

namespace
{
// Tempo ratios the field accepts.
constexpr double minimumTempoRatio = 0.01;
constexpr double maximumTempoRatio = 100.0;

// The first poll waits longer than later ones; each poll stops the timer as soon as it finds a new
// value.
constexpr int firstPollMs = 1000;
constexpr int pollMs = 500;
} // namespace

LatencyTempoControls::LatencyTempoControls (QuillarborFilter& p)
    : processor (p)
{
    latencyLabel.setEditable (false, true, false);
    latencyLabel.onTextChange = [this] { latencyTyped = true; };

    pdcButton.setButtonText ("Set custom PDC");
    pdcButton.setClickingTogglesState (true);
    pdcButton.onClick = [this] { pdcClicked(); };

    showLatency();

    bpmRatioLabel.setEditable (false, true, false);
    bpmRatioLabel.setText (juce::String (processor.getTempoRatio()), juce::dontSendNotification);
    bpmRatioLabel.onTextChange = [this] { tempoRatioTyped(); };

    startTimer (firstPollMs);
}

void LatencyTempoControls::showLatency()
{
    const auto fixedLatency = processor.getFixedLatency();
    // A fixed latency of zero counts as off, so the field then shows the reported latency and the
    // button shows unpressed.
    const bool fixedLatencyActive = fixedLatency.on && fixedLatency.samples > 0;

    if (! latencyTyped)
        latencyLabel.setText (juce::String (fixedLatencyActive ? fixedLatency.samples : processor.getLatencySamples()),
                              juce::dontSendNotification);

    pdcButton.setToggleState (fixedLatencyActive, juce::dontSendNotification);
}

void LatencyTempoControls::refresh()
{
    showLatency();

    // The graph's rebuild sets the reported latency after this message: poll it.
    if (! isTimerRunning())
        startTimer (pollMs);
}

void LatencyTempoControls::timerCallback()
{
    if (latencyTyped || latencyLabel.isBeingEdited())
        return;

    const int latency = processor.getLatencySamples();

    // Example: the field shows 0 and the graph later reports 512; the field becomes 512 and
    // polling stops until something restarts it. getIntValue reads text without digits as 0.
    if (latency != latencyLabel.getText().getIntValue())
    {
        latencyLabel.setText (juce::String (latency), juce::dontSendNotification);
        stopTimer();
    }
}

void LatencyTempoControls::pdcClicked()
{
    latencyTyped = false;

    if (pdcButton.getToggleState())
    {
        const int samples = latencyLabel.getText().getIntValue();

        // Text without digits reads as 0, which passes this test and sets a fixed latency of 0
        // samples.
        if (samples < 0)
        {
            // A negative latency is refused: the fixed latency stays off.
            pdcButton.setToggleState (false, juce::dontSendNotification);
            pdcButton.setButtonText ("Set PDC");
            latencyLabel.setText (juce::String (processor.getLatencySamples()), juce::dontSendNotification);
            return;
        }

        processor.setFixedLatency (true, samples);
        pdcButton.setButtonText ("PDC set");
    }
    else
    {
        processor.setFixedLatency (false, 0);
        pdcButton.setButtonText ("Set PDC");
        // With the fixed latency off, the reported latency can change once the graph rebuilds, so
        // the field is polled again.
        startTimer (pollMs);
    }
}

void LatencyTempoControls::tempoRatioTyped()
{
    const auto text = bpmRatioLabel.getText().trim();
    const double ratio = text.getDoubleValue();

    // The negated form also rejects NaN. Example: "0.005" or "abc" (read as 0) restores the
    // processor's ratio, while "2" is applied.
    if (! (std::isfinite (ratio) && ratio >= minimumTempoRatio && ratio <= maximumTempoRatio))
    {
        bpmRatioLabel.setText (juce::String (processor.getTempoRatio()), juce::dontSendNotification);
        return;
    }

    processor.applyTempoRatio ((float) ratio);
}
