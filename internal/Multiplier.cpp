/*
 * Multiplies channel 1 into channel 0 in place for float and double buffers; with the stereo input
 * and mono output buses, channel 0 carries the product out. The node box is 40 by 60 and shows a
 * star on a black panel.
 */
#include "internal/Multiplier.h"

Multiplier::Multiplier()
    : InternalPluginWithCustomFilterComponent (BusesProperties()
                                                   .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                   .withOutput ("Out", juce::AudioChannelSet::mono(), true))
{
}

Multiplier::~Multiplier() = default;

template <typename Sample>
static void multiplyFirstTwoChannels (juce::AudioBuffer<Sample>& buffer)
{
    // With fewer than two channels, the input passes unchanged.
    if (buffer.getNumChannels() < 2)
        return;

    // For example, 0.5 times -0.4 leaves -0.2 in channel 0; channel 1 is not changed.
    juce::FloatVectorOperations::multiply (buffer.getWritePointer (0), buffer.getReadPointer (1), buffer.getNumSamples());
}

void Multiplier::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)  { multiplyFirstTwoChannels (buffer); }
void Multiplier::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { multiplyFirstTwoChannels (buffer); }

void Multiplier::attachToFilterComponent (juce::Component& filterComponent)
{
    setFilterComponentSize (filterComponent, 40, 60);
}

void Multiplier::paintFilterComponent (juce::Graphics& g)
{
    paintBlackPanel (g);
    g.setColour (juce::Colours::lightgrey);
    // The font height is three quarters of the width, so a 40 pixel box gives 30.
    g.setFont ((float) componentWidth * 0.75f);
    g.drawText ("*", getPanelArea(), juce::Justification::centred, true);
}
