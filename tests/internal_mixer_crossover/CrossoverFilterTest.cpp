/*
 * Tests CrossoverFilter, which splits a stereo input into four bands on eight output channels,
 * with band b on channels 2b and 2b + 1. Helpers build seeded noise or sine blocks with the input
 * on channels 0 and 1, run processBlock in place, and compare the result with the input, with a
 * second processor, or with ReferenceSplit worked out sample by sample. The tests cover the
 * description and parameters, reconstruction, the level at each split, band gains, bypass, how
 * parameter changes are picked up, channel and rate guards, state save and restore, and bit-exact
 * agreement of the float path. Two processors fed the same seed must give identical output when
 * their coefficients and histories agree, which many tests use to check state that cannot be read
 * directly.
 */
#include "internal/CrossoverFilter.h"
#include "internal/InternalPluginFormat.h"

#include "support/TestSupport.h"

#include <cmath>

namespace
{
// Band numbers as used by sumOfBands: band b's left side is channel 2b and its right side is
// channel 2b + 1, so highBand is on channels 6 and 7.
constexpr int lowBand = 0, lowMidBand = 1, highMidBand = 2, highBand = 3;

juce::AudioParameterFloat& floatParameter (CrossoverFilter& filter, int index)
{
    // The cast is dereferenced without a check, so index must be one of the float parameters, 0 to
    // 6.
    return *dynamic_cast<juce::AudioParameterFloat*> (filter.getParameters()[index]);
}

void setPosition (CrossoverFilter& filter, int index, float position)
{
    // The notifying path. Tests that need the silent path call setValue instead.
    filter.getParameters()[index]->setValueNotifyingHost (position);
}

// An eight-channel block with noise (fixed seed) on channels 0 and 1.
template <typename Sample>
juce::AudioBuffer<Sample> noiseBlock (int numSamples, int seed)
{
    // The buffer spans all output channels because the filter writes its bands into the same
    // buffer it reads. Channels 2 to 7 start silent.
    juce::AudioBuffer<Sample> buffer (CrossoverFilter::numOutputChannels, numSamples);
    buffer.clear();
    // The same seed gives the same sequence, so two calls with one seed make identical blocks.
    // Tests use this to keep untouched copies of the input.
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, (Sample) (random.nextDouble() * 2.0 - 1.0));
    return buffer;
}

// An eight-channel block with a sine of the given frequency on channels 0 and 1.
juce::AudioBuffer<double> sineBlock (double frequency, double sampleRate, int numSamples)
{
    juce::AudioBuffer<double> buffer (CrossoverFilter::numOutputChannels, numSamples);
    buffer.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
    return buffer;
}

template <typename Sample>
void process (CrossoverFilter& filter, juce::AudioBuffer<Sample>& buffer)
{
    juce::MidiBuffer midi;
    filter.processBlock (buffer, midi);
}

// Amplitude of the given frequency in channel 0 over the last `length` samples (a whole number of periods).
double amplitudeOf (const juce::AudioBuffer<double>& buffer, double frequency, double sampleRate, int length)
{
    // re and im accumulate a single-frequency Fourier sum over the chosen tail.
    double re = 0.0, im = 0.0;
    // Measuring only the tail skips the filters' start-up transient.
    const int start = buffer.getNumSamples() - length;
    for (int i = start; i < buffer.getNumSamples(); ++i)
    {
        const double v = buffer.getSample (0, i);
        const double phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        re += v * std::cos (phase);
        im += v * std::sin (phase);
    }
    // For v = A sin(phase) over whole periods, im sums to A × length / 2 and re to about 0, so 2
    // |sum| / length gives A.
    return 2.0 * std::sqrt (re * re + im * im) / length;
}

double toDecibels (double gain) { return 20.0 * std::log10 (gain); }

// One channel holding the sum of the given bands of one side.
juce::AudioBuffer<double> sumOfBands (const juce::AudioBuffer<double>& buffer, std::initializer_list<int> bands, int side)
{
    juce::AudioBuffer<double> sum (1, buffer.getNumSamples());
    sum.clear();
    for (int band : bands)
        sum.addFrom (0, 0, buffer, 2 * band + side, 0, buffer.getNumSamples());
    return sum;
}

// Every sample of the first `channels` channels is bit for bit the same.
template <typename Sample>
::testing::AssertionResult identicalBlocks (const juce::AudioBuffer<Sample>& a, const juce::AudioBuffer<Sample>& b,
                                           int channels = CrossoverFilter::numOutputChannels, int firstChannel = 0)
{
    // channels is the end index, not a count: (8, 6) compares channels 6 and 7 only.
    for (int c = firstChannel; c < channels; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << a.getSample (c, i) << " vs " << b.getSample (c, i);
    return ::testing::AssertionSuccess();
}

// Runs the same noise block through both filters; their outputs must be identical.
template <typename Sample>
::testing::AssertionResult sameOutput (CrossoverFilter& a, CrossoverFilter& b, int seed)
{
    auto blockA = noiseBlock<Sample> (256, seed);
    auto blockB = noiseBlock<Sample> (256, seed);
    process (a, blockA);
    process (b, blockB);
    // Identical seeds give identical inputs, so any difference comes from the filters'
    // coefficients or histories.
    return identicalBlocks (blockA, blockB);
}
}

TEST (CrossoverFilter, DescriptionParametersAndBuses)
{
    CrossoverFilter filter;
    const auto d = filter.getPluginDescription();
    EXPECT_EQ (d.name, "Crossover");
    EXPECT_EQ (d.category, "Effect");
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 8);
    // The unique ID is the hash of the name.
    EXPECT_EQ (d.uniqueId, juce::String ("Crossover").hashCode());

    const char* names[] = { "Low", "LowMid", "HighMid", "High" };
    ASSERT_EQ (filter.getBusCount (false), 4);
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ (filter.getBus (false, b)->getName(), names[b]);
    EXPECT_EQ (filter.getBus (true, 0)->getName(), "Input");

    const auto& parameters = filter.getParameters();
    ASSERT_EQ (parameters.size(), 8);
    const char* ids[] = { "crossfreq1", "crossfreq2", "crossfreq3", "gain1", "gain2", "gain3", "gain4", "bypass" };
    // Frequency defaults are log positions over 16..22000 Hz: 16 × 1375^0.34952334 ≈ 16 × 12.5 =
    // 200 Hz, and the other two give 50 and 5000 Hz. 0.5 is 0 dB for each gain.
    const float defaults[] = { 0.34952334f, 0.15768078f, 0.79496795f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f };
    for (int i = 0; i < 8; ++i)
    {
        // Each parameter's name is its ID.
        EXPECT_EQ (parameters[i]->getName (50), ids[i]);
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), ids[i]);
        EXPECT_EQ (parameters[i]->getLabel(), "");
        EXPECT_FLOAT_EQ (parameters[i]->getValue(), defaults[i]) << ids[i];
        EXPECT_FLOAT_EQ (parameters[i]->getDefaultValue(), defaults[i]) << ids[i];
    }
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[7]), nullptr);
    for (int i = 0; i < 7; ++i)
        EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameters[i]), nullptr);
    EXPECT_EQ (filter.getBypassParameter(), parameters[7]);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_FALSE (filter.acceptsMidi());
    EXPECT_FALSE (filter.producesMidi());
    // No prepareToPlay has run yet, so this is the rate used by default.
    EXPECT_DOUBLE_EQ (filter.getSampleRateForFilters(), 44100.0);
}

TEST (CrossoverFilter, FormatCreatesBothTypesAtTheirIndices)
{
    InternalPluginFormat format;
    const auto& types = format.getInternalTypes();
    ASSERT_GT (types.size(), (size_t) 5);
    // Indices 4 and 5 are fixed places in the format's list. The crossover's 2 in and 8 out mirror
    // the mixer's 8 in and 2 out.
    EXPECT_EQ (types[4].name, "Crossover");
    EXPECT_EQ (types[4].numInputChannels, 2);
    EXPECT_EQ (types[4].numOutputChannels, 8);
    EXPECT_EQ (types[5].name, "FourChanMixer");
    EXPECT_EQ (types[5].numInputChannels, 8);
    EXPECT_EQ (types[5].numOutputChannels, 2);

    juce::String error;
    auto crossover = format.createInstanceFromDescription (types[4], 44100.0, 512, error);
    ASSERT_NE (crossover, nullptr) << error;
    EXPECT_NE (dynamic_cast<CrossoverFilter*> (crossover.get()), nullptr);
    auto mixer = format.createInstanceFromDescription (types[5], 44100.0, 512, error);
    ASSERT_NE (mixer, nullptr) << error;
    EXPECT_EQ (mixer->getName(), "FourChanMixer");
}

// With all gains at 0 dB the four bands add up to the input.
TEST (CrossoverFilter, BandsReconstructTheInput)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        CrossoverFilter floatFilter, doubleFilter;
        floatFilter.prepareToPlay (rate, 512);
        doubleFilter.prepareToPlay (rate, 512);
        for (int block = 0; block < 8; ++block)
        {
            auto f = noiseBlock<float> (512, block);
            auto d = noiseBlock<double> (512, block);
            // f and d are overwritten with the bands, so fresh blocks from the same seed serve as
            // the input to compare against.
            const auto inputF = noiseBlock<float> (512, block);
            const auto inputD = noiseBlock<double> (512, block);
            process (floatFilter, f);
            process (doubleFilter, d);
            for (int side = 0; side < 2; ++side)
                for (int i = 0; i < 512; ++i)
                {
                    // Sums the four bands of one side. Float samples are added in double, so only
                    // the filter's own rounding counts against the 1e-5 tolerance.
                    const double sumF = (double) f.getSample (side, i) + f.getSample (side + 2, i) + f.getSample (side + 4, i) + f.getSample (side + 6, i);
                    const double sumD = d.getSample (side, i) + d.getSample (side + 2, i) + d.getSample (side + 4, i) + d.getSample (side + 6, i);
                    // ASSERT stops at the first mismatch instead of reporting thousands of
                    // failures.
                    ASSERT_NEAR (sumF, inputF.getSample (side, i), 1.0e-5);
                    ASSERT_NEAR (sumD, inputD.getSample (side, i), 1.0e-12);
                }
        }
    }
}

// At each crossover frequency the low part of that split is 6.02 dB down and the rest about 0.97 dB up.
TEST (CrossoverFilter, EachSplitIsSixDecibelsDownAtItsFrequency)
{
    struct Split
    {
        double frequency;
        std::initializer_list<int> lowPart, whole;
    };
    const double rate = 44100.0;
    // At 44100 Hz these are 25, 100 and 2500 periods of 882, 220.5 and 8.82 samples.
    const int length = 22050; // whole periods of 50, 200 and 5000 Hz
    // Each split is tested on the bands it divides. 200 Hz divides all four bands into a low and a
    // high half, 50 Hz divides the low half into Low and LowMid, and 5000 Hz divides the high half
    // into HighMid and High.
    const Split splits[] = {
        { 200.0, { lowBand, lowMidBand }, { lowBand, lowMidBand, highMidBand, highBand } },
        { 50.0, { lowBand }, { lowBand, lowMidBand } },
        { 5000.0, { highMidBand }, { highMidBand, highBand } },
    };
    for (const auto& split : splits)
    {
        SCOPED_TRACE (split.frequency);
        CrossoverFilter filter;
        // One block four times the measured length, of which only the last quarter is measured.
        filter.prepareToPlay (rate, 4 * length);
        auto buffer = sineBlock (split.frequency, rate, 4 * length);
        process (filter, buffer);

        for (int side = 0; side < 2; ++side)
        {
            const auto low = sumOfBands (buffer, split.lowPart, side);
            // rest starts as everything the split receives, and its amplitude is the reference for
            // both ratios.
            auto rest = sumOfBands (buffer, split.whole, side);
            const double whole = amplitudeOf (rest, split.frequency, rate, length);
            // Subtracting the low part leaves the split's high part.
            rest.addFrom (0, 0, low, 0, 0, low.getNumSamples(), -1.0);
            // -6.0206 dB is 20 log10 0.5. At its frequency the Q 0.5 low-pass passes half the
            // amplitude, a quarter turn behind, as -0.5j. The high part is then 1 + 0.5j, of size
            // √1.25 ≈ 1.118, which is 0.969 dB.
            EXPECT_NEAR (toDecibels (amplitudeOf (low, split.frequency, rate, length) / whole), -6.0206, 0.01);
            EXPECT_NEAR (toDecibels (amplitudeOf (rest, split.frequency, rate, length) / whole), 0.969, 0.01);
        }
    }
}

// Gain position 0 scales its band by 0.1, position 1 by 10; the other bands are untouched.
TEST (CrossoverFilter, BandGainsScaleTheirBand)
{
    // Each band is tested at both gain extremes, in float and in double, against unscaled twins
    // fed the same noise.
    for (int band = 0; band < CrossoverFilter::numBands; ++band)
        for (const auto& [position, factor] : { std::pair { 0.0f, 0.1 }, std::pair { 1.0f, 10.0 } })
        {
            SCOPED_TRACE (juce::String (band) + " at " + juce::String (position));
            CrossoverFilter reference, scaled, scaledDouble, referenceDouble;
            for (auto* f : { &reference, &scaled, &scaledDouble, &referenceDouble })
                f->prepareToPlay (44100.0, 256);
            setPosition (scaled, CrossoverFilter::gain1Index + band, position);
            setPosition (scaledDouble, CrossoverFilter::gain1Index + band, position);

            auto r = noiseBlock<float> (256, 7);
            auto s = noiseBlock<float> (256, 7);
            auto rd = noiseBlock<double> (256, 7);
            auto sd = noiseBlock<double> (256, 7);
            process (reference, r);
            process (scaled, s);
            process (referenceDouble, rd);
            process (scaledDouble, sd);
            for (int c = 0; c < 8; ++c)
            {
                // Channel c carries band c / 2, so only that band's two channels are scaled.
                const double g = (c / 2 == band) ? factor : 1.0;
                for (int i = 0; i < 256; ++i)
                {
                    // The tolerance grows with g because the error of a scaled sample scales with
                    // it.
                    ASSERT_NEAR (s.getSample (c, i), g * r.getSample (c, i), 1.0e-5 * g) << "channel " << c;
                    ASSERT_NEAR (sd.getSample (c, i), g * rd.getSample (c, i), 1.0e-12 * g) << "channel " << c;
                }
            }
        }
}

// Bypassed, every band carries a quarter of the input, and the filters carry on
// afterwards from where they were.
TEST (CrossoverFilter, BypassGivesAQuarterPerBandAndKeepsHistories)
{
    // straight never sees the middle block. A match afterwards therefore shows that bypassed
    // blocks leave the filter histories untouched.
    CrossoverFilter bypassed, straight;
    bypassed.prepareToPlay (48000.0, 128);
    straight.prepareToPlay (48000.0, 128);

    auto first = noiseBlock<double> (128, 1);
    auto firstCopy = noiseBlock<double> (128, 1);
    process (bypassed, first);
    process (straight, firstCopy);

    auto middle = noiseBlock<double> (128, 2);
    auto middleFloat = noiseBlock<float> (128, 2);
    juce::MidiBuffer midi;
    // Both sample types are bypassed in turn, and both must leave the histories as they were.
    bypassed.processBlockBypassed (middle, midi);
    bypassed.processBlockBypassed (middleFloat, midi);
    const auto input = noiseBlock<double> (128, 2);
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 128; ++i)
        {
            // Every band gets a quarter of its side, so the four bands still add up to the input.
            ASSERT_DOUBLE_EQ (middle.getSample (c, i), 0.25 * input.getSample (c % 2, i));
            ASSERT_FLOAT_EQ (middleFloat.getSample (c, i), (float) (0.25 * input.getSample (c % 2, i)));
        }

    // Same seed for both. Bit-identical output means the histories after the first block are the
    // same in both processors.
    EXPECT_TRUE (sameOutput<double> (bypassed, straight, 3));
}

// A frequency change is heard at the next block whether or not it was notified
// (the host-parameter mapping sets values without notification).
TEST (CrossoverFilter, FrequencyChangeIsHeardAtTheNextBlock)
{
    // The new split frequency of 1000 Hz as a position, applied to each of the three splits in
    // turn.
    const float newPosition = CrossoverFilter::positionForFrequency (1000.0f);
    for (int split = 0; split < 3; ++split)
        for (bool notify : { true, false })
        {
            SCOPED_TRACE (juce::String (split) + (notify ? " notified" : " silent"));
            CrossoverFilter changed, reference;
            // The reference gets the new position before prepareToPlay, so its filters start with
            // it.
            floatParameter (reference, split).setValueNotifyingHost (newPosition);
            reference.prepareToPlay (44100.0, 256);
            changed.prepareToPlay (44100.0, 256);

            auto silence = noiseBlock<float> (256, 0);
            // The all-zero block keeps changed's histories at zero, so after it the two processors
            // can differ only in their coefficients.
            silence.clear();
            process (changed, silence);

            if (notify)
                floatParameter (changed, split).setValueNotifyingHost (newPosition);
            else
                static_cast<juce::AudioProcessorParameter&> (floatParameter (changed, split)).setValue (newPosition);

            // Identical output shows the new coefficients were taken up at the start of this
            // block.
            EXPECT_TRUE (sameOutput<float> (changed, reference, 5));
        }
}

// A block with fewer than eight channels (a band's bus disabled by a host) is never
// written past its end; and only the fixed layout is accepted.
TEST (CrossoverFilter, ChannelCountGuard)
{
    CrossoverFilter filter;
    // Disabling a band's bus and changing either layout are all refused, so the total stays at
    // eight channels.
    EXPECT_FALSE (filter.getBus (false, 2)->enable (false));
    EXPECT_FALSE (filter.getBus (true, 0)->setCurrentLayout (juce::AudioChannelSet::mono()));
    EXPECT_FALSE (filter.getBus (false, 0)->setCurrentLayout (juce::AudioChannelSet::create5point1()));
    EXPECT_EQ (filter.getTotalNumOutputChannels(), 8);
    filter.prepareToPlay (44100.0, 64);

    auto run = [&filter] (auto sampleTag, bool bypassed)
    {
        using Sample = decltype (sampleTag);
        auto storage = noiseBlock<Sample> (64, 9);
        // Channels 2 to 7 of storage get copies of the input, so the hidden channels 6 and 7 hold
        // known data.
        for (int c = 2; c < 8; ++c)
            storage.copyFrom (c, 0, storage, c % 2, 0, 64);
        const auto before = storage;
        // A six-channel view onto storage's first six channels, made without copying, like a host
        // buffer whose High band bus is missing.
        juce::AudioBuffer<Sample> block (storage.getArrayOfWritePointers(), 6, 64);
        juce::MidiBuffer midi;
        if (bypassed)
            filter.processBlockBypassed (block, midi);
        else
            filter.processBlock (block, midi);
        // The hidden channels 6 and 7 must be exactly as before, which shows nothing was written
        // past the six-channel view.
        EXPECT_TRUE (identicalBlocks (storage, before, 8, 6));
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite ((double) storage.getSample (c, i)));
    };
    // Each sample type is run both processed and bypassed. The tag argument only selects the type
    // through decltype.
    run (0.0f, false);
    run (0.0f, true);
    run (0.0, false);
    run (0.0, true);
}

// Frequencies near or above half the rate stay below Nyquist: never inf or NaN.
TEST (CrossoverFilter, FrequenciesAboveNyquistStayFinite)
{
    // 22 kHz exceeds half of each of these rates except 44100 Hz, where it lies just below 22050
    // Hz.
    for (double rate : { 8000.0, 22050.0, 40000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        CrossoverFilter filter;
        for (int split = 0; split < 3; ++split)
            setPosition (filter, split, 1.0f); // 22 kHz
        filter.prepareToPlay (rate, 1024);
        // 40 blocks of 1024 samples give an unstable filter time to grow, which the bound of 100
        // would catch.
        for (int block = 0; block < 40; ++block)
        {
            auto buffer = noiseBlock<double> (1024, block);
            const auto input = noiseBlock<double> (1024, block);
            process (filter, buffer);
            for (int side = 0; side < 2; ++side)
                for (int i = 0; i < 1024; ++i)
                {
                    double sum = 0.0;
                    for (int band = 0; band < 4; ++band)
                    {
                        ASSERT_TRUE (std::isfinite (buffer.getSample (2 * band + side, i)));
                        ASSERT_LT (std::abs (buffer.getSample (2 * band + side, i)), 100.0);
                        sum += buffer.getSample (2 * band + side, i);
                    }
                    // With every split near or above half the rate, the bands must still add up to
                    // the input within 1e-9.
                    ASSERT_NEAR (sum, input.getSample (side, i), 1.0e-9);
                }
        }
    }
}

// A frequency position that is no number (set by a host without notification) is not
// heard: the split keeps its coefficients, the output stays finite, and a valid position
// afterwards is followed as usual.
TEST (CrossoverFilter, NonNumberFrequencyKeepsTheFilterWorking)
{
    for (int split = 0; split < 3; ++split)
    {
        SCOPED_TRACE (split);
        CrossoverFilter changed, reference;
        changed.prepareToPlay (44100.0, 256);
        reference.prepareToPlay (44100.0, 256);

        auto& parameter = static_cast<juce::AudioProcessorParameter&> (floatParameter (changed, split));
        // A quiet NaN is set without notification, as a host might set it.
        parameter.setValue (std::numeric_limits<float>::quiet_NaN());
        // reference keeps the default position, so identical output means the split kept its old
        // coefficients.
        EXPECT_TRUE (sameOutput<double> (changed, reference, 12));

        const float newPosition = CrossoverFilter::positionForFrequency (700.0f);
        // The value is valid again, still set without notification, while the reference gets the
        // same position by the notifying path.
        parameter.setValue (newPosition);
        floatParameter (reference, split).setValueNotifyingHost (newPosition);
        EXPECT_TRUE (sameOutput<float> (changed, reference, 13));
    }
}

// After releaseResources the next prepareToPlay starts from empty histories, with the
// current frequencies and the new rate.
TEST (CrossoverFilter, ReleaseThenPrepareStartsAfresh)
{
    // used processes a block, so its histories are not empty when it is released.
    CrossoverFilter used, fresh;
    used.prepareToPlay (44100.0, 256);
    auto block = noiseBlock<double> (256, 21);
    process (used, block);

    used.releaseResources();
    for (auto* f : { &used, &fresh })
    {
        // Both get the same crossfreq3 and the new rate, so any difference could come only from
        // histories left over in used.
        floatParameter (*f, CrossoverFilter::crossFreq3Index).setValueNotifyingHost (0.6f);
        f->prepareToPlay (96000.0, 256);
    }
    EXPECT_TRUE (sameOutput<double> (used, fresh, 22));
    // The float path is checked as well.
    EXPECT_TRUE (sameOutput<float> (used, fresh, 23));
}

// Before the first prepareToPlay the filters work at 44100 Hz.
TEST (CrossoverFilter, UnpreparedFilterRunsAt44100)
{
    CrossoverFilter unprepared, prepared;
    prepared.prepareToPlay (44100.0, 256);
    // A filter prepared at 44100 Hz and one never prepared must give the same output.
    EXPECT_TRUE (sameOutput<float> (unprepared, prepared, 11));

    // A nonsensical rate keeps the previous one.
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        // Each invalid rate is ignored, so the rate stays at 44100 Hz. The valid rate afterwards
        // is taken.
        prepared.prepareToPlay (rate, 256);
        EXPECT_DOUBLE_EQ (prepared.getSampleRateForFilters(), 44100.0) << rate;
    }
    prepared.prepareToPlay (48000.0, 256);
    EXPECT_DOUBLE_EQ (prepared.getSampleRateForFilters(), 48000.0);
}

namespace
{
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    // Counts change broadcasts. They arrive through the message loop, which is why the test pumps
    // messages.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // Wraps the XML in the same binary form that getStateInformation produces, so
    // setStateInformation reads it like a saved state.
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}
}

TEST (CrossoverFilter, StateRoundTripAndTagCheck)
{
    CrossoverFilter source;
    const float positions[] = { 0.4f, 0.2f, 0.9f, 0.1f, 0.3f, 0.7f, 1.0f };
    for (int i = 0; i < 7; ++i)
        setPosition (source, i, positions[i]);
    // Bypass is set to 1 before saving. The saved state has no bypass attribute, and the copy's
    // bypass stays 0.
    setPosition (source, CrossoverFilter::bypassIndex, 1.0f);

    juce::MemoryBlock block;
    source.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MYPLUGINSETTINGS");
    // pluginVersion comes first, then the seven float parameters in index order. Bypass is not
    // stored.
    const char* names[] = { "pluginVersion", "crossfreq1", "crossfreq2", "crossfreq3", "gain1", "gain2", "gain3", "gain4" };
    ASSERT_EQ (xml->getNumAttributes(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (xml->getAttributeName (i), names[i]);
    EXPECT_EQ (xml->getIntAttribute ("pluginVersion"), 1);

    CrossoverFilter copy;
    ChangeCounter counter;
    copy.addChangeListener (&counter);
    copy.setStateInformation (block.getData(), (int) block.getSize());
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ (copy.getParameters()[i]->getValue(), positions[i]);
    EXPECT_EQ (copy.getParameters()[CrossoverFilter::bypassIndex]->getValue(), 0.0f);
    // A restore sends one change message. It arrives asynchronously, hence the pumping.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return counter.count == 1; }));

    // The restored frequencies are heard: same output as the source.
    setPosition (source, CrossoverFilter::bypassIndex, 0.0f);
    source.prepareToPlay (44100.0, 128);
    copy.prepareToPlay (44100.0, 128);
    EXPECT_TRUE (sameOutput<double> (source, copy, 4));

    // Another tag (the tag test ignores case), garbage, and no data change nothing and send nothing.
    juce::XmlElement wrongTag ("PLUGINSETTINGS");
    wrongTag.setAttribute ("gain3", 0.0);
    const auto wrongBlock = binaryOf (wrongTag);
    copy.setStateInformation (wrongBlock.getData(), (int) wrongBlock.getSize());
    const char garbage[] = "VC2!\x10\x00\x00\x00<not xml";
    // Bytes that cannot be read as a saved state.
    copy.setStateInformation (garbage, (int) sizeof (garbage));
    copy.setStateInformation (nullptr, 0);
    // Delivers queued messages, so a change message from any of the three calls would show up in
    // the count.
    EXPECT_TRUE (testing_support::deliverPendingMessages());
    EXPECT_EQ (counter.count, 1);
    // gain3 still holds the 0.7 restored earlier.
    EXPECT_FLOAT_EQ (copy.getParameters()[CrossoverFilter::gain3Index]->getValue(), 0.7f);

    // Only "gain3", lower-case tag: that one changes, the rest stays; out-of-range is clamped, NaN skipped.
    juce::XmlElement partial ("myPluginSettings");
    partial.setAttribute ("gain3", 0.25);
    partial.setAttribute ("gain4", 3.0);
    partial.setAttribute ("crossfreq1", "nan");
    const auto partialBlock = binaryOf (partial);
    copy.setStateInformation (partialBlock.getData(), (int) partialBlock.getSize());
    EXPECT_FLOAT_EQ (copy.getParameters()[CrossoverFilter::gain3Index]->getValue(), 0.25f);
    // 3.0 is clamped to the top position, 1.0.
    EXPECT_FLOAT_EQ (copy.getParameters()[CrossoverFilter::gain4Index]->getValue(), 1.0f);
    // Parameters 0 to 4 keep their earlier values. This shows crossfreq1 skipped the "nan" and
    // that absent attributes leave their parameters alone.
    for (int i : { 0, 1, 2, 3, 4 })
        EXPECT_FLOAT_EQ (copy.getParameters()[i]->getValue(), positions[i]);
    copy.removeChangeListener (&counter);
}

namespace
{
// The float band split worked out step by step, apart from the processor: one
// direct-form-I low-pass (Q 0.5) per crossover, every section output rounded to
// float, the bands taken by subtraction, gains in float.
struct ReferenceSplit
{
    struct Section
    {
        // The coefficients start as a pass-through (b0 = 1), and the histories at zero.
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        void setLowPass (float position, float sampleRate)
        {
            // Position 0 gives 16 Hz and position 1 gives 16 × 1375 = 22000 Hz. The frequency is
            // worked out in float, and w0 and the coefficients in double.
            const float f = 16.0f * std::pow (1375.0f, position);
            const double w0 = juce::MathConstants<double>::twoPi * (double) f / (double) sampleRate;
            const double s = std::sin (w0), c = std::cos (w0), a0 = 1.0 + s;
            // Low-pass coefficients with alpha = sin w0, which is Q 0.5. All of them are divided
            // by a0 = 1 + sin w0, so the leading denominator term is 1.
            b0 = b2 = ((1.0 - c) / 2.0) / a0;
            b1 = (1.0 - c) / a0;
            a1 = -2.0 * c / a0;
            a2 = (1.0 - s) / a0;
        }

        double step (double x)
        {
            // Direct form I: the new output comes from the current input, the two previous inputs
            // and the two previous outputs. The histories then shift by one.
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x; y2 = y1; y1 = y;
            return y;
        }
    };

    // Each side has its own three sections, so left and right keep separate histories.
    Section sections[2][3];   // [side][S1, S2, S3]
    float gains[4] {};

    ReferenceSplit (const float frequencyPositions[3], const float gainPositions[4], float sampleRate)
    {
        for (auto& side : sections)
            for (int k = 0; k < 3; ++k)
                side[k].setLowPass (frequencyPositions[k], sampleRate);

        // Gains are 10^(2(position − 0.5)) in float; for example, position 0.7 gives 10^0.4 ≈
        // 2.512.
        for (int band = 0; band < 4; ++band)
            gains[band] = std::pow (10.0f, 2.0f * (gainPositions[band] - 0.5f));
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int side = 0; side < 2; ++side)
            {
                auto* s = sections[side];
                const float x = buffer.getSample (side, i);
                // S1, at crossfreq1, splits x into a low part a and the rest h. S2 splits a into
                // Low b and LowMid m, and S3 splits h into HighMid u and High t. Each difference
                // is the part above that section's frequency.
                const float a = (float) s[0].step (x);
                const float h = x - a;
                const float b = (float) s[1].step (a);
                const float m = a - b;
                const float u = (float) s[2].step (h);
                const float t = h - u;
                const float bands[4] { b, m, u, t };

                for (int band = 0; band < 4; ++band)
                    buffer.setSample (2 * band + side, i, bands[band] * gains[band]);
            }
        }
    }
};
}

// The float path against the reference on impulses, over two blocks so that the
// histories carry on, with band gains other than 0 dB and the crossovers spread.
TEST (CrossoverFilter, FloatPathMatchesTheStepsOnAnImpulse)
{
    struct Case { const char* name; float frequencies[3]; float gains[4]; double sampleRate; };
    // The second case sets non-default positions at another rate, so all coefficients and gains
    // differ from the first case.
    const Case cases[] {
        { "defaults at 44100 Hz", { 0.34952334f, 0.15768078f, 0.79496795f }, { 0.5f, 0.5f, 0.5f, 0.5f }, 44100.0 },
        { "other gains at 48000 Hz", { 0.5f, 0.2f, 0.9f }, { 0.3f, 0.55f, 0.7f, 1.0f }, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CrossoverFilter filter;

        // Parameters 0 to 2 are the three splits, in the order the reference's sections use them,
        // and 3 to 6 are the band gains.
        for (int k = 0; k < 3; ++k)
            setPosition (filter, k, c.frequencies[k]);
        for (int band = 0; band < 4; ++band)
            setPosition (filter, 3 + band, c.gains[band]);

        // The filter is prepared after its positions are set, and the reference is built from the
        // same positions and rate.
        filter.prepareToPlay (c.sampleRate, 128);
        ReferenceSplit reference (c.frequencies, c.gains, (float) c.sampleRate);

        for (int block = 0; block < 2; ++block)
        {
            juce::AudioBuffer<float> actual (CrossoverFilter::numOutputChannels, 128);
            actual.clear();

            // Only the first block holds impulses. The silent second block checks the tails that
            // both carry over.
            if (block == 0)
            {
                actual.setSample (0, 0, 1.0f);     // impulse on the left
                actual.setSample (1, 3, -0.5f);    // a later, smaller one on the right
            }

            // expected is a copy of the input, which the reference then processes in place.
            auto expected = actual;
            process (filter, actual);
            reference.process (expected);

            // identicalBlocks compares exactly, so every float rounding must agree with the
            // reference.
            EXPECT_TRUE (identicalBlocks (actual, expected)) << "block " << block;
            EXPECT_GT (actual.getMagnitude (6, 0, 128), 0.0f);   // something reached every band
        }
    }
}
