/*
 * Negates its single mono channel in place while the mirrored toggle is on; otherwise it leaves
 * the buffer, which already holds the input, untouched. The node-box button is its only control
 * and drives that toggle.
 */
#include "internal/SignalInverter.h"

SignalInverter::SignalInverter()
    : InternalPluginWithCustomFilterComponent (BusesProperties()
                                                   .withInput ("In", juce::AudioChannelSet::mono(), true)
                                                   .withOutput ("Out", juce::AudioChannelSet::mono(), true))
{
}

SignalInverter::~SignalInverter() = default;

template <typename Sample>
void SignalInverter::process (juce::AudioBuffer<Sample>& buffer)
{
    // A buffer with no channel has nothing to negate.
    if (! isInverting() || buffer.getNumChannels() < 1)
        return;

    // Source and destination are the same pointer, so each sample is flipped in place, for example
    // 0.25 becomes -0.25.
    juce::FloatVectorOperations::negate (buffer.getWritePointer (0), buffer.getReadPointer (0), buffer.getNumSamples());
}

void SignalInverter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)  { process (buffer); }
void SignalInverter::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { process (buffer); }

void SignalInverter::attachToFilterComponent (juce::Component& filterComponent)
{
    setFilterComponentSize (filterComponent, 70, 60);
    filterComponent.addAndMakeVisible (invertButton);
    invertButton.setBounds (0, 16, componentWidth, componentHeight - 32);
    // Each click flips the toggle state, which the MirroredToggle's onClick copies into the atomic
    // that process reads.
    invertButton.setClickingTogglesState (true);
    invertButton.setButtonText ("Invert");
    invertButton.setColour (juce::TextButton::buttonColourId, juce::Colours::darkgrey);
    invertButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::red);
    invertButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    invertButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void SignalInverter::paintFilterComponent (juce::Graphics& g)
{
    paintBlackPanel (g);
}
