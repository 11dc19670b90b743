/*
 * Builds and drives the box for one graph node. The constructor holds the node, listens to its
 * bypass parameter and starts a one-second timer. refreshFromNode sizes the box, names it, places
 * it from the graph's relative position and rebuilds the pins when their counts change; the timer
 * also runs it for SendIt nodes. Painting is either left to a custom plug-in or fills cached
 * outline, bar and label paths. Mouse handling moves the node, sets the send amount inside a host
 * gesture that mouseUp or the destructor ends, or opens the node menu, whose commands run only
 * while the node is still in the graph.
 */
#include "editor/FilterComponent.h"
#include "editor/PinComponent.h"
#include "internal/InternalPlugin.h"
#include "internal/InternalPluginFormat.h"
#include "processor/FilterGraph.h"
#include "editor/PluginWindow.h"
#include "processor/QuillarborFilter.h"

namespace
{
// This node property holds the send amount; a node without it reads as 1.0, which draws a full
// bar.
const char* const sendAmountKey = "sendAmount";
// A processor with this name gets a channel label instead of its number and name, and is refreshed
// on every timer tick.
const char* const sendItName = "SendIt";
}

//==============================================================================
GraphEditorPanel::FilterComponent::FilterComponent (GraphEditorPanel& owner, FilterGraph& document, NodeID id)
    : panel (owner), graph (document), nodeId (id), node (document.getGraph().getNodeForId (id))
{
    // This is null when the id is not in the graph; the box then keeps the default 150×60 size and
    // has no pins.
    auto* processor = node != nullptr ? node->getProcessor() : nullptr;

    if (auto* custom = dynamic_cast<InternalPluginWithCustomFilterComponent*> (processor))
    {
        customPlugin = custom;
        // The plug-in sets up the box itself, so the default size is skipped.
        custom->attachToFilterComponent (*this);
        hasCustomBody = true;
    }
    else
    {
        setSize (150, 60);
    }

    if (node != nullptr)
        shownSendAmount = readSendAmount (*node);

    if (processor != nullptr)
    {
        // Only a processor that has a bypass parameter is listened to. The pointer is kept so the
        // destructor can remove the listener.
        if ((bypassParameter = processor->getBypassParameter()) != nullptr)
            bypassParameter->addListener (this);

        processorName = processor->getName();
    }

    // SendIt boxes refresh on each tick. On touch input, mouseDown restarts the timer at 750 ms to
    // detect a long press.
    startTimer (1000);
}

GraphEditorPanel::FilterComponent::~FilterComponent()
{
    stopTimer();

    // A box deleted mid-drag gets no mouse-up: its open send gesture ends here.
    if (sendGestureOpen)
        endSendGesture();

    // The held node keeps the parameter alive; once this returns no callback runs.
    if (bypassParameter != nullptr)
        bypassParameter->removeListener (this);

    // Drops a repaint queued by a bypass change, so handleAsyncUpdate cannot run after this point.
    cancelPendingUpdate();

    pinComponents.clear();

    // A custom body's control belongs to its plug-in.
    removeAllChildren();
    customPlugin = nullptr;
    // Releases the node last, after every listener and child is gone.
    node = nullptr;
}

//==============================================================================
AudioProcessorGraph::Node* GraphEditorPanel::FilterComponent::findNodeInGraph() const
{
    return graph.getGraph().getNodeForId (nodeId);
}

bool GraphEditorPanel::FilterComponent::isNodeBypassed() const
{
    return node != nullptr && node->isBypassed();
}

float GraphEditorPanel::FilterComponent::readSendAmount (AudioProcessorGraph::Node& nodeToRead) const
{
    return (float) static_cast<double> (graph.getNodeProperty (nodeToRead, sendAmountKey, 1.0));
}

bool GraphEditorPanel::FilterComponent::isTouchInput() const
{
    // Judged from the desktop's main mouse source, not from the event being handled.
    return juce::Desktop::getInstance().getMainMouseSource().isTouch();
}

GraphEditorPanel::PinComponent* GraphEditorPanel::FilterComponent::findPin (int channel, bool isInput) const
{
    // MIDI pins are found by passing AudioProcessorGraph::midiChannelIndex as the channel.
    for (auto* pin : pinComponents)
        if (pin->nodeChannel.channelIndex == channel && pin->isInputPin == isInput)
            return pin;

    return nullptr;
}

//==============================================================================
void GraphEditorPanel::FilterComponent::refreshFromNode()
{
    // Looks the node up by id each time, so a node replaced in the graph is read as it is now, not
    // through the held node.
    auto* current = findNodeInGraph();

    if (current == nullptr)
        return;

    auto* processor = current->getProcessor();

    if (processor == nullptr)
        return;

    // Adds one extra pin for MIDI in each direction. For example, stereo in with MIDI in and
    // stereo out gives 3 input pins and 2 output pins.
    inputPinCount = processor->getTotalNumInputChannels() + (processor->acceptsMidi() ? 1 : 0);
    outputPinCount = processor->getTotalNumOutputChannels() + (processor->producesMidi() ? 1 : 0);

    if (! hasCustomBody)
    {
        // For example, 3 inputs and 2 outputs give 3·18+18 = 72, which is raised to the 100
        // minimum; a 180-pixel name gives 196, so the box is 196 wide.
        const int pinsWidth = juce::jmax (100, juce::jmax (inputPinCount, outputPinCount) * 18 + 18);
        const int nameWidth = juce::jmin (300, (int) std::ceil (labelFont.getStringWidthFloat (processor->getName()))) + 16;
        setSize (juce::jmax (pinsWidth, nameWidth), 60);
    }

    if (processorName == sendItName && processor->getParameters().size() >= 2)
    {
        const auto& parameters = processor->getParameters();
        // Maps the normalised parameter to 0..128. For example, 0.5 gives k 64 and channel 65,
        // while 1.0 gives k 128 and channel 128.
        const int k = (int) (parameters[1]->getValue() * 128.0f);
        const int channel = k == 128 ? 128 : k + 1;
        // Only an exact 1.0 counts as send; any other value labels the box as receive.
        const bool isSend = parameters[0]->getValue() == 1.0f;
        setName ((isSend ? "Send channel " : "Receive channel ") + juce::String (channel));
    }
    else
    {
        // The number is the node's 1-based position in the graph's node list, the same numbering
        // mappedSlotOf matches mappings against.
        setName (juce::String (graph.getGraph().getNodes().indexOf (current) + 1) + ": " + processor->getName());
    }

    // The stored position is a share of the panel size. For example, (0.5, 0.25) on an 800×600
    // panel centres the box at (400, 150).
    const auto position = graph.getRelativePosition (nodeId);
    setCentrePosition (juce::roundToInt (position.x * panel.getWidth()),
                       juce::roundToInt (position.y * panel.getHeight()));

    // Pins are rebuilt only when a count changed or when there are none yet, as after the
    // constructor.
    if (inputPinCount != numInputsForPins || outputPinCount != numOutputsForPins || pinComponents.isEmpty())
    {
        numInputsForPins = inputPinCount;
        numOutputsForPins = outputPinCount;
        pinComponents.clear();

        auto addPin = [this] (int channel, bool isInput)
        {
            auto* pin = pinComponents.add (new PinComponent (panel, { nodeId, channel }, isInput));
            addAndMakeVisible (pin);
        };

        // Pins are added as audio inputs, MIDI input, audio outputs, then MIDI output. resized
        // places them by channel and bus, not by this order.
        for (int i = 0; i < processor->getTotalNumInputChannels(); ++i)
            addPin (i, true);

        if (processor->acceptsMidi())
            addPin (AudioProcessorGraph::midiChannelIndex, true);

        for (int i = 0; i < processor->getTotalNumOutputChannels(); ++i)
            addPin (i, false);

        if (processor->producesMidi())
            addPin (AudioProcessorGraph::midiChannelIndex, false);

        // setSize may have left the size unchanged, in which case it calls no resized, so the new
        // pins are placed here.
        resized();
    }

    const float sendAmount = readSendAmount (*current);

    // Repaints only when the stored amount differs from the one last shown.
    if (sendAmount != shownSendAmount)
    {
        shownSendAmount = sendAmount;
        repaint();
    }
}

void GraphEditorPanel::FilterComponent::resized()
{
    // Uses the held node, so pins are still laid out for a node that has left the graph.
    auto* processor = node != nullptr ? node->getProcessor() : nullptr;

    if (processor == nullptr)
        return;

    for (auto* pin : pinComponents)
    {
        const bool isInput = pin->isInputPin;
        const int total = isInput ? inputPinCount : outputPinCount;

        int bus = 0;
        // Fills bus with the bus the channel falls in.
        processor->getOffsetInBusBufferForAbsoluteChannelIndex (isInput, pin->nodeChannel.channelIndex, bus);

        // A lone MIDI pin gets no bus gap before it.
        if (pin->isMidi() && total == 1)
            bus = 0;

        // The MIDI pin takes the last slot, after the audio pins.
        const int index = pin->isMidi() ? total - 1 : pin->nodeChannel.channelIndex;
        const int buses = processor->getBusCount (isInput);

        // Each bus after the first adds half a slot of gap. For example, with two stereo input
        // buses (total 4), channel 2 on bus 1 gives (0.5+2+1)/(0.5+4+1) ≈ 0.64; on a 150-wide box
        // x = 95-8 = 87.
        const float share = ((float) bus * 0.5f + (float) index + 1.0f)
                          / ((float) juce::jmax (buses - 1, 0) * 0.5f + (float) total + 1.0f);
        const int x = juce::roundToInt ((float) getWidth() * share) - pinSize / 2;

        // Input pins sit on the top edge and output pins on the bottom edge.
        pin->setBounds (x, isInput ? 0 : getHeight() - pinSize, pinSize, pinSize);
    }
}

//==============================================================================
void GraphEditorPanel::FilterComponent::paint (juce::Graphics& g)
{
    if (hasCustomBody)
    {
        auto* current = findNodeInGraph();
        // The plug-in is looked up again on every paint, so a replaced node is drawn by its
        // current plug-in, or not at all.
        customPlugin = current != nullptr ? dynamic_cast<InternalPluginWithCustomFilterComponent*> (current->getProcessor())
                                          : nullptr;

        if (customPlugin != nullptr)
            customPlugin->paintFilterComponent (g);

        return;
    }

    const bool dimmed = findNodeInGraph() != nullptr && isNodeBypassed();

    auto boxColour = findUserColour (*this, boxColourId);

    if (dimmed)
        boxColour = boxColour.withMultipliedAlpha (0.3f);

    // Passes the display's pixel scale so the stroked outline is flattened finely enough on dense
    // screens.
    updatePaintCache (g.getInternalContext().getPhysicalPixelScaleFactor());

    g.setColour (boxColour);
    g.fillPath (outlinePath);
    g.fillPath (barPath);

    // The label area is the body between the two pin rows, inset 8 pixels on each side; drawing is
    // skipped when it is empty or clipped away.
    const juce::Rectangle<int> labelArea (8, pinSize + 2, getWidth() - 16, getHeight() - 2 * pinSize - 4);

    if (labelGlyphsText.isNotEmpty() && ! labelArea.isEmpty() && g.clipRegionIntersects (labelArea))
    {
        g.setColour (findUserColour (*this, textColourId));
        g.setFont (labelFont);
        labelGlyphs.draw (g);
    }
}

void GraphEditorPanel::FilterComponent::updatePaintCache (float scale)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto size = (float) pinSize;
    // cachedSize starts at (-1, -1), so the first call builds all three parts.
    const bool sizeChanged = cachedSize != juce::Point<int> (getWidth(), getHeight());

    // Outline: a rounded rectangle stroked 2 pixels wide, as drawRoundedRectangle does it.
    if (sizeChanged || scale != cachedScale)
    {
        juce::Path outline;
        outline.addRoundedRectangle (4.0f, size, w - 8.0f, h - 2.0f * size, 5.0f);
        outlinePath.clear();
        juce::PathStrokeType (2.0f).createStrokedPath (outlinePath, outline, {}, scale);
    }

    // Bar: the send amount's share of the inner width.
    if (sizeChanged || shownSendAmount != cachedSendAmount)
    {
        barPath.clear();
        // For example, a 150-wide box with amount 0.5 gets a bar 69 pixels wide out of 138.
        barPath.addRoundedRectangle (6.0f, size + 2.0f, (w - 12.0f) * shownSendAmount, h - 2.0f * size - 4.0f, 5.0f);
    }

    // Label: fitted into the body, centred, on at most two lines.
    if (sizeChanged || getName() != labelGlyphsText || labelFont != labelGlyphsFont)
    {
        labelGlyphsText = getName();
        labelGlyphsFont = labelFont;
        labelGlyphs.clear();
        labelGlyphs.addFittedText (labelFont, labelGlyphsText, 8.0f, size + 2.0f, w - 16.0f, h - 2.0f * size - 4.0f,
                                   juce::Justification::centred, 2);
    }

    // These are recorded after all three checks, so each part compares against the values it was
    // last built from.
    cachedSize = { getWidth(), getHeight() };
    cachedScale = scale;
    cachedSendAmount = shownSendAmount;
}

bool GraphEditorPanel::FilterComponent::hitTest (int x, int y)
{
    for (auto* pin : pinComponents)
        if (pin->getBounds().contains (x, y))
            return true;

    // The body excludes the pin rows and a few pixels at the sides, unless a pin lies there; other
    // points fall through to what lies beneath, such as wires.
    return x > 2 && x < getWidth() - 6 && y >= pinSize && y < getHeight() - pinSize;
}

//==============================================================================
void GraphEditorPanel::FilterComponent::mouseDown (const juce::MouseEvent& e)
{
    // moveFromDrag adds the drag offset to this screen position.
    pressOrigin = getScreenPosition();
    toFront (true);

    if (isTouchInput())
    {
        // A long press opens the menu: the timer fires after 750 ms unless mouseUp stops it first.
        startTimer (750);
        return;
    }

    if (isPopupMenuClick (e.mods))
        showPopupMenu();
}

void GraphEditorPanel::FilterComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Shift-drag sets the send amount only on a plain box; a drag made with the popup-menu click
    // does nothing.
    if (e.mods.isShiftDown() && ! hasCustomBody)
        setSendAmountFromDrag (e);
    else if (! isPopupMenuClick (e.mods))
        moveFromDrag (e);
}

void GraphEditorPanel::FilterComponent::setSendAmountFromDrag (const juce::MouseEvent& e)
{
    // The pointer's x is taken as a share of the width and clamped to 0–1; jmax avoids dividing by
    // zero. For example, x 45 on a 150-wide box gives 0.3.
    const float amount = juce::jlimit (0.0f, 1.0f, e.getEventRelativeTo (this).position.x / (float) juce::jmax (1, getWidth()));
    shownSendAmount = amount;
    repaint();

    auto* current = findNodeInGraph();

    if (current == nullptr)
        return;

    graph.setSendAmount (nodeId, amount);

    if (auto* processor = current->getProcessor())
    {
        // The index after the plug-in's own parameters stands for the node's "Dry/Wet".
        const int dryWetIndex = processor->getParameters().size();

        if (! sendGestureOpen)
        {
            sendGestureOpen = true;
            // The slot is remembered so that endSendGesture can end the gesture on the right host
            // parameter after the node has left the graph. In learn mode no slot is recorded.
            sendGestureSlot = graph.getProcessor().isLearnMode() ? -1 : mappedSlotOf (*current, dryWetIndex);
            graph.getProcessor().audioProcessorParameterChangeGestureBegin (processor, dryWetIndex);
        }

        // Every drag step is reported inside the single gesture opened on the first step.
        graph.getProcessor().audioProcessorParameterChanged (processor, dryWetIndex, amount);
    }
}

int GraphEditorPanel::FilterComponent::mappedSlotOf (AudioProcessorGraph::Node& graphNode, int parameterIndex) const
{
    // Mappings store both node position and parameter index 1-based; a node not in the graph gives
    // position 0.
    const int position = graph.getGraph().getNodes().indexOf (&graphNode) + 1;
    const auto mappings = graph.getProcessor().getParameterMappings();

    for (size_t slot = 0; slot < mappings.size(); ++slot)
        if (mappings[slot].nodeIndex.load() == position && mappings[slot].parameterIndex.load() == parameterIndex + 1)
            return (int) slot;

    return -1;
}

void GraphEditorPanel::FilterComponent::endSendGesture()
{
    sendGestureOpen = false;
    // Uses the held node, which stays valid after leaving the graph.
    auto* processor = node != nullptr ? node->getProcessor() : nullptr;

    if (processor == nullptr)
        return;

    // While the node is still in the graph, the gesture ends through the same processor and index
    // it began with.
    if (findNodeInGraph() == node.get())
    {
        graph.getProcessor().audioProcessorParameterChangeGestureEnd (processor, processor->getParameters().size());
        return;
    }

    // The node left the graph (a replaced graph), so its mapping no longer
    // leads to the host parameter whose gesture began: that one is ended directly.
    if (auto* hostParameter = graph.getProcessor().getParameters()[sendGestureSlot])
        hostParameter->endChangeGesture();
}

void GraphEditorPanel::FilterComponent::moveFromDrag (const juce::MouseEvent& e)
{
    // Guards the divisions below against a panel of zero size.
    if (panel.getWidth() <= 0 || panel.getHeight() <= 0)
        return;

    const auto topLeft = panel.getLocalPoint (nullptr, pressOrigin + e.getOffsetFromDragStart());
    // Converts the new top-left into the box centre as a share of the panel. For example, top-left
    // (100, 50), a 150×60 box and an 800×600 panel give (0.21875, 0.1333).
    const double x = (topLeft.x + getWidth() / 2) / (double) panel.getWidth();
    const double y = (topLeft.y + getHeight() / 2) / (double) panel.getHeight();

    graph.setRelativePosition (nodeId, x, y);
    panel.rebuildNodeComponents();
}

void GraphEditorPanel::FilterComponent::mouseUp (const juce::MouseEvent& e)
{
    // A gesture that was begun is always ended, even when Shift was let go first.
    if (sendGestureOpen)
        endSendGesture();

    if (isTouchInput())
    {
        stopTimer();
        // Menus still open 250 ms after a touch is released are dismissed.
        juce::Timer::callAfterDelay (250, [] { juce::PopupMenu::dismissAllActiveMenus(); });
    }

    // A drag marks the document as changed. A double-click without a drag opens the plug-in
    // window, but only on plain boxes.
    if (e.mouseWasDraggedSinceMouseDown())
        graph.setChangedFlag (true);
    else if (e.getNumberOfClicks() == 2 && ! hasCustomBody)
        openWindow (PluginWindow::Normal);
}

//==============================================================================
void GraphEditorPanel::FilterComponent::timerCallback()
{
    // SendIt boxes refresh on every tick, so a changed channel or direction shows. For other boxes
    // on touch input, the tick acts as the long press.
    if (processorName == sendItName)
    {
        refreshFromNode();
        repaint();
    }
    else if (isTouchInput())
    {
        stopTimer();
        showPopupMenu();
    }
}

void GraphEditorPanel::FilterComponent::parameterValueChanged (int, float)
{
    // This callback can arrive off the message thread, so the repaint is deferred to that thread.
    triggerAsyncUpdate();
}

void GraphEditorPanel::FilterComponent::handleAsyncUpdate()
{
    repaint();
}

//==============================================================================
CommandTable<> GraphEditorPanel::FilterComponent::nodeCommands()
{
    // The actions run only while the node is in the graph (handleNodeMenuResult).
    CommandTable<> commands;
    commands.add (deleteItem, "Delete this filter", [this]
    {
        // The node's host mappings are cleared before the node itself is removed.
        graph.getProcessor().clearMappingsForNode (nodeId);
        graph.getGraph().removeNode (nodeId);
    });
    // The dereference relies on handleNodeMenuResult having found the node in the graph.
    commands.add (duplicateItem, "Duplicate filter", [this] { duplicateNode (*findNodeInGraph()); });
    commands.add (disconnectItem, "Disconnect all pins", [this] { graph.getGraph().disconnectNode (nodeId); });
    commands.add (bypassItem, "Toggle Bypass", [this]
    {
        findNodeInGraph()->setBypassed (! isNodeBypassed());
        repaint();
    });
    commands.addSeparator();
    commands.add (showGuiItem, "Show plugin GUI", [this] { openWindow (PluginWindow::Normal); });
    commands.add (showProgramsItem, "Show all programs", [this] { openWindow (PluginWindow::Programs); });
    commands.add (showParametersItem, "Show all parameters", [this] { openWindow (PluginWindow::Generic); });
    commands.addSeparator();

    // Audio I/O setup is offered only for plug-in instances outside the internal format.
    if (auto* current = findNodeInGraph())
        if (dynamic_cast<juce::AudioPluginInstance*> (current->getProcessor()) != nullptr)
            if (current->getDescription().pluginFormatName != InternalPluginFormat::formatName)
                commands.add (configureIoItem, "Configure Audio I/O", [this] { openWindow (PluginWindow::IO); });

    return commands;
}

void GraphEditorPanel::FilterComponent::buildNodeMenu()
{
    nodeMenu = std::make_unique<juce::PopupMenu> (nodeCommands().createMenu());
}

void GraphEditorPanel::FilterComponent::showPopupMenu()
{
    buildNodeMenu();

    // The menu is asynchronous and the box may be deleted before a choice is made; the SafePointer
    // then drops the result.
    showMenuOverOurWindows (*nodeMenu, menuOptionsInside (*this),
                             [box = juce::Component::SafePointer<FilterComponent> (this)] (int result)
                             {
                                 if (box != nullptr)
                                     box->handleNodeMenuResult (result);
                             });
}

void GraphEditorPanel::FilterComponent::handleNodeMenuResult (int itemId)
{
    // The commands are rebuilt when a choice is made, so they act on the node as it is then.
    if (findNodeInGraph() != nullptr)
        nodeCommands().perform (itemId);
}

void GraphEditorPanel::FilterComponent::duplicateNode (AudioProcessorGraph::Node& original)
{
    // Node::Ptr adds a reference to the node for the length of the export.
    auto xml = graph.exportFilterXml (AudioProcessorGraph::Node::Ptr (&original));

    if (xml == nullptr)
        return;

    // Scales the position by 1.05 so the copy does not cover the original; for example, (0.4, 0.2)
    // becomes (0.42, 0.21).
    xml->setAttribute ("x", xml->getDoubleAttribute ("x") * 1.05);
    xml->setAttribute ("y", xml->getDoubleAttribute ("y") * 1.05);
    xml->setAttribute ("uid", 0);

    graph.importFilterXml (*xml);
    graph.changed();
}

void GraphEditorPanel::FilterComponent::openWindow (int windowType)
{
    if (auto* current = findNodeInGraph())
        if (auto* window = pluginWindows (graph).findOrCreate (current, windowType))
            window->toFront (true);
}
