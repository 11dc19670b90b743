/*
 * The plug-in editor for QuillarborFilter. It lays out a tab pair (plug-in library and user
 * presets), a graph panel and rows of mapping, latency, tempo, oversampling, A/B compare, colour
 * and scan controls. The constructor builds the controls and wires them to the processor. After
 * that, each processor change broadcast reaches refreshFromProcessor, which refreshes the helper
 * parts. Plug-in menu ids are decoded against the list fillPluginMenu built. Dropped files either
 * replace the graph, after a save prompt, or are scanned and added as nodes at the drop point.
 */
#include "editor/QuillarborEditorComponent.h"
#include "editor/EditorParts.h"
#include "hosting/CustomPluginListBlacklist.h"

#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "internal/InternalPluginFormat.h"

#include <cmath>

namespace
{
// Upper bound for the editor's width and height when the stored size is restored; the lower bound
// is minimumSide.
constexpr int maximumSide = 16384;

// The one caption font, used both to draw captions in paint and to measure them in textWidth, so
// drawn text fits the widths resized reserves for it.
juce::Font captionFont() { return juce::Font (QuillarborEditorComponent::captionFontHeight, juce::Font::plain); }
} // namespace

//==============================================================================
QuillarborEditorComponent::QuillarborEditorComponent (QuillarborFilter& p, juce::AudioPluginFormatManager& formats)
    : juce::AudioProcessorEditor (p),
      mapping (p),
      latencyAndTempo (p),
      oversampling (p),
      compare (p),
      colours (lookAndFeel, settingsStore),
      formatManager (formats),
      mainProcessor (p)
{
    // Default save prompt before a graph file is loaded: the document's own asynchronous prompt
    // decides, and done receives its result.
    askToSaveGraph = [] (FilterGraph& document, std::function<void (juce::FileBasedDocument::SaveResult)> done)
    {
        document.saveIfNeededAndUserAgreesAsync (std::move (done));
    };

    // Warnings go through warningBoxes with this editor passed along, so they stay non-blocking.
    showWarning = [this] (const juce::String& title, const juce::String& message)
    {
        warningBoxes.showMessage (juce::MessageBoxIconType::WarningIcon, title, message, this);
    };

    // appProperties points at the editor's own settings store; the user settings for the crash
    // list file are read through it below.
    appProperties = &settingsStore;
    setLookAndFeel (&lookAndFeel);

    // The graph document belongs to the processor; the editor only keeps a pointer to it.
    graphDocument = &mainProcessor.getFilterGraph();

    // The panel shows the processor's graph; these bounds hold until resized runs, and
    // rebuildNodeComponents makes components for nodes already in the graph.
    graphPanel = std::make_unique<GraphEditorPanel> (*graphDocument);
    addAndMakeVisible (*graphPanel);
    graphPanel->setBounds (0, 26, 420, 380);
    graphPanel->rebuildNodeComponents();

    // The internal format object is needed only to list its types; the copy in internalTypes
    // supplies the first entries of the plug-in menu.
    auto internalFormat = std::make_unique<InternalPluginFormat>();
    internalTypes = internalFormat->getInternalTypes();

    // Children in this order: later ones lie above earlier ones where they overlap.
    for (auto* control : std::initializer_list<juce::Component*> {
             &mapping.hostParameterBox, &mapping.mappedNodeBox, &mapping.mappedParameterBox,
             &latencyAndTempo.latencyLabel, &latencyAndTempo.pdcButton,
             &oversampling.realtimeFilterButton, &oversampling.offlineFilterButton,
             &latencyAndTempo.bpmRatioLabel,
             &oversampling.realtimeOversamplingBox, &oversampling.offlineOversamplingBox,
             &compare.stateAButton, &compare.stateBButton, &compare.copyStateButton,
             &mapping.learnButton })
        addAndMakeVisible (control);

    // The known plug-in list belongs to the processor, so scans and drops here update the
    // processor's list.
    knownPluginList = &mainProcessor.getKnownPluginList();
    pluginSortMethod = juce::KnownPluginList::sortByManufacturer;

    auto* userSettings = appProperties->getUserSettings();
    // The crash list file sits beside the user settings file; without user settings an empty File
    // is passed.
    const auto crashFile = userSettings != nullptr ? userSettings->getFile().getSiblingFile ("RecentlyCrashedPluginsList")
                                                   : juce::File();
    pluginListComponent = std::make_unique<CustomPluginListComponent> (formatManager, *knownPluginList, crashFile, userSettings);
    // The list component starts with the processor's background-scan choice; the toggle's onClick
    // keeps the two in step.
    pluginListComponent->scanInBackground = mainProcessor.getScanInBackground();

    presetManager = std::make_unique<PresetManager> (mainProcessor);

    // The false flag leaves ownership with the editor; the destructor clears the tabs before these
    // members are destroyed.
    tabs.addTab ("Plugin library", juce::Colours::darkgrey, pluginListComponent.get(), false);
    tabs.addTab ("User presets", juce::Colours::darkgrey, presetManager.get(), false);
    tabs.setCurrentTabIndex (0, false);
    addAndMakeVisible (tabs);

    addAndMakeVisible (colours.coloursButton);
    // Selectors 1 to UserColours::count are added as children without being made visible.
    for (int i = 1; i <= UserColours::count; ++i)
        addChildComponent (colours.colourSelector (i));

    // A colour change is applied to every control first, then repaint redraws the background and
    // captions that paint reads from lookAndFeel.
    colours.onColourChanged = [this]
    {
        applyUserColours();
        repaint();
    };

    // dontSendNotification sets the stored state without running onClick.
    scanInBackgroundToggle.setToggleState (mainProcessor.getScanInBackground(), juce::dontSendNotification);
    scanInBackgroundToggle.setClickingTogglesState (true);
    scanInBackgroundToggle.onClick = [this]
    {
        // Both the processor and the list component get the new value; addFoundPlugins reads the
        // processor's copy.
        const bool inBackground = scanInBackgroundToggle.getToggleState();
        mainProcessor.setScanInBackground (inBackground);
        pluginListComponent->scanInBackground = inBackground;
    };
    addAndMakeVisible (scanInBackgroundToggle);

    // Processor broadcasts now call changeListenerCallback; the destructor removes this listener.
    mainProcessor.addChangeListener (this);

    // The corner resizer cannot shrink the editor below minimumSide in either direction.
    resizeLimits.setMinimumSize (minimumSide, minimumSide);
    resizer = std::make_unique<juce::ResizableCornerComponent> (this, &resizeLimits);
    addAndMakeVisible (*resizer);

    // Colours are applied once every control they touch has been created.
    applyUserColours();

    // Tooltips appear after the mouse rests for 700 ms.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);

    // The stored size is clamped. For example, a stored height of 20000 becomes 16384. setSize
    // then runs resized, which writes the clamped size back to the processor.
    const auto storedSize = mainProcessor.getEditorSize();
    setSize (juce::jlimit (minimumSide, maximumSide, storedSize.width),
             juce::jlimit (minimumSide, maximumSide, storedSize.height));
}

QuillarborEditorComponent::~QuillarborEditorComponent()
{
    // The host removes the editor before deleting it: focus held inside the
    // tabs is given up here, or hiding the tab contents would hand it to a
    // parent that no longer shows.
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();

    // A last colour choice is applied while everything it touches is alive.
    colours.stopListening();

    // Cleared here because the lookAndFeel member outlives this body only briefly, and no
    // component may still use it when it is destroyed.
    setLookAndFeel (nullptr);

    // Stops processor broadcasts from reaching an editor that is being destroyed.
    mainProcessor.removeChangeListener (this);

    // The tabs only show the list and the browser; the editor owns them.
    tabs.clearTabs();
}

//==============================================================================
int QuillarborEditorComponent::textWidth (const juce::String& text)
{
    // Rounds up so the reserved width never cuts off text; a measured width of 40.2 gives 41.
    return (int) std::ceil (captionFont().getStringWidthFloat (text));
}

// Raw pointers to components the editor owns; they are valid only while the editor lives.
juce::Component* QuillarborEditorComponent::pluginListTab() const { return pluginListComponent.get(); }
juce::Component* QuillarborEditorComponent::presetTab() const { return presetManager.get(); }

//==============================================================================
void QuillarborEditorComponent::paint (juce::Graphics& g)
{
    // Colour 1 fills the background and colour 4 draws every caption.
    g.fillAll (lookAndFeel.findColour (userColour1));
    g.setFont (captionFont());
    g.setColour (lookAndFeel.findColour (userColour4));

    // Each caption gets a box exactly as wide as its measured text, starting at x, so it ends
    // where resized placed the control it labels.
    auto draw = [&g] (const juce::String& text, float x, float y, float h)
    {
        g.drawText (text, juce::Rectangle<float> (x, y, (float) textWidth (text), h), juce::Justification::centred, true);
    };

    const auto& slot = mapping.hostParameterBox;
    const auto& map = mapping.mappedParameterBox;
    const auto& bpm = latencyAndTempo.bpmRatioLabel;
    // In resized, realtimeBox sits at Learn's right edge plus the realtime caption width plus 15,
    // so a caption drawn from Learn's right edge plus 15 ends exactly at the box.
    const float oversamplingCaptionX = (float) mapping.learnButton.getRight() + 15;

    // The parameter map caption starts at the plug-in list's right edge and runs up to
    // hostParameterBox, placed at that caption's width plus 251.
    draw (parameterMapCaption, (float) pluginListComponent->getRight(), (float) slot.getY(), (float) slot.getHeight());
    draw (bpmCaption, (float) bpm.getRight() + 3, (float) bpm.getY(), (float) bpm.getHeight());
    // The scan caption ends exactly where the toggle begins.
    draw (scanCaption, (float) (scanInBackgroundToggle.getX() - textWidth (scanCaption)), (float) compare.stateBButton.getY(), 20.0f);
    draw (realtimeCaption, oversamplingCaptionX, (float) map.getY(), (float) map.getHeight());
    // The offline caption sits 5 px below the mapped-parameter box, matching the 5 px gap between
    // the realtime and offline boxes.
    draw (offlineCaption, oversamplingCaptionX, (float) map.getBottom() + 5, (float) map.getHeight());
}

void QuillarborEditorComponent::resized()
{
    const int w = getWidth(), h = getHeight();

    // The tabs take a fixed 250 px strip at full height; every other control is placed to its
    // right.
    tabs.setBounds (0, 0, 250, h);

    // Parameter map, then Learn, on the first row.
    const juce::Rectangle<int> mapBox (textWidth (parameterMapCaption) + 251, 5, 80, 20);
    // The three mapping boxes are 80 px wide with 1 px between them: x, x + 81 and x + 162.
    mapping.hostParameterBox.setBounds (mapBox);
    mapping.mappedNodeBox.setBounds (mapBox.translated (mapBox.getWidth() + 1, 0));
    mapping.mappedParameterBox.setBounds (mapBox.translated (2 * (mapBox.getWidth() + 1), 0));
    // Learn is as wide as its text plus 5 px and sits 5 px after the last mapping box.
    mapping.learnButton.setBounds (mapping.mappedParameterBox.getRight() + 5, mapBox.getY(), textWidth ("Learn") + 5, 20);

    // Latency and tempo ratio on the second row.
    auto& latency = latencyAndTempo.latencyLabel;
    auto& bpm = latencyAndTempo.bpmRatioLabel;
    // The second row starts 5 px below the first: 5 + 20 + 5 = 30.
    latency.setBounds (253, mapBox.getBottom() + 5, 45, 20);
    latencyAndTempo.pdcButton.setBounds (latency.getRight() + 3, latency.getY(), textWidth ("Set custom PDC"), 20);
    bpm.setBounds (latencyAndTempo.pdcButton.getRight() + 15, latency.getY(), 45, 20);

    // Oversampling: realtime above offline, each with its filter kind.
    auto& realtimeBox = oversampling.realtimeOversamplingBox;
    // The gap before the realtime box is the space paint uses for the realtime caption.
    realtimeBox.setBounds (mapping.learnButton.getRight() + textWidth (realtimeCaption) + 15, 5, 65, 20);
    oversampling.offlineOversamplingBox.setBounds (realtimeBox.getBounds().translated (0, realtimeBox.getHeight() + 5));
    oversampling.realtimeFilterButton.setBounds (realtimeBox.getRight() + 3, 5, 45, 20);
    // Each filter button sits beside its oversampling box, 3 px to its right and on the same row.
    oversampling.offlineFilterButton.setBounds (oversampling.realtimeFilterButton.getX(), oversampling.realtimeFilterButton.getBottom() + 5, 45, 20);

    const int coloursTextWidth = textWidth (colours.coloursButton.getButtonText());
    // The colours button is as wide as its text plus 10 px and lies on the first row.
    colours.coloursButton.setBounds (getX() + w - 20 - coloursTextWidth, 5, coloursTextWidth + 10, 20);

    // A/B compare after the tempo ratio's caption; the scan toggle at the right.
    compare.stateAButton.setBounds (bpm.getRight() + textWidth (bpmCaption) + 15, bpm.getY(), 20, 20);
    compare.copyStateButton.setBounds (compare.stateAButton.getRight() + 3, compare.stateAButton.getY(), 45, 20);
    compare.stateBButton.setBounds (compare.copyStateButton.getRight() + 3, compare.stateAButton.getY(), 20, 20);
    // The scan toggle sits 30 px from the right edge, on the compare row.
    scanInBackgroundToggle.setBounds (w - 30, compare.stateBButton.getY(), 20, 20);

    // Selectors 1 and 2 sit in the top corners right of the tabs, selector 3 in the middle, and 4
    // and 5 in the bottom corners. For w = 800 and h = 600, selector 3 lands at (487, 225).
    const int selectorsTop = colours.coloursButton.getBottom() + 5;
    colours.colourSelector1.setBounds (255, selectorsTop, 150, 150);
    colours.colourSelector2.setBounds (w - 155, selectorsTop, 150, 150);
    colours.colourSelector3.setBounds ((int) ((w - 325) * 0.5 + 250), (int) (h * 0.5 - 75), 150, 150);
    colours.colourSelector4.setBounds (255, h - 155, 150, 150);
    colours.colourSelector5.setBounds (w - 155, h - 155, 150, 150);

    // Each resize is stored in the processor, so the next editor opens at the same size.
    mainProcessor.setEditorSize (w, h);

    // The graph panel fills the area right of the tabs and below the two control rows.
    graphPanel->setBounds (250, 55, w - 250, h - 55);

    if (resizer != nullptr)
        resizer->setBounds (w - 16, h - 16, 16, 16);
}

//==============================================================================
void QuillarborEditorComponent::applyUserColours()
{
    // The five user colours are read from lookAndFeel, where the colours part sets them.
    const auto c1 = lookAndFeel.findColour (userColour1), c2 = lookAndFeel.findColour (userColour2),
               c3 = lookAndFeel.findColour (userColour3), c4 = lookAndFeel.findColour (userColour4),
               c5 = lookAndFeel.findColour (userColour5);

    // Combo boxes use colour 1 for the background and button, colour 4 for text, and colour 3 for
    // the outline and arrow.
    for (auto* box : { &mapping.hostParameterBox, &mapping.mappedNodeBox, &mapping.mappedParameterBox,
                       &oversampling.realtimeOversamplingBox, &oversampling.offlineOversamplingBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, c1);
        box->setColour (juce::ComboBox::textColourId, c4);
        box->setColour (juce::ComboBox::outlineColourId, c3);
        box->setColour (juce::ComboBox::buttonColourId, c1);
        box->setColour (juce::ComboBox::arrowColourId, c3);
    }

    // Both labels get colour 1 behind colour 4 text, outlined in colour 2.
    for (auto* label : { static_cast<juce::Label*> (&latencyAndTempo.latencyLabel), static_cast<juce::Label*> (&latencyAndTempo.bpmRatioLabel) })
    {
        label->setColour (juce::Label::backgroundColourId, c1);
        label->setColour (juce::Label::textColourId, c4);
        label->setColour (juce::Label::outlineColourId, c2);
    }

    // Toggling buttons show colour 5 while on.
    const std::initializer_list<juce::Button*> toggling { &compare.stateAButton, &compare.stateBButton, &mapping.learnButton,
                                                          &colours.coloursButton };

    // Every button gets colour 2 as its base and colour 4 for text, whether on or off.
    for (auto* button : std::initializer_list<juce::Button*> { &latencyAndTempo.pdcButton, &oversampling.realtimeFilterButton,
                                                               &oversampling.offlineFilterButton, &compare.copyStateButton,
                                                               &compare.stateAButton, &compare.stateBButton, &mapping.learnButton,
                                                               &colours.coloursButton, &scanInBackgroundToggle })
    {
        button->setColour (juce::TextButton::buttonColourId, c2);
        button->setColour (juce::TextButton::textColourOnId, c4);
        button->setColour (juce::TextButton::textColourOffId, c4);
    }

    // Only buttons in the toggling list get an on-colour.
    for (auto* button : toggling)
        button->setColour (juce::TextButton::buttonOnColourId, c5);
}

//==============================================================================
void QuillarborEditorComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Any processor change, whatever its source, refreshes every part.
    refreshFromProcessor();
}

void QuillarborEditorComponent::refreshFromProcessor()
{
    // The part refreshes run in this order: latency and tempo, oversampling, the host display
    // notice, then mapping. The final repaint updates the captions.
    latencyAndTempo.refresh();
    oversampling.refresh();
    mapping.tellHostDisplayChanged();
    mapping.refresh();
    repaint();
}

//==============================================================================
// Plug-in menu

void QuillarborEditorComponent::fillPluginMenu (juce::PopupMenu& menu)
{
    // Internal types take ids upward from firstInternalMenuId in list order, so the third type
    // gets firstInternalMenuId + 2.
    for (size_t i = 0; i < internalTypes.size(); ++i)
        menu.addItem (firstInternalMenuId + (int) i, internalTypes[i].name);

    menu.addSeparator();

    // Plug-ins of files whose last examination failed are not offered.
    menuPluginTypes = plugin_blacklist::offerableTypes (*knownPluginList);
    // Marks the cached list, so pluginTypeForMenuId decodes ids against the exact list this menu
    // shows, even if the known list changes while the menu is open.
    menuFilled = true;
    juce::KnownPluginList::addToMenu (menu, menuPluginTypes, pluginSortMethod);
}

juce::PluginDescription QuillarborEditorComponent::pluginTypeForMenuId (int menuId) const
{
    // Internal ids are checked first. For example, firstInternalMenuId + 1 gives internalTypes[1].
    if (menuId >= firstInternalMenuId && menuId < firstInternalMenuId + (int) internalTypes.size())
        return internalTypes[(size_t) (menuId - firstInternalMenuId)];

    // If no menu was ever filled, the offerable list is worked out afresh from the known list.
    const auto types = menuFilled ? menuPluginTypes : plugin_blacklist::offerableTypes (*knownPluginList);
    const int index = juce::KnownPluginList::getIndexChosenByMenu (types, menuId);

    // An id that matches no entry yields an empty description.
    if (juce::isPositiveAndBelow (index, types.size()))
        return types.getReference (index);

    return {};
}

//==============================================================================
// File drops

bool QuillarborEditorComponent::isInterestedInFileDrag (const juce::StringArray&) { return true; }
// These drag callbacks do nothing, and every drag is accepted.
void QuillarborEditorComponent::fileDragEnter (const juce::StringArray&, int, int) {}
void QuillarborEditorComponent::fileDragMove (const juce::StringArray&, int, int) {}
void QuillarborEditorComponent::fileDragExit (const juce::StringArray&) {}

void QuillarborEditorComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Editor coordinates to the panel's, kept inside the panel.
    const auto panelBounds = graphPanel->getBounds();
    // Clamped into the panel. With the panel at (250, 55) and 550 × 545 px, a drop at (100, 700)
    // maps to (0, 545). jmax keeps the upper bound from going negative.
    const juce::Point<int> panelPoint (juce::jlimit (0, juce::jmax (0, panelBounds.getWidth()), x - panelBounds.getX()),
                                       juce::jlimit (0, juce::jmax (0, panelBounds.getHeight()), y - panelBounds.getY()));
    loadFilesAtPanelPosition (files, panelPoint);
}

void QuillarborEditorComponent::loadFilesAtPanelPosition (const juce::StringArray& files, juce::Point<int> panelPosition)
{
    // Only a drop of exactly one file with the graph extension replaces the graph; any other drop,
    // including two graph files, goes to the plug-in scan.
    if (files.size() == 1 && juce::File (files[0]).hasFileExtension (FilterGraph::fileExtension))
    {
        // The question may be answered after this editor has closed; the
        // document belongs to the processor and is reached weakly.
        juce::WeakReference<FilterGraph> document (graphDocument);
        // The file is copied into the callback, since the files array may be gone by the time the
        // prompt is answered.
        const juce::File file (files[0]);

        // The graph is loaded only when the prompt reports savedOk; any other result leaves the
        // graph as it is.
        askToSaveGraph (*graphDocument, [document, file] (juce::FileBasedDocument::SaveResult result)
        {
            // The weak reference is null if the processor's document no longer exists.
            if (result == juce::FileBasedDocument::savedOk && document != nullptr)
                document->loadFrom (file, true, true);
        });
        return;
    }

    addFoundPlugins (files, panelPosition);
}

void QuillarborEditorComponent::addFoundPlugins (const juce::StringArray& files, juce::Point<int> panelPosition)
{
    // Never replaces the list's scanner: a list scan may be using it.
    juce::OwnedArray<juce::PluginDescription> found;
    // The last flag is the inverse of the background-scan setting, and matches go into found.
    CustomPluginScanner::scanDroppedFiles (*knownPluginList, formatManager, files, ! mainProcessor.getScanInBackground(), found);

    if (found.isEmpty())
    {
        // With no plug-in found, a warning is shown and the graph is left unchanged.
        showWarning ("Load failed", "This plugin could not be loaded.");
        return;
    }

    // At most maxFilesAddedPerDrop plug-ins are added, in found order and all at the same panel
    // position.
    for (int i = 0; i < juce::jmin (maxFilesAddedPerDrop, found.size()); ++i)
        graphPanel->addPluginAtPosition (*found[i], panelPosition);
}
