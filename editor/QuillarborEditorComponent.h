#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/MyLookAndFeel.h"
#include "editor/X11PaintFlush.h"
#include "graph/AudioProcessorGraph.h"

#include <functional>
#include <memory>
#include <vector>

class QuillarborFilter;
class FilterGraph;
class GraphEditorPanel;
class CustomPluginListComponent;
class PresetManager;

// The plug-in's editor: the graph panel, a tab holder with the plug-in list
// and the preset browser, and a control strip for parameter mapping,
// oversampling, latency, tempo ratio, A/B compare, learn mode, background
// scanning and the five user colours. Everything it shows lives in the
// processor and the settings, so closing and reopening it loses nothing.
// The controls are public so that the panel, the windows and tests can reach them.
class QuillarborEditorComponent : public juce::AudioProcessorEditor,
                                  public juce::ChangeListener,
                                  public juce::Button::Listener,
                                  public juce::ComboBox::Listener,
                                  public juce::Label::Listener,
                                  public juce::FileDragAndDropTarget,
                                  public juce::DragAndDropContainer,
                                  public juce::Timer
{
public:
    QuillarborEditorComponent (QuillarborFilter& processor, juce::AudioPluginFormatManager& formatManager);
    ~QuillarborEditorComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    // A drop at (x, y) in editor coordinates: one ".quillarbor" file loads as
    // the graph (after the save-if-needed question); anything else is scanned
    // and up to five plug-ins found are added at the panel point under the drop.
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void labelTextChanged (juce::Label* label) override;
    void timerCallback() override;

    //==============================================================================
    // Plug-in menu: internal types with ids 2.., a separator, then the known
    // plug-ins by manufacturer with the list's own ids (menuIdBase + index).
    void fillPluginMenu (juce::PopupMenu& menu);
    // The description a menu id stands for, resolved against the copy of the
    // known-plug-in list taken by the last fillPluginMenu; an empty
    // description (no name) for an id that names nothing.
    juce::PluginDescription pluginTypeForMenuId (int menuId) const;

    static constexpr int firstInternalMenuId = 2;
    static constexpr int knownPluginMenuIdBase = 0x324503f4;

    // The drop step with a point already in panel coordinates (the panel's
    // "Load plugin from file...").
    void loadFilesAtPanelPosition (const juce::StringArray& files, juce::Point<int> panelPosition);

    // Copies the user colours from the look and feel into the controls.
    void applyUserColours();

    // Brings every control back in line with the processor.
    void refreshFromProcessor();

    //==============================================================================
    // Seams for the asynchronous boxes the editor shows (tests replace them).
    // The save-if-needed question before a graph file loads; the default asks
    // through the document. The callback may run after the editor is gone.
    std::function<void (FilterGraph& document, std::function<void (juce::FileBasedDocument::SaveResult)> done)> askToSaveGraph;
    // An information box without callback ("Load failed").
    std::function<void (const juce::String& title, const juce::String& message)> showWarning;

    //==============================================================================
    // Layout constants
    static constexpr int defaultWidth = 1100, defaultHeight = 600;
    static constexpr int minimumSide = 250;
    static constexpr float captionFontHeight = 12.0f;
    static constexpr int maxFilesAddedPerDrop = 5;

    // Caption texts
    static constexpr const char* parameterMapCaption = "Parameter map: ";
    static constexpr const char* bpmCaption = "x BPM";
    static constexpr const char* scanCaption = "Scan in backgr.: ";
    static constexpr const char* realtimeCaption = "Realtime oversampling: ";
    static constexpr const char* offlineCaption = "Offline oversampling: ";

    // Caption font width of text, rounded up.
    static int textWidth (const juce::String& text);

    //==============================================================================
    // Members, in construction order.
    std::unique_ptr<juce::ResizableCornerComponent> resizer;
    juce::ComponentBoundsConstrainer resizeLimits;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::vector<juce::PluginDescription> internalTypes;
    juce::KnownPluginList* knownPluginList = nullptr;
    juce::KnownPluginList::SortMethod pluginSortMethod = juce::KnownPluginList::sortByManufacturer;
    FilterGraph* graphDocument = nullptr;
    std::unique_ptr<GraphEditorPanel> graphPanel;
    juce::TextButton pdcButton;
    juce::TextButton coloursButton;
    juce::TextButton realtimeFilterButton;
    juce::TextButton offlineFilterButton;
    juce::TextButton stateAButton;
    juce::TextButton stateBButton;
    juce::TextButton copyStateButton;
    juce::TextButton learnButton;
    juce::ToggleButton scanInBackgroundToggle;
    juce::ColourSelector colourSelector1, colourSelector2, colourSelector3, colourSelector4, colourSelector5;
    NonModalLabel latencyLabel;
    MyLabel bpmRatioLabel;
    juce::ComboBox hostParameterBox;
    juce::ComboBox mappedNodeBox;
    juce::ComboBox mappedParameterBox;
    juce::ComboBox realtimeOversamplingBox;
    juce::ComboBox offlineOversamplingBox;
    juce::AudioPluginFormatManager& formatManager;
    MyLookAndFeel lookAndFeel;
    std::unique_ptr<CustomPluginListComponent> pluginListComponent;
    std::unique_ptr<PresetManager> presetManager;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    juce::ApplicationProperties* appProperties = nullptr;
    QuillarborFilter& mainProcessor;

    // Colour selector of user colour number (1..5), and the number of a selector (0 for none).
    juce::ColourSelector& colourSelector (int number);
    int colourNumberOf (const juce::ChangeBroadcaster* source) const;

    // The content components of the two tabs.
    juce::Component* pluginListTab() const;
    juce::Component* presetTab() const;

private:
    juce::SharedResourcePointer<X11PaintFlush> paintFlush;

    // Fills mappedNodeBox: "---" and one item per node that is not an I/O node.
    void fillNodeBox();
    // Fills mappedParameterBox for the node behind a node-box id (after "---").
    void fillParameterBox (int nodeBoxId);
    // The node a node-box id stood for when the box was filled, if still in the graph.
    AudioProcessorGraph::Node::Ptr nodeForNodeBoxId (int nodeBoxId) const;
    int selectedSlot() const;
    // Maps slot to the node and parameter the choosers show, when that differs from its mapping.
    void applyParameterChoice (int slot, bool nodeJustChosen);

    void pdcClicked();
    void realtimeFilterClicked();
    void offlineFilterClicked();
    void stateClicked (juce::Button& clicked, juce::Button& other);
    void copyStateClicked();
    void scanModeClicked();
    void colourChanged (int number);
    void addFoundPlugins (const juce::StringArray& files, juce::Point<int> panelPosition);

    // Node ids behind mappedNodeBox's items (id k + 1 for position k).
    std::vector<std::pair<int, AudioProcessorGraph::NodeID>> nodeBoxNodes;
    // Copy of the known plug-ins the last plug-in menu was built from.
    juce::Array<juce::PluginDescription> menuPluginTypes;
    bool menuFilled = false;
    // True while the choosers are set to show a slot's mapping.
    bool showingMapping = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuillarborEditorComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillarborEditorComponent)
};
