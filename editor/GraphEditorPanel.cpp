/*
 * Shows a graph document as node boxes joined by wires, and keeps them matched to the graph: each
 * change message and each resize runs rebuildNodeComponents, which deletes stale boxes and wires,
 * refreshes the rest and adds the missing ones. Plug-ins arrive by drop or through the right-click
 * or touch-hold menu, and all of them go through addPluginAtPosition, which with Ctrl held creates
 * the node at once and wires it between neighbours. A wire drag runs startConnectorDrag,
 * updateConnectorDrag and finishConnectorDrag in that order, with activeDrag owning the wire in
 * flight. File choosers and message boxes live in messageBoxes, and callbacks that can outlive the
 * panel or the document check a SafePointer or WeakReference first.
 */
#include "editor/GraphEditorPanel.h"
#include "editor/ConnectorComponent.h"
#include "editor/FilterComponent.h"
#include "editor/PinComponent.h"
#include "editor/QuillarborEditorComponent.h"
#include "hosting/CustomPluginListBlacklist.h"
#include "hosting/PluginDragDescription.h"
#include "internal/InternalPluginFormat.h"
#include "processor/FilterGraph.h"
#include "editor/PluginWindow.h"
#include "processor/QuillarborFilter.h"
#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

#include <set>

namespace
{
// Reads the live modifier state rather than an event's, so drops and menu commands, which have no
// mouse event at hand, can still test Ctrl.
bool isCtrlHeld()
{
    return juce::ModifierKeys::currentModifiers.isCtrlDown();
}

// Only a warning: addPluginAtPosition still goes on to add the instrument after showing it.
const char* const instrumentWarning = "You are loading an instrument into the effect version of Quillarbor. "
                                      "You might want to use QuillarborSynth (the instrument version of Quillarbor) for this task.";
}

//==============================================================================
GraphEditorPanel::GraphEditorPanel (FilterGraph& graphToShow)
    : graph (graphToShow)
{
    // Listening makes every change message of the document run a full rebuild.
    graph.addChangeListener (this);
    graph.registerEditorPanel (*this);

    setOpaque (true);
    setTooltip (panelTooltip);
    // Started here as well as on hierarchy changes, so the plug-in windows are told even if the
    // panel is already placed when made.
    onScreenWatch.startTimer (onScreenPollMs);
}

GraphEditorPanel::~GraphEditorPanel()
{
    // Listening stops first, so no rebuild can run while the children below are being torn down.
    graph.removeChangeListener (this);

    // Pairs with registerEditorPanel in the constructor.
    graph.unregisterEditorPanel (*this);

    // A wire being dragged is owned by activeDrag, not by connectorComponents, so it is detached
    // on its own before being deleted.
    if (activeDrag != nullptr)
        detach (*activeDrag);

    activeDrag = nullptr;

    // Counting down keeps the remaining indices valid as items are removed; discard hides each
    // child before taking it off.
    for (int i = nodeComponents.size(); --i >= 0;)
        discard (nodeComponents, i);

    for (int i = connectorComponents.size(); --i >= 0;)
        discard (connectorComponents, i);
}

//==============================================================================
juce::Colour GraphEditorPanel::findUserColour (const juce::Component& component, int colourId)
{
    // Boxes, pins and wires carry no properties of their own, so the look and
    // feel is asked directly; a colour set on the component itself still wins.
    // (Every paint of the panel's children comes here.)
    if (! component.getProperties().isEmpty() && component.isColourSpecified (colourId))
        return component.findColour (colourId);

    // Look-up order: a colour set on the component itself, then the look and feel, then the stored
    // default for the user colour's number, then black.
    auto& lookAndFeel = component.getLookAndFeel();

    if (lookAndFeel.isColourSpecified (colourId))
        return lookAndFeel.findColour (colourId);

    // The offset from UserColours::idFor (0) gives the user colour's number; only numbers 1 to
    // UserColours::count have stored defaults.
    const int number = colourId - UserColours::idFor (0);

    if (number >= 1 && number <= UserColours::count)
        return UserColours::defaultColour (number);

    return juce::Colours::black;
}

juce::String GraphEditorPanel::getProductText() const
{
    return "VOLQ " + graph.getProcessor().getName() + "64";
}

void GraphEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (findUserColour (*this, backgroundColourId));

    // The product font follows the panel's size; it is made again only when that changes.
    const float productHeight = (float) (getWidth() + getHeight()) * 0.04f;

    // For an 800 by 600 panel the height is (800 + 600) × 0.04 = 56, and the font is rebuilt only
    // when that result differs from the current one.
    if (productFont.getHeight() != productHeight)
        productFont = juce::Font ("Arial", productHeight, juce::Font::italic);

    g.setFont (productFont);
    // Half alpha keeps the product line faint behind the boxes; the colour set here also applies
    // to the version text below.
    g.setColour (findUserColour (*this, textColourId).withAlpha ((juce::uint8) 0x80));
    g.drawFittedText (getProductText(), 10, 10, getWidth() - 20, getHeight() - 20, juce::Justification::centred, 1);

    // The version goes in a 100 by 20 strip at the bottom-right corner.
    g.setFont (versionFont);
    g.drawFittedText (versionText, getWidth() - 100, getHeight() - 20, 100, 20, juce::Justification::centred, 1);
}

void GraphEditorPanel::resized()
{
    // A new size runs the full rebuild, which refreshes every box and refits each wire whose ends
    // moved.
    rebuildNodeComponents();
}

void GraphEditorPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildNodeComponents();
}

//==============================================================================
GraphEditorPanel::FilterComponent* GraphEditorPanel::getComponentForNode (NodeID nodeId) const
{
    // Linear search; nullptr when no box shows that id.
    for (auto* box : nodeComponents)
        if (box->nodeId == nodeId)
            return box;

    return nullptr;
}

GraphEditorPanel::ConnectorComponent* GraphEditorPanel::getComponentForConnection (const Connection& connection) const
{
    // Matches on both ends only, so the connection's gain plays no part.
    for (auto* wire : connectorComponents)
        if (wire->connection.source == connection.source && wire->connection.destination == connection.destination)
            return wire;

    return nullptr;
}

GraphEditorPanel::PinComponent* GraphEditorPanel::findPinAt (juce::Point<float> position) const
{
    // The first box in array order that has a pin under the point wins; a point on a box but off
    // its pins gives the box itself, which the cast rejects.
    for (auto* box : nodeComponents)
        if (auto* pin = dynamic_cast<PinComponent*> (box->getComponentAt (box->getLocalPoint (this, position.toInt()))))
            return pin;

    return nullptr;
}

//==============================================================================
void GraphEditorPanel::rebuildNodeComponents()
{
    auto& engine = graph.getGraph();

    // A box goes when its id left the graph, and also when the id now stands for
    // another node: graph replacements bring back the same ids for other plug-ins.
    for (int i = nodeComponents.size(); --i >= 0;)
    {
        auto* box = nodeComponents.getUnchecked (i);

        // Counting down so a discard does not shift boxes still to be checked.
        if (! box->shows (engine.getNodeForId (box->nodeId)))
            discard (nodeComponents, i);
    }

    // A wire goes with its connection, and with a box it ends at (made again below).
    for (int i = connectorComponents.size(); --i >= 0;)
    {
        const auto& connection = connectorComponents.getUnchecked (i)->connection;

        // A wire whose connection still exists but lost an end box is deleted here and made again
        // in the loop over the connections below.
        if (! engine.isConnected (connection)
             || getComponentForNode (connection.source.nodeID) == nullptr
             || getComponentForNode (connection.destination.nodeID) == nullptr)
            discard (connectorComponents, i);
    }

    // Existing boxes pick up changes of their node before the wires measure their ends against
    // them.
    for (auto* box : nodeComponents)
        box->refreshFromNode();

    for (auto* wire : connectorComponents)
    {
        juce::Point<float> source, destination;
        wire->computeEndPoints (source, destination);

        // Only wires whose ends actually moved are refitted, which saves a layout pass for each
        // unchanged wire.
        if (source != wire->sourceEnd || destination != wire->destinationEnd)
            wire->fitToEnds();
    }

    // New boxes and wires are laid out before they are added: on a showing panel
    // every move of a showing child asks the window system about the window.
    for (auto* node : engine.getNodes())
    {
        if (getComponentForNode (node->nodeID) != nullptr)
            continue;

        auto box = std::make_unique<FilterComponent> (*this, graph, node->nodeID);
        // The tooltip depends on whether the node has a custom body.
        box->setTooltip (box->hasCustomBody ? FilterComponent::customBodyTooltip : FilterComponent::plainBodyTooltip);
        box->refreshFromNode();
        addAndMakeVisible (*box);
        nodeComponents.add (box.release());
    }

    // The wires still present after the removals above; std::set needs an ordering on Connection,
    // so only connections without a wire are made below.
    std::set<Connection> shown;

    for (auto* wire : connectorComponents)
        shown.insert (wire->connection);

    for (auto& connection : engine.getConnections())
    {
        if (shown.count (connection) > 0)
            continue;

        // Both ends are set before the wire is added, in line with the rule above.
        auto wire = std::make_unique<ConnectorComponent> (*this);
        wire->setSource (connection.source);
        wire->setDestination (connection.destination);
        addAndMakeVisible (*wire);
        connectorComponents.add (wire.release());
    }
}

template <typename ComponentType>
void GraphEditorPanel::discard (juce::OwnedArray<ComponentType>& list, int index)
{
    // removeAndReturn gives up ownership without deleting; the unique_ptr then deletes the child
    // at the end of this scope, after detach has hidden it and taken it off.
    std::unique_ptr<ComponentType> component (list.removeAndReturn (index));
    detach (*component);
}

void GraphEditorPanel::detach (juce::Component& child)
{
    // Hidden first, a child leaves without a question to the window system, and
    // its own children (pins) are then deleted off screen.
    child.setVisible (false);
    removeChildComponent (&child);
}

//==============================================================================
void GraphEditorPanel::mouseDown (const juce::MouseEvent& e)
{
    // On touch input a press starts a 750 ms timer; when it fires, timerCallback opens the menu at
    // the press point.
    if (isTouchInput())
    {
        touchPoint = e.position.toInt();
        startTimer (750);
    }

    // A popup-menu click opens the menu at once, whether or not the touch timer was started.
    if (isPopupMenuClick (e.mods))
        showPopupMenu (e.getPosition());
}

void GraphEditorPanel::timerCallback()
{
    // Stopped first so the long press shows one menu only.
    stopTimer();
    showPopupMenu (touchPoint);
}

// Added to an editor, or the editor to a host's window: the windows are told
// again once it is on the screen.
void GraphEditorPanel::parentHierarchyChanged()
{
    // Each move into another parent restarts the watch, so the plug-in windows are told again once
    // the new host window is on the screen.
    watchUntilOnScreen();
}

void GraphEditorPanel::watchUntilOnScreen()
{
    // A watch already running is left alone, so its 50 ms period is not restarted.
    if (! onScreenWatch.isTimerRunning())
        onScreenWatch.startTimer (onScreenPollMs);
}

void GraphEditorPanel::OnScreenWatch::timerCallback()
{
    // Keeps polling every onScreenPollMs while another panel is the document's editor panel or the
    // editor is not yet on the screen.
    if (panel.graph.getEditorPanel() != &panel || ! isOnScreen (editorAround (&panel)))
        return;

    // Stopped before notifying, so the plug-in windows are told once per watch.
    stopTimer();
    pluginWindows (panel.graph).editorShown (panel);
}

bool GraphEditorPanel::isTouchInput()
{
    // The main mouse source is asked only on the first call; the answer is cached as 1 for touch
    // and 0 otherwise.
    if (touchSource < 0)
        touchSource = juce::Desktop::getInstance().getMainMouseSource().isTouch() ? 1 : 0;

    return touchSource == 1;
}

//==============================================================================
bool GraphEditorPanel::isInterestedInDragSource (const SourceDetails&)
{
    // Any source is accepted here; itemDropped checks the description instead.
    return true;
}

void GraphEditorPanel::itemDropped (const SourceDetails& details)
{
    // Only a memory block can be a list row; one that does not read as a
    // description reaches the creation empty, which reports the failure.
    if (details.description.getBinaryData() == nullptr)
        return;

    addPluginAtPosition (PluginDragDescription::read (details.description).value_or (juce::PluginDescription()),
                         details.localPosition);
}

//==============================================================================
void GraphEditorPanel::addPluginAtPosition (const juce::PluginDescription& description, juce::Point<int> position)
{
    // Offered before its file failed an examination (a menu or a drag begun
    // meanwhile): inserting it could take the host down.
    if (plugin_blacklist::isBlacklisted (graph.getProcessor().getKnownPluginList(), description))
    {
        messageBoxes.showMessage (juce::MessageBoxIconType::WarningIcon, "Plugin blacklisted",
                                  description.name + " is not loaded: the last examination of its file failed ("
                                      + description.fileOrIdentifier + ").", this);
        return;
    }

    if (! BuildVariant::current().isSynth && description.isInstrument)
        messageBoxes.showMessage (juce::MessageBoxIconType::WarningIcon, "Warning", instrumentWarning, this);

    // Stored as fractions of the panel: a drop at x 200 on an 800-wide panel gives 0.25. jmax (1,
    // ...) avoids dividing by zero on a zero-size panel, and jlimit pulls points outside the panel
    // to the edge.
    const juce::Point<double> relative (juce::jlimit (0.0, 1.0, position.x / (double) juce::jmax (1, getWidth())),
                                        juce::jlimit (0.0, 1.0, position.y / (double) juce::jmax (1, getHeight())));

    // Without Ctrl the document adds the plug-in through addFilter and nothing is wired here.
    if (! isCtrlHeld())
    {
        graph.addFilter (description, relative);
        return;
    }

    // Wiring needs the node at once, so the synchronous creation is used and its null result
    // reported.
    auto node = graph.addFilterSync (description, relative);

    if (node == nullptr)
    {
        messageBoxes.showMessage (juce::MessageBoxIconType::WarningIcon, "Failure.", "Could not create plugin instance...", this);
        return;
    }

    wireInBetween (*node, position);
}

void GraphEditorPanel::wireInBetween (AudioProcessorGraph::Node& newNode, juce::Point<int> position)
{
    auto& engine = graph.getGraph();
    auto* newProcessor = newNode.getProcessor();

    if (newProcessor == nullptr)
        return;

    // True when the first bus in that direction exists and has at least one channel.
    auto hasAudioOnFirstBus = [] (const juce::AudioProcessor& processor, bool isInput)
    {
        return processor.getBusCount (isInput) > 0 && processor.getChannelCountOfBus (isInput, 0) > 0;
    };

    // Nearest box whose bottom edge lies more than 10 pixels above the point, and
    // nearest whose top edge lies more than 10 pixels below it; the first of equals wins.
    AudioProcessorGraph::Node* above = nullptr;
    AudioProcessorGraph::Node* below = nullptr;
    int aboveDistance = 0, belowDistance = 0;

    for (auto* box : nodeComponents)
    {
        auto* node = engine.getNodeForId (box->nodeId);
        auto* processor = node != nullptr ? node->getProcessor() : nullptr;

        if (processor == nullptr || node == &newNode)
            continue;

        // A box with audio output can feed the new node; d is the gap from its bottom edge down to
        // the point. With the point at y 300, a bottom at 250 gives 50 and qualifies, while a
        // bottom at 295 gives 5 and does not.
        if (hasAudioOnFirstBus (*processor, false))
        {
            const int d = position.y - box->getBottom();

            if (d > 10 && d < 100000 && (above == nullptr || d < aboveDistance))
            {
                above = node;
                aboveDistance = d;
            }
        }

        // A box with audio input can take the new node's output; d is the gap from the point down
        // to its top edge.
        if (hasAudioOnFirstBus (*processor, true))
        {
            const int d = box->getY() - position.y;

            if (d > 10 && d < 100000 && (below == nullptr || d < belowDistance))
            {
                below = node;
                belowDistance = d;
            }
        }
    }

    // Both neighbours are needed; otherwise the new node stays unwired.
    if (above == nullptr || below == nullptr)
        return;

    const auto aboveId = above->nodeID;
    const auto belowId = below->nodeID;
    const auto newId = newNode.nodeID;

    std::set<int> takenFromAbove, fedIntoBelow;

    // Channels pair by index, up to the smaller count: above with 2 outputs and a new node with 1
    // input links only channel 0.
    const int numIn = juce::jmin (above->getProcessor()->getTotalNumOutputChannels(), newProcessor->getTotalNumInputChannels());

    for (int i = 0; i < numIn; ++i)
    {
        const Connection connection ({ aboveId, i }, { newId, i }, 1.0f);

        // Only the channels whose connections were made are recorded, so the removal below touches
        // only direct links that now run through the new node.
        if (engine.canConnect (connection) && engine.addConnection (connection))
            takenFromAbove.insert (i);
    }

    const int numOut = juce::jmin (below->getProcessor()->getTotalNumInputChannels(), newProcessor->getTotalNumOutputChannels());

    for (int i = 0; i < numOut; ++i)
    {
        const Connection connection ({ newId, i }, { belowId, i }, 1.0f);

        if (engine.canConnect (connection) && engine.addConnection (connection))
            fedIntoBelow.insert (i);
    }

    // A direct audio connection is replaced when its source channel now goes into
    // the new node and its destination channel is now fed by it. MIDI stays.
    for (auto& connection : engine.getConnections())
        if (connection.source.nodeID == aboveId && connection.destination.nodeID == belowId
             && ! connection.source.isMIDI()
             && takenFromAbove.count (connection.source.channelIndex) > 0
             && fedIntoBelow.count (connection.destination.channelIndex) > 0)
            engine.removeConnection (connection);
}

//==============================================================================
void GraphEditorPanel::startConnectorDrag (NodeAndChannel source, NodeAndChannel destination, const juce::MouseEvent& e)
{
    std::unique_ptr<ConnectorComponent> wire;

    // When the press began on an existing wire, that wire leaves connectorComponents without being
    // deleted and becomes the drag wire; otherwise a new one is made.
    if (auto* pressed = dynamic_cast<ConnectorComponent*> (e.originalComponent); pressed != nullptr && connectorComponents.contains (pressed))
    {
        connectorComponents.removeObject (pressed, false);
        wire.reset (pressed);
    }
    else
    {
        wire = std::make_unique<ConnectorComponent> (*this);
    }

    activeDrag = std::move (wire);
    activeDrag->setSource (source);
    activeDrag->setDestination (destination);

    addAndMakeVisible (*activeDrag);
    // Brought to the front without focus, so the wire in flight draws over the boxes.
    activeDrag->toFront (false);

    // The first update puts the loose end at the mouse at once.
    updateConnectorDrag (e);
}

void GraphEditorPanel::updateConnectorDrag (const juce::MouseEvent& e)
{
    if (activeDrag == nullptr)
        return;

    // The tooltip is set again below only while the loose end rests on a pin it can connect to.
    activeDrag->setTooltip ({});

    auto position = e.getEventRelativeTo (this).position;

    if (auto* pin = findPinAt (position))
    {
        // A copy is tested with the pin filled in as the loose end, and only when the pin's
        // direction suits that end; the wire's own connection is left as it is.
        auto connection = activeDrag->connection;

        if (connection.source.nodeID == NodeID() && ! pin->isInputPin)
            connection.source = pin->nodeChannel;
        else if (connection.destination.nodeID == NodeID() && pin->isInputPin)
            connection.destination = pin->nodeChannel;

        if (graph.getGraph().canConnect (connection))
        {
            // The loose end snaps to the pin's centre only when the graph would accept the
            // connection.
            position = getLocalPoint (pin, juce::Point<int> (pin->getWidth() / 2, pin->getHeight() / 2)).toFloat();
            activeDrag->setTooltip (pin->getTooltip());
        }
    }

    // The end whose node is unset (NodeID()) is the one that follows the mouse or snaps to a pin.
    if (activeDrag->connection.source.nodeID == NodeID())
        activeDrag->sourceEnd = position;
    else
        activeDrag->destinationEnd = position;

    activeDrag->fitToEnds();
}

void GraphEditorPanel::finishConnectorDrag (const juce::MouseEvent& e)
{
    if (activeDrag == nullptr)
        return;

    // The event may come from the dragged wire, which goes now.
    const auto position = e.getEventRelativeTo (this).position;

    activeDrag->setTooltip ({});
    // Copied before the reset, which deletes the wire together with its connection.
    auto connection = activeDrag->connection;
    activeDrag = nullptr;

    auto* pin = findPinAt (position);

    // A drop off any pin adds nothing.
    if (pin == nullptr)
        return;

    // The pin must suit the loose end: an output for a missing source, an input for a missing
    // destination.
    if (connection.source.nodeID == NodeID())
    {
        if (pin->isInputPin)
            return;

        connection.source = pin->nodeChannel;
    }
    else
    {
        if (! pin->isInputPin)
            return;

        connection.destination = pin->nodeChannel;
    }

    auto& engine = graph.getGraph();
    connection.gain = 1.0f;

    // Without Ctrl one connection is added, and addConnection alone decides whether it is
    // accepted.
    if (! isCtrlHeld())
    {
        engine.addConnection (connection);
        return;
    }

    // Ctrl: audio channel k to channel k wires every channel in parallel; MIDI stays one connection.
    if (connection.source.channelIndex != connection.destination.channelIndex)
        return;

    if (connection.source.isMIDI())
    {
        engine.addConnection (connection);
        return;
    }

    auto* sourceNode = engine.getNodeForId (connection.source.nodeID);
    auto* destinationNode = engine.getNodeForId (connection.destination.nodeID);

    if (sourceNode == nullptr || destinationNode == nullptr
         || sourceNode->getProcessor() == nullptr || destinationNode->getProcessor() == nullptr)
        return;

    // With source channel 0, 2 outputs and 6 inputs, count is 2 and the pairs 0 to 0 and 1 to 1
    // are added, each only if the graph accepts it.
    const int count = juce::jmin (sourceNode->getProcessor()->getTotalNumOutputChannels(),
                                  destinationNode->getProcessor()->getTotalNumInputChannels());

    for (int i = 0; i < count; ++i)
    {
        const Connection parallel ({ sourceNode->nodeID, i }, { destinationNode->nodeID, i }, 1.0f);

        if (engine.canConnect (parallel))
            engine.addConnection (parallel);
    }
}

//==============================================================================
int GraphEditorPanel::buildPanelMenu()
{
    // Rebuilt on each opening, so the items and their ids follow the editor's current plug-in
    // list.
    panelCommands = {};
    panelMenu = std::make_unique<juce::PopupMenu>();

    auto* editor = findParentComponentOfClass<QuillarborEditorComponent>();

    if (editor == nullptr)
        return -1;

    // Id 1 is this item; the plug-in list items come after it.
    panelCommands.add (1, "Load plugin from file...", [this] (juce::Point<int> position) { loadPluginFromFile (position); });
    panelCommands.addSeparator();

    juce::PopupMenu plugins;
    editor->fillPluginMenu (plugins);
    panelCommands.addItemsOf (plugins, [this] (int itemId, juce::Point<int> position)
    {
        if (auto* owner = findParentComponentOfClass<QuillarborEditorComponent>())
        {
            // Resolved against the plug-in list the menu was built from.
            const auto description = owner->pluginTypeForMenuId (itemId);

            // An id that matches no plug-in gives an empty name and is ignored.
            if (description.name.isNotEmpty())
                addPluginAtPosition (description, position);
        }
    });

    // The graph items take ids numPluginItems + 1 to + 4: with a value of 5 they would be 6, 7, 8
    // and 9.
    const int numPluginItems = panelCommands.numItems();

    panelCommands.addSeparator();
    panelCommands.add (numPluginItems + 1, "Load graph", [this] (juce::Point<int>)
    {
        // Unsaved changes are offered for saving first; a late answer still reaches the document.
        juce::WeakReference<FilterGraph> document (&graph);

        // Only savedOk goes on to the chooser; a cancelled or failed save stops here.
        graph.saveIfNeededAndUserAgreesAsync ([document] (juce::FileBasedDocument::SaveResult result)
        {
            if (result == juce::FileBasedDocument::savedOk && document != nullptr)
                if (auto* panel = document->getEditorPanel())
                    panel->chooseGraphFileToLoad();
        });
    });
    panelCommands.add (numPluginItems + 2, "Save graph", [this] (juce::Point<int>) { chooseGraphFileToSave(); });
    panelCommands.add (numPluginItems + 3, "Open all plugin windows", [this] (juce::Point<int>)
    {
        // Windows open only for plug-in instances whose format is not the internal one, and each
        // is brought to the front without focus.
        for (auto* node : graph.getGraph().getNodes())
            if (dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()) != nullptr)
                if (node->getDescription().pluginFormatName != InternalPluginFormat::formatName)
                    if (auto* window = pluginWindows (graph).findOrCreate (node, PluginWindow::Normal))
                        window->toFront (false);
    });
    panelCommands.add (numPluginItems + 4, "Close all plugin windows", [this] (juce::Point<int>)
    {
        // A user's close: bus configuration windows resume their plug-ins.
        PluginWindow::closeAll (graph);
    });

    *panelMenu = panelCommands.createMenu();
    return numPluginItems;
}

void GraphEditorPanel::showPopupMenu (juce::Point<int> position)
{
    const int numPluginItems = buildPanelMenu();

    // Outside an editor nothing is shown.
    if (numPluginItems < 0)
        return;

    // The SafePointer drops a result that arrives after the panel was deleted; the captured
    // position lets the items act at the menu's point.
    showMenuOverOurWindows (*panelMenu, menuOptionsInside (*this),
                            [panel = juce::Component::SafePointer<GraphEditorPanel> (this), position] (int result)
                              {
                                  if (panel != nullptr)
                                      panel->handlePanelMenuResult (result, position);
                              });
}

void GraphEditorPanel::handlePanelMenuResult (int itemId, juce::Point<int> position)
{
    panelCommands.perform (itemId, position);
}

void GraphEditorPanel::loadPluginFromFile (juce::Point<int> position)
{
    // Without settings, or without a stored folder, the chooser starts in the home directory.
    auto* settings = graph.settings != nullptr ? graph.settings->getUserSettings() : nullptr;
    const auto lastFolder = settings != nullptr ? settings->getValue (lastOpenedDirKey) : juce::String();

    launchChooser ("Select a plugin...", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   lastFolder.isNotEmpty() ? juce::File (lastFolder) : juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                   "*", {}, [this, position] (const juce::File& file) { pluginFileChosen (file.getFullPathName(), position); });
}

void GraphEditorPanel::chooseGraphFileToLoad()
{
    // The chosen file is loaded only if the document still exists; an empty file (the chooser was
    // cancelled) is ignored.
    juce::WeakReference<FilterGraph> document (&graph);

    launchChooser (graphLoadTitle, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   graph.getLastDocumentOpened(), juce::String ("*") + FilterGraph::fileExtension, {}, [document] (const juce::File& file)
                   {
                       if (document != nullptr && file != juce::File())
                           document->loadFromAsync (file, true, [] (juce::Result) {});
                   });
}

void GraphEditorPanel::chooseGraphFileToSave()
{
    // Beside the graph's file or the last one opened, named after the graph.
    const auto last = graph.getFile().existsAsFile() ? graph.getFile() : graph.getLastDocumentOpened();
    // The document title made into a legal file name, or "unnamed" when that leaves nothing.
    auto name = juce::File::createLegalFileName (graph.getDocumentTitle());

    if (name.isEmpty())
        name = "unnamed";

    // With the title "My Graph" beside an existing file, the start is a file named My Graph with
    // the graph extension in that file's folder, numbered in brackets if such a file exists
    // already.
    const auto start = (last.existsAsFile() || last.getParentDirectory().isDirectory()
                            ? last.getSiblingFile (name)
                            : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (name))
                           .withFileExtension (FilterGraph::fileExtension)
                           .getNonexistentSibling (true);
    juce::WeakReference<FilterGraph> document (&graph);

    launchChooser (graphSaveTitle,
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   start, juce::String ("*") + FilterGraph::fileExtension, FilterGraph::fileExtension, [document] (const juce::File& file)
                   {
                       if (document == nullptr || file == juce::File())
                           return;

                       // The chosen file is noted as the last one opened before the save starts,
                       // so the next chooser starts beside it.
                       document->setLastDocumentOpened (file);
                       document->saveAsAsync (file, false, false, true, [] (juce::FileBasedDocument::SaveResult) {});
                   });
}

void GraphEditorPanel::launchChooser (const juce::String& title, int flags, const juce::File& start, const juce::String& wildcard,
                                      const juce::String& defaultExtension, std::function<void (const juce::File&)> onChosen)
{
    // Any open chooser is dismissed first, so only one is open at a time.
    NonModalAlertWindow::dismissNow (chooser);
    chooser = NonModalFileChooser::launch (title, flags, start, wildcard, this,
                                           [panel = juce::Component::SafePointer<GraphEditorPanel> (this), onChosen] (const juce::File& file)
                                           {
                                               if (panel != nullptr)
                                                   onChosen (file);
                                           },
                                           defaultExtension);
    // messageBoxes takes the chooser, so it is owned with the panel's other message boxes.
    messageBoxes.adopt (chooser.getComponent());
}

void GraphEditorPanel::pluginFileChosen (const juce::String& path, juce::Point<int> position)
{
    // A cancelled chooser stores the empty folder, so the next one starts at home.
    if (auto* settings = graph.settings != nullptr ? graph.settings->getUserSettings() : nullptr)
    {
        // The part before the last "/": a path ending in "/plugins/x.vst3" stores the folder
        // ".../plugins".
        settings->setValue (lastOpenedDirKey, path.upToLastOccurrenceOf ("/", false, false));
        // Written out at once, so the folder is kept even if the load below stops early.
        saveStore (*graph.settings);
    }

    // A cancelled choice, or a file that is gone, stops here after the folder was stored.
    if (path.isEmpty() || ! juce::File (path).exists())
        return;

    // The file is handed to the editor's file-drop handling at the menu point.
    if (auto* editor = findParentComponentOfClass<QuillarborEditorComponent>())
        editor->loadFilesAtPanelPosition (juce::StringArray (path), position);
}
