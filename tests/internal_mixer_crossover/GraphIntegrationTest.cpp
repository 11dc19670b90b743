/*
 * Builds a small audio graph from the graph's input through the crossover, optionally through the
 * four-channel mixer, to the graph's output, and feeds it blocks of seeded noise. CrossoverGraph
 * wires and prepares the graph in its constructor, so run can be called right away. Each run keeps
 * a copy of the noise because the graph processes the buffer in place. The tests check that
 * splitting and mixing again restores the input, and that the node's bypass shows in its bypass
 * parameter.
 */
#include "graph/AudioProcessorGraph.h"
#include "internal/CrossoverFilter.h"
#include "internal/FourChanMixer.h"

#include <gtest/gtest.h>

namespace
{
using Graph = AudioProcessorGraph;
using IO = Graph::AudioGraphIOProcessor;

// Input -> Crossover; the listed band channels of the crossover go to the output's two
// channels, optionally through the mixer (bands 0..7 into mixer inputs 0..7).
struct CrossoverGraph
{
    Graph graph;
    Graph::Node::Ptr crossover;

    explicit CrossoverGraph (bool throughMixer, int band = 0)
    {
        auto in = graph.addNode (std::make_unique<IO> (IO::audioInputNode));
        auto out = graph.addNode (std::make_unique<IO> (IO::audioOutputNode));
        crossover = graph.addNode (std::make_unique<CrossoverFilter>());
        for (int side = 0; side < 2; ++side)
            EXPECT_TRUE (graph.addConnection ({ { in->nodeID, side }, { crossover->nodeID, side } }));

        if (throughMixer)
        {
            auto mixer = graph.addNode (std::make_unique<FourChanMixer>());
            for (int c = 0; c < 8; ++c)
                EXPECT_TRUE (graph.addConnection ({ { crossover->nodeID, c }, { mixer->nodeID, c } }));
            for (int side = 0; side < 2; ++side)
                EXPECT_TRUE (graph.addConnection ({ { mixer->nodeID, side }, { out->nodeID, side } }));
        }
        else
        {
            // Band b uses crossover outputs 2b and 2b+1; for band 3 that is outputs 6 and 7 into
            // output channels 0 and 1.
            for (int side = 0; side < 2; ++side)
                EXPECT_TRUE (graph.addConnection ({ { crossover->nodeID, 2 * band + side }, { out->nodeID, side } }));
        }
        // Must come before processBlock; the block size matches the 256-sample buffers that run
        // makes.
        graph.prepareToPlay (48000.0, 256);
    }

    // Runs one block of noise; returns {input, output}.
    std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> run (int seed)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::Random random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        // Copied before processing, since processBlock overwrites buffer with the graph's output.
        const auto input = buffer;
        juce::MidiBuffer midi;
        graph.processBlock (buffer, midi);
        return { input, buffer };
    }
};
}

// Bands joined again by the mixer give back the input.
TEST (MixerCrossoverGraph, SplitAndMixAgainGivesTheInput)
{
    CrossoverGraph g (true);
    for (int block = 0; block < 4; ++block)
    {
        // A new seed per block, and the same graph across four blocks, so filter state carried
        // from one block to the next is covered too.
        const auto [input, output] = g.run (block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i), 1.0e-5f);
    }
}

// The node's bypass goes through the "bypass" parameter: a quarter of the input per band.
TEST (MixerCrossoverGraph, BypassedNodeGivesAQuarterOfTheInputPerBand)
{
    CrossoverGraph g (false, 3);
    auto* bypass = g.crossover->getProcessor()->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // Bypass set on the node shows up in the processor's bypass parameter as 1 when on and 0 when
    // off.
    g.crossover->setBypassed (true);
    EXPECT_EQ (bypass->getValue(), 1.0f);
    EXPECT_TRUE (g.crossover->isBypassed());
    const auto [input, output] = g.run (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (output.getSample (c, i), 0.25f * input.getSample (c, i));

    g.crossover->setBypassed (false);
    EXPECT_EQ (bypass->getValue(), 0.0f);
    const auto [input2, output2] = g.run (2);
    // One sample, at index 100, is enough to show the output no longer equals a quarter of the
    // input.
    EXPECT_GT (std::abs (output2.getSample (0, 100) - 0.25f * input2.getSample (0, 100)), 1.0e-3f);
}
