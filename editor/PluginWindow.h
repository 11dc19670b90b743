#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "hosting/CommandTable.h"
#include "editor/X11PaintFlush.h"
#include "hosting/NonModalAlertWindow.h"
#include "hosting/NonModalFileChooser.h"
#include "graph/AudioProcessorGraph.h"
#include "processor/NodeWindows.h"

#include <memory>
#include <utility>
#include <vector>

class FilterGraph;
class GraphEditorPanel;

// A top-level window, kept over the host's window that holds the editor (see
// keepOverHostWindow), that shows one graph node in one window type. The
// document's PluginWindows (below) own every open window and find or build
// them with findOrCreate.
//
// The window keeps its open state and position in the node's properties:
// "uiopen_", "uiLastX_" and "uiLastY_" followed by the type's name. A node of
// a hosted VST 2 plug-in, or one with more than one program, gets a menu bar
// with the programs (and the VST 2 program and bank file items).
class PluginWindow : public juce::DocumentWindow,
                     public juce::MenuBarModel
{
public:
    enum WindowType
    {
        Normal = NodeWindows::normal,       // the plug-in's own editor, or the generic one when it has none
        Generic = NodeWindows::generic,     // the library's generic parameter editor
        Programs = NodeWindows::programs,   // the program list
        IO = NodeWindows::io,               // the bus configuration
        Bare = NodeWindows::bare            // no content
    };

    // Builds, places and shows the window; the caller registers it with the
    // document. storedType is the type the window is kept under.
    PluginWindow (FilterGraph& document, AudioProcessorGraph::Node::Ptr node, int storedType);
    ~PluginWindow() override;

    static juce::String openFlagKey (int type)    { return NodeWindows::openFlagKey (type); }
    static juce::String lastXKey (int type)       { return NodeWindows::lastXKey (type); }
    static juce::String lastYKey (int type)       { return NodeWindows::lastYKey (type); }

    // The type a request for type is kept under: Normal for a processor
    // without an editor becomes Generic.
    static int storedTypeFor (juce::AudioProcessor& processor, int requestedType);

    // True when a plug-in of this description and program count gets a menu bar.
    static bool wantsMenuBar (const juce::PluginDescription& description, int numPrograms);

    //==============================================================================
    float getDesktopScaleFactor() const override { return 1.0f; }
    bool keyPressed (const juce::KeyPress& key) override;
    void moved() override;
    juce::BorderSize<int> getBorderThickness() override;
    void closeButtonPressed() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int itemId, int menuIndex) override;
    // The menu bar's items: the VST 2 program file items, then the programs.
    CommandTable<> programCommands();

    //==============================================================================
    // The results of the file choosers, also called directly by tests. A
    // failure is shown in a message box and changes nothing.
    juce::Result loadProgramFile (const juce::File& file);
    juce::Result saveProgramFile (const juce::File& file);

    // The graph that holds the node is being replaced or destroyed: deleting
    // the window must not re-prepare the graph (bus configuration windows).
    void detachFromGraph();

    // Deletes every window of the document as a user's "close all" does:
    // bus configuration windows re-prepare their plug-in, open flags stay.
    static void closeAll (FilterGraph& document);

    //==============================================================================
    juce::OwnedArray<PluginWindow>& ownerList;
    FilterGraph& document;
    AudioProcessorGraph::Node::Ptr node;
    int windowType;
    juce::Component::SafePointer<GraphEditorPanel> graphPanel;   // the panel shown when the window was made
    juce::String programFileName;
    bool showProgramFileName = false;
    juce::Component::SafePointer<NonModalAlertWindow> fileChooser;   // the open program file chooser

    // The program list shown by a Programs window.
    class ProgramAudioProcessorEditor : public juce::AudioProcessorEditor
    {
    public:
        explicit ProgramAudioProcessorEditor (juce::AudioProcessor& processor);

        void paint (juce::Graphics& g) override;
        void resized() override;

        static constexpr int rowHeight = 25;
        static constexpr int width = 400;
        static constexpr int maxHeight = 400;

        // One row: the program's name, no value control. It listens to the
        // processor but ignores what it hears, so the list stays as built.
        class PropertyComp : public juce::PropertyComponent,
                             public juce::AudioProcessorListener
        {
        public:
            PropertyComp (const juce::String& name, juce::AudioProcessor& processor);
            ~PropertyComp() override;

            void refresh() override {}
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

            juce::AudioProcessor& processor;
        };

        juce::PropertyPanel programList;
    };

private:
    juce::SharedResourcePointer<X11PaintFlush> paintFlush;
    OwnedAlertWindows failureBoxes;

    juce::AudioPluginInstance* plugin() const noexcept;
    bool isVstFormat() const;
    void setNodeProperty (const juce::String& key, const juce::var& value);
    void placeWindow();
    void storePosition();
    void showFailure (const juce::String& title, const juce::Result& result);
    // A file chooser of this mode whose chosen file goes to use (a cancel does nothing).
    void chooseProgramFile (const juce::String& title, const juce::File& start, int mode,
                            juce::Result (PluginWindow::*use) (const juce::File&));

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};

// The open plug-in windows of one document, as its NodeWindows.
class PluginWindows : public NodeWindows
{
public:
    explicit PluginWindows (FilterGraph& owner) : document (owner) {}

    // The open window of a node and type, or a new one; none for a node
    // without a plug-in instance.
    PluginWindow* findOrCreate (AudioProcessorGraph::Node::Ptr node, int type);

    void reopen (AudioProcessorGraph::Node::Ptr node, int type) override;
    void deleteAll() override;
    void deleteWindowsOfRemovedNodes() override;

    // Whether the document's editor is on the screen (see isOnScreen).
    bool editorOnScreen() const;

    // The document's editor, with panel, has come on the screen: every open
    // window is tied to the host's window that holds it (keepOverHostWindow)
    // and hands its space key to that panel, and the windows that loads marked
    // open meanwhile open where the graph put them.
    void editorShown (GraphEditorPanel& panel);

    int size() const noexcept                 { return list.size(); }
    bool isEmpty() const noexcept             { return list.isEmpty(); }
    PluginWindow* operator[] (int index) const { return list[index]; }

    FilterGraph& document;
    juce::OwnedArray<PluginWindow> list;
    // The windows (node and type) that loads marked open while the editor was
    // not on the screen, in the order they were marked.
    std::vector<std::pair<AudioProcessorGraph::NodeID, int>> waiting;
};

// The windows of a document (every document's NodeWindows are PluginWindows).
PluginWindows& pluginWindows (FilterGraph& document);
