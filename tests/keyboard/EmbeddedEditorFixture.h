#pragma once

// The built effect loaded through JUCE's VST 2 hosting, its editor opened into
// a host window of the test's as a VST 2 host embeds it.
#include "tests/keyboard/EmbeddedEditorInput.h"
#include "tests/plugin/PluginBuilds.h"
#include "editor/QuillarborEditorComponent.h"

namespace embedded_editor
{
class EmbeddedEditorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        closeEditor();

        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

    // The input display is open and takes fake input (XTest).
    static void requireXTest()
    {
        ASSERT_NE (inputDisplay(), nullptr);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        ASSERT_TRUE (XTestQueryExtension (inputDisplay(), &eventBase, &errorBase, &major, &minor)) << "no XTest";
    }

    void loadTheEffect() { loadBuiltPlugin (pluginBuilds[0], instance); }

    // Opens the plug-in's editor into a host window (native title bar) at
    // topLeft, as a VST 2 host does, and waits until the window is mapped.
    void openEditorInHostWindow (juce::Point<int> topLeft)
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<juce::DocumentWindow> ("Host", juce::Colours::black, juce::DocumentWindow::closeButton, false);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (topLeft);
        window->addToDesktop();
        window->setVisible (true);
        ASSERT_TRUE (testing_support::waitForWindowMapped (*window));
    }

    // The editor's own X window inside the host's window (the descendant of
    // the editor's default size), once it is there; 0 when it did not come.
    Window waitForEditorWindow() const
    {
        const auto hostWindow = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
        Window editorWindow = 0;
        testing_support::pumpUntil ([&]
        {
            editorWindow = descendantOfSize (hostWindow, QuillarborEditorComponent::defaultWidth, QuillarborEditorComponent::defaultHeight);
            return editorWindow != 0;
        });
        return editorWindow;
    }

    // Closes the editor as a host does (effEditClose), then destroys the host's window.
    void closeEditor()
    {
        if (window != nullptr)
            window->clearContentComponent();

        editor.reset();

        if (window != nullptr)
            testing_support::removeFromDesktopAndWait (*window);

        window.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace embedded_editor
