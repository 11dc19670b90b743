#pragma once

#include "editor/GraphEditorPanel.h"

class InternalPluginWithCustomFilterComponent;

// The box of one graph node: number and name (a SendIt node's channel), the
// send-amount bar (Shift-drag sets it), input pins on top and output pins at
// the bottom, dimmed while bypassed. Dragging moves the node, a double-click
// opens its editor window and a right-click its node menu. Internal plug-ins
// with a control of their own size and draw the box themselves.
//
// The box holds its node, which keeps the processor and the bypass parameter
// it listens to alive until the box has unregistered, even after the node
// left the graph.
class GraphEditorPanel::FilterComponent : public juce::Component,
                                          public juce::Timer,
                                          public juce::AudioProcessorParameter::Listener,
                                          public juce::AsyncUpdater,
                                          public juce::SettableTooltipClient
{
public:
    FilterComponent (GraphEditorPanel& panel, FilterGraph& graph, NodeID nodeId);
    ~FilterComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override;

    // Brings size, label, position, pins and bar in line with the node.
    void refreshFromNode();

    // Node menu (asynchronous); buildNodeMenu fills nodeMenu as it is shown.
    void showPopupMenu();
    void buildNodeMenu();
    // Runs the chosen item of nodeCommands while the node is in the graph.
    void handleNodeMenuResult (int itemId);
    // The node menu's items for the node as it is now.
    CommandTable<> nodeCommands();

    enum NodeMenuIds
    {
        deleteItem = 1,
        disconnectItem = 2,
        bypassItem = 3,
        duplicateItem = 7,
        showGuiItem = 10,
        showProgramsItem = 11,
        showParametersItem = 12,
        configureIoItem = 20
    };

    PinComponent* findPin (int channel, bool isInput) const;

    // The node as it is in the graph now, or null once it has left it.
    AudioProcessorGraph::Node* findNodeInGraph() const;
    // True when the box was made for this very node (not merely one with its id).
    bool shows (const AudioProcessorGraph::Node* graphNode) const noexcept { return graphNode != nullptr && graphNode == node.get(); }
    // Bypassed as drawn: the bypass parameter's value when there is one, else the node's flag.
    bool isNodeBypassed() const;

    static constexpr const char* customBodyTooltip = "Use SHIFT to interact...";
    static constexpr const char* plainBodyTooltip = "Double-click to open editor...";

    GraphEditorPanel& panel;
    FilterGraph& graph;
    const NodeID nodeId;
    juce::OwnedArray<PinComponent> pinComponents;
    int numInputsForPins = 0, numOutputsForPins = 0;
    bool hasCustomBody = false;
    const int pinSize = 16;
    juce::Point<int> pressOrigin;
    int inputPinCount = 0, outputPinCount = 0;
    juce::Font labelFont { "Arial", 13.0f, juce::Font::bold };
    float shownSendAmount = 1.0f;
    bool sendGestureOpen = false;
    int sendGestureSlot = -1;   // the host slot the open gesture began on
    juce::String processorName;
    std::unique_ptr<juce::PopupMenu> nodeMenu;
    InternalPluginWithCustomFilterComponent* customPlugin = nullptr;

private:
    void setSendAmountFromDrag (const juce::MouseEvent&);
    // The host slot the node's parameter is mapped to, or -1.
    int mappedSlotOf (AudioProcessorGraph::Node& graphNode, int parameterIndex) const;
    void endSendGesture();
    void moveFromDrag (const juce::MouseEvent&);
    void openWindow (int windowType);
    void duplicateNode (AudioProcessorGraph::Node&);
    float readSendAmount (AudioProcessorGraph::Node&) const;
    bool isTouchInput() const;

    AudioProcessorGraph::Node::Ptr node;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    // What a plain box paints, kept between paints: the outline and the bar
    // change only with the size, the send amount and the display scale, the
    // label's layout only with its text, font and size.
    void updatePaintCache (float scale);
    juce::Path outlinePath, barPath;
    juce::GlyphArrangement labelGlyphs;
    juce::String labelGlyphsText;
    juce::Font labelGlyphsFont;
    juce::Point<int> cachedSize { -1, -1 };
    float cachedSendAmount = -1.0f, cachedScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterComponent)
};
