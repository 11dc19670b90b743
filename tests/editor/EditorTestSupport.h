#pragma once

#include "support/TestSupport.h"
#include "support/FakePluginFormat.h"
#include "editor/QuillarborEditorComponent.h"
#include "editor/EditorParts.h"
#include "processor/QuillarborFilter.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

namespace editor_tests
{
using testing_support::FakePluginFormat;
using testing_support::FakePluginSpec;
using testing_support::FakePlugin;
using testing_support::FakePluginCall;

// A processor as the plug-in's entry makes it, with a fake format added.
struct Rig
{
    Rig()
    {
        // Every case starts from empty settings, also when all cases share one
        // process; a second rig alive at the same time shares them.
        if (liveRigs()++ == 0)
        {
            static const bool storesSet = [] { settingsStore.setStorageParameters (settingsStoreOptions()); return true; }();
            juce::ignoreUnused (storesSet);
            settingsStore.getUserSettings()->clear();
        }

        processor = std::make_unique<QuillarborFilter>();
        auto owned = std::make_unique<FakePluginFormat>();
        format = owned.get();
        processor->getFormatManager().addFormat (owned.release());
    }

    ~Rig()
    {
        editor.reset();
        if (format != nullptr)
            format->calls().watchSuspension (nullptr);
        processor.reset();
        --liveRigs();
    }

    static int& liveRigs() { static int count = 0; return count; }

    QuillarborEditorComponent& openEditor()
    {
        editor.reset (dynamic_cast<QuillarborEditorComponent*> (processor->createEditor()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    // Adds a fake plug-in synchronously; returns its node.
    AudioProcessorGraph::Node::Ptr add (const FakePluginSpec& spec, juce::Point<double> at = { 0.5, 0.5 })
    {
        return processor->getFilterGraph().addFilterSync (format->add (spec), at);
    }

    // 1-based position of node in the graph's node list (0 when gone).
    int positionOf (const AudioProcessorGraph::Node::Ptr& node) const
    {
        return processor->getNodes().indexOf (node.get()) + 1;
    }

    std::unique_ptr<QuillarborFilter> processor;
    FakePluginFormat* format = nullptr;
    std::unique_ptr<QuillarborEditorComponent> editor;
};

inline FakePluginSpec pluginWithParameters (const juce::String& name, juce::StringArray parameters)
{
    auto spec = FakePluginSpec::named (name);
    spec.parameterNames = std::move (parameters);
    spec.hasBypassParameter = false;
    return spec;
}

inline juce::StringArray itemTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}

inline std::vector<int> itemIds (const juce::ComboBox& box)
{
    std::vector<int> ids;
    for (int i = 0; i < box.getNumItems(); ++i)
        ids.push_back (box.getItemId (i));
    return ids;
}

// Delivers every message posted so far (async notifications, change messages).
inline void settle()
{
    EXPECT_TRUE (testing_support::deliverPendingMessages());
}

inline juce::String buildName() { return BuildVariant::current().isSynth ? "instrument" : "effect"; }

inline int captionWidth (const juce::String& text)
{
    return (int) std::ceil (juce::Font (12.0f, juce::Font::plain).getStringWidthFloat (text));
}
} // namespace editor_tests
