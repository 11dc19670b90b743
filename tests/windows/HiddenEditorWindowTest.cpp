// A plug-in window that a load marks open while the host has hidden its window
// holding our editor: it opens when the host shows that window again.
#include "tests/windows/WindowTestSupport.h"

#include <X11/Xlib.h>

using namespace window_tests;

namespace
{
// A host's window, of another X client, that holds our editor and that the
// host hides and shows again.
struct HidingHostWindow
{
    HidingHostWindow()
    {
        if (display != nullptr)
        {
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 100, 100, 1100, 600, 0, 0, 0);
            setMapped (true);
        }
    }

    ~HidingHostWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    void setMapped (bool mapped)
    {
        if (mapped)
            XMapWindow (display, window);
        else
            XUnmapWindow (display, window);
        XSync (display, False);
    }

    ::Display* const display = XOpenDisplay (nullptr);
    ::Window window = 0;
};
}

// A host may hide its window that holds our editor and keep the editor: a
// window a load marks open meanwhile opens when the host shows it again.
TEST_F (WindowTest, AWindowNotedWhileTheEditorIsHiddenOpensWhenItIsShownAgain)
{
    auto node = addRegisteredPlugin (FakePluginSpec::named ("Noted"));
    ASSERT_NE (node, nullptr);
    ASSERT_NE (pluginWindows (document()).findOrCreate (node, PluginWindow::Generic), nullptr);
    const auto file = testing_support::homeDirectory().getChildFile ("noted.quillarbor");
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    HidingHostWindow host;
    ASSERT_NE (host.display, nullptr);
    auto second = processor_tests::makeProcessor();
    second->getFormatManager().addFormat (new FakePluginFormat ("Fake", calls));
    auto& windows = pluginWindows (second->getFilterGraph());

    // Noted before the editor was ever shown: it opens with the editor.
    ASSERT_TRUE (second->getFilterGraph().loadDocument (file).wasOk());
    EXPECT_EQ (windows.size(), 0);
    std::unique_ptr<juce::AudioProcessorEditor> editor (second->createEditor());
    editor->addToDesktop (0, (void*) host.window);
    editor->setVisible (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return windows.size() == 1; }));

    // The host hides its window; a load meanwhile notes the window again.
    host.setMapped (false);
    ASSERT_FALSE (windows.editorOnScreen());
    ASSERT_TRUE (second->getFilterGraph().loadDocument (file).wasOk());
    EXPECT_EQ (windows.size(), 0);

    host.setMapped (true);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return windows.size() == 1; })) << "the window stays closed";

    // Ours go before the host's window that holds them.
    second->getFilterGraph().deleteAllPluginWindows();
    editor.reset();
    second.reset();
}
