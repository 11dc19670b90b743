/*
 * Builds the two oversampling choosers and the two filter-kind buttons and forwards each user
 * change to the processor. Each combo-box item id equals its oversampling factor, with id 1
 * meaning off. A selected id therefore goes straight to the processor, and refresh selects the
 * processor's factor by id without sending a change notice. Each button reads the processor's
 * current filter kind, shows the opposite one and sets it.
 */
#include "editor/OversamplingControls.h"

#include "processor/QuillarborFilter.h"

namespace
{
// Items "OS: off" (id 1) and "OS: <factor>x" (id factor) up to largestFactor.
void addFactors (juce::ComboBox& box, int largestFactor)
{
    // Doubling from 1 gives ids 1, 2, 4, 8, 16 for a largest factor of 16; a largest factor that
    // is not a power of two stops at the power of two below it.
    for (int factor = 1; factor <= largestFactor; factor *= 2)
        box.addItem (factor == 1 ? juce::String ("OS: off") : "OS: " + juce::String (factor) + "x", factor);
}
} // namespace

OversamplingControls::OversamplingControls (QuillarborFilter& p)
    : processor (p)
{
    addFactors (realtimeOversamplingBox, 16);
    addFactors (offlineOversamplingBox, 64);

    realtimeOversamplingBox.onChange = [this] { processor.setRealtimeOversampling (realtimeOversamplingBox.getSelectedId()); };
    offlineOversamplingBox.onChange = [this] { processor.setOfflineOversampling (offlineOversamplingBox.getSelectedId()); };
    realtimeFilterButton.onClick = [this] { realtimeFilterClicked(); };
    offlineFilterButton.onClick = [this] { offlineFilterClicked(); };

    refresh();
}

void OversamplingControls::refresh()
{
    realtimeFilterButton.setButtonText (processor.getRealtimeFirFilter() ? "FIR" : "IIR");
    offlineFilterButton.setButtonText (processor.getOfflineFirFilter() ? "FIR" : "IIR");

    realtimeOversamplingBox.setSelectedId (processor.getRealtimeOversampling(), juce::dontSendNotification);
    offlineOversamplingBox.setSelectedId (processor.getOfflineOversampling(), juce::dontSendNotification);
}

void OversamplingControls::realtimeFilterClicked()
{
    const bool wasFir = processor.getRealtimeFirFilter();
    realtimeFilterButton.setButtonText (wasFir ? "IIR" : "FIR");
    processor.setRealtimeFirFilter (! wasFir);
}

void OversamplingControls::offlineFilterClicked()
{
    const bool wasFir = processor.getOfflineFirFilter();
    offlineFilterButton.setButtonText (wasFir ? "IIR" : "FIR");
    processor.setOfflineFirFilter (! wasFir);
}
