// Hosted plug-ins' names, vendors and paths hold whatever their bytes decode
// to. A chunk written with any of them is set again whole, and the chunk
// written after that holds the same node and texts: set(get(set(x))).
#include "tests/state/StateTestSupport.h"

using namespace state_tests;

namespace
{
juce::String utf8 (const char* bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes));
}

const AudioProcessorGraph::Node* nodeWithId (const QuillarborFilter& p, juce::uint32 uid)
{
    for (auto* node : p.getNodes())
        if (node->nodeID.uid == uid)
            return node;

    return nullptr;
}
} // namespace

TEST (HostedTexts, EveryNameVendorAndPathSurvivesTheChunkRoundTrip)
{
    struct Case { const char* name; juce::String text; };
    const Case cases[] = {
        { "ASCII", "Comp & <Co> \"1\"" },
        { "control characters", utf8 ("a\x01" "b\x07\x1b\x1f" "c") },
        { "emoji", utf8 ("\xf0\x9f\x8e\x9b\xef\xb8\x8f Dial") },
        { "U+10FF00", utf8 ("x\xf4\x8f\xbc\x80") },
        { "U+10FF01", utf8 ("x\xf4\x8f\xbc\x81") },
        { "U+FFFE", utf8 ("x\xef\xbf\xbe") },
        { "a lone surrogate's bytes", utf8 ("x\xed\xa0\x80") },
    };

    for (const auto& c : cases)
    {
        auto description = testDescription ("named", 71);
        description.name = description.descriptiveName = "N " + c.text;
        description.manufacturerName = "V " + c.text;
        description.fileOrIdentifier = juce::String (testing_support::FakePluginFormat::identifierPrefix) + "/plugins/" + c.text + ".so";

        auto first = makeProcessor();
        const auto added = first->getFilterGraph().addFilterSync (description, { 0.5, 0.5 });
        ASSERT_NE (added, nullptr) << c.name;
        const auto uid = added->nodeID.uid;
        auto chunk = chunkOf (*first);

        // Set, read back, set again: each time the node and its texts are there.
        for (int round = 0; round < 2; ++round)
        {
            auto next = makeProcessor();
            next->setStateInformation (chunk.getData(), (int) chunk.getSize());
            auto* node = nodeWithId (*next, uid);
            ASSERT_NE (node, nullptr) << c.name << ", round " << round;
            const auto restored = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor())->getPluginDescription();
            EXPECT_EQ (restored.name, description.name) << c.name;
            EXPECT_EQ (restored.manufacturerName, description.manufacturerName) << c.name;
            EXPECT_EQ (restored.fileOrIdentifier, description.fileOrIdentifier) << c.name;
            chunk = chunkOf (*next);
        }
    }
}
