#pragma once

#include "editor/GraphEditorPanel.h"

// One pin of a node box: an audio channel or the MIDI pin (channel
// midiChannelIndex), on the top row (input) or the bottom row (output).
// Pressing it starts a wire drag on the panel.
class GraphEditorPanel::PinComponent : public juce::Component,
                                       public juce::SettableTooltipClient
{
public:
    PinComponent (GraphEditorPanel& panel, NodeAndChannel pin, bool isInput);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool isMidi() const noexcept { return nodeChannel.isMIDI(); }

    // The pin's colour: MIDI, or audio with its hue turned by busIndex / 5.
    juce::Colour getPinColour() const;

    GraphEditorPanel& panel;
    FilterGraph& graph;
    const NodeAndChannel nodeChannel;
    const bool isInputPin;
    int busIndex = 0;

    static constexpr int size = 16;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PinComponent)
};
