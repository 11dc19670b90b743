/*
 * Draws one pin of a node box and hands mouse presses, drags and releases to the owning panel's
 * wire-drag methods. At construction the pin looks up its node's processor to build a tooltip, and
 * through the same call it sets the bus index that later turns the pin's hue. MIDI pins always use
 * bus 0 and the MIDI colour. A press on an input pin starts a drag with the pin as destination and
 * an empty source; a press on an output pin starts one with the pin as source.
 */
#include "editor/PinComponent.h"
#include "processor/FilterGraph.h"
#include "processor/QuillarborFilter.h"

namespace
{
juce::String pinTooltip (const juce::AudioProcessor& processor, int channel, bool isInput, int& busIndex)
{
    if (channel == AudioProcessorGraph::midiChannelIndex)
        return isInput ? "MIDI Input" : "MIDI Output";

    // The library's call sets busIndex to the bus holding this absolute channel and returns the
    // channel's place within that bus.
    const int offset = processor.getOffsetInBusBufferForAbsoluteChannelIndex (isInput, channel, busIndex);

    if (auto* bus = processor.getBus (isInput, busIndex); bus != nullptr && offset >= 0)
        return bus->getName() + ": "
             + juce::AudioChannelSet::getAbbreviatedChannelTypeName (bus->getCurrentLayout().getTypeOfChannel (offset));

    // Without a matching bus the tooltip falls back to a one-based channel number: channel 2 gives
    // "Main Output: 3".
    return juce::String (isInput ? "Main Input: " : "Main Output: ") + juce::String (channel + 1);
}
}

GraphEditorPanel::PinComponent::PinComponent (GraphEditorPanel& owner, NodeAndChannel pin, bool isInput)
    : panel (owner), graph (owner.graph), nodeChannel (pin), isInputPin (isInput)
{
    if (auto* node = graph.getGraph().getNodeForId (pin.nodeID))
        if (auto* processor = node->getProcessor())
            setTooltip (pinTooltip (*processor, pin.channelIndex, isInput, busIndex));

    if (isMidi())
        busIndex = 0;

    setSize (size, size);
}

juce::Colour GraphEditorPanel::PinComponent::getPinColour() const
{
    if (isMidi())
        return findUserColour (*this, midiColourId);

    // Each bus turns the hue by a fifth of the way round: bus 0 keeps the box colour and bus 2
    // turns it by 0.4.
    return findUserColour (*this, boxColourId).withRotatedHue ((float) busIndex / 5.0f);
}

void GraphEditorPanel::PinComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (getPinColour());
    // Input pins fill their lower half and output pins their upper half, with the bar centred and
    // a fifth of the width wide: from x 6.4 to 9.6 at size 16.
    g.fillRect (w * 0.4f, isInputPin ? h * 0.5f : 0.0f, w * 0.2f, h * 0.5f);
}

void GraphEditorPanel::PinComponent::mouseDown (const juce::MouseEvent& e)
{
    const NodeAndChannel unattached;

    if (isInputPin)
        panel.startConnectorDrag (unattached, nodeChannel, e);
    else
        panel.startConnectorDrag (nodeChannel, unattached, e);
}

void GraphEditorPanel::PinComponent::mouseDrag (const juce::MouseEvent& e)
{
    panel.updateConnectorDrag (e);
}

void GraphEditorPanel::PinComponent::mouseUp (const juce::MouseEvent& e)
{
    panel.finishConnectorDrag (e);
}
