#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "editor/CompareControls.h"
#include "editor/LatencyTempoControls.h"
#include "editor/MyLookAndFeel.h"
#include "editor/OversamplingControls.h"
#include "editor/ParameterMappingControls.h"
#include "editor/UserColourControls.h"
#include "editor/X11PaintFlush.h"
#include "graph/AudioProcessorGraph.h"
#include "hosting/NonModalAlertWindow.h"

#include <functional>
#include <memory>
#include <vector>

class QuillarborFilter;
class FilterGraph;
class GraphEditorPanel;
class CustomPluginListComponent;
class PresetManager;

// The plug-in's editor: the graph panel, a tab holder with the plug-in list
// and the preset browser, and a control strip whose controls come in groups
// by feature (parameter map with learn, latency and tempo ratio, oversampling
// and its filters, A/B compare, user colours), each group wired to the
// processor's operations; the background-scan toggle is the editor's own.
// The editor adds every control to itself, lays them out and paints the
// captions and the user colours. Everything it shows lives in the processor
// and the settings, so closing and reopening it loses nothing.
// The controls are public so that the panel, the windows and tests can reach them.
class QuillarborEditorComponent : public juce::AudioProcessorEditor,
                                  public juce::ChangeListener,
                                  public juce::FileDragAndDropTarget,
                                  public juce::DragAndDropContainer
{
public:
    QuillarborEditorComponent (QuillarborFilter& processor, juce::AudioPluginFormatManager& formatManager);
    ~QuillarborEditorComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    // A change of the processor: every control shows it again.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    // A drop at (x, y) in editor coordinates: one ".quillarbor" file loads as
    // the graph (after the save-if-needed question); anything else is scanned
    // and up to five plug-ins found are added at the panel point under the drop.
    void filesDropped (const juce::StringArray& files, int x, int y) override;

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
    MyLookAndFeel lookAndFeel;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;
    juce::ComponentBoundsConstrainer resizeLimits;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::vector<juce::PluginDescription> internalTypes;
    juce::KnownPluginList* knownPluginList = nullptr;
    juce::KnownPluginList::SortMethod pluginSortMethod = juce::KnownPluginList::sortByManufacturer;
    FilterGraph* graphDocument = nullptr;
    std::unique_ptr<GraphEditorPanel> graphPanel;
    ParameterMappingControls mapping;
    LatencyTempoControls latencyAndTempo;
    OversamplingControls oversampling;
    CompareControls compare;
    UserColourControls colours;   // reads the user colours into lookAndFeel
    juce::ToggleButton scanInBackgroundToggle;
    juce::AudioPluginFormatManager& formatManager;
    std::unique_ptr<CustomPluginListComponent> pluginListComponent;
    std::unique_ptr<PresetManager> presetManager;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    juce::ApplicationProperties* appProperties = nullptr;
    QuillarborFilter& mainProcessor;

    // The content components of the two tabs.
    juce::Component* pluginListTab() const;
    juce::Component* presetTab() const;

private:
    juce::SharedResourcePointer<X11PaintFlush> paintFlush;
    // The editor's own warning boxes; they go with it.
    OwnedAlertWindows warningBoxes;

    void addFoundPlugins (const juce::StringArray& files, juce::Point<int> panelPosition);

    // Copy of the known plug-ins the last plug-in menu was built from.
    juce::Array<juce::PluginDescription> menuPluginTypes;
    bool menuFilled = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuillarborEditorComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillarborEditorComponent)
};
