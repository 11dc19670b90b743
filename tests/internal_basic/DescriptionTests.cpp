// Descriptions of the internal types and their creation by name through the format.

#include "InternalTestHelpers.h"

#include "internal/ABSwitch.h"
#include "internal/InternalPluginFormat.h"
#include "internal/MidSideFilter.h"
#include "internal/MidiFilter.h"
#include "internal/Multiplier.h"
#include "internal/SignalInverter.h"
#include "internal/VolumeSlider.h"

#include <algorithm>
#include <functional>
#include <set>

namespace
{
struct TypeRow
{
    // Expected position of this type in InternalPluginFormat::getInternalTypes(); the table below
    // uses 6 to 13 and skips 11, so it checks seven of the fourteen listed types.
    int index;
    // Also the expected getName(), descriptiveName and fileOrIdentifier, and its String hashCode()
    // is the expected uniqueId.
    const char* name;
    // Builds the instance directly rather than through the format, so a later test can compare
    // what direct construction and the format's list report.
    std::function<std::unique_ptr<juce::AudioPluginInstance>()> create;
    const char* category;
    bool isInstrument;
    // Expected numInputChannels and numOutputChannels of the description.
    int ins, outs;
    // Expected answers of acceptsMidi() and producesMidi().
    bool midiIn, midiOut;
    // Checks the dynamic type of an instance the format creates, which getName() alone cannot
    // show.
    std::function<bool (juce::AudioPluginInstance&)> isRightClass;
};

// Wraps construction of a concrete T in one std::function signature, so rows for different classes
// fit in one vector.
template <typename T>
std::function<std::unique_ptr<juce::AudioPluginInstance>()> maker()
{
    return [] { return std::make_unique<T>(); };
}

// The dynamic_cast also succeeds for subclasses of T, so this tests "is a T", not "is exactly T".
template <typename T>
std::function<bool (juce::AudioPluginInstance&)> classIs()
{
    return [] (juce::AudioPluginInstance& p) { return dynamic_cast<T*> (&p) != nullptr; };
}

// The function-local static is built on the first call and shared by every test, so the returned
// reference stays valid until the program ends.
const std::vector<TypeRow>& typeTable()
{
    // ABSwitch expects 2 inputs and 4 outputs because its two stereo output buses, Out_A and
    // Out_B, add up to four channels. MIDIChannelFilter has no buses and is the only row marked
    // Synth and instrument.
    static const std::vector<TypeRow> rows {
        { 6, "VolumeKnob", maker<VolumeSlider>(), "Effect", false, 1, 1, false, false, classIs<VolumeSlider>() },
        { 7, "VolumeKnob2Ch", maker<VolumeSliderStereo>(), "Effect", false, 2, 2, false, false, classIs<VolumeSliderStereo>() },
        { 8, "MIDIChannelFilter", maker<MidiFilter>(), "Synth", true, 0, 0, true, true, classIs<MidiFilter>() },
        { 9, "ABSwitch", maker<ABSwitch>(), "Effect", false, 2, 4, false, false, classIs<ABSwitch>() },
        { 10, "MidSide", maker<MidSideFilter>(), "Effect", false, 2, 2, false, false, classIs<MidSideFilter>() },
        { 12, "Multiplier", maker<Multiplier>(), "Effect", false, 2, 1, false, false, classIs<Multiplier>() },
        { 13, "SignalInverter", maker<SignalInverter>(), "Effect", false, 1, 1, false, false, classIs<SignalInverter>() },
    };
    return rows;
}

// Checks the fields every internal type shares. The three identity fields equal the row name, the
// format and manufacturer names are fixed, uniqueId is the name's hash, deprecatedUid repeats it,
// and both time stamps are default Time values.
void expectDescriptionOfRow (const juce::PluginDescription& d, const TypeRow& row)
{
    // These EXPECTs carry no message of their own, so the trace labels each failure with the row
    // it came from.
    SCOPED_TRACE (row.name);
    EXPECT_EQ (d.name, row.name);
    EXPECT_EQ (d.descriptiveName, row.name);
    EXPECT_EQ (d.fileOrIdentifier, row.name);
    EXPECT_EQ (d.pluginFormatName, "Internal");
    EXPECT_EQ (d.manufacturerName, "JUCE");
    EXPECT_EQ (d.version, "4.3.5");
    EXPECT_EQ (d.category, row.category);
    EXPECT_EQ (d.isInstrument, row.isInstrument);
    EXPECT_EQ (d.numInputChannels, row.ins);
    EXPECT_EQ (d.numOutputChannels, row.outs);
    // The hash is pinned to an explicit formula by UidIsTheStringHashOfTheName below.
    EXPECT_EQ (d.uniqueId, juce::String (row.name).hashCode());
    EXPECT_EQ (d.deprecatedUid, d.uniqueId);
    EXPECT_FALSE (d.hasSharedContainer);
    EXPECT_EQ (d.lastFileModTime, juce::Time());
    EXPECT_EQ (d.lastInfoUpdateTime, juce::Time());
}

// An internal plug-in whose buses and MIDI input are chosen by the test.
class ConfigurablePlugin : public InternalPluginWithCustomFilterComponent
{
public:
    // An input bus of inputChannels (none for 0), enabled or not, and a stereo output.
    ConfigurablePlugin (int inputChannels, bool inputEnabled, bool midiIn)
        : InternalPluginWithCustomFilterComponent (makeBuses (inputChannels, inputEnabled)), midi (midiIn) {}

    // Static so it can run in the base-class initialiser before the object exists. The output is
    // always an enabled stereo bus, so every description of this plug-in reports 2 outputs.
    static BusesProperties makeBuses (int inputChannels, bool inputEnabled)
    {
        auto buses = BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true);
        // With 0 or fewer channels no input bus is added at all. That differs from an added but
        // disabled bus, and the category test checks that both report 0 inputs.
        if (inputChannels > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::canonicalChannelSet (inputChannels), inputEnabled);
        return buses;
    }

    // A fixed name makes the expected uniqueId the hash of "Configurable" in every case.
    const juce::String getName() const override { return "Configurable"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return midi; }
    void attachToFilterComponent (juce::Component&) override {}
    void paintFilterComponent (juce::Graphics&) override {}

    // Set in the constructor and only read by acceptsMidi().
    bool midi;
};
}

// Each instance is built directly from its row. Its description, name and MIDI answers must all
// match that row.
TEST (InternalDescriptions, EachTypeDescribesItselfByTheRules)
{
    for (const auto& row : typeTable())
    {
        auto instance = row.create();
        expectDescriptionOfRow (instance->getPluginDescription(), row);
        EXPECT_EQ (instance->getName(), row.name);
        EXPECT_EQ (instance->acceptsMidi(), row.midiIn) << row.name;
        EXPECT_EQ (instance->producesMidi(), row.midiOut) << row.name;
    }
}

// The cases trace the rule. Enabled input channels make an Effect, with or without MIDI. Without
// them, accepting MIDI makes a Synth and instrument, and otherwise a Generator. A disabled
// 2-channel bus counts as 0 inputs, so "disabled input, MIDI" gives Synth with ins 0.
TEST (InternalDescriptions, CategoryFollowsInputChannelsThenMidi)
{
    struct Case { const char* what; int inputChannels; bool inputEnabled; bool midi; const char* category; bool instrument; int ins; };
    const Case cases[] {
        { "input, no MIDI", 2, true, false, "Effect", false, 2 },
        { "input and MIDI", 1, true, true, "Effect", false, 1 },
        { "no input, MIDI", 0, true, true, "Synth", true, 0 },
        { "no input, no MIDI", 0, true, false, "Generator", false, 0 },
        { "disabled input, MIDI", 2, false, true, "Synth", true, 0 },
        { "disabled input, no MIDI", 2, false, false, "Generator", false, 0 },
    };

    for (const auto& c : cases)
    {
        ConfigurablePlugin plugin (c.inputChannels, c.inputEnabled, c.midi);
        const auto d = plugin.getPluginDescription();
        EXPECT_EQ (d.category, c.category) << c.what;
        EXPECT_EQ (d.isInstrument, c.instrument) << c.what;
        EXPECT_EQ (d.numInputChannels, c.ins) << c.what;
        // Always 2, since makeBuses always adds the stereo output.
        EXPECT_EQ (d.numOutputChannels, 2) << c.what;
        EXPECT_EQ (d.uniqueId, juce::String ("Configurable").hashCode()) << c.what;
    }
}

// Recomputes the hash by hand instead of calling hashCode(), so a change in the string hash itself
// fails here.
TEST (InternalDescriptions, UidIsTheStringHashOfTheName)
{
    // h = 31 * h + character, starting at 0, wrapping at 32 bits.
    for (const auto& row : typeTable())
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition. For "AB": h = 31 * 65 + 66 = 2081.
        std::uint32_t h = 0;
        // Each char goes through unsigned char, so bytes above 127 add as 128 to 255 rather than
        // as negative values.
        for (auto c : std::string (row.name))
            h = 31u * h + (std::uint32_t) (unsigned char) c;
        // Casting the signed uniqueId to uint32 compares the same 32 bits as the wrapped h.
        EXPECT_EQ ((std::uint32_t) row.create()->getPluginDescription().uniqueId, h) << row.name;
    }
}

// The format lists 14 types. Each table type must be found by name at its expected index and
// described there exactly as a directly built instance is. All 14 uids must differ.
TEST (InternalFormat, ListsTheseTypesAtTheirIndicesWithDistinctUids)
{
    InternalPluginFormat format;
    const auto& types = format.getInternalTypes();
    // ASSERT rather than EXPECT, so a wrong count stops the test before types is indexed.
    ASSERT_EQ (types.size(), 14u);

    for (const auto& row : typeTable())
    {
        const int index = format.indexOfType (row.name);
        // indexOfType gives a negative index when the name is not found. The ASSERT stops the test
        // before that index is used below.
        ASSERT_GE (index, 0) << row.name;
        EXPECT_EQ (index, row.index) << row.name;
        // The cast to size_t follows the non-negative check above.
        expectDescriptionOfRow (types[(size_t) index], row);
    }

    // insert's second is false for a uid already seen, and the message names the type that
    // repeated it.
    std::set<int> uids;
    for (const auto& d : types)
        EXPECT_TRUE (uids.insert (d.uniqueId).second) << d.name;
}

// The format picks a type by the description's name alone, matched exactly in case and whitespace.
TEST (InternalFormat, CreatesTypesByExactNameOnly)
{
    InternalPluginFormat format;

    for (const auto& row : typeTable())
    {
        juce::PluginDescription request;
        request.name = row.name;
        // Format name, path and uid are deliberately wrong. Creation still succeeds, so only the
        // name is consulted.
        request.pluginFormatName = "SomethingElse";
        request.fileOrIdentifier = "/no/such/file.so";
        request.uniqueId = 12345;

        // Pre-filled, so the isEmpty check below shows that a successful creation clears the error
        // string.
        juce::String error = "not called";
        // 96000 Hz and 64 samples are passed, yet the sample rate stays 0 below, because creating
        // an instance does not prepare it.
        auto instance = format.createInstanceFromDescription (request, 96000.0, 64, error);
        ASSERT_NE (instance, nullptr) << row.name;
        EXPECT_TRUE (error.isEmpty()) << row.name;
        EXPECT_TRUE (row.isRightClass (*instance)) << row.name;
        EXPECT_EQ (instance->getName(), row.name);
        // Created, not prepared.
        EXPECT_EQ (instance->getSampleRate(), 0.0) << row.name;

        // Three near misses: the name in lower case, the name with a trailing space, and an empty
        // name. Each must return null with the fixed error text.
        for (auto wrongName : { juce::String (row.name).toLowerCase(), juce::String (row.name) + " ", juce::String() })
        {
            juce::PluginDescription wrong;
            wrong.name = wrongName;
            juce::String wrongError;
            EXPECT_EQ (format.createInstanceFromDescription (wrong, 44100.0, 512, wrongError), nullptr) << wrongName;
            EXPECT_EQ (wrongError, "Invalid internal plugin name") << wrongName;
        }
    }
}

// Lists the expected bus names and layouts of each type right after construction, input then
// output. Every listed bus must be enabled.
TEST (InternalDescriptions, BusesAtConstruction)
{
    using Set = juce::AudioChannelSet;
    struct Bus { const char* name; Set layout; };
    struct Case { const char* type; std::vector<Bus> inputs, outputs; };
    const Case cases[] {
        { "VolumeKnob", { { "In", Set::mono() } }, { { "Out", Set::mono() } } },
        { "VolumeKnob2Ch", { { "In", Set::stereo() } }, { { "Out", Set::stereo() } } },
        { "MIDIChannelFilter", {}, {} },
        { "ABSwitch", { { "In", Set::stereo() } }, { { "Out_A", Set::stereo() }, { "Out_B", Set::stereo() } } },
        { "MidSide", { { "Input", Set::stereo() } }, { { "Output", Set::stereo() } } },
        { "Multiplier", { { "In", Set::stereo() } }, { { "Out", Set::mono() } } },
        { "SignalInverter", { { "In", Set::mono() } }, { { "Out", Set::mono() } } },
    };

    for (const auto& c : cases)
    {
        // Looks the row up by name to reuse its factory, so each type string in cases must match a
        // table name exactly.
        const auto row = std::find_if (typeTable().begin(), typeTable().end(),
                                       [&] (const TypeRow& r) { return juce::String (r.name) == c.type; });
        ASSERT_NE (row, typeTable().end()) << c.type;
        auto instance = row->create();

        for (bool isInput : { true, false })
        {
            const auto& expected = isInput ? c.inputs : c.outputs;
            // ASSERT so that a shorter bus list than expected stops the test before getBus is
            // called past the end.
            ASSERT_EQ (instance->getBusCount (isInput), (int) expected.size()) << c.type;
            for (int i = 0; i < (int) expected.size(); ++i)
            {
                auto* bus = instance->getBus (isInput, i);
                EXPECT_EQ (bus->getName(), expected[(size_t) i].name) << c.type;
                EXPECT_EQ (bus->getCurrentLayout(), expected[(size_t) i].layout) << c.type << " " << bus->getName();
                EXPECT_TRUE (bus->isEnabled()) << c.type << " " << bus->getName();
            }
        }
    }
}
