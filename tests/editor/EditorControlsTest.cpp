// The control strip acting on the processor: fixed latency, oversampling
// and its filters with the re-preparation they cause, A/B compare, scan mode
// and tempo ratio.
#include "tests/editor/EditorTestSupport.h"

using namespace editor_tests;
using Kind = FakePluginCall::Kind;

namespace
{
// A plug-in with inputs and no outputs: a sink the fixed latency goes to.
FakePluginSpec sinkSpec()
{
    // Clearing the output buses leaves a plug-in with inputs only, the kind of node the PDC cases
    // read the fixed latency back from.
    auto spec = FakePluginSpec::named ("Meter");
    spec.outputBuses.clear();
    return spec;
}

// settle() runs after every click so the checks that follow see what the click led to, not the
// state just before it.
void clickToggle (juce::Button& button)
{
    button.triggerClick();
    settle();
}
} // namespace

TEST (PdcButton, Table)
{
    // One row per typed text: what the processor's fixed latency, the button, the sink and the
    // label must show after a single click.
    struct Case
    {
        const char* typed;
        bool fixedOn;
        int fixedSamples;
        const char* buttonText;
        bool toggled;
        int sinkLatency;
        const char* labelAfter;    // nullptr: the reported latency
    };

    // Accepted text is read as a number, with leading spaces and trailing words dropped, so "  12
    // samples" gives 12 and "abc" gives 0. The label keeps the text exactly as typed. Only "-5" is
    // refused: fixed latency stays off, the sink keeps its 7 samples and the label shows the
    // processor's reported latency.
    const Case cases[] = {
        { "256", true, 256, "PDC set", true, 256, "256" },
        { "0", true, 0, "PDC set", true, 0, "0" },
        { "  12 samples", true, 12, "PDC set", true, 12, "  12 samples" },
        { "abc", true, 0, "PDC set", true, 0, "abc" },
        { "-5", false, 0, "Set PDC", false, 7, nullptr },   // refused: nothing changes, label restored
    };

    // A fresh Rig per row keeps one case's fixed latency or sink latency out of the next.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        Rig rig;
        auto sink = rig.add (sinkSpec());
        // The sink starts at 7 samples so a refused entry (still 7) can be told apart from one
        // accepted as 0.
        sink->getProcessor()->setLatencySamples (7);
        auto& editor = rig.openEditor();
        settle();

        // dontSendNotification puts the text in place without telling anyone, so only the button
        // click makes the processor take it.
        editor.latencyAndTempo.latencyLabel.setText (c.typed, juce::dontSendNotification);
        clickToggle (editor.latencyAndTempo.pdcButton);

        EXPECT_EQ (rig.processor->getFixedLatency().on, c.fixedOn);
        EXPECT_EQ (rig.processor->getFixedLatency().samples, c.fixedSamples);
        EXPECT_EQ (editor.latencyAndTempo.pdcButton.getButtonText(), c.buttonText);
        EXPECT_EQ (editor.latencyAndTempo.pdcButton.getToggleState(), c.toggled);
        EXPECT_EQ (sink->getProcessor()->getLatencySamples(), c.sinkLatency);
        // Accepted rows keep the typed text. A null labelAfter means the label must show the
        // processor's own reported latency.
        EXPECT_EQ (editor.latencyAndTempo.latencyLabel.getText(), c.labelAfter != nullptr ? juce::String (c.labelAfter)
                                                                           : juce::String (rig.processor->getLatencySamples()));
        // With fixed latency on, the processor reports that number as its latency.
        if (c.fixedOn)
        {
            EXPECT_EQ (rig.processor->getLatencySamples(), c.fixedSamples);
        }

        // Only the 256 row writes a screenshot; buildName() keeps snapshots from different builds
        // apart.
        if (c.fixedOn && c.fixedSamples == 256)
            testing_support::writeSnapshot (editor, "editor-pdc-set-" + buildName() + ".png");

        // Off again: no fixed latency, sinks at 0, the label polled back.
        if (c.toggled)
        {
            // A second click turns fixed latency off. The sink then drops to 0, the button text
            // goes back to "Set PDC", and the 500 interval timer polls the label back to the
            // reported latency, waited for with a limit of 20000.
            clickToggle (editor.latencyAndTempo.pdcButton);
            EXPECT_FALSE (rig.processor->getFixedLatency().on);
            EXPECT_EQ (rig.processor->getFixedLatency().samples, 0);
            EXPECT_EQ (editor.latencyAndTempo.pdcButton.getButtonText(), "Set PDC");
            EXPECT_EQ (sink->getProcessor()->getLatencySamples(), 0);
            EXPECT_TRUE (editor.latencyAndTempo.isTimerRunning());
            EXPECT_EQ (editor.latencyAndTempo.getTimerInterval(), 500);
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return editor.latencyAndTempo.latencyLabel.getText().getIntValue() == rig.processor->getLatencySamples(); }, 20000));
        }
    }
}

// A latency typed into the field stays there until the button takes it: the
// poll and the refreshes that follow the graph's latency leave it alone.
TEST (PdcButton, ATypedLatencyWaitsForTheButton)
{
    // This test opens a real window, so it is skipped where none can open.
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs an X server";

    Rig rig;
    auto sink = rig.add (sinkSpec());
    sink->getProcessor()->setLatencySamples (7);
    auto& editor = rig.openEditor();
    // Double-clicking a label opens its text editor only when the label is on screen, so the
    // editor is shown and waited for first.
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (editor));
    auto& controls = editor.latencyAndTempo;
    // Waiting until the poll has put the reported latency in the label makes the later "256" check
    // show that the typed text survived, not that nothing ever ran.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return controls.latencyLabel.getText() == juce::String (rig.processor->getLatencySamples()); }, 20000));

    // Typed as a user types it: a double-click opens the field, Return commits it.
    auto& label = static_cast<juce::Component&> (controls.latencyLabel);
    // Double-clicking the label's centre opens its editing field. A null field means the label
    // never entered editing, and the rest of the test would mean nothing.
    const auto centre = label.getLocalBounds().getCentre().toFloat();
    label.mouseDoubleClick (testing_support::mouseEventOn (label, centre, {}, centre));
    auto* field = controls.latencyLabel.getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    field->setText ("256");

    // Polled while still open, then committed, polled and refreshed again.
    controls.timerCallback();
    // Return commits the field; the pump waits until the label has left editing.
    static_cast<juce::Component*> (field)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! controls.latencyLabel.isBeingEdited(); }, 20000));

    // Changing the sink's latency changes the graph's latency. The timer ticks and the refresh
    // that follow are the paths that could overwrite the typed "256".
    sink->getProcessor()->setLatencySamples (9);
    settle();
    controls.timerCallback();
    controls.refresh();
    controls.timerCallback();
    EXPECT_EQ (controls.latencyLabel.getText(), "256");

    // Only the click hands the typed text to the processor, which then holds 256 samples.
    clickToggle (controls.pdcButton);
    EXPECT_TRUE (rig.processor->getFixedLatency().on);
    EXPECT_EQ (rig.processor->getFixedLatency().samples, 256);

    // Off again, the field follows the reported latency once more.
    clickToggle (controls.pdcButton);
    EXPECT_FALSE (rig.processor->getFixedLatency().on);
    // Once fixed latency is off, polling resumes and the label follows the reported latency again;
    // the message prints both values if the wait times out.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return controls.latencyLabel.getText() == juce::String (rig.processor->getLatencySamples()); }, 20000))
        << controls.latencyLabel.getText() << " against " << rig.processor->getLatencySamples();

    // The window is taken down before the Rig goes so the editor is not destroyed while on the
    // desktop.
    EXPECT_TRUE (testing_support::removeFromDesktopAndWait (editor));
}

//==============================================================================
class Repreparation : public ::testing::Test
{
protected:
    // The processor is prepared at 48000 Hz and 256 samples before the editor opens. The
    // suspension watch goes on and the call log is cleared last, so setup's own prepare and
    // release calls never appear in calls().
    void SetUp() override
    {
        plugin = rig.add (FakePluginSpec::named ("Watched"));
        ASSERT_TRUE (plugin != nullptr);
        rig.processor->prepareToPlay (48000.0, 256);
        settle();
        editor = &rig.openEditor();
        rig.format->calls().watchSuspension (rig.processor.get());
        rig.format->calls().clear();
    }

    // Pairs with the prepareToPlay in SetUp.
    void TearDown() override { rig.processor->releaseResources(); }

    // The watched plug-in's prepare/release calls since the last clear.
    std::vector<FakePluginCall> calls()
    {
        // Process calls are dropped, leaving only the watched plug-in's prepare and release calls,
        // in recorded order.
        std::vector<FakePluginCall> result;
        for (auto& call : rig.format->calls().snapshot())
            if (call.plugin == "Watched" && call.kind != Kind::process)
                result.push_back (call);
        return result;
    }

    Rig rig;
    AudioProcessorGraph::Node::Ptr plugin;
    QuillarborEditorComponent* editor = nullptr;
};

// The filter starts as IIR, so the first click gives FIR and the second IIR. Each click must cause
// exactly one release and then one prepare, both while the processor is suspended, at the kept
// 48000/256, with the suspension lifted afterwards.
TEST_F (Repreparation, RealtimeFilterSwitchReleasesAndPreparesWhileSuspended)
{
    for (const char* expectedText : { "FIR", "IIR" })
    {
        SCOPED_TRACE (expectedText);
        rig.format->calls().clear();
        editor->oversampling.realtimeFilterButton.triggerClick();
        settle();

        EXPECT_EQ (editor->oversampling.realtimeFilterButton.getButtonText(), expectedText);
        EXPECT_EQ (rig.processor->getRealtimeFirFilter(), juce::String (expectedText) == "FIR");

        const auto recorded = calls();
        ASSERT_EQ (recorded.size(), 2u);
        EXPECT_EQ (recorded[0].kind, Kind::release);
        EXPECT_EQ (recorded[1].kind, Kind::prepare);
        for (auto& call : recorded)
            EXPECT_TRUE (call.watchedSuspended) << "a call outside the suspension";
        EXPECT_DOUBLE_EQ (recorded[1].sampleRate, 48000.0);   // the host's kept rate and block size
        EXPECT_EQ (recorded[1].blockSize, 256);
        EXPECT_FALSE (rig.processor->isSuspended());
    }
}

// Factor 4 must prepare the plug-in at 4 × 48000 = 192000 Hz with 4 × 256 = 1024-sample blocks,
// all inside the suspension.
TEST_F (Repreparation, RealtimeFactorPreparesAtTheNewRateOnlyWhenItChanges)
{
    editor->oversampling.realtimeOversamplingBox.setSelectedId (4, juce::sendNotificationSync);

    auto recorded = calls();
    ASSERT_FALSE (recorded.empty());
    EXPECT_EQ (recorded.back().kind, Kind::prepare);
    EXPECT_DOUBLE_EQ (recorded.back().sampleRate, 4 * 48000.0);
    EXPECT_EQ (recorded.back().blockSize, 4 * 256);
    for (auto& call : recorded)
        EXPECT_TRUE (call.watchedSuspended);
    EXPECT_EQ (rig.processor->getRealtimeOversampling(), 4);
    EXPECT_FALSE (rig.processor->isSuspended());

    // The same factor again prepares nothing.
    rig.format->calls().clear();
    // Moving the box to 1 silently leaves the processor at factor 4. Choosing 4 again with
    // notification then finds no change, and no plug-in call may follow.
    editor->oversampling.realtimeOversamplingBox.setSelectedId (1, juce::dontSendNotification);
    editor->oversampling.realtimeOversamplingBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_TRUE (calls().empty());
}

// Offline factor and filter are only stored. No plug-in is prepared or released, and the realtime
// factor stays at 1.
TEST_F (Repreparation, OfflineChoicesPrepareNothing)
{
    editor->oversampling.offlineFilterButton.triggerClick();
    settle();
    EXPECT_EQ (editor->oversampling.offlineFilterButton.getButtonText(), "FIR");
    EXPECT_TRUE (rig.processor->getOfflineFirFilter());

    editor->oversampling.offlineOversamplingBox.setSelectedId (64, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor->getOfflineOversampling(), 64);

    EXPECT_TRUE (calls().empty());
    EXPECT_EQ (rig.processor->getRealtimeOversampling(), 1);
}

//==============================================================================
TEST (CompareStates, CopyAndSwapExchangeRealStates)
{
    Rig rig;
    auto& p = *rig.processor;
    rig.add (FakePluginSpec::named ("First"));
    auto& editor = rig.openEditor();
    // The count includes the graph's own nodes as well as "First"; later checks compare against it
    // rather than a fixed number.
    const int withFirst = p.getNumNodes();

    // Copy: the stored state becomes the current one.
    editor.compare.copyStateButton.triggerClick();
    settle();
    {
        // The stored state is the processor's binary XML. Its root tag is "AllData", and it names
        // "First" because the copy was taken while that plug-in was in the graph.
        const auto stored = p.getStoredState();
        auto xml = juce::AudioProcessor::getXmlFromBinary (stored.getData(), (int) stored.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("AllData"));
        EXPECT_NE (xml->toString().indexOf ("First"), -1);
    }

    // A different B: another plug-in, another tempo.
    rig.add (FakePluginSpec::named ("Second"));
    // Adding "Second" and a 2.0 tempo ratio make the current state differ from the copied one in
    // both the node count and the tempo.
    p.applyTempoRatio (2.0f);
    ASSERT_EQ (p.getNumNodes(), withFirst + 1);

    // "B": swap to the copied state.
    ASSERT_TRUE (editor.compare.stateAButton.getToggleState());
    editor.compare.stateBButton.triggerClick();
    settle();
    // Shown state 1 is B: the copied graph without "Second" and the copied tempo ratio of 1.0.
    EXPECT_EQ (p.getShownState(), 1);
    EXPECT_TRUE (editor.compare.stateBButton.getToggleState());
    EXPECT_FALSE (editor.compare.stateAButton.getToggleState());
    EXPECT_EQ (p.getNumNodes(), withFirst);
    EXPECT_FLOAT_EQ (p.getTempoRatio(), 1.0f);

    // "A" again (also when clicking the button that is on, every click swaps).
    editor.compare.stateAButton.triggerClick();
    settle();
    EXPECT_EQ (p.getShownState(), 0);
    EXPECT_TRUE (editor.compare.stateAButton.getToggleState());
    EXPECT_FALSE (editor.compare.stateBButton.getToggleState());
    EXPECT_EQ (p.getNumNodes(), withFirst + 1);
    EXPECT_FLOAT_EQ (p.getTempoRatio(), 2.0f);

    // Clicking A while A is already on still swaps, here to B, so the buttons follow the
    // processor's shown state rather than the button clicked.
    editor.compare.stateAButton.triggerClick();
    settle();
    EXPECT_EQ (p.getShownState(), 1);
    EXPECT_FALSE (editor.compare.stateAButton.getToggleState());
    EXPECT_TRUE (editor.compare.stateBButton.getToggleState());
    EXPECT_EQ (p.getNumNodes(), withFirst);
}

//==============================================================================
TEST (ScanMode, ToggleWritesBothKeysToDisk)
{
    Rig rig;
    auto& editor = rig.openEditor();
    // Background scanning starts on, so the loop's clicks go off, on, off.
    ASSERT_TRUE (editor.scanInBackgroundToggle.getToggleState());

    for (bool expected : { false, true, false })
    {
        SCOPED_TRACE (expected);
        editor.scanInBackgroundToggle.triggerClick();
        settle();

        EXPECT_EQ (rig.processor->getScanInBackground(), expected);
        EXPECT_EQ (editor.pluginListComponent->scanInBackground, expected);

        // Saved at once: a fresh reader of the file sees both keys.
        juce::PropertiesFile onDisk (settingsStoreOptions());
        // A new PropertiesFile reads the file afresh, so the checks see what was written, not a
        // cached copy.
        EXPECT_TRUE (onDisk.getFile().existsAsFile());
        // The fallback is the opposite of the expected value, so a missing key fails the check.
        EXPECT_EQ (onDisk.getBoolValue ("scanInBackground", ! expected), expected);
        // The second key stores the same choice as a number: 1 for background scanning, 0
        // otherwise, -1 only when the key is missing.
        EXPECT_EQ (onDisk.getIntValue ("pluginScanMode", -1), expected ? 1 : 0);
    }
}

//==============================================================================
TEST (TempoRatio, LabelTable)
{
    // Rejected rows keep the starting ratio of 1.5, and their label goes back to "1.5".
    struct Case { const char* typed; bool accepted; float ratio; };

    // Accepted values run at least from 0.5 to 100, and a trailing "x" after the number is
    // ignored. Zero, negatives, text, empty input, "inf", 1e9 and 0.001 are all refused.
    const Case cases[] = {
        { "2", true, 2.0f },
        { "0.5", true, 0.5f },
        { " 1.25x", true, 1.25f },
        { "100", true, 100.0f },
        { "0", false, 1.5f },
        { "-1", false, 1.5f },
        { "abc", false, 1.5f },
        { "", false, 1.5f },
        { "1e9", false, 1.5f },
        { "inf", false, 1.5f },
        { "0.001", false, 1.5f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        Rig rig;
        rig.processor->applyTempoRatio (1.5f);
        auto& editor = rig.openEditor();

        // Synchronous notification lets the label's listener apply the text before the checks.
        editor.latencyAndTempo.bpmRatioLabel.setText (c.typed, juce::sendNotificationSync);

        auto& p = *rig.processor;
        // An accepted ratio must reach the processor, its play head and the current program alike;
        // a refused one leaves all three at 1.5.
        EXPECT_FLOAT_EQ (p.getTempoRatio(), c.ratio);
        EXPECT_FLOAT_EQ (p.getPlayHeadTempoRatio(), c.ratio);
        EXPECT_FLOAT_EQ (p.getProgramTempoRatio (p.getCurrentProgram()), c.ratio);
        EXPECT_EQ (editor.latencyAndTempo.bpmRatioLabel.getText(), c.accepted ? juce::String (c.typed) : juce::String ("1.5"));
    }
}

//==============================================================================
TEST (EditorReopening, LosesNothingTheUserSet)
{
    Rig rig;
    auto tone = rig.add (FakePluginSpec::named ("Tone"));
    {
        auto& editor = rig.openEditor();
        settle();
        editor.compare.stateBButton.triggerClick();   // first: the swap brings B's own settings
        settle();
        editor.oversampling.realtimeOversamplingBox.setSelectedId (2, juce::sendNotificationSync);
        editor.oversampling.offlineOversamplingBox.setSelectedId (16, juce::sendNotificationSync);
        editor.oversampling.offlineFilterButton.triggerClick();
        editor.scanInBackgroundToggle.triggerClick();
        settle();
        editor.latencyAndTempo.bpmRatioLabel.setText ("1.5", juce::sendNotificationSync);
        editor.mapping.hostParameterBox.setSelectedId (2, juce::sendNotificationSync);
        // Node box ids are the node's position plus one, since id 1 is the "---" item.
        editor.mapping.mappedNodeBox.setSelectedId (rig.positionOf (tone) + 1, juce::sendNotificationSync);
        settle();
        editor.setSize (900, 700);
    }

    // Resetting the Rig's editor destroys it, so the reopened editor can only get these settings
    // from the processor.
    rig.editor.reset();
    auto& reopened = rig.openEditor();
    settle();

    EXPECT_EQ (reopened.oversampling.realtimeOversamplingBox.getSelectedId(), 2);
    EXPECT_EQ (reopened.oversampling.offlineOversamplingBox.getSelectedId(), 16);
    EXPECT_EQ (reopened.oversampling.offlineFilterButton.getButtonText(), "FIR");
    EXPECT_TRUE (reopened.compare.stateBButton.getToggleState());
    EXPECT_FALSE (reopened.compare.stateAButton.getToggleState());
    EXPECT_FALSE (reopened.scanInBackgroundToggle.getToggleState());
    EXPECT_EQ (reopened.latencyAndTempo.bpmRatioLabel.getText(), "1.5");
    EXPECT_EQ (reopened.getWidth(), 900);
    EXPECT_EQ (reopened.getHeight(), 700);

    // The mapping of slot 2 is there when the slot is shown again.
    reopened.mapping.hostParameterBox.setSelectedId (2, juce::sendNotificationSync);
    // The node box shows a slot's mapping only when that slot is selected, so slot 2 is chosen
    // again first.
    EXPECT_EQ (reopened.mapping.mappedNodeBox.getSelectedId(), rig.positionOf (tone) + 1);
}

//==============================================================================
// Learning ends with the editor: a reopened editor's Learn button is off and so
// is learning, and parameters touched meanwhile take no mapping slot.
TEST (LearnButton, LearningEndsWhenTheEditorCloses)
{
    Rig rig;
    auto node = rig.add (pluginWithParameters ("Touched", { "Gain", "Tone" }));
    ASSERT_NE (node, nullptr);

    auto* editor = &rig.openEditor();
    EXPECT_FALSE (editor->mapping.learnButton.getToggleState());
    clickToggle (editor->mapping.learnButton);
    EXPECT_TRUE (rig.processor->isLearnMode());

    // Destroying the editor must end learn mode.
    rig.editor.reset();
    EXPECT_FALSE (rig.processor->isLearnMode());

    // With learning off, touching a parameter leaves slot 0 at node 0, its unmapped value.
    node->getProcessor()->getParameters()[1]->setValueNotifyingHost (0.25f);
    settle();
    EXPECT_EQ (rig.processor->getParameterMapping (0).nodeIndex.load(), 0);

    editor = &rig.openEditor();
    EXPECT_FALSE (editor->mapping.learnButton.getToggleState());
    // The new editor's Learn button starts off even though learning was on before, and it turns
    // learning on again.
    clickToggle (editor->mapping.learnButton);
    EXPECT_TRUE (rig.processor->isLearnMode());

    // Learning again takes the touched parameter.
    node->getProcessor()->getParameters()[1]->setValueNotifyingHost (0.5f);
    // The touch reaches the processor later, so the test pumps until slot 0 holds the node's
    // position.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return rig.processor->getParameterMapping (0).nodeIndex.load() == rig.positionOf (node); }, 20000));
}

// A field being edited holds no modal state (the VST 2 wrapper would defer
// closing the editor past the host's window), and a click elsewhere still
// commits the edit.
TEST (TextFields, EditedWithoutModalStateAndCommittedByAClickElsewhere)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs an X server";

    Rig rig;
    auto& editor = rig.openEditor();
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (editor));

    // stored reads where a committed edit ends up: the processor's tempo ratio, or the latency
    // label's own text, since that field waits for the PDC button.
    struct Case { const char* field; juce::Label& label; std::function<juce::String()> stored; };
    const Case cases[] = {
        { "tempo ratio", editor.latencyAndTempo.bpmRatioLabel, [&] { return juce::String (rig.processor->getTempoRatio()); } },
        { "fixed latency", editor.latencyAndTempo.latencyLabel, [&] { return editor.latencyAndTempo.latencyLabel.getText(); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        auto& label = static_cast<juce::Component&> (c.label);
        const auto centre = label.getLocalBounds().getCentre().toFloat();
        label.mouseDoubleClick (testing_support::mouseEventOn (label, centre, {}, centre));

        auto* textEditor = c.label.getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr);
        // Editing must not make any component modal.
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        textEditor->setText ("3");

        // A real click through the window, on the editor's own background
        // (the caption right of the tempo ratio field).
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        // The point lies 5 pixels right of the tempo ratio field, level with its centre; the
        // assertion proves it hits the editor itself and no child.
        const auto elsewhere = juce::Point<float> ((float) editor.latencyAndTempo.bpmRatioLabel.getRight() + 5.0f,
                                                   (float) editor.latencyAndTempo.bpmRatioLabel.getBounds().getCentreY());
        ASSERT_EQ (editor.getComponentAt (elsewhere.toInt()), &editor);
        const auto time = juce::Time::currentTimeMillis();
        // A left-button press and, 10 ms later, a release with no buttons make up one click
        // delivered through the window's peer.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, elsewhere, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, elsewhere, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 10);
        settle();

        // The click elsewhere must end editing and commit "3".
        EXPECT_FALSE (c.label.isBeingEdited());
        EXPECT_EQ (c.stored(), "3");
    }

    EXPECT_TRUE (testing_support::removeFromDesktopAndWait (editor));
}

// A click into the window gives a control inside a tab the keyboard focus
// (when the window manager's focus event arrives); the host then closes the
// editor: it leaves the desktop and is deleted without grabbing focus anew
// for a component that no longer shows.
TEST (EditorClosing, FocusInsideATabIsGivenUpWithoutBeingGrabbedOffScreen)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs an X server";

    Rig rig;
    auto& editor = rig.openEditor();
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (editor));

    auto* content = editor.tabs.getCurrentContentComponent();
    ASSERT_NE (content, nullptr);
    juce::Component* focusable = nullptr;
    // A depth-first search of the current tab that stops at the first showing child wanting
    // keyboard focus.
    std::function<void (juce::Component&)> findFocusable = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            if (focusable == nullptr)
            {
                if (child->getWantsKeyboardFocus() && child->isShowing())
                    focusable = child;
                else
                    findFocusable (*child);
            }
    };
    findFocusable (*content);
    ASSERT_NE (focusable, nullptr);
    focusable->grabKeyboardFocus();
    // hasKeyboardFocus (true) counts focus held by any child, so this proves the focus is inside
    // the tab.
    ASSERT_TRUE (content->hasKeyboardFocus (true));

    EXPECT_TRUE (testing_support::removeFromDesktopAndWait (editor));
    rig.editor.reset();
    // After removal and deletion no component holds the focus, so nothing grabbed it again for the
    // closing editor.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
}
