#include "editor/IOConfigurationWindow.h"
#include "processor/FilterGraph.h"
#include "editor/GraphEditorPanel.h"
#include "processor/QuillarborFilter.h"

namespace
{
void makeBold (juce::Label& label)
{
    label.setFont (label.getFont().boldened());
}
}

//==============================================================================
NumberedBoxes::NumberedBoxes (Listener& listenerToUse)
    : juce::TableListBox ("NumberedBoxes", this), listener (listenerToUse)
{
    setHeaderHeight (0);
    setRowHeight (40);
    getViewport()->setSingleStepSizes (20, 40);
    getHorizontalScrollBar().setAutoHide (false);

    for (int k = 1; k <= 16; ++k)
        getHeader().addColumn (juce::String (k), k, 40, 30, -1);
}

void NumberedBoxes::setPlusAllowed (bool allowed)
{
    if (std::exchange (plusAllowed, allowed) != allowed)
        if (auto* button = buttonForColumn (plusColumnId))
            button->setEnabled (allowed);
}

void NumberedBoxes::setMinusAllowed (bool allowed)
{
    if (std::exchange (minusAllowed, allowed) != allowed)
        if (auto* button = buttonForColumn (minusColumnId))
            button->setEnabled (allowed);
}

juce::TextButton* NumberedBoxes::buttonForColumn (int columnId) const
{
    return dynamic_cast<juce::TextButton*> (getCellComponent (columnId, 0));
}

juce::Colour NumberedBoxes::busColour (int columnId)
{
    return juce::Colours::green.withRotatedHue ((float) columnId / 5.0f);
}

void NumberedBoxes::paintRowBackground (juce::Graphics& g, int, int, int, bool)
{
    g.fillAll (juce::Colours::grey);
}

juce::Component* NumberedBoxes::refreshComponentForCell (int, int columnId, bool, juce::Component* existing)
{
    auto* button = dynamic_cast<juce::TextButton*> (existing);

    if (button == nullptr)
    {
        delete existing;
        button = new juce::TextButton();
        button->addListener (this);
    }

    // A cell's button may have served another column before: every property is set again.
    button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                               | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    if (columnId == plusColumnId || columnId == minusColumnId)
    {
        button->setButtonText (columnId == plusColumnId ? "+" : "-");
        button->setRadioGroupId (0, juce::dontSendNotification);
        button->setClickingTogglesState (false);
        button->setToggleState (false, juce::dontSendNotification);
        button->setEnabled (columnId == plusColumnId ? plusAllowed : minusAllowed);
    }
    else
    {
        const auto colour = busColour (columnId);

        button->setButtonText (juce::String (columnId));
        button->setRadioGroupId (1, juce::dontSendNotification);
        button->setClickingTogglesState (true);
        button->setEnabled (true);
        button->setColour (juce::TextButton::buttonColourId, colour);
        button->setColour (juce::TextButton::buttonOnColourId,
                           colour.withBrightness (juce::jmin (1.0f, colour.getBrightness() * 2.0f)));
        button->setToggleState (columnId == selectedColumn, juce::dontSendNotification);
    }

    return button;
}

void NumberedBoxes::buttonClicked (juce::Button* button)
{
    if (button->getButtonText() == "+")
        listener.plusPressed();
    else if (button->getButtonText() == "-")
        listener.minusPressed();
}

void NumberedBoxes::buttonStateChanged (juce::Button* button)
{
    const auto text = button->getButtonText();

    if (text != "+" && text != "-" && button->getToggleState())
        listener.numberSelected (text.getIntValue());
}

void NumberedBoxes::selectColumn (int columnId)
{
    selectedColumn = columnId;

    if (auto* button = buttonForColumn (columnId))
        button->setToggleState (true, juce::dontSendNotification);
}

//==============================================================================
IOConfigurationWindow::IOConfigurationWindow (juce::AudioProcessor& p, FilterGraph* graphDocument, GraphEditorPanel* panel)
    : juce::AudioProcessorEditor (p),
      plugin (p),
      titleLabel ("title", p.getName()),
      graphPanel (panel),
      document (graphDocument)
{
    setOpaque (true);
    makeBold (titleLabel);
    addAndMakeVisible (titleLabel);

    if (auto* graph = document.get())
    {
        // Through the processor's road: the main processor is suspended (no
        // block is inside the plug-in from then on), the graph released, the
        // plug-in suspended and everything prepared again. While a host
        // thread prepares, that thread does it before it lets go.
        graph->getProcessor().prepareAgain (true, [this] { plugin.suspendProcessing (true); });
    }
    else
    {
        plugin.suspendProcessing (true);
        plugin.releaseResources();
    }

    if (plugin.getBusCount (true) > 0 || plugin.canAddBus (true))
    {
        inputConfig = std::make_unique<InputOutputConfig> (*this, true);
        addAndMakeVisible (*inputConfig);
    }

    if (plugin.getBusCount (false) > 0 || plugin.canAddBus (false))
    {
        outputConfig = std::make_unique<InputOutputConfig> (*this, false);
        addAndMakeVisible (*outputConfig);
    }

    setSize (400, inputConfig != nullptr && outputConfig != nullptr ? 360 : 200);
}

IOConfigurationWindow::~IOConfigurationWindow()
{
    // Bus changes still waiting for the road are dropped with the window.
    stopTimer();
    pending.clear();

    if (reprepareOnClose)
        reprepare();

    outputConfig.reset();
    inputConfig.reset();
}

void IOConfigurationWindow::reprepare()
{
    auto* graph = document.get();

    if (graph == nullptr)
    {
        // No graph to run in: the plug-in is prepared as it was and resumed.
        if (plugin.getSampleRate() > 0.0 && plugin.getBlockSize() > 0)
            plugin.prepareToPlay (plugin.getSampleRate(), plugin.getBlockSize());

        plugin.suspendProcessing (false);
        return;
    }

    // The processor's own re-preparation, under its preparation lock: no host
    // preparation runs in between. The plug-in is resumed while the main
    // processor is suspended; releasing and preparing the graph prepares every
    // node again, the plug-in with its new buses included.
    graph->getProcessor().prepareAgain (true, [this] { plugin.suspendProcessing (false); });
}

void IOConfigurationWindow::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void IOConfigurationWindow::resized()
{
    auto area = getLocalBounds().reduced (10);
    titleLabel.setBounds (area.removeFromTop (14));
    area.reduce (10, 0);

    if (inputConfig != nullptr)
        inputConfig->setBounds (area.removeFromTop (160));

    if (outputConfig != nullptr)
        outputConfig->setBounds (area.removeFromTop (160));
}

void IOConfigurationWindow::afterBusChange()
{
    if (auto* graph = document.get())
    {
        auto& main = graph->getGraph();

        for (auto* node : main.getNodes())
        {
            if (node->getProcessor() == &plugin)
            {
                if (node->nodeID.uid != 0)
                    main.disconnectNode (node->nodeID);

                break;
            }
        }
    }

    if (auto* panel = graphPanel.getComponent())
        panel->rebuildNodeComponents();
}

void IOConfigurationWindow::changeBuses (std::function<bool()> change, std::function<void (bool)> then)
{
    pending.push_back ({ std::move (change), std::move (then) });
    runPendingChanges();
}

void IOConfigurationWindow::runPendingChanges()
{
    while (! pending.empty())
    {
        bool accepted = false;
        auto& next = pending.front();
        const auto run = [&] { accepted = next.change(); };

        if (auto* graph = document.get())
        {
            if (! graph->getProcessor().prepareAgainAround (run))
            {
                startTimer (10);
                return;
            }
        }
        else
        {
            run();
        }

        auto then = std::move (next.then);
        pending.pop_front();
        then (accepted);
    }

    stopTimer();
}

//==============================================================================
IOConfigurationWindow::InputOutputConfig::InputOutputConfig (IOConfigurationWindow& ownerWindow, bool isInput)
    : owner (ownerWindow),
      directionLabel ("ioLabel", isInput ? "Input Configuration" : "Output Configuration"),
      busBoxes (*this),
      isInputSide (isInput)
{
    makeBold (directionLabel);
    makeBold (busNameCaption);
    makeBold (layoutCaption);

    enableButton.setClickingTogglesState (true);
    layoutBox.addListener (this);
    enableButton.addListener (this);

    addAndMakeVisible (layoutCaption);
    addAndMakeVisible (layoutBox);
    addAndMakeVisible (enableButton);
    addAndMakeVisible (directionLabel);
    addAndMakeVisible (busNameCaption);
    addAndMakeVisible (busNameValue);
    addAndMakeVisible (busBoxes);

    rebuildBusBoxes();
    showSelectedBus();
}

void IOConfigurationWindow::InputOutputConfig::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void IOConfigurationWindow::InputOutputConfig::resized()
{
    auto area = getLocalBounds().reduced (10);
    directionLabel.setBounds (area.removeFromTop (14));
    area.reduce (10, 0);
    area.removeFromTop (16);
    busBoxes.setBounds (area.removeFromTop (60));

    auto nameRow = area.removeFromTop (24);
    busNameCaption.setBounds (nameRow.removeFromLeft (100));
    enableButton.setBounds (nameRow.removeFromRight (80));
    busNameValue.setBounds (nameRow);

    auto layoutRow = area.removeFromTop (24);
    layoutCaption.setBounds (layoutRow.removeFromLeft (100));
    layoutBox.setBounds (layoutRow);
}

juce::AudioProcessor::Bus* IOConfigurationWindow::InputOutputConfig::currentBus() const
{
    return owner.plugin.getBus (isInputSide, selectedBus);
}

IOConfigurationWindow::InputOutputConfig* IOConfigurationWindow::InputOutputConfig::otherSide() const
{
    return (isInputSide ? owner.outputConfig : owner.inputConfig).get();
}

void IOConfigurationWindow::InputOutputConfig::refreshBothSides()
{
    rebuildBusBoxes();
    showSelectedBus();

    if (auto* other = otherSide())
    {
        other->rebuildBusBoxes();
        other->showSelectedBus();
    }
}

void IOConfigurationWindow::InputOutputConfig::rebuildBusBoxes()
{
    auto& header = busBoxes.getHeader();
    header.removeAllColumns();

    for (int k = 1; k <= owner.plugin.getBusCount (isInputSide); ++k)
        header.addColumn ({}, k, 40, 30, -1);

    header.addColumn ("+", NumberedBoxes::plusColumnId, 20, 30, -1);
    header.addColumn ("-", NumberedBoxes::minusColumnId, 20, 30, -1);

    busBoxes.setPlusAllowed (owner.plugin.canAddBus (isInputSide));
    busBoxes.setMinusAllowed (owner.plugin.canRemoveBus (isInputSide));
    busBoxes.updateContent();
    busBoxes.selectColumn (selectedBus + 1);
}

void IOConfigurationWindow::InputOutputConfig::showSelectedBus()
{
    auto* bus = currentBus();

    if (bus == nullptr)
        return;

    busNameValue.setText (bus->getName(), juce::dontSendNotification);

    for (int n = 1; n <= maxChannels; ++n)
    {
        const bool listed = layoutBox.indexOfItemId (n) >= 0;
        const bool supported = ! bus->supportedLayoutWithChannels (n).isDisabled();

        if (listed != supported)
        {
            layoutBox.clear();

            for (int channels = 1; channels <= maxChannels; ++channels)
            {
                const auto set = bus->supportedLayoutWithChannels (channels);

                if (! set.isDisabled())
                    layoutBox.addItem (set.getDescription(), channels);
            }

            break;
        }
    }

    layoutBox.setSelectedId (bus->getLastEnabledLayout().size(), juce::sendNotificationAsync);
    enableButton.setEnabled (bus->isLayoutSupported (juce::AudioChannelSet::disabled()));
    enableButton.setToggleState (bus->isEnabled(), juce::dontSendNotification);
}

void IOConfigurationWindow::InputOutputConfig::comboBoxChanged (juce::ComboBox* box)
{
    auto* bus = currentBus();

    if (box != &layoutBox || bus == nullptr)
        return;

    const int channels = layoutBox.getSelectedId();

    if (channels < 0 || channels > maxChannels || channels == bus->getLastEnabledLayout().size())
        return;

    const int busIndex = bus->getBusIndex();

    owner.changeBuses ([this, busIndex, channels]
    {
        auto* changed = owner.plugin.getBus (isInputSide, busIndex);

        if (changed == nullptr)
            return false;

        const auto set = changed->supportedLayoutWithChannels (channels);

        if (set.isDisabled())
            return changed->isLayoutSupported (juce::AudioChannelSet::disabled());

        if (changed->isEnabled())
            return owner.plugin.setChannelLayoutOfBus (isInputSide, busIndex, set);

        return changed->setCurrentLayoutWithoutEnabling (set);   // kept for when the bus is enabled
    },
    [this] (bool accepted)
    {
        if (! accepted)
        {
            // The list goes back to the layout in force.
            if (auto* current = currentBus())
                layoutBox.setSelectedId (current->getLastEnabledLayout().size(), juce::dontSendNotification);

            return;
        }

        if (auto* other = otherSide())
            other->showSelectedBus();

        owner.afterBusChange();
    });
}

void IOConfigurationWindow::InputOutputConfig::buttonStateChanged (juce::Button* button)
{
    if (button != &enableButton || ! enableButton.isEnabled())
        return;

    auto* bus = currentBus();
    const bool wantEnabled = enableButton.getToggleState();

    if (bus == nullptr || wantEnabled == bus->isEnabled())
        return;

    const int busIndex = bus->getBusIndex();

    owner.changeBuses ([this, busIndex, wantEnabled]
    {
        auto* changed = owner.plugin.getBus (isInputSide, busIndex);

        if (changed == nullptr || wantEnabled == changed->isEnabled())
            return false;

        return wantEnabled ? changed->enable (true)
                           : owner.plugin.setChannelLayoutOfBus (isInputSide, busIndex, juce::AudioChannelSet::disabled());
    },
    [this, wantEnabled] (bool accepted)
    {
        if (! accepted)
        {
            enableButton.setToggleState (! wantEnabled, juce::dontSendNotification);
            return;
        }

        showSelectedBus();

        if (auto* other = otherSide())
            other->showSelectedBus();

        owner.afterBusChange();
    });
}

void IOConfigurationWindow::InputOutputConfig::plusPressed()
{
    // Nothing is disconnected or rebuilt unless a bus was actually added.
    owner.changeBuses ([this] { return owner.plugin.canAddBus (isInputSide) && owner.plugin.addBus (isInputSide); },
                       [this] (bool added)
                       {
                           if (! added)
                               return;

                           refreshBothSides();
                           owner.afterBusChange();
                       });
}

void IOConfigurationWindow::InputOutputConfig::minusPressed()
{
    owner.changeBuses ([this]
    {
        auto& plugin = owner.plugin;
        return plugin.getBusCount (isInputSide) >= 2 && plugin.canRemoveBus (isInputSide) && plugin.removeBus (isInputSide);
    },
    [this] (bool removed)
    {
        if (! removed)
            return;

        selectedBus = juce::jmin (selectedBus, owner.plugin.getBusCount (isInputSide) - 1);
        refreshBothSides();
        owner.afterBusChange();
    });
}

void IOConfigurationWindow::InputOutputConfig::numberSelected (int columnId)
{
    if (columnId == selectedBus + 1)
        return;

    selectedBus = columnId - 1;
    busBoxes.selectColumn (columnId);
    showSelectedBus();
}
