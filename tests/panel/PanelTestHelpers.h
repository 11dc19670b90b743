/*
 * Shared setup for the panel tests: PanelTest makes a QuillarborFilter and applies distinct test
 * colours to a look-and-feel. It then places an 800 x 600 GraphEditorPanel on the processor's
 * FilterGraph. Its add helpers change the graph and rebuild the panel at once, while connect
 * leaves new wires to a later rebuild or change message. ShapedProcessor and stereoWithMidi supply
 * processors of chosen buses and MIDI abilities. mouseEvent and pressDragRelease feed made-up
 * mouse input, and sameImage, centreIn and vstType help check pixels, positions and installed
 * plug-ins. TearDown clears modifiers, menus and alerts, then destroys the panel before the
 * processor it was built on.
 */
#pragma once

#include "support/TestSupport.h"
#include "support/StubProcessor.h"
#include "editor/GraphEditorPanel.h"
#include "editor/FilterComponent.h"
#include "editor/ConnectorComponent.h"
#include "editor/PinComponent.h"
#include "processor/FilterGraph.h"
#include "editor/PluginWindow.h"
#include "processor/ProcessStores.h"
#include "processor/QuillarborFilter.h"

namespace panel_tests
{
using NodeID = AudioProcessorGraph::NodeID;
using Connection = AudioProcessorGraph::Connection;
using Box = GraphEditorPanel::FilterComponent;
using Wire = GraphEditorPanel::ConnectorComponent;
using Pin = GraphEditorPanel::PinComponent;
// The channel index used wherever a connection carries MIDI rather than audio.
constexpr int midi = AudioProcessorGraph::midiChannelIndex;

inline const char* const mverbPath = "/usr/lib/vst/MVerb-vst.so";   // stereo effect
inline const char* const karsPath = "/usr/lib/vst/Kars-vst.so";     // instrument, MIDI in

using testing_support::internalDescription;

// Returns the first plug-in type found in the file. If the file holds none or is missing, it
// returns an empty description.
inline juce::PluginDescription vstType (const juce::String& path)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

using testing_support::openAlertWindows;

// Pumps first so that alerts already queued get opened. It then closes each one as if the user had
// done so, and waits until none are left.
inline void closeAlertWindows()
{
    testing_support::pumpMessages (10);
    for (auto* alert : openAlertWindows())
        static_cast<juce::Component*> (alert)->userTriedToCloseWindow();
    testing_support::pumpUntil ([] { return openAlertWindows().empty(); }, 20000);
}

// The colours the editor's look and feel would hold, made distinct for tests.
struct TestColours
{
    juce::Colour audio { 0xff10c020 }, background { 0xff202020 }, text { 0xfff0f0f0 }, midi { 0xffd02020 };

    void applyTo (juce::LookAndFeel& lookAndFeel) const
    {
        lookAndFeel.setColour (0x2000001, juce::Colour (0xff6f7eff));
        lookAndFeel.setColour (GraphEditorPanel::boxColourId, audio);
        lookAndFeel.setColour (GraphEditorPanel::backgroundColourId, background);
        lookAndFeel.setColour (GraphEditorPanel::textColourId, text);
        lookAndFeel.setColour (GraphEditorPanel::midiColourId, midi);
    }
};

// A plain processor with chosen name, buses and MIDI abilities (for shapes no
// shipped plug-in has).
class ShapedProcessor : public testing_support::StubProcessor<juce::AudioPluginInstance>
{
public:
    ShapedProcessor (juce::String nameToUse, const AudioProcessorGraph::BusesProperties& buses, bool midiIn, bool midiOut)
        : StubProcessor (buses), name (std::move (nameToUse)), acceptsMidiInput (midiIn), producesMidiOutput (midiOut) {}

    const juce::String getName() const override { return name; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return acceptsMidiInput; }
    bool producesMidi() const override { return producesMidiOutput; }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = name; d.pluginFormatName = "Shaped"; }
    // Exposes the bypass parameter only when withBypass is set. The getter is const but returns a
    // non-const pointer, which is why bypass is mutable.
    juce::AudioProcessorParameter* getBypassParameter() const override { return withBypass ? &bypass : nullptr; }

    void rename (const juce::String& newName) { name = newName; }

    bool withBypass = false;
    mutable juce::AudioParameterBool bypass { juce::ParameterID { "bypass", 1 }, "Bypass", false };

private:
    juce::String name;
    bool acceptsMidiInput, producesMidiOutput;
};

// Stereo in and out, accepting and producing MIDI, so every pin kind appears on its box.
inline std::unique_ptr<ShapedProcessor> stereoWithMidi (const juce::String& name = "StereoMidi", bool withBypass = false)
{
    auto processor = std::make_unique<ShapedProcessor> (name, AudioProcessorGraph::BusesProperties()
                                                                  .withInput ("In", juce::AudioChannelSet::stereo())
                                                                  .withOutput ("Out", juce::AudioChannelSet::stereo()), true, true);
    processor->withBypass = withBypass;
    return processor;
}

// A made-up mouse event for a component, in its own coordinates.
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                    juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                    juce::Point<float> downPosition = {}, int clicks = 1, bool dragged = false,
                                    juce::Component* originator = nullptr)
{
    const auto now = juce::Time::getCurrentTime();
    // Event time and mouse-down time are the same moment. The originator defaults to the component
    // itself.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component,
                             originator != nullptr ? originator : &component, now, downPosition, now, clicks, dragged);
}

// Press at one point of a component, drag to another (both in its coordinates) and release.
inline void pressDragRelease (juce::Component& component, juce::Point<float> from, juce::Point<float> to,
                              juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    component.mouseDown (mouseEvent (component, from, mods, from));
    component.mouseDrag (mouseEvent (component, to, mods, from, 1, true));
    // The release carries no mouse button, as a real mouse-up does. All three events keep `from`
    // as their down position.
    component.mouseUp (mouseEvent (component, to, mods.withoutMouseButtons(), from, 1, true));
}

// True when both images have the same size and every pixel alike.
inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Sizes are compared first, so the pixel loop reads both images only within range.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

inline juce::Point<float> centreIn (juce::Component& of, juce::Component& relativeTo)
{
    // Maps the centre of `of` into the coordinates of `relativeTo`, giving a point to press or
    // drop on.
    return relativeTo.getLocalPoint (&of, of.getLocalBounds().getCentre()).toFloat();
}

// A processor, the editor's look, and a panel of 800 x 600 on the processor's document.
class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Points the settings store at the test's storage before the processor and panel are
        // created.
        settingsStore.setStorageParameters (settingsStoreOptions());
        processor = std::make_unique<QuillarborFilter>();
        colours.applyTo (lookAndFeel);
        panel = std::make_unique<GraphEditorPanel> (graph());
        panel->setLookAndFeel (&lookAndFeel);
        panel->setBounds (0, 0, 800, 600);
        panel->setVisible (true);
        testing_support::pumpMessages (10);
    }

    void TearDown() override
    {
        // Resets the global modifier state, so modifiers set by one test do not leak into the
        // next.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        juce::PopupMenu::dismissAllActiveMenus();
        closeAlertWindows();
        // The panel is built on the processor's graph, so it goes first.
        panel = nullptr;
        processor = nullptr;
    }

    FilterGraph& graph() { return processor->getFilterGraph(); }

    AudioProcessorGraph::Node::Ptr add (const juce::PluginDescription& description, double x = 0.5, double y = 0.5)
    {
        // Adds the node synchronously and rebuilds, so its box exists when this returns.
        auto node = graph().addFilterSync (description, { x, y });
        panel->rebuildNodeComponents();
        return node;
    }

    AudioProcessorGraph::Node::Ptr add (const juce::String& internalName, double x = 0.5, double y = 0.5)
    {
        return add (internalDescription (internalName), x, y);
    }

    AudioProcessorGraph::Node::Ptr addProcessor (std::unique_ptr<juce::AudioProcessor> newProcessor, double x, double y)
    {
        // Adds a ready-made processor without a description, then stores its relative position
        // before the rebuild places its box.
        auto node = processor->addNode (std::move (newProcessor));
        graph().setRelativePosition (node->nodeID, x, y);
        panel->rebuildNodeComponents();
        return node;
    }

    AudioProcessorGraph::Node::Ptr nodeNamed (const juce::String& name)
    {
        for (auto* node : processor->getNodes())
            if (node->getProcessor()->getName() == name)
                return node;
        // Records a failure and returns null when no node has that name.
        ADD_FAILURE() << "no node " << name;
        return nullptr;
    }

    bool connect (NodeID source, int sourceChannel, NodeID destination, int destinationChannel)
    {
        // Returns whether the graph accepted the connection. It does not rebuild the panel.
        return processor->addConnection ({ { source, sourceChannel }, { destination, destinationChannel } });
    }

    Box& boxOf (const AudioProcessorGraph::Node::Ptr& node)
    {
        auto* box = panel->getComponentForNode (node->nodeID);
        EXPECT_NE (box, nullptr);
        return *box;
    }

    Pin& pinOf (const AudioProcessorGraph::Node::Ptr& node, int channel, bool isInput)
    {
        auto* pin = boxOf (node).findPin (channel, isInput);
        EXPECT_NE (pin, nullptr);
        return *pin;
    }

    // Delivers the graph's and the document's change messages (the panel rebuilds).
    void deliverChanges() { EXPECT_TRUE (testing_support::deliverPendingMessages()); }

    // Owns the document that the panel is built on.
    std::unique_ptr<QuillarborFilter> processor;
    TestColours colours;
    juce::LookAndFeel_V4 lookAndFeel;
    std::unique_ptr<GraphEditorPanel> panel;
};
}
