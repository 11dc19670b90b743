// State blocks of the node-box processors.

#include "InternalTestHelpers.h"

#include "internal/ABSwitch.h"
#include "internal/MidiFilter.h"
#include "internal/Multiplier.h"
#include "internal/SignalInverter.h"
#include "internal/VolumeSlider.h"

#include <thread>

using namespace internal_test;

TEST (NodeBoxState, WrittenBlocksHoldOneAttributeUnderPluginSettings)
{
    SignalInverter inverter;
    ABSwitch abSwitch;
    MidiFilter filter;
    VolumeSlider volume;

    struct Case { juce::AudioProcessor& p; const char* attribute; juce::String fresh; };
    const Case cases[] { { inverter, "invert", "0" }, { abSwitch, "aOrB", "0" }, { filter, "midiChannel", "1" }, { volume, "sliderVal", "0.0" } };

    for (const auto& c : cases)
    {
        auto xml = xmlOf (c.p);
        ASSERT_NE (xml, nullptr) << c.p.getName();
        EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGS");
        ASSERT_EQ (xml->getNumAttributes(), 1) << c.p.getName();
        EXPECT_EQ (xml->getAttributeName (0), c.attribute);
        EXPECT_EQ (xml->getDoubleAttribute (c.attribute), c.fresh.getDoubleValue()) << c.p.getName();
        EXPECT_EQ (xml->getNumChildElements(), 0);
    }

    // The multiplier has no state.
    Multiplier multiplier;
    EXPECT_EQ (stateOf (multiplier).getSize(), 0u);
}

TEST (NodeBoxState, RoundTripsIntoFreshInstances)
{
    SignalInverter inverter;
    inverter.invertButton.setToggleState (true, juce::sendNotificationSync);
    ABSwitch abSwitch;
    abSwitch.abButton.setToggleState (true, juce::sendNotificationSync);
    MidiFilter filter;
    filter.channelChooser.setSelectedId (11, juce::sendNotificationSync);
    VolumeSliderStereo volume;
    volume.knob.setValue (-12.3456789, juce::sendNotificationSync);

    SignalInverter inverter2;
    restore (inverter2, stateOf (inverter));
    EXPECT_TRUE (inverter2.invertButton.getToggleState());
    EXPECT_TRUE (inverter2.isInverting());

    ABSwitch abSwitch2;
    restore (abSwitch2, stateOf (abSwitch));
    EXPECT_TRUE (abSwitch2.abButton.getToggleState());
    EXPECT_TRUE (abSwitch2.isOnB());

    MidiFilter filter2;
    restore (filter2, stateOf (filter));
    EXPECT_EQ (filter2.channelChooser.getSelectedId(), 11);
    EXPECT_EQ (filter2.getChannel(), 11);

    VolumeSliderStereo volume2;
    restore (volume2, stateOf (volume));
    EXPECT_DOUBLE_EQ (volume2.knob.getValue(), -12.3456789);
    EXPECT_DOUBLE_EQ (volume2.getGainDecibels(), -12.3456789);
}

TEST (NodeBoxState, MissingAttributesGiveTheReadingDefaultsAndTagsAreNotChecked)
{
    SignalInverter inverter;
    ABSwitch abSwitch;
    MidiFilter filter;
    VolumeSlider volume;
    inverter.invertButton.setToggleState (true, juce::sendNotificationSync);
    abSwitch.abButton.setToggleState (true, juce::sendNotificationSync);
    filter.channelChooser.setSelectedId (5, juce::sendNotificationSync);
    volume.knob.setValue (7.0, juce::sendNotificationSync);

    // Missing attributes: off, nothing selected, 0 dB.
    for (auto* p : std::initializer_list<juce::AudioProcessor*> { &inverter, &abSwitch, &filter, &volume })
        restoreXml (*p, "<PLUGINSETTINGS other=\"1\"/>");

    EXPECT_FALSE (inverter.invertButton.getToggleState());
    EXPECT_FALSE (inverter.isInverting());
    EXPECT_FALSE (abSwitch.abButton.getToggleState());
    EXPECT_FALSE (abSwitch.isOnB());
    EXPECT_EQ (filter.channelChooser.getSelectedId(), 0);
    EXPECT_EQ (filter.getChannel(), 0);
    EXPECT_EQ (volume.knob.getValue(), 0.0);
    EXPECT_EQ (volume.getGainDecibels(), 0.0);

    // Any tag is read by attribute name.
    restoreXml (inverter, "<MYPLUGINSETTINGS pluginVersion=\"1\" invert=\"1\"/>");
    restoreXml (abSwitch, "<SomethingElse aOrB=\"true\"/>");
    restoreXml (filter, "<x midiChannel=\"16\"/>");
    restoreXml (volume, "<y sliderVal=\"-3.5\"/>");
    EXPECT_TRUE (inverter.isInverting());
    EXPECT_TRUE (abSwitch.isOnB());
    EXPECT_EQ (filter.getChannel(), 16);
    EXPECT_EQ (volume.getGainDecibels(), -3.5);
}

TEST (NodeBoxState, OutOfRangeValuesAndUnparsableBlocks)
{
    MidiFilter filter;
    VolumeSlider volume;

    // Channel ids without an item leave nothing selected, and then no MIDI passes.
    for (auto id : { "0", "17", "-3" })
    {
        filter.channelChooser.setSelectedId (2, juce::sendNotificationSync);
        restoreXml (filter, juce::String ("<PLUGINSETTINGS midiChannel=\"") + id + "\"/>");
        EXPECT_EQ (filter.channelChooser.getSelectedId(), 0) << id;
        EXPECT_EQ (filter.getChannel(), 0) << id;

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        juce::AudioBuffer<float> noAudio;
        filter.processBlock (noAudio, midi);
        EXPECT_TRUE (midi.isEmpty()) << id;
    }

    // The knob's range bounds a restored gain; a value that is no number reads as 0 dB.
    struct KnobCase { const char* text; double db; };
    for (auto c : { KnobCase { "1000", 30.0 }, KnobCase { "-1e9", -100.0 }, KnobCase { "nan", 0.0 }, KnobCase { "inf", 0.0 } })
    {
        volume.knob.setValue (5.0, juce::sendNotificationSync);
        restoreXml (volume, juce::String ("<PLUGINSETTINGS sliderVal=\"") + c.text + "\"/>");
        EXPECT_EQ (volume.getGainDecibels(), c.db) << c.text;
        EXPECT_EQ (volume.knob.getValue(), c.db) << c.text;
    }

    // Blocks that do not parse change nothing.
    SignalInverter inverter;
    inverter.invertButton.setToggleState (true, juce::sendNotificationSync);
    filter.channelChooser.setSelectedId (9, juce::sendNotificationSync);
    volume.knob.setValue (-4.0, juce::sendNotificationSync);
    const char garbage[] = "this is not a state block";
    juce::MemoryBlock truncated = blockFromXml ("<PLUGINSETTINGS invert=\"0\" midiChannel=\"3\" sliderVal=\"1\"/>");
    truncated.setSize (truncated.getSize() / 2);

    for (auto* p : std::initializer_list<juce::AudioProcessor*> { &inverter, &filter, &volume })
    {
        p->setStateInformation (garbage, (int) sizeof (garbage));
        p->setStateInformation (nullptr, 0);
        p->setStateInformation (garbage, -5);
        restore (*p, truncated);
        restore (*p, rawBinaryXml ("<PLUGINSETTINGS invert=\"0\" midiChannel=\"3\" sliderVal=\"1\""));
        restore (*p, rawBinaryXml ("<PLUGINSETTINGS invert=\"0\" midiChannel=\"3\" sliderVal=\"1\"><unclosed>"));
    }
    EXPECT_TRUE (inverter.isInverting());
    EXPECT_EQ (filter.getChannel(), 9);
    EXPECT_EQ (volume.getGainDecibels(), -4.0);
}

TEST (NodeBoxState, RestoredStateReachesTheAudioSideAtOnce)
{
    SignalInverter inverter;
    restoreXml (inverter, "<PLUGINSETTINGS invert=\"1\"/>");
    auto buffer = makeBuffer<float> ({ { 0.5 } });
    processBuffer (inverter, buffer);
    EXPECT_EQ (buffer.getSample (0, 0), -0.5f);

    // Processing takes a restored gain at once, whenever the knob itself follows.
    VolumeSlider volume;
    restoreXml (volume, "<PLUGINSETTINGS sliderVal=\"-100\"/>");
    auto quiet = makeBuffer<float> ({ { 1.0 } });
    processBuffer (volume, quiet);
    EXPECT_NEAR (quiet.getSample (0, 0), 1.0e-5, 1.0e-11);
}

TEST (NodeBoxState, RestoreFromAnotherThreadUpdatesTheControlsOnTheMessageThread)
{
    SignalInverter inverter;
    MidiFilter filter;
    VolumeSliderStereo volume;
    ABSwitch abSwitch;

    std::thread host ([&]
    {
        restoreXml (inverter, "<PLUGINSETTINGS invert=\"1\"/>");
        restoreXml (filter, "<PLUGINSETTINGS midiChannel=\"4\"/>");
        restoreXml (volume, "<PLUGINSETTINGS sliderVal=\"-9\"/>");
        restoreXml (abSwitch, "<PLUGINSETTINGS aOrB=\"1\"/>");
    });
    host.join();

    // The audio side has the new state at once.
    EXPECT_TRUE (inverter.isInverting());
    EXPECT_EQ (filter.getChannel(), 4);
    EXPECT_EQ (volume.getGainDecibels(), -9.0);
    EXPECT_TRUE (abSwitch.isOnB());

    // The controls follow on the message thread.
    EXPECT_TRUE (testing_support::pumpUntil ([&]
    {
        return inverter.invertButton.getToggleState() && filter.channelChooser.getSelectedId() == 4
            && volume.knob.getValue() == -9.0 && abSwitch.abButton.getToggleState();
    }));

    // A state written afterwards is the restored one.
    EXPECT_EQ (xmlOf (volume)->getDoubleAttribute ("sliderVal"), -9.0);
    EXPECT_EQ (xmlOf (filter)->getIntAttribute ("midiChannel"), 4);
}

namespace
{
// Messages are delivered in order: once a marker posted now has run, so has everything posted before it.
void deliverPendingMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return delivered->load(); }));
}
}

// A control update asked for on a host thread runs once on the message thread,
// unless its owner is gone by then: a pending call never outlives its object.
TEST (NodeBoxState, PendingControlUpdateIsDroppedWithItsOwner)
{
    for (bool ownerGoesFirst : { false, true })
    {
        SCOPED_TRACE (ownerGoesFirst ? "owner destroyed before the message loop turns" : "owner kept");
        auto runs = std::make_shared<std::atomic<int>> (0);
        auto call = std::make_unique<MessageThreadCall> ([runs] { ++*runs; });

        std::thread host ([&] { call->run(); call->run(); });
        host.join();
        EXPECT_EQ (runs->load(), 0);   // nothing runs on the host thread

        if (ownerGoesFirst)
            call.reset();

        deliverPendingMessages();
        EXPECT_EQ (runs->load(), ownerGoesFirst ? 0 : 1);
    }

    // The same through a processor: its restore from a host thread is pending when it goes.
    {
        auto filter = std::make_unique<MidiFilter>();
        std::thread host ([&] { restoreXml (*filter, "<PLUGINSETTINGS midiChannel=\"4\"/>"); });
        host.join();
        EXPECT_EQ (filter->getChannel(), 4);
    }
    MidiFilter next;
    deliverPendingMessages();
    EXPECT_EQ (next.getChannel(), 1);
    EXPECT_EQ (next.channelChooser.getSelectedId(), 1);
}

TEST (NodeBoxState, AHostRestoreWhileTheKnobCatchesUpWithAnEarlierOneIsKept)
{
    VolumeSlider volume;

    // A restore on the message thread moves the knob at once; then a host thread restores again
    // before the message loop has turned.
    restoreXml (volume, "<PLUGINSETTINGS sliderVal=\"-9\"/>");
    std::thread host ([&] { restoreXml (volume, "<PLUGINSETTINGS sliderVal=\"-3\"/>"); });
    host.join();
    EXPECT_EQ (volume.getGainDecibels(), -3.0);

    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (volume.getGainDecibels(), -3.0);
    EXPECT_EQ (volume.knob.getValue(), -3.0);
    EXPECT_EQ (xmlOf (volume)->getDoubleAttribute ("sliderVal"), -3.0);
}
