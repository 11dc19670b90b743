// The editor with its "User presets" tab: the browser is the tab's content, and
// a picture of the whole editor is written for the README (docs/editor.png is
// a copy of build/test-output/editor.png).
#include "BrowserTestSupport.h"
#include "editor/QuillarborEditorComponent.h"
#include "support/FileSizeLimit.h"

using namespace browser_tests;

TEST_F (PresetBrowser, EditorShowsTheBrowserInItsPresetTab)
{
    auto processor = makeProcessor();
    auto& graph = processor->getFilterGraph();
    auto knob = graph.addFilterSync (internalDescription ("VolumeKnob2Ch"), { 0.35, 0.45 });
    auto midSide = graph.addFilterSync (internalDescription ("MidSide"), { 0.65, 0.6 });
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (midSide, nullptr);

    // Audio input -> knob -> mid/side -> audio output, both channels.
    auto& nodes = processor->getNodes();
    const auto input = nodes[0]->nodeID, output = nodes[1]->nodeID;
    for (int channel : { 0, 1 })
    {
        EXPECT_TRUE (processor->addConnection ({ { input, channel }, { knob->nodeID, channel } }));
        EXPECT_TRUE (processor->addConnection ({ { knob->nodeID, channel }, { midSide->nodeID, channel } }));
        EXPECT_TRUE (processor->addConnection ({ { midSide->nodeID, channel }, { output, channel } }));
    }
    ASSERT_TRUE (processor->addPreset ("Wide mix", ""));
    ASSERT_TRUE (processor->addPreset ("Warm pad", "Pads"));
    ASSERT_TRUE (processor->addPreset ("Tape bus", "Mastering"));

    std::unique_ptr<QuillarborEditorComponent> editor (dynamic_cast<QuillarborEditorComponent*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);

    auto* browser = dynamic_cast<PresetManager*> (editor->presetTab());
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (&browser->processor, processor.get());
    EXPECT_EQ (browser->listModel->currentCategory, juce::String()) << "a new editor's browser shows the top level";

    editor->tabs.setCurrentTabIndex (1, false);
    EXPECT_EQ (editor->tabs.getCurrentTabName(), "User presets");
    EXPECT_TRUE (browser->isShowing() || browser->isVisible());
    testing_support::deliverPendingMessages();
    EXPECT_EQ (rowTexts (*browser), juce::StringArray ("Mastering", "Pads", "Blank state", "Wide mix"));

    const auto picture = testing_support::writeSnapshot (*editor, "editor.png");
    ASSERT_TRUE (picture.existsAsFile());

    // The README's copy comes from this test: same size as the editor draws now.
    const juce::File committed (juce::String (QUILLARBOR_SOURCE_DIR) + "/docs/editor.png");
    ASSERT_TRUE (committed.existsAsFile()) << "copy " << picture.getFullPathName() << " to docs/";
    const auto image = juce::ImageFileFormat::loadFrom (committed);
    EXPECT_EQ (image.getBounds(), editor->getLocalBounds());

    editor.reset();
    processor.reset();
}

TEST_F (PresetBrowser, EditorsOfTwoProcessorsFollowOneStoreChange)
{
    auto first = makeProcessor();
    auto second = makeProcessor();
    ASSERT_TRUE (first->addPreset ("Shared", ""));
    testing_support::deliverPendingMessages();

    std::unique_ptr<QuillarborEditorComponent> firstEditor (dynamic_cast<QuillarborEditorComponent*> (first->createEditor()));
    std::unique_ptr<QuillarborEditorComponent> secondEditor (dynamic_cast<QuillarborEditorComponent*> (second->createEditor()));
    ASSERT_NE (firstEditor, nullptr);
    ASSERT_NE (secondEditor, nullptr);
    auto& firstBrowser = dynamic_cast<PresetManager&> (*firstEditor->presetTab());
    auto& secondBrowser = dynamic_cast<PresetManager&> (*secondEditor->presetTab());
    EXPECT_EQ (&secondBrowser.processor, second.get());

    // The second instance moves a preset into a category; the first editor shows it.
    second->setPresetCategory ("Shared", "Live");
    testing_support::deliverPendingMessages();

    for (auto* browser : { &firstBrowser, &secondBrowser })
        EXPECT_EQ (rowTexts (*browser), juce::StringArray ("Live", "Blank state"));

    firstEditor.reset();
    secondEditor.reset();
    second.reset();
    first.reset();
}

// At the editor's default size the status line is narrow: a failed save's
// whole message, with its reason, is the label's tooltip, and nothing covers
// the label where the pointer rests on it.
TEST_F (PresetBrowser, AFailedSaveShowsItsReasonInTheEditorAtItsDefaultSize)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (processor->addPreset ("Dark", ""));
    std::unique_ptr<QuillarborEditorComponent> editor (dynamic_cast<QuillarborEditorComponent*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);
    auto* browser = dynamic_cast<PresetManager*> (editor->presetTab());
    ASSERT_NE (browser, nullptr);
    editor->tabs.setCurrentTabIndex (1, false);

    ASSERT_NE (processor->getFilterGraph().addFilterSync (internalDescription ("VolumeKnob"), { 0.5, 0.5 }), nullptr);
    const auto size = presetStoreOptions().getDefaultFile().getSize();

    {
        const testing_support::FileSizeLimit full ((rlim_t) size + 16);
        browser->handlePresetMenuResult (PresetManager::resaveItem, "Dark", {});
    }

    auto& status = browser->statusLabel;
    EXPECT_TRUE (status.getText().startsWith ("Not saved: ")) << status.getText();
    EXPECT_TRUE (status.getTooltip().contains ("the file is larger than this process may write")) << status.getTooltip();
    EXPECT_EQ (status.getTooltip(), status.getText());

    editor->setVisible (true);   // as a host shows it
    const auto centre = editor->getLocalPoint (&status, status.getLocalBounds().getCentre());
    EXPECT_EQ (editor->getComponentAt (centre), &status);

    editor.reset();
    processor.reset();
}
