/*
 * Declares the A/B switch processor. Its only state is the toggle onB, which mirrors abButton and
 * is saved and restored through it.
 */
#pragma once

#include "internal/InternalPlugin.h"
#include "internal/ShiftControls.h"

// Routes its stereo input to output "Out_A" (toggle off) or "Out_B" (toggle on).
class ABSwitch : public InternalPluginWithCustomFilterComponent
{
public:
    ABSwitch();
    ~ABSwitch() override;

    const juce::String getName() const override { return "ABSwitch"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using InternalPluginWithCustomFilterComponent::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override { onB.writeState (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override { onB.readState (data, sizeInBytes); }

    void attachToFilterComponent (juce::Component& filterComponent) override;
    void paintFilterComponent (juce::Graphics& g) override;

    bool isOnB() const noexcept { return onB.isOn(); }

    ShiftDrawableButton abButton;
    juce::DrawableImage drawableB, drawableA;

private:
    // Declared after abButton, so the button it is bound to is constructed first.
    MirroredToggle onB { abButton, "aOrB" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ABSwitch)
};
