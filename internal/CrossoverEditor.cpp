/*
 * Builds and runs the crossover's editor. Seven knobs are each bound to a float parameter by index
 * at construction. Turning a knob writes its parameter, and the processor's change broadcast
 * resets the knobs from the parameters. Knob values are the parameters' 0..1 positions, not hertz
 * or decibels. The editor owns the knobs as raw children, detaches from the processor, then
 * deletes them in its destructor.
 */
#include "internal/CrossoverEditor.h"

#include <cmath>

namespace
{
constexpr int knobWidth = 70;
constexpr int knobHeight = 100;
constexpr int knobGap = 20;

struct KnobSpec
{
    const char* name;
    int parameterIndex;
    double defaultFrequency; // 0 for a gain knob
};

// Knob order differs from parameter order: the first knob (lowest split) writes crossfreq2 at
// index 1, the second writes crossfreq1 at index 0.
const KnobSpec knobSpecs[CrossoverEditor::numSliders] = {
    { "CrossoverSlider1", CrossoverFilter::crossFreq2Index, 50.0 },
    { "CrossoverSlider2", CrossoverFilter::crossFreq1Index, 200.0 },
    { "CrossoverSlider3", CrossoverFilter::crossFreq3Index, 5000.0 },
    { "GainSlider1", CrossoverFilter::gain1Index, 0.0 },
    { "GainSlider2", CrossoverFilter::gain2Index, 0.0 },
    { "GainSlider3", CrossoverFilter::gain3Index, 0.0 },
    { "GainSlider4", CrossoverFilter::gain4Index, 0.0 },
};
}

CrossoverEditor::CrossoverEditor (CrossoverFilter& processor)
    : juce::AudioProcessorEditor (processor), crossover (processor)
{
    const auto& list = processor.getParameters();
    const double lowest = CrossoverFilter::lowestFrequency;
    const double highest = CrossoverFilter::highestFrequency;

    for (int i = 0; i < numSliders; ++i)
    {
        const auto& spec = knobSpecs[i];
        // An index out of range or a parameter of another type leaves a null entry; that knob then
        // turns but writes nothing.
        parameters[(size_t) i] = juce::isPositiveAndBelow (spec.parameterIndex, list.size())
                                     ? dynamic_cast<juce::AudioParameterFloat*> (list[spec.parameterIndex])
                                     : nullptr;

        const bool isFrequency = i < numFreqSliders;
        juce::Slider* slider = isFrequency ? static_cast<juce::Slider*> (new FreqSlider (spec.name, lowest, highest))
                                           : new GainSlider (spec.name, 40.0);
        sliders[(size_t) i] = slider;
        addAndMakeVisible (slider);
        slider->addListener (this);
        // The 0..1 range matches the parameter positions, so values pass between knob and
        // parameter unchanged.
        slider->setRange (0.0, 1.0, 0.0);
        if (auto* parameter = parameters[(size_t) i])
            slider->setValue (parameter->get(), juce::sendNotificationAsync);
        // Same mapping as positionForFrequency: for 200 Hz, log(12.5) / log(1375) ≈ 2.526 / 7.226
        // ≈ 0.35. Gain knobs return to 0.5, which is 0 dB.
        const double defaultPosition = isFrequency ? std::log (spec.defaultFrequency / lowest) / std::log (highest / lowest) : 0.5;
        slider->setDoubleClickReturnValue (true, defaultPosition);
        slider->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 15);
    }

    setSize (400, 300);
    crossover.addChangeListener (this);
}

CrossoverEditor::~CrossoverEditor()
{
    // Change messages stop before the knobs are deleted, so no callback reaches a deleted slider.
    crossover.removeChangeListener (this);
    // Tells the processor this editor is going away.
    crossover.editorBeingDeleted (this);
    deleteAllChildren();
}

void CrossoverEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff555555));
    g.setColour (juce::Colours::black);
    // Frequency knob f sits between gain knobs f and f+1: a line joins its bottom centre to the
    // top centre of each.
    for (int f = 0; f < numFreqSliders; ++f)
    {
        const auto from = sliders[(size_t) f]->getBounds();
        for (int gainKnob = f; gainKnob <= f + 1; ++gainKnob)
        {
            const auto to = sliders[(size_t) (numFreqSliders + gainKnob)]->getBounds();
            g.drawLine ((float) from.getX() + (float) from.getWidth() * 0.5f, (float) from.getBottom(),
                        (float) to.getX() + (float) to.getWidth() * 0.5f, (float) to.getY(), 1.0f);
        }
    }
}

void CrossoverEditor::resized()
{
    // The frequency row is three 70-pixel knobs with two 20-pixel gaps, 250 wide and centred; at
    // 400x300 it starts at x 75, y 25.
    int x = (getWidth() - 250) / 2;
    const int freqY = (getHeight() - 250) / 2;
    for (int i = 0; i < numFreqSliders; ++i, x += knobWidth + knobGap)
        sliders[(size_t) i]->setBounds (x, freqY, knobWidth, knobHeight);

    // The gain row is 340 wide (four knobs, three gaps); at 400x300 it starts at x 30, y 175.
    x = (getWidth() - 340) / 2;
    const int gainY = freqY + knobHeight + 50;
    for (int i = numFreqSliders; i < numSliders; ++i, x += knobWidth + knobGap)
        sliders[(size_t) i]->setBounds (x, gainY, knobWidth, knobHeight);
}

void CrossoverEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // dontSendNotification keeps these updates from coming back through sliderValueChanged.
    for (int i = 0; i < numSliders; ++i)
        if (auto* parameter = parameters[(size_t) i])
            sliders[(size_t) i]->setValue (parameter->get(), juce::dontSendNotification);
}

void CrossoverEditor::sliderValueChanged (juce::Slider* slider)
{
    // A slider not in the array gives numSliders and is ignored.
    const auto index = (int) (std::find (sliders.begin(), sliders.end(), slider) - sliders.begin());
    if (index >= numSliders)
        return;

    const double p = slider->getValue();
    // Only a changed value is written, so echoes of the parameter's own value do not set it again.
    if (auto* parameter = parameters[(size_t) index])
        if ((float) p != parameter->get())
            *parameter = (float) p;

    if (index >= numFreqSliders)
        return;

    // Keep the frequency knobs in ascending order: a moved neighbour reports itself later.
    auto pushTo = [p] (juce::Slider* other) { other->setValue (p, juce::sendNotificationAsync); };
    // Example: low moved to 0.6 with mid at 0.5 and high at 0.8 pushes mid to 0.6 and leaves high
    // alone. The pushed knob reports later, writes its own parameter, and may push further.
    auto& low = *sliders[0];
    auto& mid = *sliders[1];
    auto& high = *sliders[2];
    switch (index)
    {
        case 0:
            if (p > mid.getValue()) pushTo (&mid);
            if (p > high.getValue()) pushTo (&high);
            break;
        case 1:
            if (low.getValue() > p) pushTo (&low);
            if (p > high.getValue()) pushTo (&high);
            break;
        default:
            if (low.getValue() > p) pushTo (&low);
            if (mid.getValue() > p) pushTo (&mid);
            break;
    }
}
