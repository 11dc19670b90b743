// The editor as it opens: the controls' states from the processor, the size,
// the layout, the user colours, and snapshots.
#include "tests/editor/EditorTestSupport.h"

using namespace editor_tests;

namespace
{
// What the controls show right after construction for one processor setup.
struct OpeningCase
{
    // Label passed to SCOPED_TRACE, so a failing expectation names the case it came from.
    const char* name;
    // Runs on a fresh Rig before the editor is opened, because the controls' states checked below
    // are the ones the editor reads from the processor at construction.
    std::function<void (Rig&)> setup;
    // An empty list marks the mapped case: the loop then checks the fixed list "---|4: Tone" with
    // ids 1 and 5 instead of this field.
    juce::StringArray nodeItems;           // mappedNodeBox
    int nodeId;                            // selected there
    juce::StringArray parameterItems;      // mappedParameterBox
    int parameterId;
    // Null means the expected text is not fixed in the table; the loop then compares the label
    // with the processor's getLatencySamples().
    const char* latencyText;
    bool pdcOn;
    const char* realtimeFilter;
    const char* offlineFilter;
    // Selected ids of the two oversampling boxes, which equal the factors themselves (id 1 is off,
    // 4 is 4x, 64 is 64x).
    int realtimeFactor, offlineFactor;
    const char* tempoText;
    // Toggle states of the A and B compare buttons.
    bool aOn, bOn;
    bool scanInBackground;
    // Expected both as the editor's size and as the size the processor keeps, so a stored size
    // below the minimum must come back clamped in both.
    int width, height;
};

// Leaves a graph where the plug-in is the only non-I/O node, then maps slot 0 to it; the expected
// row shows that mapping as node id 5 ("4: Tone") and parameter id 3 ("Pan").
void mapSlotOneToThirdNodeSecondParameter (Rig& rig)
{
    // MIDI input, audio output, MIDI output, then the plug-in at position 4.
    for (auto* node : rig.processor->getNodes())
        if (node->getProcessor()->getName() == "Audio Input")
        {
            // Stops at once, so the loop does not go on over the node list it has just changed.
            rig.processor->removeNode (node->nodeID);
            break;
        }

    // An ASSERT in a void helper only returns from the helper; the test goes on, but this failure
    // still marks it failed and explains any node-box mismatch that follows.
    ASSERT_EQ (rig.processor->getNumNodes(), 3);

    // The plug-in has two parameters, yet the expected parameter list has four items: "---" first
    // and "Dry/Wet" last come from the editor or graph, not from the plug-in.
    rig.add (pluginWithParameters ("Tone", { "Gain", "Pan" }));
    rig.processor->setParameterMapping (0, 4, 2, false);
}
} // namespace

// Each row opens an editor over one processor setup and compares every control whose state comes
// from the processor, plus the fixed host parameter box and learn button.
TEST (EditorOpening, ControlsFollowTheProcessor)
{
    // none is the expected parameter list when no node is mapped; onlyDash is the node list when
    // no plug-in is in the graph.
    const juce::StringArray none;
    const juce::StringArray onlyDash { "---" };

    // Fields in OpeningCase order; the defaults row reads: only "---" selected as id 1, latency
    // "0", PDC off, IIR filters, no oversampling, ratio "1", state A on, background scan on, 1100
    // x 600.
    const OpeningCase cases[] = {
        { "defaults", [] (Rig&) {}, onlyDash, 1, none, 0, "0", false, "IIR", "IIR", 1, 1, "1", true, false, true, 1100, 600 },
        { "slot 1 mapped", mapSlotOneToThirdNodeSecondParameter,
          {}, 5, { "---", "Gain", "Pan", "Dry/Wet" }, 3, "0", false, "IIR", "IIR", 1, 1, "1", true, false, true, 1100, 600 },
        { "fixed latency of 0 shows the reported one", [] (Rig& r) { r.processor->applyFixedLatency (true, 0); },
          onlyDash, 1, none, 0, "0", false, "IIR", "IIR", 1, 1, "1", true, false, true, 1100, 600 },
        { "fixed latency of 256", [] (Rig& r) { r.processor->applyFixedLatency (true, 256); },
          onlyDash, 1, none, 0, "256", true, "IIR", "IIR", 1, 1, "1", true, false, true, 1100, 600 },
        { "state B current", [] (Rig& r) { r.processor->swapStoredState(); },
          onlyDash, 1, none, 0, "0", false, "IIR", "IIR", 1, 1, "1", false, true, true, 1100, 600 },
        { "factors 4 and 64, FIR", [] (Rig& r)
          {
              // No latency text in this row: the label is compared with whatever latency the
              // processor reports after these settings.
              r.processor->setRealtimeOversampling (4);
              r.processor->setOfflineOversampling (64);
              r.processor->setNextRealtimeFirFilter (true);
              r.processor->setOfflineFirFilter (true);
          },
          onlyDash, 1, none, 0, nullptr, false, "FIR", "FIR", 4, 64, "1", true, false, true, 1100, 600 },
        { "tempo ratio, no background scan", [] (Rig& r) { r.processor->applyTempoRatio (1.5f); r.processor->setScanInBackground (false); },
          onlyDash, 1, none, 0, "0", false, "IIR", "IIR", 1, 1, "1.5", true, false, false, 1100, 600 },
        { "stored size", [] (Rig& r) { r.processor->setEditorSize (800, 450); },
          onlyDash, 1, none, 0, "0", false, "IIR", "IIR", 1, 1, "1", true, false, true, 800, 450 },
        { "stored size below the minimum", [] (Rig& r) { r.processor->setEditorSize (100, 30); },
          onlyDash, 1, none, 0, "0", false, "IIR", "IIR", 1, 1, "1", true, false, true, 250, 250 },
    };

    // Every case gets its own Rig, so no setup carries over into the next row.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        // Must run before openEditor(), because the rows check what the editor shows right after
        // construction.
        c.setup (rig);
        auto& editor = rig.openEditor();

        if (c.nodeItems.isEmpty())
        {
            // Only non-I/O nodes are listed, under their 1-based positions.
            EXPECT_EQ (itemTexts (editor.mapping.mappedNodeBox).joinIntoString ("|"), "---|4: Tone") ;
            // Ids are the 1-based graph position plus one, since id 1 is taken by "---": the
            // plug-in at position 4 gets id 5.
            EXPECT_EQ (itemIds (editor.mapping.mappedNodeBox), (std::vector<int> { 1, 5 }));
        }
        else
        {
            EXPECT_EQ (itemTexts (editor.mapping.mappedNodeBox), c.nodeItems);
        }

        // In the unmapped rows id 1 ("---") is selected; in the mapped row, id 5.
        EXPECT_EQ (editor.mapping.mappedNodeBox.getSelectedId(), c.nodeId);
        EXPECT_EQ (itemTexts (editor.mapping.mappedParameterBox), c.parameterItems);
        EXPECT_EQ (editor.mapping.mappedParameterBox.getSelectedId(), c.parameterId);
        // The host parameter box always lists 256 slots labelled from 1, so the last, at index
        // 255, reads "param. 256".
        EXPECT_EQ (editor.mapping.hostParameterBox.getNumItems(), 256);
        EXPECT_EQ (editor.mapping.hostParameterBox.getItemText (255), "param. 256");
        // Slot 1 is selected in every row, the mapped one included.
        EXPECT_EQ (editor.mapping.hostParameterBox.getSelectedId(), 1);

        // A row with a fixed latency of 0 still expects "0", the reported latency, not a blank
        // field.
        if (c.latencyText != nullptr)
            EXPECT_EQ (editor.latencyAndTempo.latencyLabel.getText(), c.latencyText);
        else
            EXPECT_EQ (editor.latencyAndTempo.latencyLabel.getText(), juce::String (rig.processor->getLatencySamples()));

        EXPECT_EQ (editor.latencyAndTempo.pdcButton.getToggleState(), c.pdcOn);
        // The caption stays the same whether PDC is on or off; only the toggle state shows it.
        EXPECT_EQ (editor.latencyAndTempo.pdcButton.getButtonText(), "Set custom PDC");
        EXPECT_EQ (editor.oversampling.realtimeFilterButton.getButtonText(), c.realtimeFilter);
        EXPECT_EQ (editor.oversampling.offlineFilterButton.getButtonText(), c.offlineFilter);
        EXPECT_EQ (editor.oversampling.realtimeOversamplingBox.getSelectedId(), c.realtimeFactor);
        EXPECT_EQ (editor.oversampling.offlineOversamplingBox.getSelectedId(), c.offlineFactor);
        EXPECT_EQ (editor.latencyAndTempo.bpmRatioLabel.getText(), c.tempoText);
        EXPECT_EQ (editor.compare.stateAButton.getToggleState(), c.aOn);
        EXPECT_EQ (editor.compare.stateBButton.getToggleState(), c.bOn);
        EXPECT_FALSE (editor.mapping.learnButton.getToggleState());
        EXPECT_EQ (editor.scanInBackgroundToggle.getToggleState(), c.scanInBackground);
        // The toggle and the plug-in list's own flag must agree at opening.
        EXPECT_EQ (editor.pluginListComponent->scanInBackground, c.scanInBackground);
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        // For the 100 x 30 row the processor must report 250 x 250 afterwards, so opening stores
        // the clamped size back.
        EXPECT_EQ (rig.processor->getEditorSize().width, c.width);
        EXPECT_EQ (rig.processor->getEditorSize().height, c.height);
    }
}

// Checks the parts that do not depend on processor state: box items, tabs, internal node types,
// selector visibility, button behaviour, look and feel, and the panel link.
TEST (EditorOpening, BuildsItsFixedParts)
{
    Rig rig;
    auto& editor = rig.openEditor();

    // Realtime oversampling stops at 16x; only the offline box goes on to 32x and 64x.
    EXPECT_EQ (itemTexts (editor.oversampling.realtimeOversamplingBox).joinIntoString ("|"), "OS: off|OS: 2x|OS: 4x|OS: 8x|OS: 16x");
    EXPECT_EQ (itemIds (editor.oversampling.realtimeOversamplingBox), (std::vector<int> { 1, 2, 4, 8, 16 }));
    EXPECT_EQ (itemIds (editor.oversampling.offlineOversamplingBox), (std::vector<int> { 1, 2, 4, 8, 16, 32, 64 }));
    // Index 6 is the seventh item, the 64x factor.
    EXPECT_EQ (editor.oversampling.offlineOversamplingBox.getItemText (6), "OS: 64x");

    EXPECT_EQ (editor.tabs.getNumTabs(), 2);
    EXPECT_EQ (editor.tabs.getTabNames(), (juce::StringArray { "Plugin library", "User presets" }));
    EXPECT_EQ (editor.tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ (editor.tabs.getTabContentComponent (0), editor.pluginListTab());
    EXPECT_EQ (editor.tabs.getTabContentComponent (1), editor.presetTab());

    // Fourteen internal node types, from "Audio Input" first to "SignalInverter" last; a change to
    // that list must update this count.
    ASSERT_EQ (editor.internalTypes.size(), 14u);
    EXPECT_EQ (editor.internalTypes.front().name, "Audio Input");
    EXPECT_EQ (editor.internalTypes.back().name, "SignalInverter");

    // All five colour selectors start hidden; only the colours button shows them.
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE (editor.colours.colourSelector (i).isVisible()) << i;

    // State A toggles on a click and fires on mouse-down without taking keyboard focus; the copy
    // button fires on mouse-down but does not toggle.
    EXPECT_TRUE (editor.compare.stateAButton.getClickingTogglesState());
    EXPECT_TRUE (editor.compare.stateAButton.getTriggeredOnMouseDown());
    EXPECT_FALSE (editor.compare.stateAButton.getWantsKeyboardFocus());
    EXPECT_TRUE (editor.compare.copyStateButton.getTriggeredOnMouseDown());
    EXPECT_FALSE (editor.compare.copyStateButton.getClickingTogglesState());
    EXPECT_FALSE (editor.oversampling.realtimeFilterButton.getClickingTogglesState());
    // Both fields open for editing on a double click only, so a single click cannot start an edit
    // by accident.
    EXPECT_TRUE (editor.latencyAndTempo.latencyLabel.isEditableOnDoubleClick());
    EXPECT_FALSE (editor.latencyAndTempo.latencyLabel.isEditableOnSingleClick());
    EXPECT_TRUE (editor.latencyAndTempo.bpmRatioLabel.isEditableOnDoubleClick());

    // The editor's look and feel reaches every child, the panel included.
    EXPECT_EQ (&editor.graphPanel->getLookAndFeel(), &editor.lookAndFeel);
    // While the editor is open the graph holds a pointer to the editor's panel.
    EXPECT_EQ (rig.processor->getFilterGraph().getEditorPanel(), editor.graphPanel.get());

    // Closing the editor lets go of the panel.
    rig.editor.reset();
    // Destroying the editor must clear that pointer, or the graph would keep one to a deleted
    // component.
    EXPECT_EQ (rig.processor->getFilterGraph().getEditorPanel(), nullptr);
}

//==============================================================================
// Layout: every number from the caption font's measurement.
TEST (EditorLayout, FollowsTheCaptionWidthsAtDefaultAndSmallestSize)
{
    // Checked at the default size and at the smallest the resize corner allows.
    for (auto size : { juce::Point<int> (1100, 600), juce::Point<int> (250, 250) })
    {
        SCOPED_TRACE (size.toString());
        Rig rig;
        auto& e = rig.openEditor();
        // setSize lays the editor out again and, as checked below, stores the size in the
        // processor.
        e.setSize (size.x, size.y);
        const int w = size.x, h = size.y;

        // The map row starts after the 250-pixel tab column and its caption; if the caption
        // measured 100, mapX would be 351 and the three 80-wide boxes would sit at 351, 432 and
        // 513.
        const int mapX = captionWidth ("Parameter map: ") + 251;
        // Right edge of the learn button: three boxes of 80, two 1-pixel gaps, 5 more, then the
        // button, which is the caption width plus 5 wide.
        const int learnRight = mapX + 3 * 80 + 2 + 5 + captionWidth ("Learn") + 5;
        // Right edge of the PDC button: the latency label at 253 is 45 wide, a 3-pixel gap puts
        // the button at 301, and it is as wide as its caption.
        const int pdcRight = 253 + 45 + 3 + captionWidth ("Set custom PDC");
        const int osX = learnRight + captionWidth ("Realtime oversampling: ") + 15;
        // State A sits after the ratio label (15 past the PDC button, 45 wide), the "x BPM"
        // caption and a 15-pixel gap.
        const int aX = pdcRight + 15 + 45 + captionWidth ("x BPM") + 15;

        // Every expected rectangle is derived from w and h, so the same formulas cover both sizes.
        const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
            { &e.tabs, { 0, 0, 250, h } },
            { &e.mapping.hostParameterBox, { mapX, 5, 80, 20 } },
            { &e.mapping.mappedNodeBox, { mapX + 81, 5, 80, 20 } },
            { &e.mapping.mappedParameterBox, { mapX + 162, 5, 80, 20 } },
            { &e.mapping.learnButton, { mapX + 247, 5, captionWidth ("Learn") + 5, 20 } },
            { &e.latencyAndTempo.latencyLabel, { 253, 30, 45, 20 } },
            { &e.latencyAndTempo.pdcButton, { 301, 30, captionWidth ("Set custom PDC"), 20 } },
            { &e.latencyAndTempo.bpmRatioLabel, { pdcRight + 15, 30, 45, 20 } },
            { &e.oversampling.realtimeOversamplingBox, { osX, 5, 65, 20 } },
            { &e.oversampling.offlineOversamplingBox, { osX, 30, 65, 20 } },
            { &e.oversampling.realtimeFilterButton, { osX + 68, 5, 45, 20 } },
            { &e.oversampling.offlineFilterButton, { osX + 68, 30, 45, 20 } },
            { &e.colours.coloursButton, { w - 20 - captionWidth ("Set UI colours"), 5, captionWidth ("Set UI colours") + 10, 20 } },
            { &e.compare.stateAButton, { aX, 30, 20, 20 } },
            { &e.compare.copyStateButton, { aX + 23, 30, 45, 20 } },
            { &e.compare.stateBButton, { aX + 71, 30, 20, 20 } },
            { &e.scanInBackgroundToggle, { w - 30, 30, 20, 20 } },
            { &e.colours.colourSelector1, { 255, 30, 150, 150 } },
            { &e.colours.colourSelector2, { w - 155, 30, 150, 150 } },
            { &e.colours.colourSelector3, { (int) ((w - 325) * 0.5 + 250), (int) (h * 0.5 - 75), 150, 150 } },
            { &e.colours.colourSelector4, { 255, h - 155, 150, 150 } },
            { &e.colours.colourSelector5, { w - 155, h - 155, 150, 150 } },
            { e.graphPanel.get(), { 250, 55, w - 250, h - 55 } },
            { e.resizer.get(), { w - 16, h - 16, 16, 16 } },
        };

        // Name and component ID are printed so a failing rectangle can be traced to its control.
        for (auto& [component, bounds] : expected)
            EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " " << component->getComponentID();

        EXPECT_EQ (rig.processor->getEditorSize().width, w);
        EXPECT_EQ (rig.processor->getEditorSize().height, h);

        // The resize corner refuses sizes below 250 x 250.
        auto limited = juce::Rectangle<int> (0, 0, 100, 120);
        // Stretches only the bottom and right edges, as a drag on the lower-right corner does; a
        // request of 100 x 120 must come back as 250 x 250.
        e.resizeLimits.checkBounds (limited, e.getBounds(), {}, false, false, true, true);
        EXPECT_EQ (limited.getWidth(), 250);
        EXPECT_EQ (limited.getHeight(), 250);

        // One picture per build and size, such as "editor-<build>-1100x600.png".
        testing_support::writeSnapshot (e, "editor-" + buildName() + "-" + juce::String (w) + "x" + juce::String (h) + ".png");
    }
}

//==============================================================================
// User colours

TEST (UserColourText, ReadsHexAndFallsBackOnDamage)
{
    struct Case { const char* text; juce::uint32 expected; };
    const juce::uint32 fallback = 0xff86ccdb;   // colour 2's default

    // Accepted: optional 0x or 0X, either case, surrounding spaces, and one to eight digits,
    // zero-extended on the left; anything else, including an empty text, gives the fallback.
    const Case cases[] = {
        { "0xff6f7eff", 0xff6f7eff },
        { "ff6f7eff", 0xff6f7eff },
        { "FF00AA11", 0xff00aa11 },
        { "0XFF00AA11", 0xff00aa11 },
        { "a", 0x0000000a },            // transparent, but a colour the user may have set
        { " 7f123456 ", 0x7f123456 },
        { "", fallback },
        { "0x", fallback },
        { "red", fallback },
        { "ff6f7eff00", fallback },     // nine digits and more
        { "0xff6f7e-f", fallback },
        { "12 34", fallback },
    };

    // The second argument selects which colour's default the fallback is; 2 here, matching the
    // fallback above.
    for (auto& c : cases)
        EXPECT_EQ (UserColours::parse (c.text, 2).getARGB(), c.expected) << '"' << c.text << '"';

    // Written as bare lowercase hexadecimal, without leading zeros; read back the same.
    for (auto argb : { 0xff6f7effu, 0x0000000au, 0x0fabcdefu, 0xffffffffu, 0u })
    {
        // Stored text follows String::toHexString, so 0x0000000a is stored as "a", zero as "0",
        // and each reads back to the same ARGB.
        const auto text = UserColours::toStoredText (juce::Colour (argb));
        EXPECT_EQ (text, juce::String::toHexString ((int) argb));
        EXPECT_FALSE (text.startsWith ("0x"));
        EXPECT_EQ (text, text.toLowerCase());
        EXPECT_EQ (UserColours::parse (text, 2).getARGB(), argb) << text;
    }
}

// Stored colour texts that are damaged, white or carry a 0x prefix, and colours never stored, are
// all checked after the editor opens.
TEST (UserColours, OpeningWritesEveryNonWhiteColourAndDamagedOnesGiveDefaults)
{
    Rig rig;
    auto* settings = settingsStore.getUserSettings();
    settings->setValue ("colour1", "not a colour");       // damaged: default
    settings->setValue ("colour3", "ffffffff");           // white: no change message, not rewritten
    settings->setValue ("colour5", "0x80102030");

    auto& editor = rig.openEditor();
    settle();

    // Defaults are ff6f7eff for colour 1, ff86ccdb for 2 and ffe9e9e9 for 4; colour 3 and 5 keep
    // what was stored.
    const juce::uint32 expected[] = { 0xff6f7eff, 0xff86ccdb, 0xffffffff, 0xffe9e9e9, 0x80102030 };

    for (int i = 1; i <= 5; ++i)
    {
        SCOPED_TRACE (i);
        // The editor's look and feel holds user colour i under id 0x2000000 + i, and the selector
        // i must show the same value.
        EXPECT_EQ (editor.lookAndFeel.findColour (0x2000000 + i).getARGB(), expected[i - 1]);
        EXPECT_EQ (editor.colours.colourSelector (i).getCurrentColour().getARGB(), expected[i - 1]);
    }

    // Colours 2 and 4 were never stored and now hold their defaults; colour 1's damaged text is
    // replaced; colour 5 loses its 0x prefix.
    EXPECT_EQ (settings->getValue ("colour1"), "ff6f7eff");
    EXPECT_EQ (settings->getValue ("colour2"), "ff86ccdb");
    EXPECT_EQ (settings->getValue ("colour3"), "ffffffff");
    EXPECT_EQ (settings->getValue ("colour4"), "ffe9e9e9");
    EXPECT_EQ (settings->getValue ("colour5"), "80102030");
}

// A colour set through a selector must reach the look and feel, a control painted with it, the
// settings, and the next editor.
TEST (UserColours, ASelectorChangeIsAppliedStoredAndKeptForTheNextEditor)
{
    Rig rig;
    auto& editor = rig.openEditor();
    settle();

    // (A synchronous selector change passes through its sliders one channel at a time.)
    editor.colours.colourSelector (4).setCurrentColour (juce::Colour (0x40ff0000), juce::sendNotification);
    settle();

    EXPECT_EQ (editor.lookAndFeel.findColour (userColour4).getARGB(), 0x40ff0000u);
    // The latency label's text colour resolves to user colour 4, so a control picks up the change.
    EXPECT_EQ (editor.latencyAndTempo.latencyLabel.findColour (juce::Label::textColourId).getARGB(), 0x40ff0000u);
    EXPECT_EQ (settingsStore.getUserSettings()->getValue ("colour4"), "40ff0000");

    // The second editor can only get the colour from the settings written by the first.
    rig.editor.reset();
    auto& reopened = rig.openEditor();
    EXPECT_EQ (reopened.lookAndFeel.findColour (userColour4).getARGB(), 0x40ff0000u);
}

TEST (UserColours, ControlsArePaintedInTheUserColours)
{
    Rig rig;
    auto& e = rig.openEditor();
    settle();

    // Five colours far apart, chosen through the selectors as the user does.
    const juce::Colour user[] = { {}, juce::Colour (0xff202060), juce::Colour (0xff20c040), juce::Colour (0xffd02020),
                                  juce::Colour (0xfff0f0f0), juce::Colour (0xffe0a000) };

    for (int i = 1; i <= 5; ++i)
        e.colours.colourSelector (i).setCurrentColour (user[i], juce::sendNotification);

    settle();

    // The user colour (1..5) nearest to a pixel.
    auto nearest = [&] (juce::Colour pixel)
    {
        // Distance is the sum of red, green and blue differences, alpha ignored; the strict
        // comparison keeps the lower index on a tie.
        int best = 1;
        auto distance = [&] (int i)
        {
            return std::abs (pixel.getRed() - user[i].getRed()) + std::abs (pixel.getGreen() - user[i].getGreen())
                   + std::abs (pixel.getBlue() - user[i].getBlue());
        };
        for (int i = 2; i <= 5; ++i)
            if (distance (i) < distance (best))
                best = i;
        return best;
    };

    // How many pixels of a control's picture are nearest to each user colour.
    auto census = [&] (juce::Component& c)
    {
        // Slot 0 is never counted, because nearest() only returns 1 to 5.
        std::array<int, 6> counts {};
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ++counts[(size_t) nearest (image.getPixelAt (x, y))];
        return counts;
    };

    auto picture = [] (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds()); };

    // Combo boxes: background 1, outline and arrow 3, text 4.
    for (auto* box : { &e.mapping.hostParameterBox, &e.mapping.mappedNodeBox, &e.mapping.mappedParameterBox, &e.oversampling.realtimeOversamplingBox,
                       &e.oversampling.offlineOversamplingBox })
    {
        SCOPED_TRACE (box->getName() + " " + box->getText());
        const auto image = picture (*box);
        // The corner pixel is the outline colour, 3, and a pixel two in from it is the background,
        // 1.
        EXPECT_EQ (image.getPixelAt (0, 0), user[3]);
        EXPECT_EQ (image.getPixelAt (2, 2), user[1]);
        const auto counts = census (*box);
        EXPECT_GT (counts[1], counts[3]);
        // The outline and arrow pixels must outnumber the box's height, more than a single edge
        // line would give.
        EXPECT_GT (counts[3], box->getHeight());   // the outline and the arrow
        // A box with no text, such as an unmapped parameter box, has no text pixels to count.
        if (box->getText().isNotEmpty())
        {
            EXPECT_GT (counts[4], 0);
        }
    }

    // Labels: background 1, outline 2, text 4.
    for (auto* label : { static_cast<juce::Label*> (&e.latencyAndTempo.latencyLabel), static_cast<juce::Label*> (&e.latencyAndTempo.bpmRatioLabel) })
    {
        SCOPED_TRACE (label->getText());
        const auto image = picture (*label);
        // Labels draw their outline in colour 2, and their inside, sampled halfway down, in colour
        // 1.
        EXPECT_EQ (image.getPixelAt (0, 0), user[2]);
        EXPECT_EQ (image.getPixelAt (2, label->getHeight() / 2), user[1]);
        EXPECT_GT (census (*label)[4], 0);
    }

    // Text buttons: mostly colour 2, or 5 while a toggling one is on; text 4.
    e.mapping.learnButton.setToggleState (true, juce::dontSendNotification);
    e.compare.stateAButton.setToggleState (true, juce::dontSendNotification);
    e.compare.stateBButton.setToggleState (false, juce::dontSendNotification);

    struct ButtonCase { juce::TextButton* button; int expected; };
    const ButtonCase buttons[] = {
        { &e.latencyAndTempo.pdcButton, 2 }, { &e.oversampling.realtimeFilterButton, 2 }, { &e.oversampling.offlineFilterButton, 2 }, { &e.compare.copyStateButton, 2 },
        { &e.compare.stateBButton, 2 }, { &e.colours.coloursButton, 2 }, { &e.compare.stateAButton, 5 }, { &e.mapping.learnButton, 5 },
    };

    for (auto& c : buttons)
    {
        SCOPED_TRACE (c.button->getButtonText());
        const auto counts = census (*c.button);
        // Starts at index 1 to skip the unused slot; on a tie max_element picks the lower colour.
        const auto most = (int) (std::max_element (counts.begin() + 1, counts.end()) - counts.begin());
        EXPECT_EQ (most, c.expected);
        EXPECT_GT (counts[4], 0);
    }

    // The list, the browser and the selectors keep their own colours.
    EXPECT_FALSE (e.colours.colourSelector1.isColourSpecified (juce::ColourSelector::backgroundColourId));
}

TEST (EditorLookAndFeel, SliderBoxesUseHeight13AndTheTempoFieldSelectsAll)
{
    Rig rig;
    auto& editor = rig.openEditor();

    // A slider added to the editor stands for any slider whose value box the editor's look and
    // feel creates.
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
    editor.addAndMakeVisible (slider);
    slider.setBounds (0, 0, 200, 30);
    slider.sendLookAndFeelChange();   // the value box is made by the look and feel the slider now inherits
    juce::Label* box = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);
    // The value box font must be 13 pixels high.
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 13.0f);
    editor.removeChildComponent (&slider);

    // Counts the callbacks that showing and hiding the text editor reach.
    struct Listener : juce::Label::Listener
    {
        void labelTextChanged (juce::Label*) override {}
        void editorShown (juce::Label*, juce::TextEditor&) override { ++shown; }
        void editorHidden (juce::Label*, juce::TextEditor&) override { ++hidden; }
        int shown = 0, hidden = 0;
    } listener;

    // The text editor takes the keyboard focus: the editor must be showing.
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (editor, 0));
    editor.latencyAndTempo.bpmRatioLabel.addListener (&listener);
    editor.latencyAndTempo.bpmRatioLabel.showEditor();
    auto* textEditor = editor.latencyAndTempo.bpmRatioLabel.getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr);
    EXPECT_TRUE (textEditor->isTextInputActive());
    // The default ratio text "1" is fully selected, so typing replaces it.
    EXPECT_EQ (textEditor->getHighlightedRegion(), juce::Range<int> (0, 1));   // "1", whole text
    // The true argument discards the edit, leaving the ratio unchanged.
    editor.latencyAndTempo.bpmRatioLabel.hideEditor (true);
    editor.latencyAndTempo.bpmRatioLabel.removeListener (&listener);
    // The test requires that neither callback reached this listener through showEditor() and
    // hideEditor().
    EXPECT_EQ (listener.shown, 0);
    EXPECT_EQ (listener.hidden, 0);
    // Taking the editor off the desktop again keeps later tests from running with it showing.
    EXPECT_TRUE (testing_support::removeFromDesktopAndWait (editor));
}

//==============================================================================
TEST (EditorSnapshots, DefaultEditorAndColourSelectors)
{
    Rig rig;
    rig.add (pluginWithParameters ("Tone", { "Gain" }), { 0.3, 0.4 });
    auto& editor = rig.openEditor();
    settle();

    auto file = testing_support::writeSnapshot (editor, "editor-default-" + buildName() + ".png");
    EXPECT_TRUE (file.existsAsFile());

    // The synchronous notification shows the selectors before the checks below.
    editor.colours.coloursButton.setToggleState (true, juce::sendNotificationSync);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE (editor.colours.colourSelector (i).isVisible());

    // The caption colour shows up in the background around "Parameter map: ".
    auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    // y 53 lies between the control rows, which end at 50, and the graph panel, which starts at
    // 55, so this pixel is bare editor background, painted in user colour 1.
    EXPECT_EQ (image.getPixelAt (2 + 250 + captionWidth ("Parameter map: "), 53).getARGB(),
               editor.lookAndFeel.findColour (userColour1).getARGB());
    testing_support::writeSnapshot (editor, "editor-colour-selectors-" + buildName() + ".png");

    editor.colours.coloursButton.setToggleState (false, juce::sendNotificationSync);
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE (editor.colours.colourSelector (i).isVisible());
}

//==============================================================================
TEST (EditorResizeCorner, DragsResizeWithinTheLimitsAndTheSizeIsKept)
{
    // Drags on the resize corner, each starting from the size the previous one left.
    Rig rig;
    auto& editor = rig.openEditor();
    juce::Component& corner = *editor.resizer;   // its mouse handlers are public through the base
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);

    struct Case { juce::Point<float> drag; int width, height; };
    // From 1100 x 600 a drag of -300, -100 gives 800 x 500; the next clamps at 250 x 250; from
    // there +500, +300 gives 750 x 550.
    const Case cases[] = {
        { { -300.0f, -100.0f }, 800, 500 },
        { { -2000.0f, -2000.0f }, 250, 250 },   // the minimum
        { { 500.0f, 300.0f }, 750, 550 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.drag.toString());
        // Point (8, 8) is inside the 16-pixel corner, so every press lands on the resizer.
        const juce::Point<float> from (8.0f, 8.0f);
        corner.mouseDown (testing_support::mouseEventOn (corner, from, left, from));
        corner.mouseDrag (testing_support::mouseEventOn (corner, from + c.drag, left, from, true));
        // Releasing with no button held ends the drag as a real mouse-up would.
        corner.mouseUp (testing_support::mouseEventOn (corner, from + c.drag, left.withoutMouseButtons(), from, true));

        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        EXPECT_EQ (rig.processor->getEditorSize().width, c.width);
        EXPECT_EQ (rig.processor->getEditorSize().height, c.height);
    }

    // Closing and reopening keeps the last size.
    rig.editor.reset();
    // The reopened editor takes the last dragged size from the processor.
    auto& reopened = rig.openEditor();
    EXPECT_EQ (reopened.getWidth(), 750);
    EXPECT_EQ (reopened.getHeight(), 550);
}

// A popup click is a right click with or without ctrl, or a left click with ctrl; a middle click
// with ctrl, a shifted left click, or ctrl alone is not.
TEST (PopupMenuClick, RightButtonOrLeftWithCtrl)
{
    using M = juce::ModifierKeys;
    struct Case { int flags; bool popup; };
    const Case cases[] = {
        { M::rightButtonModifier, true },
        { M::leftButtonModifier | M::ctrlModifier, true },
        { M::rightButtonModifier | M::ctrlModifier, true },
        { M::leftButtonModifier, false },
        { M::leftButtonModifier | M::shiftModifier, false },
        { M::middleButtonModifier | M::ctrlModifier, false },
        { M::ctrlModifier, false },
    };

    for (auto& c : cases)
        EXPECT_EQ (isPopupMenuClick (M (c.flags)), c.popup) << c.flags;
}
