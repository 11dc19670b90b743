// Windows of hosted plug-ins with their own X11 editors: opening, living and
// closing raise no X error on any connection (inside GTK hosts any X error,
// the plug-in's included, ends the host).
#include "tests/windows/WindowTestSupport.h"
#include "tests/support/XWindowTree.h"
#include "editor/X11PaintFlush.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <unistd.h>

using namespace window_tests;

namespace
{
Display* queryDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

// Children of a window of ours that is alive: the windows the plug-in opened into it.
std::vector<Window> childrenOf (Window window)
{
    return testing_support::childWindowsOf (queryDisplay(), window);
}

bool isViewable (Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (queryDisplay(), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Whether the server still has a top-level window of this id; asks the root
// only, so a window already gone raises no error.
bool isTopLevelWindow (Window window)
{
    const auto tops = childrenOf (DefaultRootWindow (queryDisplay()));
    return std::find (tops.begin(), tops.end(), window) != tops.end();
}

Window nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (Window) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

// What the process writes to its standard error while it exists (plug-ins
// report their own faults there).
class CapturedStandardError
{
public:
    CapturedStandardError() : file (testing_support::homeDirectory().getNonexistentChildFile ("stderr", ".txt"))
    {
        std::fflush (stderr);
        saved = ::dup (2);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
        {
            ::dup2 (fd, 2);
            ::close (fd);
        }
    }

    ~CapturedStandardError() { restore(); }

    juce::String text()
    {
        restore();
        return file.loadFileAsString();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush (stderr);
        ::dup2 (saved, 2);
        ::close (saved);
        saved = -1;
    }

    juce::File file;
    int saved = -1;
};

std::string joined (const std::vector<std::string>& lines)
{
    std::string text;
    for (auto& line : lines)
        text += line + "\n";
    return text;
}
}

TEST_F (WindowTest, HostedEditorsOpenLiveAndCloseWithoutXErrors)
{
    ASSERT_NE (queryDisplay(), nullptr);

    const char* const paths[] = { "/usr/lib/vst/ZamComp-vst.so",
                                  "/usr/lib/vst/lsp-plugins/compressor-stereo.so" };

    for (auto* path : paths)
    {
        SCOPED_TRACE (path);
        const auto description = vstDescription (path);
        ASSERT_EQ (description.pluginFormatName, "VST");
        auto node = document().addFilterSync (description, { 0.5, 0.5 });
        ASSERT_NE (node, nullptr);
        ASSERT_TRUE (node->getProcessor()->hasEditor());

        for (int round = 0; round < 2; ++round)
        {
            testing_support::ScopedStrictXErrorWatch watch;

            // As a double-click on the node does.
            auto* window = pluginWindows (document()).findOrCreate (node, PluginWindow::Normal);
            ASSERT_NE (window, nullptr);
            window->toFront (true);

            ASSERT_TRUE (testing_support::waitForWindowMapped (*window));
            const auto ours = nativeWindowOf (*window);
            ASSERT_NE (ours, 0u);

            // The plug-in's editor window, inside ours and shown.
            Window pluginView = 0;
            EXPECT_TRUE (testing_support::pumpUntil ([&]
            {
                for (auto child : childrenOf (ours))
                    if (isViewable (child))
                        pluginView = child;
                return pluginView != 0;
            }, 10000)) << "the plug-in opened no window into ours";

            // It lives for a while: the host idles it and it draws.
            testing_support::pumpMessages (300);
            EXPECT_EQ (nativeWindowOf (*window), ours) << "our window was made again under the plug-in's editor";

            window->closeButtonPressed();
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! isTopLevelWindow (ours); }));
            EXPECT_TRUE (testing_support::deliverPendingMessages());
            XSync (queryDisplay(), False);

            EXPECT_TRUE (watch.errors().empty()) << joined (watch.errors());
            // (LSP's editor swaps X error handlers on a thread of its own, and may
            // put back ours, which passes errors on, after our dispatch.)
            EXPECT_TRUE (testing_support::ScopedStrictXErrorWatch::handlerStillInstalled (&X11PaintFlush::errorHandlerBehind));
        }

        processor->removeNode (node->nodeID);
        node = nullptr;
        EXPECT_TRUE (testing_support::deliverPendingMessages());
    }
}

TEST_F (WindowTest, RestoredGraphReopensAHostedEditorWithoutXErrors)
{
    const auto description = vstDescription ("/usr/lib/vst/ZamComp-vst.so");
    ASSERT_EQ (description.pluginFormatName, "VST");
    auto node = document().addFilterSync (description, { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    ASSERT_NE (pluginWindows (document()).findOrCreate (node, PluginWindow::Normal), nullptr);

    const auto file = testing_support::homeDirectory().getChildFile ("hosted-editor.quillarbor");
    ASSERT_TRUE (document().saveDocument (file).wasOk());
    PluginWindow::closeAll (document());

    testing_support::ScopedStrictXErrorWatch watch;
    {
        // The restore builds the node with its stored buses and reopens its
        // window; a plug-in suspended before it was ever resumed says so.
        auto second = processor_tests::makeProcessor();
        CapturedStandardError pluginMessages;
        ASSERT_TRUE (second->getFilterGraph().loadDocument (file).wasOk());
        EXPECT_FALSE (pluginMessages.text().contains ("fIsActive"));
        auto& windows = pluginWindows (second->getFilterGraph());
        EXPECT_EQ (windows.size(), 0) << "a window opened without an editor on the screen";
        auto editor = showEditorOf (*second);
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return windows.size() > 0; }));
        ASSERT_EQ (windows.size(), 1);
        ASSERT_TRUE (testing_support::waitForWindowMapped (*windows[0]));
        const auto ours = nativeWindowOf (*windows[0]);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! childrenOf (ours).empty(); }, 10000));
        editor.reset();
        second.reset();
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! isTopLevelWindow (ours); }));
    }
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    XSync (queryDisplay(), False);
    EXPECT_TRUE (watch.errors().empty()) << joined (watch.errors());
}

