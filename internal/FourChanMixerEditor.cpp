/*
 * Implements the mixer's editor: four rotary knobs, each tied both ways to one gain parameter.
 * Turning a knob writes its parameter through sliderValueChanged. A parameter change comes back
 * through parameterValueChanged and updates its knob at once on the message thread; from any other
 * thread it triggers an async update that refreshes all knobs. The destructor detaches the
 * look-and-feel and every listener before the members go away.
 */
#include "internal/FourChanMixer.h"

#include <cmath>

namespace
{
constexpr int knobSize = 70;
}

FourChanMixer::FourChanMixerEditor::FourChanMixerEditor (FourChanMixer& mixerToEdit)
    : juce::AudioProcessorEditor (mixerToEdit), mixer (mixerToEdit)
{
    for (int k = 0; k < numInputs; ++k)
    {
        auto& knob = gainSliders[(size_t) k];
        auto& gain = mixer.getGain (k);
        knob.setName ("gain" + juce::String (k + 1));
        // "nan" would pass the knob's range check and reach the gain: it leaves the knob instead.
        knob.valueFromTextFunction = [&knob] (const juce::String& text)
        {
            return numberFromTypedText (text, knob.getValue(), knob.getMinimum(), knob.getMaximum());
        };
        knob.textFromValueFunction = [] (double value) { return juce::String (value, 2) + " dB"; };
        knob.setRange (-80.0, 12.0, 0.0);
        // The knob starts at the parameter's current value in dB. The knob's range is the same as
        // the parameter's range.
        knob.setValue (gain.get());
        gain.addListener (this);
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.addListener (this);
        // Double-clicking a knob returns it to 0 dB.
        knob.setDoubleClickReturnValue (true, 0.0);
        addAndMakeVisible (knob);
    }
    setLookAndFeel (&editorLookAndFeel);
    setSize (400, 100);
}

FourChanMixer::FourChanMixerEditor::~FourChanMixerEditor()
{
    // The look-and-feel is a member, so it must be unset before the member is destroyed.
    setLookAndFeel (nullptr);
    for (int k = 0; k < numInputs; ++k)
        mixer.getGain (k).removeListener (this);
    mixer.editorBeingDeleted (this);
}

void FourChanMixer::FourChanMixerEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::lightgrey);
}

void FourChanMixer::FourChanMixerEditor::resized()
{
    // Four 70-pixel knobs take 280 pixels and five equal gaps share the rest. At width 400 each
    // gap is (400 - 280) * 0.2 = 24, and at height 100 the top is y = 15.
    const int gap = (int) ((getWidth() - 280) * 0.2);
    const int y = (int) ((getHeight() - 70) * 0.5);
    int x = gap;
    for (auto& knob : gainSliders)
    {
        knob.setBounds (x, y, knobSize, knobSize);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, knobSize, 10);
        x = knob.getRight() + gap;
    }
}

void FourChanMixer::FourChanMixerEditor::sliderValueChanged (juce::Slider* slider)
{
    for (int k = 0; k < numInputs; ++k)
    {
        // Only the knob that moved is matched, so each change writes exactly one parameter.
        if (slider != &gainSliders[(size_t) k])
            continue;
        auto& gain = mixer.getGain (k);
        const auto value = (float) slider->getValue();
        // An equal value is not written again, so a knob that was refreshed from its parameter
        // does not write the same value back.
        if (value != gain.get())
            gain = value;
    }
}

void FourChanMixer::FourChanMixerEditor::parameterValueChanged (int parameterIndex, float)
{
    if (! juce::isPositiveAndBelow (parameterIndex, numInputs))
        return;
    // Parameters can change on a host or audio thread, but components may only be touched on the
    // message thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        updateKnob (parameterIndex);
    else
        triggerAsyncUpdate();
}

void FourChanMixer::FourChanMixerEditor::handleAsyncUpdate()
{
    // Async triggers merge into one call and keep no index, so every knob is refreshed.
    for (int k = 0; k < numInputs; ++k)
        updateKnob (k);
}

void FourChanMixer::FourChanMixerEditor::updateKnob (int input)
{
    auto& knob = gainSliders[(size_t) input];
    const double value = mixer.getGain (input).get();
    // dontSendNotification keeps this refresh from coming back through sliderValueChanged.
    if (knob.getValue() != value)
        knob.setValue (value, juce::dontSendNotification);
}
