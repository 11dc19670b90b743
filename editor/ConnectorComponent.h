#pragma once

#include "editor/GraphEditorPanel.h"

// The wire of one connection: a curve from the source's output pin down to the
// destination's input pin, with an arrow head at the destination. Dragging a
// wire near one end picks that end up (the connection is removed and the drag
// continues on the panel). An end with node 0 is unattached and follows the
// stored point (the pointer during a drag).
class GraphEditorPanel::ConnectorComponent : public juce::Component,
                                             public juce::SettableTooltipClient
{
public:
    explicit ConnectorComponent (GraphEditorPanel& panel);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void setSource (NodeAndChannel newSource);
    void setDestination (NodeAndChannel newDestination);

    // The two ends in panel coordinates: pin centres of attached ends, (0, 0) for
    // a missing pin, the stored point for an end without a box.
    void computeEndPoints (juce::Point<float>& source, juce::Point<float>& destination) const;
    // Sets the bounds around the ends and rebuilds the curve.
    void fitToEnds();

    bool isMidi() const noexcept { return connection.source.isMIDI() || connection.destination.isMIDI(); }
    juce::Colour getWireColour() const;

    Connection connection;
    GraphEditorPanel& panel;
    FilterGraph& graph;
    juce::Point<float> sourceEnd, destinationEnd;
    juce::Path wirePath;
    juce::Path hitArea;
    bool isBeingDragged = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConnectorComponent)
};
