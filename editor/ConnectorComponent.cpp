/*
 * Draws and handles the wire of one connection. setSource and setDestination change an end and
 * call fitToEnds, which sets bounds with a 16-pixel margin around both ends and relies on resized
 * to recompute the ends and rebuild the curve, its wider hit area and the arrow head.
 * computeEndPoints reads pin centres from the panel's boxes on every call, so a moved box shows on
 * the next fit. Dragging the wire removes the connection and hands the rest of the drag to the
 * panel.
 */
#include "editor/ConnectorComponent.h"
#include "editor/FilterComponent.h"
#include "editor/PinComponent.h"
#include "processor/FilterGraph.h"
#include "processor/QuillarborFilter.h"

GraphEditorPanel::ConnectorComponent::ConnectorComponent (GraphEditorPanel& owner)
    : panel (owner), graph (owner.graph)
{
    // Keeps the wire in front of its siblings that are not always-on-top, so it is drawn over
    // boxes it crosses.
    setAlwaysOnTop (true);
}

void GraphEditorPanel::ConnectorComponent::setSource (NodeAndChannel newSource)
{
    // Refits only on a real change, which avoids needless bound updates and repaints.
    if (connection.source != newSource)
    {
        connection.source = newSource;
        fitToEnds();
    }
}

void GraphEditorPanel::ConnectorComponent::setDestination (NodeAndChannel newDestination)
{
    if (connection.destination != newDestination)
    {
        connection.destination = newDestination;
        fitToEnds();
    }
}

void GraphEditorPanel::ConnectorComponent::computeEndPoints (juce::Point<float>& source, juce::Point<float>& destination) const
{
    // The stored points are the fallback for an end whose node has no box, such as the loose end
    // during a drag.
    source = sourceEnd;
    destination = destinationEnd;

    auto pinCentre = [] (const FilterComponent& box, const PinComponent* pin)
    {
        if (pin == nullptr)
            return juce::Point<float>();

        // Pin bounds are relative to the box, so the box position is added to get panel
        // coordinates. For example, a box at (100, 40) with a 16-pixel pin at (20, 0) gives (128,
        // 48).
        return juce::Point<int> (box.getX() + pin->getX() + pin->getWidth() / 2,
                                 box.getY() + pin->getY() + pin->getHeight() / 2).toFloat();
    };

    if (auto* box = panel.getComponentForNode (connection.source.nodeID))
        source = pinCentre (*box, box->findPin (connection.source.channelIndex, false));

    if (auto* box = panel.getComponentForNode (connection.destination.nodeID))
        destination = pinCentre (*box, box->findPin (connection.destination.channelIndex, true));
}

void GraphEditorPanel::ConnectorComponent::fitToEnds()
{
    juce::Point<float> p1, p2;
    computeEndPoints (p1, p2);

    // The 16-pixel margin leaves room for the stroke and the arrow head. For example, ends (10,
    // 100) and (50, 20) give x -6, y 4, width 72 and height 112.
    const juce::Rectangle<int> newBounds ((int) juce::jmin (p1.x, p2.x) - 16,
                                          (int) juce::jmin (p1.y, p2.y) - 16,
                                          (int) std::abs (p1.x - p2.x) + 32,
                                          (int) std::abs (p1.y - p2.y) + 32);

    // A move that keeps the size (ends mirrored, or both moved alike) gets no
    // resized() call from setBounds, yet the curve inside may differ.
    const bool sizeKept = newBounds.getWidth() == getWidth() && newBounds.getHeight() == getHeight();

    setBounds (newBounds);

    if (sizeKept)
        resized();
}

void GraphEditorPanel::ConnectorComponent::resized()
{
    // For an end without a box, computeEndPoints returns the stored point itself, so that end
    // keeps its value.
    computeEndPoints (sourceEnd, destinationEnd);

    const auto origin = getPosition().toFloat();
    // The paths are built in local coordinates, relative to this component's top-left.
    const auto p1 = sourceEnd - origin;
    const auto p2 = destinationEnd - origin;

    juce::Path centreLine;
    centreLine.startNewSubPath (p1);
    // Both control points lie straight below or above an end, so the curve leaves and enters
    // vertically. For example, with p1.y 16 and p2.y 116 the control heights are 76 and 96.
    centreLine.cubicTo (p1.x, p1.y + (p2.y - p1.y) * 0.6f,
                        p2.x, p1.y + (p2.y - p1.y) * 0.8f,
                        p2.x, p2.y);

    // This wider 8-pixel stroke is used only for hit testing, so the 2.5-pixel wire is easier to
    // click.
    const juce::PathStrokeType hitStroke (8.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    hitArea.clear();
    hitStroke.createStrokedPath (hitArea, centreLine);

    const juce::PathStrokeType wireStroke (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    wirePath.clear();
    wireStroke.createStrokedPath (wirePath, centreLine);

    // Arrow head pointing down onto the destination pin.
    juce::Path arrow;
    // The triangle points along +x with its tip 4 units from the origin. The quarter turn makes it
    // point along +y, and the translation moves it onto the destination.
    arrow.addTriangle (-4.0f, 5.0f, -4.0f, -5.0f, 4.0f, 0.0f);
    arrow.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (p2));
    wirePath.addPath (arrow);
    // Non-zero winding fills the area where the arrow overlaps the stroke instead of leaving a
    // hole there.
    wirePath.setUsingNonZeroWinding (true);

    repaint();
}

juce::Colour GraphEditorPanel::ConnectorComponent::getWireColour() const
{
    // The wire counts as MIDI if either end is a MIDI channel.
    return findUserColour (*this, isMidi() ? midiColourId : boxColourId);
}

void GraphEditorPanel::ConnectorComponent::paint (juce::Graphics& g)
{
    g.setColour (getWireColour());
    g.fillPath (wirePath);
}

bool GraphEditorPanel::ConnectorComponent::hitTest (int x, int y)
{
    const juce::Point<float> point ((float) x, (float) y);

    // Points outside the 8-pixel band fall through to whatever lies beneath.
    if (! hitArea.contains (point))
        return false;

    juce::Point<float> p1, p2;
    computeEndPoints (p1, p2);

    const auto origin = getPosition().toFloat();

    // Presses within 7 pixels of either end are left to what lies beneath, such as the pin at that
    // end.
    if (point.getDistanceFrom (p1 - origin) <= 7.0f || point.getDistanceFrom (p2 - origin) <= 7.0f)
        return false;

    // A wire drawn across a box leaves the box's body to the box (clicks open,
    // move and show the menu of the node under the wire).
    const auto inPanel = juce::Point<int> (x, y) + getPosition();

    for (auto* box : panel.nodeComponents)
        if (box->isVisible() && box->getBounds().contains (inPanel))
            return false;

    return true;
}

void GraphEditorPanel::ConnectorComponent::mouseDown (const juce::MouseEvent&)
{
    // Resets the flag on each press; mouseDrag sets it only once the mouse has really moved.
    isBeingDragged = false;
}

void GraphEditorPanel::ConnectorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (isBeingDragged)
    {
        panel.updateConnectorDrag (e);
        return;
    }

    // A press that has not moved yet changes nothing, so a plain click keeps the connection.
    if (! e.mouseWasDraggedSinceMouseDown())
        return;

    isBeingDragged = true;
    // The connection is removed before the panel takes over the drag.
    graph.getGraph().removeConnection (connection);

    // e.position is local, so the component's position is added to get the same panel space that
    // computeEndPoints uses.
    const auto pointer = getPosition().toFloat() + e.position;
    juce::Point<float> p1, p2;
    computeEndPoints (p1, p2);

    // A default-constructed end stands for the loose end.
    const NodeAndChannel unattached;

    // The end nearer the press comes loose.
    if (pointer.getDistanceFrom (p2) > pointer.getDistanceFrom (p1))
        panel.startConnectorDrag (unattached, connection.destination, e);
    else
        panel.startConnectorDrag (connection.source, unattached, e);
}

void GraphEditorPanel::ConnectorComponent::mouseUp (const juce::MouseEvent& e)
{
    // Only a drag that began on this wire is finished; a plain click does nothing.
    if (isBeingDragged)
        panel.finishConnectorDrag (e);
}
