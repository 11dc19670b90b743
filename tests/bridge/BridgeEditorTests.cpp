// The placeholder editor of a bridged plug-in: its texts, its 50 ms ticks
// (host focus, window visibility, position) and the instance's size query.
#include "BridgeTestSupport.h"
#include "hosting/BridgePlaceholderEditor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace bridge_tests;

namespace
{
// Plays the host's active state and records what the editor does to its window.
struct RecordingPlatform : BridgeEditorPlatform
{
    struct Shared
    {
        bool active = true;
        juce::StringArray calls;
    };

    explicit RecordingPlatform (std::shared_ptr<Shared> s) : shared (std::move (s)) {}

    bool isHostApplicationActive() override { return shared->active; }
    void makeWindowTransparent (juce::ComponentPeer&) override { shared->calls.add ("transparent"); }
    void setWindowVisible (juce::ComponentPeer&, bool visible) override { shared->calls.add (visible ? "show" : "hide"); }

    std::shared_ptr<Shared> shared;
};

struct BridgeEditor : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (standin.start());
        instance = makeInstance (standin.endpoint());
        ASSERT_TRUE (instance->creationSucceeded);
    }

    void TearDown() override
    {
        instance.reset();
        setBridgeLogEnabled (false);
    }

    bool waitForReceived (const juce::String& tag, int count)
    {
        return testing_support::pumpUntil ([&] { return standin.received (tag).size() >= count; });
    }

    LogReader log;
    Standin standin;
    std::unique_ptr<BridgePluginInstance> instance;
};

// Where the editor's text lies: one line centred in its bounds.
juce::Rectangle<int> textArea (const juce::Component& editor, const juce::String& text)
{
    juce::Font font;
    auto width = juce::roundToInt (std::ceil (font.getStringWidthFloat (text)));
    auto height = juce::roundToInt (std::ceil (font.getHeight()));
    return editor.getLocalBounds().withSizeKeepingCentre (width, height);
}

bool hasLightPixel (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.4f)
                return true;
    return false;
}
} // namespace

TEST_F (BridgeEditor, CreateEditorAsksForTheSizeOnce)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_EQ (editor->getWidth(), 400);
    EXPECT_EQ (editor->getHeight(), 300);
    EXPECT_TRUE (log.contains ("createEditor"));
    EXPECT_TRUE (waitForReceived ("createEditor", 1));

    // About a second later the size query runs once and sizes the active editor.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor->getWidth() == 321; }, 20000));
    EXPECT_EQ (editor->getHeight(), 123);
    EXPECT_TRUE (log.hasInOrder ({ "getEditorSize", "received width: 321, height: 123" }));
    // A second tick of the instance's one-second timer would come before a
    // timer started now with a longer delay, and its query would reach the
    // stand-in before a request made after it.
    auto laterTimerFired = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (1001, [laterTimerFired] { *laterTimerFired = true; });
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return *laterTimerFired; }));
    instance->getCurrentProgram();
    EXPECT_EQ (standin.received ("getEditorSize").size(), 1);

    // Closing: logged, the instance forgets it, the bridge is told.
    editor.reset();
    EXPECT_TRUE (log.contains ("destruct default editor"));
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    EXPECT_TRUE (waitForReceived ("deleteEditor", 1));
}

TEST_F (BridgeEditor, TicksFollowFocusAndPosition)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs an X server";

    auto shared = std::make_shared<RecordingPlatform::Shared>();
    auto editor = std::make_unique<BridgePluginAudioProcessorEditor> (*instance, std::make_unique<RecordingPlatform> (shared));

    // Without a window: only the focus part runs.
    editor->tick();
    EXPECT_TRUE (shared->calls.isEmpty());
    EXPECT_EQ (editor->getLastSentX(), -1);

    editor->setTopLeftPosition (50, 60);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_NE (editor->getPeer(), nullptr);

    struct Step
    {
        const char* what;
        std::function<void()> before;
        juce::StringArray calls;
        int dawInFocusMessages;
        int editorMovedMessages;
    };

    const Step steps[] = {
        { "first tick on screen", [] {}, { "transparent" }, 0, 1 },
        { "nothing changed", [] {}, { "transparent" }, 0, 1 },
        { "host loses focus", [&] { shared->active = false; }, { "transparent", "hide" }, 1, 1 },
        { "bridge takes focus", [&]
          {
              auto* focus = new juce::XmlElement ("BridgeInFocus");
              focus->setAttribute ("inFocus", 1);
              juce::XmlElement emit ("standinEmit");
              emit.addChildElement (focus);
              instance->sendXmlMessage (emit);
              ASSERT_TRUE (Standin::waitFor ([&] { return instance->isBridgeInFocus(); }));
          }, { "transparent", "show" }, 1, 1 },
        { "window moved", [&] { editor->setTopLeftPosition (80, 90); }, { "transparent" }, 1, 2 },
        { "window at x 0", [&] { editor->setTopLeftPosition (0, 90); }, { "transparent" }, 1, 2 },
        { "host back", [&] { shared->active = true; }, { "transparent", "show" }, 2, 2 },
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.before();
        shared->calls.clear();
        editor->tick();
        EXPECT_EQ (shared->calls, step.calls);

        // A round trip orders everything sent before it.
        instance->getCurrentProgram();
        EXPECT_EQ (standin.received ("dawInFocus").size(), step.dawInFocusMessages);
        EXPECT_EQ (standin.received ("editorMoved").size(), step.editorMovedMessages);
    }

    auto moved = standin.received ("editorMoved");
    EXPECT_TRUE (moved[0].contains ("x=\"50\"") && moved[0].contains ("y=\"60\"")) << moved[0];
    EXPECT_TRUE (moved[1].contains ("x=\"80\"") && moved[1].contains ("y=\"90\"")) << moved[1];
    EXPECT_EQ (editor->getLastSentX(), 80);
    EXPECT_TRUE (standin.received ("dawInFocus")[0].contains ("inFocus=\"0\""));
    EXPECT_TRUE (standin.received ("dawInFocus")[1].contains ("inFocus=\"1\""));
    EXPECT_EQ (log.count ("dawInFocus"), 2);

    editor->removeFromDesktop();
}

// Snapshots of both texts: black, with the light grey line centred.
TEST_F (BridgeEditor, ShowsWaitingThenLostConnection)
{
    BridgePluginAudioProcessorEditor editor (*instance, std::make_unique<RecordingPlatform> (std::make_shared<RecordingPlatform::Shared>()));

    struct Row { const char* file; const char* text; };
    for (auto row : { Row { "bridge-editor-waiting.png", "Just a moment please..." },
                      Row { "bridge-editor-lost.png", "Lost bridged connection..." } })
    {
        SCOPED_TRACE (row.text);

        if (juce::String (row.file).contains ("lost"))
        {
            instance->prepareToPlay (44100.0, 64);
            standin.kill();
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            instance->processBlock (buffer, midi);
            ASSERT_TRUE (instance->isAudioPipeLost());
        }

        EXPECT_EQ (editor.getStatusText(), row.text);
        auto image = editor.createComponentSnapshot (editor.getLocalBounds());
        testing_support::writeSnapshot (editor, row.file);

        auto text = textArea (editor, row.text);
        EXPECT_TRUE (hasLightPixel (image, text));
        EXPECT_FALSE (hasLightPixel (image, { 0, 0, editor.getWidth(), text.getY() - 2 }));
        EXPECT_FALSE (hasLightPixel (image, { 0, text.getY(), text.getX() - 2, text.getHeight() }));
        EXPECT_FALSE (hasLightPixel (image, { text.getRight() + 2, text.getY(), editor.getWidth() - text.getRight() - 2, text.getHeight() }));
        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::black);
    }
}

// On this system the host's own windows are not the library's: when they or
// the bridge's editor take the focus, the placeholder window must stay shown.
TEST_F (BridgeEditor, NativePlaceholderWindowIsNeverHidden)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "needs an X server";

    juce::Component window;
    window.setBounds (40, 40, 200, 100);
    ASSERT_TRUE (testing_support::showOnDesktopAndWait (window));
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    BridgeEditorPlatform::createNative()->setWindowVisible (*peer, false);

    // The title is set after it on the same connection: once the server shows
    // the title, it has handled whatever the platform asked for before. The
    // library leaves requests in its connection's buffer until something
    // flushes it; a pointer query (a round trip on that connection) does.
    peer->setTitle ("placeholder-marker");
    juce::Desktop::getMousePosition();
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto id = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();

    auto titleArrived = [&]
    {
        XTextProperty name {};
        if (XGetWMName (display, id, &name) == 0 || name.value == nullptr)
            return false;
        const bool arrived = juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems) == "placeholder-marker";
        XFree (name.value);
        return arrived;
    };

    EXPECT_TRUE (testing_support::pumpUntil (titleArrived, 10000));
    XWindowAttributes attributes {};
    ASSERT_NE (XGetWindowAttributes (display, id, &attributes), 0);
    EXPECT_EQ (attributes.map_state, IsViewable);
    XCloseDisplay (display);

    EXPECT_TRUE (testing_support::removeFromDesktopAndWait (window));
}
