// Audio and MIDI processing of the node-box processors, in both precisions where offered.

#include "InternalTestHelpers.h"

#include "internal/ABSwitch.h"
#include "internal/MidiFilter.h"
#include "internal/Multiplier.h"
#include "internal/SignalInverter.h"
#include "internal/VolumeSlider.h"

#include <cmath>

using namespace internal_test;

// Typed fixture: each test runs once with float buffers and once with double buffers.
template <typename Sample>
class NodeBoxDsp : public ::testing::Test
{
public:
    // Looser bound for float, relative to the expected gain where a gain applies.
    static double tolerance() { return std::is_same_v<Sample, float> ? 1.0e-6 : 1.0e-12; }
};

using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE (NodeBoxDsp, SampleTypes);

// The on case negates every sample of the single channel. The off case must leave the samples
// exactly as they were, so the tolerance is zero.
TYPED_TEST (NodeBoxDsp, InverterFlipsChannelZeroOnlyWhileOn)
{
    SignalInverter inverter;
    EXPECT_TRUE (inverter.supportsDoublePrecisionProcessing());

    struct Case { bool on; std::vector<double> in, out; };
    const Case cases[] { { false, { 0.5, -1.0, 0.0 }, { 0.5, -1.0, 0.0 } },
                         { true, { 0.5, -1.0, 0.25 }, { -0.5, 1.0, -0.25 } } };

    for (const auto& c : cases)
    {
        // The button's synchronous notification is how the processor learns the new state.
        inverter.invertButton.setToggleState (c.on, juce::sendNotificationSync);
        auto buffer = makeBuffer<TypeParam> ({ c.in });
        processBuffer (inverter, buffer);
        expectChannels (buffer, { c.out }, 0.0, c.on ? "on" : "off");
    }
}

TYPED_TEST (NodeBoxDsp, MultiplierMultipliesTheTwoInputsIntoChannelZero)
{
    Multiplier multiplier;
    EXPECT_TRUE (multiplier.supportsDoublePrecisionProcessing());

    // Channel 0 becomes channel 0 times channel 1, sample by sample: 0.5*0.5 = 0.25, -1*0.5 =
    // -0.5, 3*0 = 0. Channel 1 is passed through.
    auto buffer = makeBuffer<TypeParam> ({ { 0.5, -1.0, 3.0 }, { 0.5, 0.5, 0.0 } });
    processBuffer (multiplier, buffer);
    expectChannels (buffer, { { 0.25, -0.5, 0.0 }, { 0.5, 0.5, 0.0 } }, 0.0, "two channels");

    // With one channel there is no second input, and the block stays as given.
    auto single = makeBuffer<TypeParam> ({ { 0.5, -1.0 } });
    processBuffer (multiplier, single);
    expectChannels (single, { { 0.5, -1.0 } }, 0.0, "one channel is left alone");
}

TYPED_TEST (NodeBoxDsp, VolumeKnobAppliesItsGainInDecibels)
{
    struct Case { double db; double gain; };
    // Linear gain is 10^(dB/20): -100 dB gives 1e-5, -6 dB about 0.501, 30 dB about 31.62.
    const Case cases[] { { -100.0, 1.0e-5 }, { -6.0, 0.50118723362727 }, { 0.0, 1.0 }, { 30.0, 31.6227766016838 } };

    VolumeSlider mono;
    VolumeSliderStereo stereo;
    VolumeKnobProcessor* knobs[] { &mono, &stereo };

    for (auto* volume : knobs)
    {
        EXPECT_TRUE (volume->supportsDoublePrecisionProcessing());
        for (const auto& c : cases)
        {
            volume->knob.setValue (c.db, juce::sendNotificationSync);
            std::vector<std::vector<double>> in, out;
            // One row per input channel, so the mono knob gets one row and the stereo knob one per
            // channel. Channel ch's second sample is -0.5*(ch+1), which shows a gain applied to
            // every channel.
            for (int ch = 0; ch < volume->getTotalNumInputChannels(); ++ch)
            {
                in.push_back ({ 1.0, -0.5 * (ch + 1) });
                out.push_back ({ c.gain, -0.5 * (ch + 1) * c.gain });
            }
            auto buffer = makeBuffer<TypeParam> (in);
            processBuffer (*volume, buffer);
            const auto what = volume->getName().toStdString() + " at " + std::to_string (c.db) + " dB";
            // Relative tolerance, so the 31.6x gain at 30 dB gets a proportionally wider margin.
            expectChannels (buffer, out, std::abs (c.gain) * TestFixture::tolerance(), what);
        }
    }
}

TYPED_TEST (NodeBoxDsp, VolumeKnobAtZeroDecibelsLeavesTheBlockUntouched)
{
    VolumeSlider volume;
    auto buffer = makeBuffer<TypeParam> ({ { 0.1, std::numeric_limits<double>::denorm_min(), -0.3 } });
    const auto copy = buffer;
    // At 0 dB the samples must come back exactly equal, including the smallest denormal, hence
    // EXPECT_EQ rather than a tolerance.
    processBuffer (volume, buffer);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        EXPECT_EQ (buffer.getSample (0, i), copy.getSample (0, i));
}

TYPED_TEST (NodeBoxDsp, MidiFilterKeepsOnlyChannelMessagesOfItsChannel)
{
    MidiFilter filter;
    EXPECT_TRUE (filter.supportsDoublePrecisionProcessing());

    // A short SysEx message, which carries no channel.
    const juce::uint8 sysex[] { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 };
    auto input = [&]
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage (0x90, 60, 100), 3);  // note on, channel 1
        midi.addEvent (juce::MidiMessage (0x91, 61, 100), 4);  // note on, channel 2
        midi.addEvent (juce::MidiMessage (0xF8), 5);           // clock
        midi.addEvent (sysex, (int) sizeof (sysex), 6);        // SysEx
        midi.addEvent (juce::MidiMessage (0xB0, 7, 64), 9);    // controller, channel 1
        midi.addEvent (juce::MidiMessage (0x9F, 62, 90), 10);  // note on, channel 16
        midi.addEvent (juce::MidiMessage (0xC1, 5), 11);       // program change, channel 2
        return midi;
    };

    // Each kept event is recorded as its status byte and sample position, in buffer order.
    struct Case { int chooserId; std::vector<std::pair<int, int>> kept; };  // (first byte, sample position)
    // Clock and SysEx never survive, and neither do events on other channels. Channel 16 keeps
    // only its note on. Id 0 means no item is selected.
    const Case cases[] {
        { 1, { { 0x90, 3 }, { 0xB0, 9 } } },
        { 2, { { 0x91, 4 }, { 0xC1, 11 } } },
        { 16, { { 0x9F, 10 } } },
        { 0, {} },  // nothing selected drops everything
    };

    for (const auto& c : cases)
    {
        filter.channelChooser.setSelectedId (c.chooserId, juce::sendNotificationSync);
        EXPECT_EQ (filter.getChannel(), c.chooserId);

        auto midi = input();
        // Zero audio channels of 32 samples: only the MIDI path matters here.
        juce::AudioBuffer<TypeParam> noAudio (0, 32);
        filter.processBlock (noAudio, midi);

        std::vector<std::pair<int, int>> kept;
        for (const auto meta : midi)
            kept.emplace_back (meta.data[0], meta.samplePosition);
        EXPECT_EQ (kept, c.kept) << "channel " << c.chooserId;
    }
}

TEST (NodeBoxDspFloat, ABSwitchRoutesFourChannelBlocksOnly)
{
    ABSwitch abSwitch;
    // No double-precision support, so this test is float only. Channels 0-1 are the input and
    // Out_A; channels 2-3 are Out_B.
    EXPECT_FALSE (abSwitch.supportsDoublePrecisionProcessing());

    const std::vector<std::vector<double>> four { { 0.1, 0.2 }, { 0.3, 0.4 }, { 0.5, 0.6 }, { 0.7, 0.8 } };
    const std::vector<std::vector<double>> two { { 0.1, 0.2 }, { 0.3, 0.4 } };

    struct Case { bool onB; std::vector<std::vector<double>> in, out; const char* what; };
    // On A the first pair passes and Out_B is zeroed. On B the first pair moves to channels 2-3
    // and Out_A is zeroed. A two-channel block is never changed.
    const Case cases[] {
        { false, four, { { 0.1, 0.2 }, { 0.3, 0.4 }, { 0, 0 }, { 0, 0 } }, "A: Out_B silent" },
        { true, four, { { 0, 0 }, { 0, 0 }, { 0.1, 0.2 }, { 0.3, 0.4 } }, "B: input on Out_B, Out_A silent" },
        { false, four, { { 0.1, 0.2 }, { 0.3, 0.4 }, { 0, 0 }, { 0, 0 } }, "back to A silences Out_B" },
        { true, two, two, "B with Out_B disabled: unchanged" },
        { false, two, two, "A with Out_B disabled: unchanged" },
    };

    for (const auto& c : cases)
    {
        abSwitch.abButton.setToggleState (c.onB, juce::sendNotificationSync);
        auto buffer = makeBuffer<float> (c.in);
        processBuffer (abSwitch, buffer);
        expectChannels (buffer, c.out, 0.0, c.what);
    }
}

TEST (NodeBoxDspFloat, ControlsLeaveMidiUntouchedAndZeroLengthBlocksAlone)
{
    SignalInverter inverter;
    Multiplier multiplier;
    ABSwitch abSwitch;
    VolumeSliderStereo volume;
    // Every control is moved off its neutral setting, so each processor takes its active path.
    inverter.invertButton.setToggleState (true, juce::sendNotificationSync);
    abSwitch.abButton.setToggleState (true, juce::sendNotificationSync);
    volume.knob.setValue (-6.0, juce::sendNotificationSync);

    juce::AudioProcessor* processors[] { &inverter, &multiplier, &abSwitch, &volume };
    for (auto* p : processors)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage (0x93, 60, 100), 0);
        // Zero samples long. The AB switch gets two extra channels to give it the four-channel
        // shape its routing uses.
        juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels() + (p == &abSwitch ? 2 : 0), 0);
        p->processBlock (buffer, midi);
        // The single event must still be there after processing.
        EXPECT_EQ (midi.getNumEvents(), 1) << p->getName();
    }
}
