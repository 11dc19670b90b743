#pragma once

#include "support/FakePluginFormat.h"
#include "tests/processor/ProcessorTestHelpers.h"
#include "editor/PluginWindow.h"
#include "editor/HostKeyHandOver.h"

#include <vector>

namespace window_tests
{
using testing_support::FakePlugin;
using testing_support::FakePluginFormat;
using testing_support::FakePluginSpec;

// A fake plug-in whose program names are given.
class NamedProgramsPlugin : public FakePlugin
{
public:
    NamedProgramsPlugin (const juce::PluginDescription& d, const FakePluginSpec& s, juce::StringArray names)
        : FakePlugin (d, s, nullptr), programNames (std::move (names)) {}

    int getNumPrograms() override { return programNames.size(); }
    const juce::String getProgramName (int index) override { return programNames[index]; }

    juce::StringArray programNames;
};

// The first plug-in a VST 2 file describes (empty when none).
inline juce::PluginDescription vstDescription (const juce::String& path)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

using testing_support::closeAlertWindows;
using testing_support::openAlertWindows;

// A processor (the effect build) with its document, and fake plug-ins put
// straight into its graph. Windows need an X server.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (testing_support::windowsCanOpen()) << "run under xvfb-run";
        processor = processor_tests::makeProcessor();
        processor->getFormatManager().addFormat (new FakePluginFormat ("Fake", calls));
    }

    void TearDown() override
    {
        closeAlertWindows();
        processor.reset();
    }

    FilterGraph& document() { return processor->getFilterGraph(); }

    AudioProcessorGraph::Node::Ptr addPlugin (const FakePluginSpec& spec, const juce::String& formatName = "Fake")
    {
        auto description = FakePluginFormat::describe (spec, formatName);
        return document().insertCreatedFilter (std::make_unique<FakePlugin> (description, spec, calls), {}, { 0.5, 0.5 });
    }

    AudioProcessorGraph::Node::Ptr addPluginWithPrograms (const juce::StringArray& names, const juce::String& formatName = "Fake")
    {
        auto spec = FakePluginSpec::named ("Named");
        auto description = FakePluginFormat::describe (spec, formatName);
        return document().insertCreatedFilter (std::make_unique<NamedProgramsPlugin> (description, spec, names), {}, { 0.5, 0.5 });
    }

    // Registers spec with the processor's fake format and adds it by description,
    // as a graph file would.
    AudioProcessorGraph::Node::Ptr addRegisteredPlugin (const FakePluginSpec& spec)
    {
        return document().addFilterSync (FakePluginFormat::describe (spec, "Fake"), { 0.5, 0.5 });
    }

    std::shared_ptr<testing_support::FakePluginCallLog> calls = std::make_shared<testing_support::FakePluginCallLog>();
    std::unique_ptr<QuillarborFilter> processor;
};

// A processor's editor put on the screen as a window of its own, as a host
// shows it: windows a load marked open wait for it. Null when it did not map.
inline std::unique_ptr<juce::AudioProcessorEditor> showEditorOf (QuillarborFilter& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);
    if (! testing_support::waitForWindowMapped (*editor))
        return nullptr;
    return editor;
}

// Records the hand-overs instead of making them, while installed.
class RecordingKeyHandOver : public HostKeyHandOver
{
public:
    RecordingKeyHandOver() { HostKeyHandOver::setCurrent (this); }
    ~RecordingKeyHandOver() override { HostKeyHandOver::setCurrent (nullptr); }

    void handOverSpaceKey (juce::ComponentPeer& hostView, juce::Component& pluginWindow) override
    {
        handOvers.push_back ({ &hostView, &pluginWindow });
    }

    struct HandOver
    {
        juce::ComponentPeer* hostView;
        juce::Component* pluginWindow;
    };

    std::vector<HandOver> handOvers;
};

// The items of a popup menu as "id text".
inline juce::StringArray menuItems (const juce::PopupMenu& menu)
{
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);
    return items;
}
}
