#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "hosting/CommandTable.h"
#include "editor/MyLookAndFeel.h"
#include "hosting/NonModalAlertWindow.h"
#include "hosting/NonModalFileChooser.h"
#include "graph/AudioProcessorGraph.h"
#include "processor/StoreKeys.h"

#include <memory>

class FilterGraph;

// The editor's graph panel: one node box per node of the graph document and one
// wire per connection, kept in line with the graph on every change message of
// the document. Right-click opens the panel menu; plug-in list rows dropped on
// it are added at the drop point; pins and wire ends are dragged to connect.
//
// Usage: make it on the document, add it to the editor, then call
// rebuildNodeComponents(). The panel registers itself as the document's
// editor panel for as long as it lives.
class GraphEditorPanel : public juce::Component,
                         public juce::ChangeListener,
                         public juce::SettableTooltipClient,
                         public juce::DragAndDropTarget,
                         public juce::Timer
{
public:
    class FilterComponent;
    class ConnectorComponent;
    class PinComponent;

    using NodeID = AudioProcessorGraph::NodeID;
    using NodeAndChannel = AudioProcessorGraph::NodeAndChannel;
    using Connection = AudioProcessorGraph::Connection;

    explicit GraphEditorPanel (FilterGraph& graphToShow);
    ~GraphEditorPanel() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    void timerCallback() override;
    void parentHierarchyChanged() override;

    // Watches again until the editor is on the screen, then tells the
    // document's plug-in windows (a window noted open while it was not).
    void watchUntilOnScreen();

    //==============================================================================
    // Makes, refreshes and deletes boxes and wires so they match the graph.
    void rebuildNodeComponents();

    // Panel menu at a point in panel coordinates (asynchronous).
    void showPopupMenu (juce::Point<int> position);
    // Fills panelCommands and panelMenu as showPopupMenu shows them; returns the
    // number of top-level items before the graph items (whose ids follow it), or
    // -1 when the panel is not inside an editor.
    int buildPanelMenu();
    // Runs the chosen item of panelCommands at the menu's point (0: dismissed).
    void handlePanelMenuResult (int itemId, juce::Point<int> position);

    // What "Load plugin from file..." does with the chosen path (empty: cancelled):
    // stores its folder under "lastOpenedDir" and hands an existing file to the
    // editor's drop step at the menu point.
    void pluginFileChosen (const juce::String& path, juce::Point<int> position);
    static constexpr const char* lastOpenedDirKey = store_keys::lastOpenedFolder;

    // "Load graph" (after any unsaved changes were dealt with) and "Save graph":
    // our file chooser, then the document's load or save of the chosen file.
    void chooseGraphFileToLoad();
    void chooseGraphFileToSave();
    static constexpr const char* graphLoadTitle = "Load a filter graph";
    static constexpr const char* graphSaveTitle = "Save a filter graph";

    // Adds a plug-in at a point in panel coordinates; with Ctrl held it is made at
    // once and wired in between the nearest nodes above and below. A plug-in
    // whose file is blacklisted is not added (a message says why).
    void addPluginAtPosition (const juce::PluginDescription& description, juce::Point<int> position);

    //==============================================================================
    // Wire drags (from pins and wire ends). One of the two ends is unattached (node 0).
    void startConnectorDrag (NodeAndChannel source, NodeAndChannel destination, const juce::MouseEvent&);
    void updateConnectorDrag (const juce::MouseEvent&);
    void finishConnectorDrag (const juce::MouseEvent&);

    //==============================================================================
    FilterComponent* getComponentForNode (NodeID nodeId) const;
    ConnectorComponent* getComponentForConnection (const Connection& connection) const;
    // The pin under a point in panel coordinates, searched box by box.
    PinComponent* findPinAt (juce::Point<float> position) const;

    // The product line drawn on the background, e.g. "VOLQ Quillarbor64".
    juce::String getProductText() const;
    static constexpr const char* versionText = QUILLARBOR_VERSION;
    static constexpr const char* panelTooltip = "Drag'n drop plugins or right-click to see menu";

    // The user colours (ids of the editor's look and feel) that the panel and its
    // boxes, pins and wires are drawn in.
    enum PanelColourIds
    {
        boxColourId        = userColour2,   // node boxes, audio pins and wires
        backgroundColourId = userColour3,
        textColourId       = userColour4,
        midiColourId       = userColour5    // MIDI pins and wires
    };

    // A user colour as the editor's look and feel holds it (the stored default
    // when the look and feel has none, e.g. outside the editor).
    static juce::Colour findUserColour (const juce::Component& component, int colourId);

    //==============================================================================
    FilterGraph& graph;
    juce::OwnedArray<FilterComponent> nodeComponents;
    juce::OwnedArray<ConnectorComponent> connectorComponents;
    std::unique_ptr<ConnectorComponent> activeDrag;
    CommandTable<juce::Point<int>> panelCommands;
    std::unique_ptr<juce::PopupMenu> panelMenu;
    OwnedAlertWindows messageBoxes;
    juce::Component::SafePointer<NonModalAlertWindow> chooser;   // the open file chooser (one of messageBoxes)
    juce::Point<int> touchPoint;

private:
    // Ctrl-add: wires the new node in between the nearest boxes above and below.
    void wireInBetween (AudioProcessorGraph::Node& newNode, juce::Point<int> position);
    void loadPluginFromFile (juce::Point<int> position);
    // One chooser at a time: a new one ends the one open.
    void launchChooser (const juce::String& title, int flags, const juce::File& start, const juce::String& wildcard,
                        const juce::String& defaultExtension, std::function<void (const juce::File&)> onChosen);
    bool isTouchInput();

    // Takes a box or wire off the panel and deletes it; detach only takes it off.
    template <typename ComponentType>
    void discard (juce::OwnedArray<ComponentType>& list, int index);
    void detach (juce::Component& child);

    int touchSource = -1;   // -1: not asked yet

    // Waits until the editor is on the screen (the host's window that holds it
    // mapped), then tells the document's plug-in windows (PluginWindows::editorShown).
    struct OnScreenWatch : juce::Timer
    {
        explicit OnScreenWatch (GraphEditorPanel& p) : panel (p) {}
        void timerCallback() override;
        GraphEditorPanel& panel;
    };

    OnScreenWatch onScreenWatch { *this };
    static constexpr int onScreenPollMs = 50;

    juce::Font productFont { "Arial", 0.0f, juce::Font::italic };
    const juce::Font versionFont { 10.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphEditorPanel)
};
