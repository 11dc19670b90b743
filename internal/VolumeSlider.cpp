/*
 * Turns the knob's decibel value into a gain on every channel, keeping the dB figure in an atomic
 * so the audio thread never touches the slider. A move of the knob flows through onValueChange
 * into the atomic. A restore flows the other way: the atomic is set first, then the knob, under a
 * flag that silences that callback.
 */
#include "internal/VolumeSlider.h"

#include <cmath>

VolumeKnobProcessor::VolumeKnobProcessor (const juce::AudioChannelSet& channels)
    : InternalPluginWithCustomFilterComponent (BusesProperties()
                                                   .withInput ("In", channels, true)
                                                   .withOutput ("Out", channels, true)),
      updateKnob ([this]
                  {
                      // The knob's own change callback must not write an older value back over a newer restore.
                      const juce::ScopedValueSetter<bool> restoring (movingKnobToRestoredValue, true);
                      knob.setValue (getGainDecibels(), juce::sendNotificationSync);
                  })
{
    knob.setDoubleClickReturnValue (true, 0.0);
    // An interval of 0 keeps the range continuous; setSkewFactorFromMidPoint (0.0) below then puts
    // 0 dB at the knob's centre.
    knob.setRange (minimumDecibels, maximumDecibels, 0.0);
    // Typed text that is no number must never reach the gain: the knob keeps its value.
    knob.valueFromTextFunction = [this] (const juce::String& text)
    {
        return numberFromTypedText (text, knob.getValue(), minimumDecibels, maximumDecibels);
    };
    // Shows one decimal place: -6.02 appears as "-6.0 dB".
    knob.textFromValueFunction = [] (double value) { return juce::String (value, 1) + " dB"; };
    knob.setSkewFactorFromMidPoint (0.0);
    knob.onValueChange = [this]
    {
        const double value = knob.getValue();

        // Clamped again here, so only finite values within -100..30 reach the audio thread.
        if (! movingKnobToRestoredValue && std::isfinite (value))
            gainDecibels = juce::jlimit (minimumDecibels, maximumDecibels, value);
    };
    knob.setValue (0.0);
}

VolumeKnobProcessor::~VolumeKnobProcessor() = default;

void VolumeKnobProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The gain is 10^(dB/20): -6 dB gives an exponent of -0.3 and a factor of about 0.501, +30 dB
    // about 31.6, and -100 dB 0.00001.
    const auto exponent = (float) (getGainDecibels() * 0.05);
    buffer.applyGain (std::pow (10.0f, exponent));
}

void VolumeKnobProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    buffer.applyGain (std::pow (10.0, getGainDecibels() * 0.05));
}

void VolumeKnobProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (internal_plugins::pluginSettingsTag);
    xml.setAttribute ("sliderVal", getGainDecibels());
    writeStateBlock (xml, destData);
}

void VolumeKnobProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = readStateBlock (data, sizeInBytes))
    {
        // The knob's range limits what a restore can set; a value that is no number reads as 0 dB.
        const double value = xml->getDoubleAttribute ("sliderVal");
        // A missing sliderVal takes getDoubleAttribute's default of 0.0, which is unity gain.
        gainDecibels = std::isfinite (value) ? juce::jlimit (minimumDecibels, maximumDecibels, value) : 0.0;
        updateKnob.run();
    }
}

void VolumeKnobProcessor::attachToFilterComponent (juce::Component& box)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setFilterComponentSize (box, 75, 85);
    box.addAndMakeVisible (knob);
    knob.setBounds (15, 15, componentWidth - 30, componentHeight - 30);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, knob.getWidth(), 10);
    // Kept as a SafePointer, so painting after the box is deleted finds nullptr and falls back to
    // black.
    filterComponent = &box;
}

void VolumeKnobProcessor::paintFilterComponent (juce::Graphics&)
{
    auto colour = juce::Colours::black;

    if (filterComponent != nullptr)
    {
        auto& lf = filterComponent->getLookAndFeel();
        // Only a colour the look-and-feel actually sets replaces black; fill and outline get the
        // same colour.
        if (lf.isColourSpecified (knobColourId))
            colour = lf.findColour (knobColourId);
    }

    knob.setColour (juce::Slider::rotarySliderFillColourId, colour);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, colour);
}
