// Bus configuration windows: blocks and sizes, suspension while open,
// re-preparation on close, layouts, bus buttons, connections after a change,
// closing after the main editor.
#include "tests/windows/WindowTestSupport.h"
#include "editor/IOConfigurationWindow.h"
#include "editor/GraphEditorPanel.h"
#include "editor/FilterComponent.h"

using namespace window_tests;
using Kind = testing_support::FakePluginCall::Kind;

namespace
{
// Takes mono, stereo and 5.1 on every bus.
class FewLayoutsPlugin : public FakePlugin
{
public:
    using FakePlugin::FakePlugin;

    // Accepts a layout only if every enabled bus, in both directions, is mono, stereo or 5.1;
    // disabled buses are skipped. For example, 5.1 in with stereo out passes, while a quadraphonic
    // input fails at once.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        // Iterates over pointers to the two bus arrays so one inner loop checks inputs and outputs
        // alike.
        for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
            for (auto& set : *buses)
                if (! set.isDisabled() && set != juce::AudioChannelSet::mono() && set != juce::AudioChannelSet::stereo()
                    && set != juce::AudioChannelSet::create5point1())
                    return false;
        return true;
    }
};

// Lists every layout as supported but refuses a mono input when it is applied,
// as a hosted plug-in may refuse a speaker arrangement it was asked about.
class RefusingPlugin : public FakePlugin
{
public:
    using FakePlugin::FakePlugin;

    // The check short-circuits, so a mono main input returns false without reaching
    // FakePlugin::applyBusLayouts and the bus keeps its old layout. Any other layout goes through
    // the base class.
    bool applyBusLayouts (const BusesLayout& layout) override
    {
        return layout.getMainInputChannelSet() != juce::AudioChannelSet::mono() && FakePlugin::applyBusLayouts (layout);
    }
};

// Builds a plug-in spec with bus adding and removal turned off, so the window shows "+" and "-"
// disabled. The default name "Effect" is the title the first test expects.
FakePluginSpec stereoEffect (const juce::String& name = "Effect")
{
    auto spec = FakePluginSpec::named (name);
    spec.canAddOrRemoveBuses = false;
    return spec;
}

// Same as stereoEffect but for an instrument spec; the first test expects such a plug-in to get no
// input block.
FakePluginSpec instrumentSpec()
{
    auto spec = FakePluginSpec::instrument ("Instrument");
    spec.canAddOrRemoveBuses = false;
    return spec;
}

// Lists each item as "id text" so a test can compare ids and descriptions in one array, e.g. "2 "
// followed by the stereo description.
juce::StringArray layoutItems (const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (juce::String (box.getItemId (i)) + " " + box.getItemText (i));
    return items;
}

// Walks only the visible header columns, skipping any without a button. It marks a toggled button
// with "*" and a disabled one with "x", so a selected bus 1 reads "1*" and a disabled plus reads
// "+x".
juce::StringArray buttonTexts (const NumberedBoxes& boxes)
{
    juce::StringArray texts;
    for (int i = 0; i < boxes.getHeader().getNumColumns (true); ++i)
        if (auto* button = boxes.buttonForColumn (boxes.getHeader().getColumnIdOfIndex (i, true)))
            texts.add (button->getButtonText() + (button->getToggleState() ? "*" : "") + (button->isEnabled() ? "" : "x"));
    return texts;
}

// Fixture that gives each test a graph editor panel on the shared document, and helpers to add
// fake plug-ins, open their bus windows and count their connections and recorded calls.
class BusWindow : public WindowTest
{
protected:
    // The panel needs the document, so it is built only after the base setup.
    void SetUp() override
    {
        WindowTest::SetUp();
        panel = std::make_unique<GraphEditorPanel> (document());
        panel->setSize (600, 400);
    }

    // Plug-in windows are deleted while the panel and document still exist; the panel goes next,
    // and the base teardown runs last.
    void TearDown() override
    {
        document().deleteAllPluginWindows();
        panel.reset();
        WindowTest::TearDown();
    }

    // PluginType lets a test insert a subclass such as FewLayoutsPlugin. Every plug-in records
    // into the fixture's shared calls log, which callsOf and calls->count later filter by name.
    template <typename PluginType = FakePlugin>
    AudioProcessorGraph::Node::Ptr addShaped (const FakePluginSpec& spec)
    {
        auto description = FakePluginFormat::describe (spec, "Fake");
        return document().insertCreatedFilter (std::make_unique<PluginType> (description, spec, calls), {}, { 0.5, 0.5 });
    }

    // The node's plug-in window of type IO.
    PluginWindow* openBusWindow (const AudioProcessorGraph::Node::Ptr& node)
    {
        // findOrCreate gives back an existing IO window for the node or makes one. A window whose
        // content is not a bus configuration fails the test and yields null, as a missing window
        // does.
        auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::IO);

        if (window != nullptr && dynamic_cast<IOConfigurationWindow*> (window->getContentComponent()) == nullptr)
        {
            ADD_FAILURE() << "no bus configuration in the window";
            return nullptr;
        }

        return window;
    }

    // Dereferences the cast unchecked; call it only on a non-null window from openBusWindow.
    static IOConfigurationWindow& contentOf (PluginWindow& window)
    {
        return *dynamic_cast<IOConfigurationWindow*> (window.getContentComponent());
    }

    // Prepares at 44100 Hz and 512 samples, then sets oversampling. The suspension test expects
    // the graph to report both values multiplied by the factor afterwards.
    void prepareHost (int factor)
    {
        processor->prepareToPlay (44100.0, 512);
        processor->setRealtimeOversampling (factor);
    }

    // Audio input -> node (-> audio output), both channels.
    void wire (const AudioProcessorGraph::Node::Ptr& node, bool withOutputs = true)
    {
        // The ASSERT macros return early from this void helper on failure, so the remaining
        // connections are not attempted.
        auto* input = processor_tests::findNodeNamed (*processor, "Audio Input");
        auto* output = processor_tests::findNodeNamed (*processor, "Audio Output");
        ASSERT_NE (input, nullptr);
        ASSERT_NE (output, nullptr);

        // Two channels each way give four connections, or two when withOutputs is false. These are
        // the counts the tests compare connectionsOf against.
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_TRUE (processor->addConnection ({ { input->nodeID, ch }, { node->nodeID, ch } }));
            if (withOutputs)
            {
                ASSERT_TRUE (processor->addConnection ({ { node->nodeID, ch }, { output->nodeID, ch } }));
            }
        }
    }

    // Counts connections with the node at either end; a connection from the node to itself would
    // be counted once.
    int connectionsOf (const AudioProcessorGraph::Node::Ptr& node) const
    {
        int n = 0;
        for (auto& c : processor->getConnections())
            if (c.source.nodeID == node->nodeID || c.destination.nodeID == node->nodeID)
                ++n;
        return n;
    }

    std::unique_ptr<GraphEditorPanel> panel;

    // Keeps the recorded calls of one plug-in, in the order the log snapshot returns them.
    std::vector<testing_support::FakePluginCall> callsOf (const juce::String& name) const
    {
        std::vector<testing_support::FakePluginCall> result;
        for (auto& call : calls->snapshot())
            if (call.plugin == name)
                result.push_back (call);
        return result;
    }
};
}

//==============================================================================
TEST_F (BusWindow, BlocksAndSizesForEffectAndInstrument)
{
    auto effect = addShaped (stereoEffect());
    auto* effectWindow = openBusWindow (effect);
    ASSERT_NE (effectWindow, nullptr);
    auto& effectContent = contentOf (*effectWindow);

    // With both blocks the content is 400 by 360. The instrument, with only an output block, is
    // 400 by 200, so each block accounts for 160 pixels of height.
    EXPECT_EQ (effectContent.getWidth(), 400);
    EXPECT_EQ (effectContent.getHeight(), 360);
    ASSERT_NE (effectContent.inputConfig, nullptr);
    ASSERT_NE (effectContent.outputConfig, nullptr);
    EXPECT_EQ (effectContent.titleLabel.getText(), "Effect");
    EXPECT_EQ (effectContent.inputConfig->directionLabel.getText(), "Input Configuration");
    EXPECT_EQ (effectContent.outputConfig->directionLabel.getText(), "Output Configuration");

    // Layout id 2 is stereo: ids match channel counts, as the layout-list test shows with 1, 2 and
    // 6.
    for (auto* block : { effectContent.inputConfig.get(), effectContent.outputConfig.get() })
    {
        // Bus "1" switched on, "+" and "-" disabled.
        EXPECT_EQ (buttonTexts (block->busBoxes), juce::StringArray ("1*", "+x", "-x"));
        EXPECT_EQ (block->layoutBox.getSelectedId(), 2);
        EXPECT_TRUE (block->enableButton.getToggleState());
    }

    EXPECT_EQ (effectContent.inputConfig->busNameValue.getText(), "In 1");
    EXPECT_EQ (effectContent.outputConfig->busNameValue.getText(), "Out 1");

    auto instrument = addShaped (instrumentSpec());
    auto* instrumentWindow = openBusWindow (instrument);
    ASSERT_NE (instrumentWindow, nullptr);
    auto& instrumentContent = contentOf (*instrumentWindow);

    EXPECT_EQ (instrumentContent.inputConfig, nullptr);
    ASSERT_NE (instrumentContent.outputConfig, nullptr);
    EXPECT_EQ (instrumentContent.getWidth(), 400);
    EXPECT_EQ (instrumentContent.getHeight(), 200);

    // The pictures show every block's buses: bus 1's button lit in its bus
    // colour, "+" and "-" without it, the rest of the strip the table's grey.
    const auto effectPicture = testing_support::readPicture (testing_support::writeSnapshot (effectContent, "bus-window-effect.png"));
    const auto instrumentPicture = testing_support::readPicture (testing_support::writeSnapshot (instrumentContent, "bus-window-instrument.png"));
    ASSERT_TRUE (effectPicture.isValid());
    ASSERT_TRUE (instrumentPicture.isValid());

    // Pairs each block with its window's content and the picture taken of that window, so one loop
    // checks all three blocks.
    const struct { const char* block; IOConfigurationWindow& content; IOConfigurationWindow::InputOutputConfig* config; const juce::Image& picture; } drawn[] {
        { "effect input", effectContent, effectContent.inputConfig.get(), effectPicture },
        { "effect output", effectContent, effectContent.outputConfig.get(), effectPicture },
        { "instrument output", instrumentContent, instrumentContent.outputConfig.get(), instrumentPicture },
    };

    for (const auto& d : drawn)
    {
        SCOPED_TRACE (d.block);
        auto& boxes = d.config->busBoxes;
        auto* one = boxes.buttonForColumn (1);
        auto* minus = boxes.buttonForColumn (NumberedBoxes::minusColumnId);
        ASSERT_NE (one, nullptr);
        ASSERT_NE (minus, nullptr);

        // Inside a button, clear of its text.
        const auto insideOf = [&] (juce::Component& c) { return d.content.getLocalArea (&c, c.getLocalBounds()).reduced (3).getTopLeft(); };
        const auto lit = d.picture.getPixelAt (insideOf (*one).x, insideOf (*one).y);
        // The lit bus-1 button must be saturated above 0.5 and within 0.05 of bus 1's hue.
        const auto busHue = NumberedBoxes::busColour (1).getHue();
        EXPECT_GT (lit.getSaturation(), 0.5f) << lit.toDisplayString (true);
        EXPECT_NEAR (lit.getHue(), busHue, 0.05f) << lit.toDisplayString (true);

        for (auto column : { NumberedBoxes::plusColumnId, NumberedBoxes::minusColumnId })
        {
            auto* button = boxes.buttonForColumn (column);
            ASSERT_NE (button, nullptr);
            const auto at = insideOf (*button);
            EXPECT_LT (d.picture.getPixelAt (at.x, at.y).getSaturation(), 0.2f) << button->getButtonText();
        }

        const auto minusArea = d.content.getLocalArea (minus, minus->getLocalBounds());
        const auto boxesArea = d.content.getLocalArea (&boxes, boxes.getLocalBounds());
        // Strip from 10 pixels right of "-" to 10 pixels short of the boxes' right edge, inset 4
        // pixels top and bottom. With "-" ending at x 150 and the boxes at 380, it spans x 160
        // with width 210.
        const juce::Rectangle<int> strip (minusArea.getRight() + 10, minusArea.getY() + 4,
                                          boxesArea.getRight() - minusArea.getRight() - 20, minusArea.getHeight() - 8);
        // Fails outright if the layout leaves no room for a strip, before the grey share is
        // measured.
        ASSERT_FALSE (strip.isEmpty());
        EXPECT_GT (testing_support::shareOf (d.picture, strip, juce::Colours::grey), 0.95f);
    }
}

TEST_F (BusWindow, PluginIsSuspendedWhileOpenAndPreparedAgainOnClose)
{
    // Runs once without oversampling and once at four times. Each round uses its own plug-in name
    // so callsOf separates their calls.
    for (int factor : { 1, 4 })
    {
        SCOPED_TRACE (factor);
        calls->clear();
        // watchSuspension makes each recorded call also note whether the main processor was
        // suspended at that moment (watchedSuspended).
        calls->watchSuspension (processor.get());

        const auto name = "Factor" + juce::String (factor);
        auto node = addShaped (stereoEffect (name));
        prepareHost (factor);
        ASSERT_EQ (processor->getSampleRate(), 44100.0 * factor);
        auto& plugin = *node->getProcessor();
        ASSERT_FALSE (plugin.isSuspended());
        // Clears the log so that only calls caused by opening the window are counted below.
        calls->clear();

        auto* window = openBusWindow (node);
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (plugin.isSuspended());
        EXPECT_FALSE (processor->isSuspended());

        // Opening went through the processor's preparation road: the plug-in,
        // suspended, was released and prepared again while the main processor
        // was suspended.
        auto opened = callsOf (name);
        // Opening must cause exactly two calls, a release and then a prepare.
        ASSERT_EQ (opened.size(), 2u);
        EXPECT_EQ (opened[0].kind, Kind::release);
        EXPECT_EQ (opened[1].kind, Kind::prepare);
        for (auto& call : opened)
        {
            EXPECT_TRUE (call.suspended);
            EXPECT_TRUE (call.watchedSuspended);
        }
        calls->clear();

        // Goes the way of a user's close, which must resume the plug-in and prepare it again.
        window->closeButtonPressed();

        EXPECT_FALSE (plugin.isSuspended());
        EXPECT_FALSE (processor->isSuspended());
        EXPECT_EQ (processor->getSampleRate(), 44100.0 * factor);
        EXPECT_EQ (processor->getBlockSize(), 512 * factor);

        // Everything happened while the main processor was suspended, and the
        // plug-in ends prepared at the graph's rate.
        auto closed = callsOf (name);
        ASSERT_FALSE (closed.empty());
        for (auto& call : closed)
            EXPECT_TRUE (call.watchedSuspended);
        // The final call must be a prepare at the oversampled rate and block size, e.g. 176400 Hz
        // and 2048 samples when the factor is 4.
        EXPECT_EQ (closed.back().kind, Kind::prepare);
        EXPECT_EQ (closed.back().sampleRate, 44100.0 * factor);
        EXPECT_EQ (closed.back().blockSize, 512 * factor);

        // Removes the node and releases the graph so the next factor starts from an unprepared
        // processor.
        processor->removeNode (node->nodeID);
        processor->releaseResources();
    }
}

TEST_F (BusWindow, ReplacingTheGraphReprepareNothing)
{
    auto node = addShaped (stereoEffect ("Replaced"));
    prepareHost (1);
    ASSERT_NE (openBusWindow (node), nullptr);
    calls->clear();

    // An A/B swap replaces the graph (and deletes the window) with processing
    // suspended; the window must not prepare or resume anything on its way out.
    processor->swapStoredState();
    // The swap must leave no plug-in windows, no prepare call for the plug-in, and the main
    // processor not suspended.
    EXPECT_TRUE (pluginWindows (document()).isEmpty());
    EXPECT_EQ (calls->count (Kind::prepare, "Replaced"), 0);
    EXPECT_FALSE (processor->isSuspended());
}

TEST_F (BusWindow, ClosingAllWindowsResumesTheirPlugins)
{
    auto node = addShaped (stereoEffect ("ClosedAll"));
    prepareHost (1);
    ASSERT_NE (openBusWindow (node), nullptr);
    ASSERT_TRUE (node->getProcessor()->isSuspended());

    // The panel's "Close all plugin windows" is a user's close: the plug-in
    // plays again, and the window would reopen with a saved graph.
    PluginWindow::closeAll (document());
    EXPECT_TRUE (pluginWindows (document()).isEmpty());
    EXPECT_FALSE (node->getProcessor()->isSuspended());
    // The node keeps its "uiopen_IO" flag true, so the saved graph still records the window as
    // open.
    EXPECT_TRUE ((bool) node->properties["uiopen_IO"]);
}

//==============================================================================
TEST_F (BusWindow, LayoutListsOfferWhatTheBusSupports)
{
    auto node = addShaped<FewLayoutsPlugin> (stereoEffect ("Few"));
    auto* window = openBusWindow (node);
    ASSERT_NE (window, nullptr);
    auto& input = *contentOf (*window).inputConfig;

    // Only the three layouts FewLayoutsPlugin accepts are offered, with ids equal to their channel
    // counts.
    EXPECT_EQ (layoutItems (input.layoutBox),
               juce::StringArray ("1 " + juce::AudioChannelSet::mono().getDescription(),
                                  "2 " + juce::AudioChannelSet::stereo().getDescription(),
                                  "6 " + juce::AudioChannelSet::create5point1().getDescription()));
    EXPECT_EQ (input.layoutBox.getSelectedId(), 2);

    // Choosing the layout in force does nothing; another one changes the bus.
    wire (node);
    // Reselecting stereo, the current layout, must leave all four connections in place.
    input.layoutBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (connectionsOf (node), 4);

    // Switching to 5.1 applies the layout and removes every connection of the node, inputs and
    // outputs alike.
    input.layoutBox.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (node->getProcessor()->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::create5point1());
    EXPECT_EQ (connectionsOf (node), 0);
}

TEST_F (BusWindow, RefusedLayoutPutsTheListBack)
{
    auto node = addShaped<RefusingPlugin> (stereoEffect ("Refusing"));
    wire (node);
    auto* window = openBusWindow (node);
    ASSERT_NE (window, nullptr);
    auto& input = *contentOf (*window).inputConfig;

    // Mono is listed, but the plug-in refuses it.
    ASSERT_GE (input.layoutBox.indexOfItemId (1), 0);
    input.layoutBox.setSelectedId (1, juce::sendNotificationSync);

    // After the refusal the bus is still stereo, the box shows id 2 again and the four connections
    // stay.
    EXPECT_EQ (node->getProcessor()->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (input.layoutBox.getSelectedId(), 2);
    EXPECT_EQ (connectionsOf (node), 4);
}

TEST_F (BusWindow, DisabledBusKeepsAChosenLayoutForLater)
{
    auto node = addShaped (stereoEffect ("Toggled"));
    wire (node);
    auto* window = openBusWindow (node);
    ASSERT_NE (window, nullptr);
    auto& output = *contentOf (*window).outputConfig;
    auto* bus = node->getProcessor()->getBus (false, 0);

    ASSERT_TRUE (output.enableButton.isEnabled());
    // Switching the output bus off must disable it and remove all four connections, the input ones
    // included.
    output.enableButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (bus->isEnabled());
    EXPECT_EQ (connectionsOf (node), 0);

    // Rewires the two inputs only. Choosing mono while the bus is off must leave it off but
    // remember mono as its last enabled layout.
    wire (node, false);
    output.layoutBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (bus->isEnabled());
    EXPECT_EQ (bus->getLastEnabledLayout(), juce::AudioChannelSet::mono());

    // Switching the bus back on restores mono. The count of zero shows the input wires added just
    // before were removed as well.
    output.enableButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::mono());
    EXPECT_EQ (connectionsOf (node), 0);
}

//==============================================================================
TEST_F (BusWindow, PlusAndMinusChangeTheBusesAndClampTheSelection)
{
    // One stereo input and four stereo outputs, so the output block shows buttons 1 to 4.
    auto spec = FakePluginSpec::named ("Buses");
    spec.inputBuses = { juce::AudioChannelSet::stereo() };
    spec.outputBuses = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
                         juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() };
    auto node = addShaped (spec);
    auto* window = openBusWindow (node);
    ASSERT_NE (window, nullptr);
    auto& output = *contentOf (*window).outputConfig;
    auto& plugin = *node->getProcessor();

    EXPECT_EQ (buttonTexts (output.busBoxes), juce::StringArray ({ "1*", "2", "3", "4", "+", "-" }));

    // selectBefore and selectedAfter are button columns counted from 1, while selectedBus counts
    // from 0, hence the "- 1" below.
    struct Row { int selectBefore; int busesAfter; int selectedAfter; };
    const Row rows[] = {
        { 4, 3, 3 },   // the last bus goes; the selection moves to the new last one
        { 2, 2, 2 },   // bus 2 stays selected
        { 1, 1, 1 },
        { 1, 1, 1 },   // the last remaining bus is never removed
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.selectBefore);
        output.busBoxes.buttonForColumn (row.selectBefore)->triggerClick();
        // The click's selection may arrive only through the message loop, so this waits for it,
        // then ASSERTs that it came.
        testing_support::pumpUntil ([&] { return output.selectedBus == row.selectBefore - 1; }, 20000);
        ASSERT_EQ (output.selectedBus, row.selectBefore - 1);

        output.minusPressed();
        EXPECT_EQ (plugin.getBusCount (false), row.busesAfter);
        EXPECT_EQ (output.selectedBus, row.selectedAfter - 1);
        EXPECT_TRUE (output.busBoxes.buttonForColumn (row.selectedAfter)->getToggleState());
        EXPECT_EQ (output.busNameValue.getText(), plugin.getBus (false, row.selectedAfter - 1)->getName());
    }

    // After the rows one output bus remains. It is wired and the panel rebuilt so the node's pin
    // count can be read before adding.
    wire (node);
    panel->rebuildNodeComponents();
    const int pinsBefore = panel->getComponentForNode (node->nodeID)->numOutputsForPins;

    // Adding a stereo output bus gives two buses and two more output pins, and removes the node's
    // connections.
    output.plusPressed();
    EXPECT_EQ (plugin.getBusCount (false), 2);
    // The panel's boxes were rebuilt at once: the node shows the new bus's pins.
    EXPECT_EQ (panel->getComponentForNode (node->nodeID)->numOutputsForPins, pinsBefore + 2);
    EXPECT_EQ (buttonTexts (output.busBoxes), juce::StringArray ("1*", "2", "+", "-"));
    EXPECT_EQ (connectionsOf (node), 0);
}

TEST_F (BusWindow, PlusThatAddsNothingKeepsTheConnections)
{
    auto node = addShaped (stereoEffect ("Fixed"));
    wire (node);
    auto* window = openBusWindow (node);
    ASSERT_NE (window, nullptr);

    // With bus adding and removal turned off, "+" on the inputs and "-" on the outputs change
    // nothing, so one input bus and the four connections remain.
    contentOf (*window).inputConfig->plusPressed();
    contentOf (*window).outputConfig->minusPressed();
    EXPECT_EQ (node->getProcessor()->getBusCount (true), 1);
    EXPECT_EQ (connectionsOf (node), 4);
}

TEST_F (BusWindow, BusButtonColoursRepeatEveryFiveBuses)
{
    // Bus colours repeat with a period of five: bus 6 matches bus 1, while bus 2 differs.
    EXPECT_EQ (NumberedBoxes::busColour (1), NumberedBoxes::busColour (6));
    EXPECT_NE (NumberedBoxes::busColour (1), NumberedBoxes::busColour (2));

    auto spec = FakePluginSpec::named ("Six");
    spec.outputBuses.assign (6, juce::AudioChannelSet::stereo());
    auto node = addShaped (spec);
    auto* window = openBusWindow (node);
    ASSERT_NE (window, nullptr);
    auto& boxes = contentOf (*window).outputConfig->busBoxes;
    // Gives the boxes a size and refreshes them so buttons exist for all six columns before they
    // are looked up.
    boxes.setSize (400, 60);
    boxes.updateContent();

    auto* first = boxes.buttonForColumn (1);
    auto* sixth = boxes.buttonForColumn (6);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (sixth, nullptr);
    // Buses 1 and 6 share the off colour, and the on colour is brighter than the off colour.
    EXPECT_EQ (first->findColour (juce::TextButton::buttonColourId), sixth->findColour (juce::TextButton::buttonColourId));
    EXPECT_GT (first->findColour (juce::TextButton::buttonOnColourId).getBrightness(),
               first->findColour (juce::TextButton::buttonColourId).getBrightness());
}

//==============================================================================
TEST_F (BusWindow, ClosingAfterTheMainEditorClosed)
{
    auto node = addShaped (stereoEffect ("Orphan"));
    prepareHost (1);
    wire (node);

    // The window is opened from the main editor, which the host then closes.
    panel.reset();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (document().getEditorPanel(), nullptr);
    auto* window = openBusWindow (node);
    ASSERT_NE (window, nullptr);
    auto& content = contentOf (*window);

    // Closing the main editor must leave the window's graph panel reference null.
    editor.reset();
    EXPECT_EQ (content.graphPanel.getComponent(), nullptr);

    // A change still disconnects the node.
    content.inputConfig->layoutBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (connectionsOf (node), 0);

    calls->clear();
    window->closeButtonPressed();
    EXPECT_FALSE (node->getProcessor()->isSuspended());
    // Closing must still resume the plug-in and end with a prepare call.
    EXPECT_EQ (calls->kindsOf ("Orphan").back(), Kind::prepare);
}
