#include "editor/QuillarborEditorComponent.h"
#include "editor/EditorParts.h"

#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/HostedParameterAccess.h"
#include "internal/InternalPluginFormat.h"

#include <cmath>

namespace
{
constexpr int maximumSide = 16384;

// Tempo ratios the field accepts.
constexpr double minimumTempoRatio = 0.01;
constexpr double maximumTempoRatio = 100.0;

bool isIONodeName (const juce::String& name)
{
    return name == "Audio Input" || name == "Audio Output" || name == "MIDI Input" || name == "MIDI Output";
}

juce::AudioProcessorListener::ChangeDetails displayChange()
{
    return juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true)
                                                         .withParameterInfoChanged (true)
                                                         .withProgramChanged (true);
}

juce::Font captionFont() { return juce::Font (QuillarborEditorComponent::captionFontHeight, juce::Font::plain); }
} // namespace

//==============================================================================
QuillarborEditorComponent::QuillarborEditorComponent (QuillarborFilter& p, juce::AudioPluginFormatManager& formats)
    : juce::AudioProcessorEditor (p),
      formatManager (formats),
      mainProcessor (p)
{
    askToSaveGraph = [] (FilterGraph& document, std::function<void (juce::FileBasedDocument::SaveResult)> done)
    {
        document.saveIfNeededAndUserAgreesAsync (std::move (done));
    };

    showWarning = [] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
    };

    appProperties = &settingsStore;

    UserColours::load (lookAndFeel, appProperties->getUserSettings());
    setLookAndFeel (&lookAndFeel);

    graphDocument = &mainProcessor.getFilterGraph();

    graphPanel = std::make_unique<GraphEditorPanel> (*graphDocument);
    addAndMakeVisible (*graphPanel);
    graphPanel->setBounds (0, 26, 420, 380);
    graphPanel->rebuildNodeComponents();

    auto internalFormat = std::make_unique<InternalPluginFormat>();
    internalTypes = internalFormat->getInternalTypes();

    addAndMakeVisible (hostParameterBox);
    hostParameterBox.addListener (this);
    for (int i = 1; i <= mainProcessor.getParameters().size(); ++i)
        hostParameterBox.addItem ("param. " + juce::String (i), i);
    hostParameterBox.setSelectedId (1, juce::dontSendNotification);

    addAndMakeVisible (mappedNodeBox);
    mappedNodeBox.addListener (this);
    fillNodeBox();

    addAndMakeVisible (mappedParameterBox);
    mappedParameterBox.addListener (this);
    {
        const auto mapping = mainProcessor.getParameterMapping (0);
        const juce::ScopedValueSetter<bool> showing (showingMapping, true);
        mappedNodeBox.setSelectedId (mapping.nodeIndex + 1, juce::sendNotificationSync);
        mappedParameterBox.setSelectedId (mapping.parameterIndex + 1, juce::dontSendNotification);
    }

    latencyLabel.setEditable (false, true, false);
    const auto fixedLatency = mainProcessor.getFixedLatency();
    const bool fixedLatencyActive = fixedLatency.on && fixedLatency.samples > 0;
    latencyLabel.setText (juce::String (fixedLatencyActive ? fixedLatency.samples : mainProcessor.getLatencySamples()),
                          juce::dontSendNotification);
    addAndMakeVisible (latencyLabel);

    pdcButton.setButtonText ("Set custom PDC");
    addAndMakeVisible (pdcButton);
    pdcButton.addListener (this);
    pdcButton.setClickingTogglesState (true);
    pdcButton.setToggleState (fixedLatencyActive, juce::dontSendNotification);

    realtimeFilterButton.setButtonText (mainProcessor.getRealtimeFirFilter() ? "FIR" : "IIR");
    addAndMakeVisible (realtimeFilterButton);
    realtimeFilterButton.addListener (this);

    offlineFilterButton.setButtonText (mainProcessor.getOfflineFirFilter() ? "FIR" : "IIR");
    addAndMakeVisible (offlineFilterButton);
    offlineFilterButton.addListener (this);

    bpmRatioLabel.setEditable (false, true, false);
    bpmRatioLabel.setText (juce::String (mainProcessor.getTempoRatio()), juce::dontSendNotification);
    bpmRatioLabel.addListener (this);
    addAndMakeVisible (bpmRatioLabel);

    for (int factor = 1; factor <= 16; factor *= 2)
        realtimeOversamplingBox.addItem (factor == 1 ? juce::String ("OS: off") : "OS: " + juce::String (factor) + "x", factor);
    realtimeOversamplingBox.addListener (this);
    addAndMakeVisible (realtimeOversamplingBox);
    realtimeOversamplingBox.setSelectedId (mainProcessor.getRealtimeOversampling(), juce::dontSendNotification);

    for (int factor = 1; factor <= 64; factor *= 2)
        offlineOversamplingBox.addItem (factor == 1 ? juce::String ("OS: off") : "OS: " + juce::String (factor) + "x", factor);
    offlineOversamplingBox.addListener (this);
    addAndMakeVisible (offlineOversamplingBox);
    offlineOversamplingBox.setSelectedId (mainProcessor.getOfflineOversampling(), juce::dontSendNotification);

    for (auto* button : { &stateAButton, &stateBButton })
    {
        button->addListener (this);
        button->setClickingTogglesState (true);
        button->setTriggeredOnMouseDown (true);
        button->setButtonText (button == &stateAButton ? "A" : "B");
        button->setWantsKeyboardFocus (false);
        button->setMouseClickGrabsKeyboardFocus (false);
        button->setToggleState (button == &stateAButton ? mainProcessor.getShownState() == 0 : mainProcessor.getShownState() != 0,
                                juce::dontSendNotification);
        addAndMakeVisible (*button);
    }

    copyStateButton.addListener (this);
    copyStateButton.setTriggeredOnMouseDown (true);
    copyStateButton.setButtonText ("<--->");
    addAndMakeVisible (copyStateButton);

    knownPluginList = &mainProcessor.getKnownPluginList();
    pluginSortMethod = juce::KnownPluginList::sortByManufacturer;

    learnButton.addListener (this);
    learnButton.setClickingTogglesState (true);
    learnButton.setButtonText ("Learn");
    learnButton.setToggleState (false, juce::dontSendNotification);
    addAndMakeVisible (learnButton);

    auto* userSettings = appProperties->getUserSettings();
    const auto crashFile = userSettings != nullptr ? userSettings->getFile().getSiblingFile ("RecentlyCrashedPluginsList")
                                                   : juce::File();
    pluginListComponent = std::make_unique<CustomPluginListComponent> (formatManager, *knownPluginList, crashFile, userSettings);
    pluginListComponent->scanInBackground = mainProcessor.getScanInBackground();

    presetManager = std::make_unique<PresetManager> (mainProcessor);

    tabs.addTab ("Plugin library", juce::Colours::darkgrey, pluginListComponent.get(), false);
    tabs.addTab ("User presets", juce::Colours::darkgrey, presetManager.get(), false);
    tabs.setCurrentTabIndex (0, false);
    addAndMakeVisible (tabs);

    coloursButton.setButtonText ("Set UI colours");
    addAndMakeVisible (coloursButton);
    coloursButton.setClickingTogglesState (true);
    coloursButton.addListener (this);

    for (int i = 1; i <= UserColours::count; ++i)
    {
        auto& selector = colourSelector (i);
        addChildComponent (selector);
        // Listening first: a broadcaster without listeners posts nothing, and
        // each colour other than the selector's white is written back once.
        selector.addChangeListener (this);
        selector.setCurrentColour (lookAndFeel.findColour (UserColours::idFor (i)), juce::sendNotification);
    }

    scanInBackgroundToggle.setToggleState (mainProcessor.getScanInBackground(), juce::dontSendNotification);
    scanInBackgroundToggle.setClickingTogglesState (true);
    scanInBackgroundToggle.addListener (this);
    addAndMakeVisible (scanInBackgroundToggle);

    mainProcessor.addChangeListener (this);
    if (graphDocument != nullptr)
        graphDocument->addChangeListener (this);

    resizeLimits.setMinimumSize (minimumSide, minimumSide);
    resizer = std::make_unique<juce::ResizableCornerComponent> (this, &resizeLimits);
    addAndMakeVisible (*resizer);

    applyUserColours();

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);

    const auto storedSize = mainProcessor.getEditorSize();
    setSize (juce::jlimit (minimumSide, maximumSide, storedSize.width),
             juce::jlimit (minimumSide, maximumSide, storedSize.height));

    startTimer (1000);
}

QuillarborEditorComponent::~QuillarborEditorComponent()
{
    // The host removes the editor before deleting it: focus held inside the
    // tabs is given up here, or hiding the tab contents would hand it to a
    // parent that no longer shows.
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();

    // A colour selector delivers its pending change when it is destroyed, which
    // is after the look and feel: a last colour choice is taken now, while
    // everything it touches is alive, and later news is not listened to.
    for (int number = 1; number <= 5; ++number)
    {
        colourSelector (number).dispatchPendingMessages();
        colourSelector (number).removeChangeListener (this);
    }

    setLookAndFeel (nullptr);

    // The next editor's Learn button starts off: learning ends with this one.
    mainProcessor.setLearnMode (false);

    mainProcessor.removeChangeListener (this);
    if (graphDocument != nullptr)
        graphDocument->removeChangeListener (this);

    // The tabs only show the list and the browser; the editor owns them.
    tabs.clearTabs();
}

//==============================================================================
int QuillarborEditorComponent::textWidth (const juce::String& text)
{
    return (int) std::ceil (captionFont().getStringWidthFloat (text));
}

juce::ColourSelector& QuillarborEditorComponent::colourSelector (int number)
{
    switch (number)
    {
        case 1:  return colourSelector1;
        case 2:  return colourSelector2;
        case 3:  return colourSelector3;
        case 4:  return colourSelector4;
        default: return colourSelector5;
    }
}

int QuillarborEditorComponent::colourNumberOf (const juce::ChangeBroadcaster* source) const
{
    const juce::ChangeBroadcaster* selectors[] = { &colourSelector1, &colourSelector2, &colourSelector3, &colourSelector4, &colourSelector5 };

    for (int i = 0; i < UserColours::count; ++i)
        if (selectors[i] == source)
            return i + 1;

    return 0;
}

juce::Component* QuillarborEditorComponent::pluginListTab() const { return pluginListComponent.get(); }
juce::Component* QuillarborEditorComponent::presetTab() const { return presetManager.get(); }

//==============================================================================
void QuillarborEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeel.findColour (userColour1));
    g.setFont (captionFont());
    g.setColour (lookAndFeel.findColour (userColour4));

    auto draw = [&g] (const juce::String& text, float x, float y, float h)
    {
        g.drawText (text, juce::Rectangle<float> (x, y, (float) textWidth (text), h), juce::Justification::centred, true);
    };

    draw (parameterMapCaption, (float) pluginListComponent->getRight(), (float) hostParameterBox.getY(), (float) hostParameterBox.getHeight());
    draw (bpmCaption, (float) bpmRatioLabel.getRight() + 3, (float) bpmRatioLabel.getY(), (float) bpmRatioLabel.getHeight());
    draw (scanCaption, (float) (scanInBackgroundToggle.getX() - textWidth (scanCaption)), (float) stateBButton.getY(), 20.0f);
    draw (realtimeCaption, (float) learnButton.getRight() + 15, (float) mappedParameterBox.getY(), (float) mappedParameterBox.getHeight());
    draw (offlineCaption, (float) learnButton.getRight() + 15, (float) mappedParameterBox.getBottom() + 5, (float) mappedParameterBox.getHeight());
}

void QuillarborEditorComponent::resized()
{
    const int w = getWidth(), h = getHeight();

    tabs.setBounds (0, 0, 250, h);
    hostParameterBox.setBounds (textWidth (parameterMapCaption) + 251, 5, 80, 20);
    mappedNodeBox.setBounds (hostParameterBox.getRight() + 1, hostParameterBox.getY(), hostParameterBox.getWidth(), hostParameterBox.getHeight());
    mappedParameterBox.setBounds (mappedNodeBox.getRight() + 1, hostParameterBox.getY(), hostParameterBox.getWidth(), hostParameterBox.getHeight());
    learnButton.setBounds (mappedParameterBox.getRight() + 5, mappedParameterBox.getY(), textWidth ("Learn") + 5, 20);
    latencyLabel.setBounds (253, hostParameterBox.getBottom() + 5, 45, 20);
    pdcButton.setBounds (latencyLabel.getRight() + 3, latencyLabel.getY(), textWidth ("Set custom PDC"), 20);
    bpmRatioLabel.setBounds (pdcButton.getRight() + 15, latencyLabel.getY(), 45, 20);
    realtimeOversamplingBox.setBounds (learnButton.getRight() + textWidth (realtimeCaption) + 15, 5, 65, 20);
    offlineOversamplingBox.setBounds (realtimeOversamplingBox.getX(), realtimeOversamplingBox.getBottom() + 5,
                                      realtimeOversamplingBox.getWidth(), realtimeOversamplingBox.getHeight());
    realtimeFilterButton.setBounds (realtimeOversamplingBox.getRight() + 3, 5, 45, 20);
    offlineFilterButton.setBounds (realtimeFilterButton.getX(), realtimeFilterButton.getBottom() + 5, 45, 20);

    const int coloursTextWidth = textWidth (coloursButton.getButtonText());
    coloursButton.setBounds (getX() + w - 20 - coloursTextWidth, 5, coloursTextWidth + 10, 20);

    stateAButton.setBounds (bpmRatioLabel.getRight() + textWidth (bpmCaption) + 15, bpmRatioLabel.getY(), 20, 20);
    copyStateButton.setBounds (stateAButton.getRight() + 3, stateAButton.getY(), 45, 20);
    stateBButton.setBounds (copyStateButton.getRight() + 3, stateAButton.getY(), 20, 20);
    scanInBackgroundToggle.setBounds (w - 30, stateBButton.getY(), 20, 20);

    colourSelector1.setBounds (255, coloursButton.getBottom() + 5, 150, 150);
    colourSelector2.setBounds (w - 155, coloursButton.getBottom() + 5, 150, 150);
    colourSelector3.setBounds ((int) ((w - 325) * 0.5 + 250), (int) (h * 0.5 - 75), 150, 150);
    colourSelector4.setBounds (255, h - 155, 150, 150);
    colourSelector5.setBounds (w - 155, h - 155, 150, 150);

    mainProcessor.setEditorSize (w, h);

    graphPanel->setBounds (250, 55, w - 250, h - 55);

    if (resizer != nullptr)
        resizer->setBounds (w - 16, h - 16, 16, 16);
}

//==============================================================================
void QuillarborEditorComponent::applyUserColours()
{
    const auto c1 = lookAndFeel.findColour (userColour1), c2 = lookAndFeel.findColour (userColour2),
               c3 = lookAndFeel.findColour (userColour3), c4 = lookAndFeel.findColour (userColour4),
               c5 = lookAndFeel.findColour (userColour5);

    for (auto* box : { &hostParameterBox, &mappedNodeBox, &mappedParameterBox, &realtimeOversamplingBox, &offlineOversamplingBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, c1);
        box->setColour (juce::ComboBox::textColourId, c4);
        box->setColour (juce::ComboBox::outlineColourId, c3);
        box->setColour (juce::ComboBox::buttonColourId, c1);
        box->setColour (juce::ComboBox::arrowColourId, c3);
    }

    for (auto* label : { static_cast<juce::Label*> (&latencyLabel), static_cast<juce::Label*> (&bpmRatioLabel) })
    {
        label->setColour (juce::Label::backgroundColourId, c1);
        label->setColour (juce::Label::textColourId, c4);
        label->setColour (juce::Label::outlineColourId, c2);
    }

    for (auto* button : std::initializer_list<juce::Button*> { &pdcButton, &realtimeFilterButton, &offlineFilterButton, &copyStateButton,
                                                               &stateAButton, &stateBButton, &learnButton, &coloursButton,
                                                               &scanInBackgroundToggle })
    {
        button->setColour (juce::TextButton::buttonColourId, c2);
        button->setColour (juce::TextButton::textColourOnId, c4);
        button->setColour (juce::TextButton::textColourOffId, c4);
    }

    for (auto* button : { &stateAButton, &stateBButton, &learnButton, &coloursButton })
        button->setColour (juce::TextButton::buttonOnColourId, c5);
}

//==============================================================================
// Mapping choosers

int QuillarborEditorComponent::selectedSlot() const { return hostParameterBox.getSelectedId() - 1; }

void QuillarborEditorComponent::fillNodeBox()
{
    mappedNodeBox.clear (juce::dontSendNotification);
    mappedNodeBox.addItem ("---", 1);
    nodeBoxNodes.clear();

    const auto& nodes = mainProcessor.getNodes();

    for (int k = 1; k <= nodes.size(); ++k)
    {
        auto* node = nodes.getObjectPointerUnchecked (k - 1);
        const auto name = node->getProcessor() != nullptr ? node->getProcessor()->getName() : juce::String();

        if (isIONodeName (name))
            continue;

        mappedNodeBox.addItem (juce::String (k) + ": " + name, k + 1);
        nodeBoxNodes.emplace_back (k + 1, node->nodeID);
    }
}

AudioProcessorGraph::Node::Ptr QuillarborEditorComponent::nodeForNodeBoxId (int nodeBoxId) const
{
    for (auto& entry : nodeBoxNodes)
        if (entry.first == nodeBoxId)
            return mainProcessor.getNodeForId (entry.second);

    return nullptr;
}

void QuillarborEditorComponent::fillParameterBox (int nodeBoxId)
{
    if (auto node = nodeForNodeBoxId (nodeBoxId))
    {
        if (auto* hosted = node->getProcessor())
        {
            const int count = hosted_parameters::count (*hosted);

            for (int i = 0; i < count; ++i)
                mappedParameterBox.addItem (hosted_parameters::name (*hosted, i, 1024), i + 2);

            mappedParameterBox.addItem ("Dry/Wet", count + 2);
        }
    }
}

//==============================================================================
void QuillarborEditorComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &realtimeOversamplingBox)
    {
        mainProcessor.setRealtimeOversampling (realtimeOversamplingBox.getSelectedId());
        return;
    }

    if (box == &offlineOversamplingBox)
    {
        mainProcessor.setOfflineOversampling (offlineOversamplingBox.getSelectedId());
        return;
    }

    const int slot = selectedSlot();

    if (box == &hostParameterBox)
    {
        if (hostParameterBox.getSelectedId() <= 0)
            return;

        const auto mapping = mainProcessor.getParameterMapping (slot);
        const int n = mapping.nodeIndex;
        mappedNodeBox.setSelectedId (n + 1, juce::dontSendNotification);
        mappedParameterBox.clear (juce::sendNotificationAsync);

        if (n > 0)
        {
            mappedParameterBox.addItem ("---", 1);
            fillParameterBox (n + 1);

            if (mappedParameterBox.getNumItems() > 1)
                mappedParameterBox.setSelectedId (mapping.parameterIndex + 1, juce::dontSendNotification);
        }

        mainProcessor.updateHostDisplay (displayChange());
    }
    else if (box == &mappedNodeBox)
    {
        if (mappedNodeBox.getSelectedId() < 2)
            return;

        mappedParameterBox.clear (juce::sendNotificationAsync);
        mappedParameterBox.addItem ("---", 1);

        if (nodeForNodeBoxId (mappedNodeBox.getSelectedId()) != nullptr)
        {
            fillParameterBox (mappedNodeBox.getSelectedId());

            if (slot >= 0)
                mappedParameterBox.setSelectedId (mainProcessor.getParameterMapping (slot).parameterIndex + 1, juce::dontSendNotification);
        }

        // The user's choice of node maps the slot to it with its parameter
        // number now (the box's own notice is not sent when it had nothing
        // selected); showing a mapping maps nothing.
        if (! showingMapping)
            applyParameterChoice (slot, true);
    }
    else if (box == &mappedParameterBox)
    {
        applyParameterChoice (slot, false);
    }
}

void QuillarborEditorComponent::applyParameterChoice (int slot, bool nodeJustChosen)
{
    if (slot < 0 || mappedNodeBox.getSelectedId() < 2)
        return;

    // The node the box names, wherever it is now; a node that has left the
    // graph maps nothing.
    auto node = nodeForNodeBoxId (mappedNodeBox.getSelectedId());

    if (node == nullptr)
        return;

    // No item selected: only a newly chosen node is mapped without a
    // parameter (-1); a late notice leaves the slot as it is.
    if (mappedParameterBox.getSelectedId() == 0 && ! nodeJustChosen)
        return;

    const int position = mainProcessor.getNodes().indexOf (node.get()) + 1;
    const int parameterIndex = mappedParameterBox.getSelectedId() - 1;
    const auto current = mainProcessor.getParameterMapping (slot);

    if (current.nodeIndex != position || current.parameterIndex != parameterIndex)
        mainProcessor.setParameterMapping (slot, position, parameterIndex, true);
}

//==============================================================================
void QuillarborEditorComponent::buttonClicked (juce::Button* button)
{
    if (button == &pdcButton)
        pdcClicked();
    else if (button == &coloursButton)
    {
        for (int i = 1; i <= UserColours::count; ++i)
            colourSelector (i).setVisible (coloursButton.getToggleState());
    }
    else if (button == &realtimeFilterButton)
        realtimeFilterClicked();
    else if (button == &offlineFilterButton)
        offlineFilterClicked();
    else if (button == &stateAButton)
        stateClicked (stateAButton, stateBButton);
    else if (button == &stateBButton)
        stateClicked (stateBButton, stateAButton);
    else if (button == &copyStateButton)
        copyStateClicked();
    else if (button == &scanInBackgroundToggle)
        scanModeClicked();
    else if (button == &learnButton)
        mainProcessor.setLearnMode (learnButton.getToggleState());
}

void QuillarborEditorComponent::pdcClicked()
{
    const auto restoreLabel = [this]
    {
        latencyLabel.setText (juce::String (mainProcessor.getLatencySamples()), juce::dontSendNotification);
    };

    if (pdcButton.getToggleState())
    {
        const int samples = latencyLabel.getText().getIntValue();

        if (samples < 0)
        {
            // A negative latency is refused: the fixed latency stays off.
            pdcButton.setToggleState (false, juce::dontSendNotification);
            pdcButton.setButtonText ("Set PDC");
            restoreLabel();
            return;
        }

        mainProcessor.setFixedLatency (true, samples);

        pdcButton.setButtonText ("PDC set");
    }
    else
    {
        mainProcessor.setFixedLatency (false, 0);

        pdcButton.setButtonText ("Set PDC");
        startTimer (500);
    }
}

void QuillarborEditorComponent::realtimeFilterClicked()
{
    const bool wasFir = mainProcessor.getRealtimeFirFilter();
    realtimeFilterButton.setButtonText (wasFir ? "IIR" : "FIR");
    mainProcessor.setRealtimeFirFilter (! wasFir);
}

void QuillarborEditorComponent::offlineFilterClicked()
{
    const bool wasFir = mainProcessor.getOfflineFirFilter();
    offlineFilterButton.setButtonText (wasFir ? "IIR" : "FIR");
    mainProcessor.setOfflineFirFilter (! wasFir);
}

void QuillarborEditorComponent::stateClicked (juce::Button& clicked, juce::Button& other)
{
    mainProcessor.swapStoredState();
    other.setToggleState (! clicked.getToggleState(), juce::dontSendNotification);
}

void QuillarborEditorComponent::copyStateClicked()
{
    mainProcessor.copyStateToStored();
}

void QuillarborEditorComponent::scanModeClicked()
{
    const bool inBackground = scanInBackgroundToggle.getToggleState();
    mainProcessor.setScanInBackground (inBackground);
    pluginListComponent->scanInBackground = inBackground;
}

//==============================================================================
void QuillarborEditorComponent::labelTextChanged (juce::Label*)
{
    const auto text = bpmRatioLabel.getText().trim();
    const double ratio = text.getDoubleValue();

    if (! (std::isfinite (ratio) && ratio >= minimumTempoRatio && ratio <= maximumTempoRatio))
    {
        bpmRatioLabel.setText (juce::String (mainProcessor.getTempoRatio()), juce::dontSendNotification);
        return;
    }

    mainProcessor.applyTempoRatio ((float) ratio);
}

//==============================================================================
void QuillarborEditorComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (const int number = colourNumberOf (source))
    {
        colourChanged (number);
        return;
    }

    if (source == graphDocument)
        return;

    refreshFromProcessor();
}

void QuillarborEditorComponent::colourChanged (int number)
{
    const auto colour = colourSelector (number).getCurrentColour();
    lookAndFeel.setColour (UserColours::idFor (number), colour);
    UserColours::write (appProperties->getUserSettings(), number, colour);
    applyUserColours();
    repaint();
}

void QuillarborEditorComponent::refreshFromProcessor()
{
    if (const auto fixedLatency = mainProcessor.getFixedLatency(); fixedLatency.on && fixedLatency.samples > 0)
    {
        latencyLabel.setText (juce::String (fixedLatency.samples), juce::dontSendNotification);
        pdcButton.setToggleState (true, juce::dontSendNotification);
    }
    else
    {
        latencyLabel.setText (juce::String (mainProcessor.getLatencySamples()), juce::dontSendNotification);
        pdcButton.setToggleState (false, juce::dontSendNotification);
    }

    realtimeFilterButton.setButtonText (mainProcessor.getRealtimeFirFilter() ? "FIR" : "IIR");
    offlineFilterButton.setButtonText (mainProcessor.getOfflineFirFilter() ? "FIR" : "IIR");

    realtimeOversamplingBox.setSelectedId (mainProcessor.getRealtimeOversampling(), juce::dontSendNotification);
    offlineOversamplingBox.setSelectedId (mainProcessor.getOfflineOversampling(), juce::dontSendNotification);

    mainProcessor.updateHostDisplay (displayChange());

    fillNodeBox();

    // Mappings of removed nodes are dropped by the processor; the choosers
    // show each slot's mapping as the processor reports it now.
    if (const int s = hostParameterBox.getSelectedId(); s > 0)
    {
        const auto mapping = mainProcessor.getParameterMapping (s - 1);
        const juce::ScopedValueSetter<bool> showing (showingMapping, true);
        mappedNodeBox.setSelectedId (mapping.nodeIndex + 1, juce::sendNotificationSync);
        mappedParameterBox.setSelectedId (mapping.parameterIndex + 1, juce::dontSendNotification);
    }

    // The graph's rebuild sets the reported latency after this message: poll it.
    if (! isTimerRunning())
        startTimer (500);

    repaint();
}

void QuillarborEditorComponent::timerCallback()
{
    const int latency = mainProcessor.getLatencySamples();

    if (graphDocument != nullptr && latency != latencyLabel.getText().getIntValue())
    {
        latencyLabel.setText (juce::String (latency), juce::dontSendNotification);
        stopTimer();
    }
}

//==============================================================================
// Plug-in menu

void QuillarborEditorComponent::fillPluginMenu (juce::PopupMenu& menu)
{
    for (size_t i = 0; i < internalTypes.size(); ++i)
        menu.addItem (firstInternalMenuId + (int) i, internalTypes[i].name);

    menu.addSeparator();

    menuPluginTypes = knownPluginList->getTypes();
    menuFilled = true;
    juce::KnownPluginList::addToMenu (menu, menuPluginTypes, pluginSortMethod);
}

juce::PluginDescription QuillarborEditorComponent::pluginTypeForMenuId (int menuId) const
{
    if (menuId >= firstInternalMenuId && menuId < firstInternalMenuId + (int) internalTypes.size())
        return internalTypes[(size_t) (menuId - firstInternalMenuId)];

    const auto types = menuFilled ? menuPluginTypes : knownPluginList->getTypes();
    const int index = juce::KnownPluginList::getIndexChosenByMenu (types, menuId);

    if (juce::isPositiveAndBelow (index, types.size()))
        return types.getReference (index);

    return {};
}

//==============================================================================
// File drops

bool QuillarborEditorComponent::isInterestedInFileDrag (const juce::StringArray&) { return true; }
void QuillarborEditorComponent::fileDragEnter (const juce::StringArray&, int, int) {}
void QuillarborEditorComponent::fileDragMove (const juce::StringArray&, int, int) {}
void QuillarborEditorComponent::fileDragExit (const juce::StringArray&) {}

void QuillarborEditorComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Editor coordinates to the panel's, kept inside the panel.
    const auto panelBounds = graphPanel->getBounds();
    const juce::Point<int> panelPoint (juce::jlimit (0, juce::jmax (0, panelBounds.getWidth()), x - panelBounds.getX()),
                                       juce::jlimit (0, juce::jmax (0, panelBounds.getHeight()), y - panelBounds.getY()));
    loadFilesAtPanelPosition (files, panelPoint);
}

void QuillarborEditorComponent::loadFilesAtPanelPosition (const juce::StringArray& files, juce::Point<int> panelPosition)
{
    if (files.size() == 1 && juce::File (files[0]).hasFileExtension (FilterGraph::fileExtension))
    {
        // The question may be answered after this editor has closed; the
        // document belongs to the processor and is reached weakly.
        juce::WeakReference<FilterGraph> document (graphDocument);
        const juce::File file (files[0]);

        askToSaveGraph (*graphDocument, [document, file] (juce::FileBasedDocument::SaveResult result)
        {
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
    CustomPluginScanner::scanDroppedFiles (*knownPluginList, formatManager, files, ! mainProcessor.getScanInBackground(), found);

    if (found.isEmpty())
    {
        showWarning ("Load failed", "This plugin could not be loaded.");
        return;
    }

    for (int i = 0; i < juce::jmin (maxFilesAddedPerDrop, found.size()); ++i)
        graphPanel->addPluginAtPosition (*found[i], panelPosition);
}
