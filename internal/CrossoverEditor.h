#pragma once

// Editor of the crossover: three frequency knobs in a row above four gain knobs, a
// line from each frequency knob to the two bands it separates. Every knob writes its
// parameter; the frequency knobs keep "crossfreq2" <= "crossfreq1" <= "crossfreq3" by
// pushing their neighbours along. The knobs follow the parameters on the processor's
// change message (sent after a state restore).

#include "internal/CrossoverFilter.h"
#include "internal/CrossoverSliders.h"

#include <array>

class CrossoverEditor : public juce::AudioProcessorEditor,
                        public juce::ChangeListener,
                        public juce::Slider::Listener
{
public:
    explicit CrossoverEditor (CrossoverFilter& processor);
    ~CrossoverEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void sliderValueChanged (juce::Slider* slider) override;

    static constexpr int numFreqSliders = 3;
    static constexpr int numGainSliders = 4;
    static constexpr int numSliders = numFreqSliders + numGainSliders;

private:
    CrossoverFilter& crossover;
    // Knob i (three frequency knobs, lowest crossover first, then four gain knobs)
    // and the parameter it writes; a parameter may be null.
    std::array<juce::Slider*, numSliders> sliders {};
    std::array<juce::AudioParameterFloat*, numSliders> parameters {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrossoverEditor)
};
