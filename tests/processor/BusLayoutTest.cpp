// The stored "BusesProperties" document and the bus layouts each build accepts.
#include "tests/processor/ProcessorTestHelpers.h"
#include "processor/BusesDocument.h"

using namespace processor_tests;

namespace
{
// Plain copy of a bus's name and current layout, so expectations compare values instead of bus
// objects.
struct BusInfo
{
    juce::String name;
    juce::AudioChannelSet channels;
};

// Lists buses in the index order the processor reports for the input or output side.
std::vector<BusInfo> busesOf (const juce::AudioProcessor& processor, bool isInput)
{
    std::vector<BusInfo> result;
    for (int i = 0; i < processor.getBusCount (isInput); ++i)
        result.push_back ({ processor.getBus (isInput, i)->getName(), processor.getBus (isInput, i)->getCurrentLayout() });
    return result;
}

// Checks each build's default buses: the instrument has no inputs and 16 stereo outputs (32
// channels); the effect has a 7.1 input plus a stereo side-chain (10 channels) and a 7.1 output (8
// channels).
void expectDefaultBuses (const QuillarborFilter& processor)
{
    const auto inputs = busesOf (processor, true);
    const auto outputs = busesOf (processor, false);

    if (isSynthBuild())
    {
        EXPECT_TRUE (inputs.empty());
        ASSERT_EQ (outputs.size(), 16u);
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ (outputs[(size_t) i].name, "OutputBus" + juce::String (i + 1));
            EXPECT_EQ (outputs[(size_t) i].channels, juce::AudioChannelSet::stereo());
        }
        EXPECT_EQ (processor.getTotalNumOutputChannels(), 32);
    }
    else
    {
        ASSERT_EQ (inputs.size(), 2u);
        EXPECT_EQ (inputs[0].name, "Input");
        EXPECT_EQ (inputs[0].channels, juce::AudioChannelSet::create7point1());
        EXPECT_EQ (inputs[1].name, "Sidechain");
        EXPECT_EQ (inputs[1].channels, juce::AudioChannelSet::stereo());
        ASSERT_EQ (outputs.size(), 1u);
        EXPECT_EQ (outputs[0].name, "Output");
        EXPECT_EQ (outputs[0].channels, juce::AudioChannelSet::create7point1());
        EXPECT_EQ (processor.getTotalNumInputChannels(), 10);
        EXPECT_EQ (processor.getTotalNumOutputChannels(), 8);
    }
}

// Wraps the fragment in this build's element name so busesFromDocument finds it; parseXML returns
// nullptr on malformed text, so the fragments passed in are well formed.
std::unique_ptr<juce::XmlElement> buildElement (const juce::String& innerXml)
{
    return juce::parseXML ("<" + juce::String (BuildVariant::current().busesElementName) + ">" + innerXml
                           + "</" + juce::String (BuildVariant::current().busesElementName) + ">");
}
}

TEST (BusesDocument, FirstRunWritesTheWholeDocumentAndBuildsTheDefaultBuses)
{
    auto& settings = settingsFile();
    // The test depends on a settings file that does not hold the key yet, so the processor's first
    // construction writes it.
    ASSERT_FALSE (settings.containsKey ("BusesProperties"));

    auto processor = makeProcessor();
    expectDefaultBuses (*processor);

    auto stored = settings.getXmlValue ("BusesProperties");
    ASSERT_NE (stored, nullptr);

    // The expected document holds the elements for both builds, whichever build runs, and stores
    // 7.1 as "discrete" with numChans 8.
    const auto expected = juce::parseXML (
        "<BusesProperties>"
        "<QUILLARBOR><INPUTBUSES>"
        "<BUS name=\"Input\" layout=\"discrete\" numChans=\"8\"/><BUS name=\"Sidechain\" layout=\"stereo\"/>"
        "</INPUTBUSES><OUTPUTBUSES><BUS name=\"Output\" layout=\"discrete\" numChans=\"8\"/></OUTPUTBUSES></QUILLARBOR>"
        "<QUILLARBORSYNTH><OUTPUTBUSES>"
        "<BUS name=\"OutputBus1\" layout=\"stereo\"/><BUS name=\"OutputBus2\" layout=\"stereo\"/>"
        "<BUS name=\"OutputBus3\" layout=\"stereo\"/><BUS name=\"OutputBus4\" layout=\"stereo\"/>"
        "<BUS name=\"OutputBus5\" layout=\"stereo\"/><BUS name=\"OutputBus6\" layout=\"stereo\"/>"
        "<BUS name=\"OutputBus7\" layout=\"stereo\"/><BUS name=\"OutputBus8\" layout=\"stereo\"/>"
        "<BUS name=\"OutputBus9\" layout=\"stereo\"/><BUS name=\"OutputBus10\" layout=\"stereo\"/>"
        "<BUS name=\"OutputBus11\" layout=\"stereo\"/><BUS name=\"OutputBus12\" layout=\"stereo\"/>"
        "<BUS name=\"OutputBus13\" layout=\"stereo\"/><BUS name=\"OutputBus14\" layout=\"stereo\"/>"
        "<BUS name=\"OutputBus15\" layout=\"stereo\"/><BUS name=\"OutputBus16\" layout=\"stereo\"/>"
        "</OUTPUTBUSES></QUILLARBORSYNTH></BusesProperties>");

    // Passing false makes attribute order count in the comparison as well as names and values.
    EXPECT_TRUE (stored->isEquivalentTo (expected.get(), false)) << stored->toString();
    // Attribute order of a bus: name, layout, numChans.
    auto* firstBus = stored->getChildByName ("QUILLARBOR")->getChildByName ("INPUTBUSES")->getChildElement (0);
    EXPECT_EQ (firstBus->getAttributeName (0), "name");
    EXPECT_EQ (firstBus->getAttributeName (1), "layout");
    EXPECT_EQ (firstBus->getAttributeName (2), "numChans");
}

TEST (BusesDocument, SecondRunReadsTheStoredDocumentBackAsTheSameBuses)
{
    {
        // The first processor lives only in this scope, so the document it writes is in place
        // before the second one reads it.
        auto first = makeProcessor();
    }

    const auto storedBefore = settingsFile().getValue ("BusesProperties");
    auto second = makeProcessor();
    expectDefaultBuses (*second);   // "discrete"/8 reads back as 7.1, not as eight discrete channels
    // Reading the document back leaves the stored text unchanged.
    EXPECT_EQ (settingsFile().getValue ("BusesProperties"), storedBefore);
}

TEST (BusesDocument, ValueThatIsNotXmlIsReplacedByTheDefaultDocument)
{
    // The value cannot be parsed as XML, so the processor falls back to its defaults and stores a
    // parseable document.
    settingsFile().setValue ("BusesProperties", "not xml <<<");
    auto processor = makeProcessor();
    expectDefaultBuses (*processor);
    EXPECT_NE (settingsFile().getXmlValue ("BusesProperties"), nullptr);
}

TEST (BusesDocument, DocumentWithoutThisBuildsElementFallsBackToTheDefaultBuses)
{
    // Picks the variant that is not running, so the stored document has no element for this build.
    const auto otherBuild = BuildVariant::current().isSynth ? BuildVariant::effect() : BuildVariant::instrument();
    settingsFile().setValue ("BusesProperties",
                             "<BusesProperties><" + juce::String (otherBuild.busesElementName)
                             + "><OUTPUTBUSES><BUS name=\"X\" layout=\"mono\"/></OUTPUTBUSES></"
                             + juce::String (otherBuild.busesElementName) + "></BusesProperties>");
    auto processor = makeProcessor();
    expectDefaultBuses (*processor);
}

// The "Stereo" bus is skipped because layout values are case-sensitive; "Other" is not a bus
// element, so it is ignored; the lowercase "bus" is read, and its numChans of 6 maps to 5.1.
TEST (BusesDocument, HandEditedDocumentIsReadByTheLayoutTable)
{
    // Element names ignore case; "layout" values match exactly.
    settingsFile().setValue ("BusesProperties",
        "<Whatever><" + juce::String (BuildVariant::current().busesElementName).toLowerCase() + ">"
        "<inputbuses><BUS name=\"Main\" layout=\"stereo\"/><BUS name=\"Skipped\" layout=\"Stereo\"/>"
        "<Other name=\"Ignored\" layout=\"mono\"/><bus name=\"Six\" layout=\"discrete\" numChans=\"6\"/></inputbuses>"
        "<OUTPUTBUSES><BUS name=\"Out\" layout=\"mono\"/></OUTPUTBUSES>"
        "</" + juce::String (BuildVariant::current().busesElementName).toLowerCase() + "></Whatever>");

    auto processor = makeProcessor();
    const auto inputs = busesOf (*processor, true);
    ASSERT_EQ (inputs.size(), 2u);
    EXPECT_EQ (inputs[0].name, "Main");
    EXPECT_EQ (inputs[0].channels, juce::AudioChannelSet::stereo());
    EXPECT_EQ (inputs[1].name, "Six");
    EXPECT_EQ (inputs[1].channels, juce::AudioChannelSet::create5point1());
    const auto outputs = busesOf (*processor, false);
    ASSERT_EQ (outputs.size(), 1u);
    EXPECT_EQ (outputs[0].channels, juce::AudioChannelSet::mono());
}

TEST (BusesDocument, DiscreteCountsGiveTheNamedChannelSets)
{
    // Counts 1 to 8 map to the named sets; 16 and a missing numChans give an empty set, yet the
    // bus is still kept.
    const std::pair<juce::String, juce::AudioChannelSet> cases[] = {
        { "numChans=\"1\"", juce::AudioChannelSet::mono() },
        { "numChans=\"2\"", juce::AudioChannelSet::stereo() },
        { "numChans=\"3\"", juce::AudioChannelSet::createLCR() },
        { "numChans=\"4\"", juce::AudioChannelSet::quadraphonic() },
        { "numChans=\"5\"", juce::AudioChannelSet::create5point0() },
        { "numChans=\"6\"", juce::AudioChannelSet::create5point1() },
        { "numChans=\"7\"", juce::AudioChannelSet::create7point0() },
        { "numChans=\"8\"", juce::AudioChannelSet::create7point1() },
        { "numChans=\"16\"", juce::AudioChannelSet() },
        { "", juce::AudioChannelSet() },
    };

    for (const auto& [attribute, expected] : cases)
    {
        auto element = buildElement ("<OUTPUTBUSES><BUS name=\"B\" layout=\"discrete\" " + attribute + "/></OUTPUTBUSES>");
        const auto buses = QuillarborFilter::BusesDocument::busesFromDocument (*element);
        ASSERT_EQ (buses.outputLayouts.size(), 1) << attribute;
        EXPECT_EQ (buses.outputLayouts[0].defaultLayout, expected) << attribute;
        // A bus read from the document is active by default, even when its set is empty.
        EXPECT_TRUE (buses.outputLayouts[0].isActivatedByDefault);
        EXPECT_TRUE (buses.inputLayouts.isEmpty());
    }

    // A bus with no layout attribute or an unknown layout value is dropped entirely, unlike
    // "discrete" with a bad count, which keeps the bus with no channels.
    auto noLayout = buildElement ("<OUTPUTBUSES><BUS name=\"B\"/><BUS name=\"C\" layout=\"surround\"/></OUTPUTBUSES>");
    EXPECT_TRUE (QuillarborFilter::BusesDocument::busesFromDocument (*noLayout).outputLayouts.isEmpty());
}

TEST (BusLayouts, AcceptanceRulesOfTheBuild)
{
    auto processor = makeProcessor();
    using Set = juce::AudioChannelSet;

    // Builds a layout from explicit input and output sets, in bus order.
    auto layoutOf = [] (std::initializer_list<Set> ins, std::initializer_list<Set> outs)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (auto& set : ins) layout.inputBuses.add (set);
        for (auto& set : outs) layout.outputBuses.add (set);
        return layout;
    };

    // Builds a layout with count stereo outputs after the given inputs.
    auto stereoOutputs = [] (int count, std::initializer_list<Set> ins)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (auto& set : ins) layout.inputBuses.add (set);
        for (int i = 0; i < count; ++i) layout.outputBuses.add (Set::stereo());
        return layout;
    };

    // A VST 2 host widens only the main bus: with the other buses kept, the
    // total would pass the channel counts the host was given.
    auto widenedMain = layoutOf ({ Set::discreteChannels (10), Set::stereo() }, { Set::create7point1() });
    auto widenedOutput = stereoOutputs (15, {});
    // Inserting 32 discrete channels at the front makes the main output 32 and the total 32 + 30 =
    // 62, more than the instrument's 32.
    widenedOutput.outputBuses.insert (0, Set::discreteChannels (32));

    // Besides each build's own rule, no layout may have more channels on a
    // side than the plug-in published to the host (instrument 0 in / 32 out,
    // effect 10 in / 8 out).
    struct Case { const char* what; juce::AudioProcessor::BusesLayout layout; bool synth, effect; };
    // Columns give the expected answer for the instrument, then for the effect; for example, 16
    // stereo outputs are exactly 32 channels and pass for the instrument, but any input exceeds
    // its 0 inputs.
    const Case cases[] = {
        { "no buses",                         layoutOf ({}, {}),                                   true,  false },
        { "stereo in, stereo out",            layoutOf ({ Set::stereo() }, { Set::stereo() }),     false, true },
        { "inputs only",                      layoutOf ({ Set::stereo(), Set::mono() }, {}),       false, false },
        { "main output off, side-chain on",   layoutOf ({ Set::stereo(), Set::stereo() }, { Set::disabled() }), false, false },
        { "main input off",                   layoutOf ({ Set::disabled(), Set::stereo() }, { Set::stereo() }), false, false },
        { "16 stereo outputs",                stereoOutputs (16, {}),                              true,  false },
        { "16 stereo outputs and an input",   stereoOutputs (16, { Set::stereo() }),               false, false },
        { "4 stereo outputs and a mono input", stereoOutputs (4, { Set::mono() }),                 false, true },
        { "32 stereo outputs (64 channels)",  stereoOutputs (32, {}),                              false, false },
        { "main input widened to 10 + 2",     widenedMain,                                         false, false },
        { "main output widened to 32 + 30",   widenedOutput,                                       false, false },
        { "the effect's own layout",          layoutOf ({ Set::create7point1(), Set::stereo() }, { Set::create7point1() }), false, true },
    };

    // Each case is checked against the column of the build under test.
    for (const auto& c : cases)
        EXPECT_EQ (processor->isBusesLayoutSupported (c.layout), isSynthBuild() ? c.synth : c.effect) << c.what;
}

TEST (BusesDocument, MainBusWithoutChannelsStillGivesAWorkingProcessor)
{
    // "discrete" with a count outside 1 to 8 gives the main bus no channels.
    const juce::String element (BuildVariant::current().busesElementName);
    // numChans 16 gives the main buses no channels, while the stereo second buses keep 2 channels
    // on each side.
    settingsFile().setValue ("BusesProperties",
        "<BusesProperties><" + element + ">"
        "<INPUTBUSES><BUS name=\"Input\" layout=\"discrete\" numChans=\"16\"/><BUS name=\"Sidechain\" layout=\"stereo\"/></INPUTBUSES>"
        "<OUTPUTBUSES><BUS name=\"Output\" layout=\"discrete\" numChans=\"16\"/><BUS name=\"Aux\" layout=\"stereo\"/></OUTPUTBUSES>"
        "</" + element + "></BusesProperties>");

    auto processor = makeProcessor();
    ASSERT_EQ (processor->getBusCount (true), 2);
    ASSERT_EQ (processor->getBusCount (false), 2);
    EXPECT_EQ (processor->getChannelCountOfBus (true, 0), 0);
    EXPECT_EQ (processor->getChannelCountOfBus (false, 0), 0);
    // Only the side-chain and Aux buses carry channels, so each side totals 2.
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

    // The effect refuses every layout whose main input or output has no channels.
    EXPECT_EQ (processor->isBusesLayoutSupported (processor->getBusesLayout()), isSynthBuild());

    // The processor is prepared at 44.1 kHz with 64-sample blocks, then processes a cleared
    // two-channel block; the output must stay silent with empty main buses.
    processor->setNextRealtimeOversampling (2);
    processor->prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
}
