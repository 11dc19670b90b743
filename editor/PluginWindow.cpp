#include "editor/PluginWindow.h"
#include "editor/HostKeyHandOver.h"
#include "editor/IOConfigurationWindow.h"
#include "editor/VstProgramFile.h"
#include "processor/FilterGraph.h"
#include "editor/GraphEditorPanel.h"
#include "processor/QuillarborFilter.h"

namespace
{
constexpr int loadFileItem = 1;
constexpr int saveFileItem = 2;
constexpr int firstVstProgramItem = 3;

// Room kept around a new window for a window manager's frame (known only once
// the window is mapped).
const juce::BorderSize<int> frameAllowance (50, 8, 8, 8);

juce::String programName (juce::AudioProcessor& processor, int index)
{
    return processor.getProgramName (index);
}
}

//==============================================================================
int PluginWindow::storedTypeFor (juce::AudioProcessor& processor, int requestedType)
{
    return requestedType == Normal && ! processor.hasEditor() ? (int) Generic : requestedType;
}

bool PluginWindow::wantsMenuBar (const juce::PluginDescription& description, int numPrograms)
{
    // "VST" and "BridgedVST", not "VST3" or "BridgedVST3".
    return numPrograms > 1 || description.pluginFormatName.endsWith ("VST");
}

//==============================================================================
PluginWindow::PluginWindow (FilterGraph& owner, AudioProcessorGraph::Node::Ptr nodeToShow, int storedType)
    : juce::DocumentWindow (nodeToShow->getProcessor()->getName(),
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false),
      ownerList (pluginWindows (owner).list),
      document (owner),
      node (std::move (nodeToShow)),
      windowType (storedType),
      graphPanel (owner.getEditorPanel())
{
    auto* processor = node->getProcessor();

    // Every attribute that shapes the X window is set before the window goes on
    // the desktop: on Linux changing the title bar or the always-on-top flag of a
    // window already there destroys its X window and makes a new one, and a hosted
    // plug-in's editor opened into the first would be left with a dead parent
    // (X errors, which end GTK hosts). The window is not always on top in the
    // library's sense (see keepOverHostWindow).
    setResizable (true, false);
    setSize (400, 300);
    setUsingNativeTitleBar (true);

    if (plugin() != nullptr)
        if (wantsMenuBar (node->getDescription(), processor->getNumPrograms()))
            setMenuBar (this);

    juce::Component* content = nullptr;

    switch (windowType)
    {
        case Normal:
            content = processor->createEditorIfNeeded();
            if (content == nullptr)
                content = new juce::GenericAudioProcessorEditor (*processor);
            break;

        case Generic:
            content = new juce::GenericAudioProcessorEditor (*processor);
            break;

        case Programs:
            content = new ProgramAudioProcessorEditor (*processor);
            break;

        case IO:
            if (graphPanel != nullptr)
                content = new IOConfigurationWindow (*processor, &document, graphPanel.getComponent());
            break;

        default:
            break;
    }

    if (content != nullptr)
        setContentOwned (content, true);

    placeWindow();
    setNodeProperty (openFlagKey (windowType), true);

    // One X window, created with all the above; the plug-in's editor opens into
    // it. Over the host's window that holds the editor, told before it is mapped
    // (with the editor not on the screen, once it comes: PluginWindows::editorShown),
    // and painted where it was placed before any event about it is handled.
    addToDesktop();
    keepOverHostWindow (*this, graphPanel != nullptr ? editorAround (graphPanel.getComponent()) : nullptr);
    setVisible (true);
    paintAtItsPlace (*this);

    programFileName = {};
    menuItemsChanged();
}

PluginWindow::~PluginWindow()
{
    // The window manager's frame may have become known after the last move.
    storePosition();
    setMenuBar (nullptr);
    clearContentComponent();
}

void PluginWindow::placeWindow()
{
    // Both numbers are drawn whether or not they are used.
    auto& random = juce::Random::getSystemRandom();
    const int randomX = random.nextInt (500);
    const int randomY = random.nextInt (500);

    const auto& properties = node->properties;
    const bool restored = properties.contains (lastXKey (windowType)) || properties.contains (lastYKey (windowType));

    auto bounds = getBounds().withPosition ((int) properties.getWithDefault (lastXKey (windowType), randomX),
                                            (int) properties.getWithDefault (lastYKey (windowType), randomY));

    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (restored)
    {
        // A position saved on another screen setup is brought onto the display
        // nearest to it.
        if (auto* display = displays.getDisplayForRect (bounds))
            bounds = bounds.constrainedWithin (display->userArea);
    }
    else
    {
        // A new window opens whole on the screen that holds the editor, with
        // room for a window manager's frame, which goes at the asked position.
        const auto* display = displays.getPrimaryDisplay();

        if (graphPanel != nullptr && graphPanel->isShowing())
            display = displays.getDisplayForRect (graphPanel->getScreenBounds());

        if (display != nullptr)
        {
            const auto area = display->userArea;
            const auto framed = juce::Rectangle<int> (area.getX() + bounds.getX(), area.getY() + bounds.getY(),
                                                      bounds.getWidth() + frameAllowance.getLeftAndRight(),
                                                      bounds.getHeight() + frameAllowance.getTopAndBottom());
            bounds.setPosition (framed.constrainedWithin (area).getPosition());
        }
    }

    setTopLeftPosition (bounds.getPosition());
}

//==============================================================================
juce::AudioPluginInstance* PluginWindow::plugin() const noexcept
{
    return node != nullptr ? dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()) : nullptr;
}

bool PluginWindow::isVstFormat() const
{
    return plugin() != nullptr && node->getDescription().pluginFormatName.endsWith ("VST");
}

void PluginWindow::setNodeProperty (const juce::String& key, const juce::var& value)
{
    if (node == nullptr)
        return;

    document.setNodeProperty (*node, key, value);
}

//==============================================================================
bool PluginWindow::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() != juce::KeyPress::spaceKey
        || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;

    auto* panel = graphPanel.getComponent();

    if (panel == nullptr || ! panel->isShowing())
        return false;

    auto* hostView = panel->getPeer();

    if (hostView == nullptr)
        return false;

    HostKeyHandOver::current().handOverSpaceKey (*hostView, *this);
    return true;
}

void PluginWindow::moved()
{
    juce::DocumentWindow::moved();

    storePosition();
}

void PluginWindow::storePosition()
{
    if (node == nullptr)
        return;

    // The frame's top-left, not the client area's: a window manager puts a new
    // window's frame at the position it is asked for, so a window placed at its
    // client area's position would open a title bar lower each time.
    auto position = getPosition();

    if (auto* peer = getPeer())
    {
        const auto frame = peer->getFrameSize();
        position -= juce::Point<int> (frame.getLeft(), frame.getTop());
    }

    setNodeProperty (lastXKey (windowType), position.x);
    setNodeProperty (lastYKey (windowType), position.y);
}

juce::BorderSize<int> PluginWindow::getBorderThickness()
{
    return juce::DocumentWindow::getBorderThickness();
}

void PluginWindow::closeButtonPressed()
{
    if (graphPanel != nullptr)
        handFocusBackBeforeClosing (*this, editorAround (graphPanel.getComponent()));

    setNodeProperty (openFlagKey (windowType), false);
    ownerList.removeObject (this);
}

void PluginWindow::detachFromGraph()
{
    if (auto* busWindow = dynamic_cast<IOConfigurationWindow*> (getContentComponent()))
        busWindow->detachFromGraph();
}

void PluginWindow::closeAll (FilterGraph& document)
{
    pluginWindows (document).list.clear (true);
}

//==============================================================================
juce::StringArray PluginWindow::getMenuBarNames()
{
    if (showProgramFileName)
        return { programFileName };

    auto* processor = node != nullptr ? node->getProcessor() : nullptr;

    if (processor == nullptr)
        return {};

    const int current = processor->getCurrentProgram();

    if (current >= 0)
        if (auto name = programName (*processor, current); name.isNotEmpty())
            return { name };

    return { "Load..." };
}

CommandTable<> PluginWindow::programCommands()
{
    CommandTable<> commands;
    auto* instance = plugin();

    if (instance == nullptr)
        return commands;

    int firstProgramItem = 1;

    if (isVstFormat())
    {
        commands.add (loadFileItem, "Load FXB/FXP file", [this]
        {
            chooseProgramFile ("Select file...", juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                               juce::FileBrowserComponent::openMode, &PluginWindow::loadProgramFile);
        });

        // Only a plug-in that can write program files offers saving one.
        if (VstProgramFile::canReadAndWrite (*instance))
            commands.add (saveFileItem, "Save FXP file", [this]
            {
                chooseProgramFile ("Save to...", juce::File(), juce::FileBrowserComponent::saveMode, &PluginWindow::saveProgramFile);
            });

        firstProgramItem = firstVstProgramItem;
    }

    // Choosing a VST 2 program names the menu after it again instead of a loaded file.
    const bool namesProgram = firstProgramItem == firstVstProgramItem;

    for (int k = 1; k <= instance->getNumPrograms(); ++k)
        commands.add (k - 1 + firstProgramItem, juce::String (k) + ": " + programName (*instance, k - 1), [this, instance, k, namesProgram]
        {
            instance->setCurrentProgram (k - 1);

            if (namesProgram)
                showProgramFileName = false;
        });

    return commands;
}

void PluginWindow::chooseProgramFile (const juce::String& title, const juce::File& start, int mode,
                                      juce::Result (PluginWindow::*use) (const juce::File&))
{
    NonModalAlertWindow::dismissNow (fileChooser);
    fileChooser = NonModalFileChooser::launch (title, mode | juce::FileBrowserComponent::canSelectFiles, start, "*", this,
                                               [window = juce::Component::SafePointer<PluginWindow> (this), use] (const juce::File& file)
                                               {
                                                   // A cancelled chooser changes nothing.
                                                   if (window != nullptr && file != juce::File())
                                                       (window.getComponent()->*use) (file);
                                               });
    failureBoxes.adopt (fileChooser.getComponent());
}

juce::PopupMenu PluginWindow::getMenuForIndex (int menuIndex, const juce::String&)
{
    return menuIndex == 0 ? programCommands().createMenu() : juce::PopupMenu();
}

void PluginWindow::menuItemSelected (int itemId, int menuIndex)
{
    if (menuIndex == 0 && programCommands().perform (itemId))
        menuItemsChanged();
}

//==============================================================================
juce::Result PluginWindow::loadProgramFile (const juce::File& file)
{
    auto* instance = plugin();
    const auto result = instance != nullptr ? VstProgramFile::load (*instance, file)
                                            : juce::Result::fail ("The window shows no plug-in.");

    if (result.wasOk())
    {
        showProgramFileName = true;
        programFileName = file.getFileName();
        menuItemsChanged();
    }
    else
    {
        showFailure ("Couldn't load " + file.getFileName(), result);
    }

    return result;
}

juce::Result PluginWindow::saveProgramFile (const juce::File& file)
{
    auto* instance = plugin();
    juce::File written;
    const auto result = instance != nullptr ? VstProgramFile::saveProgram (*instance, file, written)
                                            : juce::Result::fail ("The window shows no plug-in.");

    if (result.failed())
        showFailure ("Couldn't save " + VstProgramFile::programFileFor (file).getFileName(), result);

    return result;
}

void PluginWindow::showFailure (const juce::String& title, const juce::Result& result)
{
    failureBoxes.showMessage (juce::MessageBoxIconType::WarningIcon, title, result.getErrorMessage(), this);
}

//==============================================================================
PluginWindow::ProgramAudioProcessorEditor::PropertyComp::PropertyComp (const juce::String& name, juce::AudioProcessor& p)
    : juce::PropertyComponent (name, rowHeight), processor (p)
{
    processor.addListener (this);
}

PluginWindow::ProgramAudioProcessorEditor::PropertyComp::~PropertyComp()
{
    processor.removeListener (this);
}

PluginWindow::ProgramAudioProcessorEditor::ProgramAudioProcessorEditor (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setOpaque (true);
    addAndMakeVisible (programList);

    juce::Array<juce::PropertyComponent*> rows;
    int totalHeight = 0;

    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        auto name = p.getProgramName (i).trim();

        if (name.isEmpty())
            name = "Unnamed";

        auto* row = new PropertyComp (name, p);
        rows.add (row);
        totalHeight += row->getPreferredHeight();
    }

    programList.addProperties (rows, 0);
    setSize (width, juce::jlimit (rowHeight, maxHeight, totalHeight));
}

void PluginWindow::ProgramAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::grey);
}

void PluginWindow::ProgramAudioProcessorEditor::resized()
{
    programList.setBounds (getLocalBounds());
}

//==============================================================================
std::unique_ptr<NodeWindows> createNodeWindows (FilterGraph& document)
{
    return std::make_unique<PluginWindows> (document);
}

PluginWindows& pluginWindows (FilterGraph& document)
{
    return static_cast<PluginWindows&> (*document.windows);
}

PluginWindow* PluginWindows::findOrCreate (AudioProcessorGraph::Node::Ptr node, int type)
{
    if (node == nullptr)
        return nullptr;

    auto* processor = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());

    if (processor == nullptr)
        return nullptr;

    // A Normal request for a plug-in without an editor is a Generic one, so
    // asking again finds the window already open.
    const int storedType = PluginWindow::storedTypeFor (*processor, type);

    for (auto* window : list)
        if (window->node == node && window->windowType == storedType)
            return window;

    return list.add (new PluginWindow (document, node, storedType));
}

void PluginWindows::reopen (AudioProcessorGraph::Node::Ptr node, int type)
{
    if (node == nullptr)
        return;

    if (editorOnScreen())
    {
        if (auto* window = findOrCreate (node, type))
            window->toFront (false);

        return;
    }

    const std::pair<AudioProcessorGraph::NodeID, int> marked (node->nodeID, type);

    if (std::find (waiting.begin(), waiting.end(), marked) == waiting.end())
        waiting.push_back (marked);

    // An editor kept while its host's window is hidden watches for the screen
    // again: its watch may have ended when it was last shown.
    if (auto* panel = document.getEditorPanel())
        panel->watchUntilOnScreen();
}

bool PluginWindows::editorOnScreen() const
{
    auto* panel = document.getEditorPanel();
    return panel != nullptr && isOnScreen (editorAround (panel));
}

void PluginWindows::editorShown (GraphEditorPanel& panel)
{
    // The open ones, bottom to top as the library lists them.
    std::vector<juce::Component*> open;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<PluginWindow*> (desktop.getComponent (i)); window != nullptr && list.contains (window))
        {
            window->graphPanel = &panel;
            open.push_back (window);
        }

    keepOverHostWindow (open, editorAround (&panel));

    const auto marked = std::exchange (waiting, {});
    auto& graph = document.getGraph();

    for (const auto& [nodeId, type] : marked)
        if (auto* node = graph.getNodeForId (nodeId))
            if ((bool) document.getNodeProperty (*node, PluginWindow::openFlagKey (type), false))
                if (auto* window = findOrCreate (node, type))
                    window->toFront (false);
}

void PluginWindows::deleteAll()
{
    waiting.clear();

    for (auto* window : list)
        window->detachFromGraph();

    list.clear (true);
}

void PluginWindows::deleteWindowsOfRemovedNodes()
{
    auto& graph = document.getGraph();
    waiting.erase (std::remove_if (waiting.begin(), waiting.end(),
                                   [&graph] (const auto& marked) { return graph.getNodeForId (marked.first) == nullptr; }),
                   waiting.end());

    for (int i = list.size(); --i >= 0;)
    {
        auto* window = list[i];

        if (window == nullptr || ! document.getGraph().getNodes().contains (window->node.get()))
        {
            // The node has left the graph: there is nothing to re-prepare for it.
            if (window != nullptr)
                window->detachFromGraph();

            list.remove (i);
        }
    }
}
