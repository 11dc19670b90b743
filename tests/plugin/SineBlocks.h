#pragma once

// A low sine run through a processor in blocks of changing sizes, as hosts
// hand them over, and compared with a delayed copy of itself.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace sine_blocks
{
// Sample i of a 200 Hz sine at 44100 Hz, amplitude 0.5.
inline double sample (int i)
{
    return 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * i / 44100.0);
}

// Feeds the sine to every channel in blocks whose sizes cycle through sizes
// until totalSamples are through; process (AudioBuffer<float>&) handles one
// block in place. Gives channel 0 of the output.
template <typename Process>
std::vector<float> runInBlocks (int numChannels, const std::vector<int>& sizes, int totalSamples, Process&& process)
{
    std::vector<float> out;

    for (size_t b = 0; (int) out.size() < totalSamples; ++b)
    {
        const int size = sizes[b % sizes.size()];
        const int start = (int) out.size();
        juce::AudioBuffer<float> block (numChannels, size);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < size; ++i)
                block.setSample (ch, i, (float) sample (start + i));

        process (block);

        for (int i = 0; i < size; ++i)
            out.push_back (block.getSample (0, i));
    }

    return out;
}

// The largest difference between output sample i and input sample i - latency,
// from settle samples after the latency on.
inline double worstDelayError (const std::vector<float>& out, int latency, int settle)
{
    double worst = 0.0;

    for (int i = latency + settle; i < (int) out.size(); ++i)
        worst = juce::jmax (worst, std::abs (out[(size_t) i] - sample (i - latency)));

    return worst;
}
}
