#include "graph/SafeXml.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace
{
struct Utf8Case
{
    const char* name;
    std::string bytes;
    bool valid;
};

class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

TEST_P (Utf8Validation, AcceptsOnlyWellFormedText)
{
    const auto& c = GetParam();
    EXPECT_EQ (safe_xml::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, Utf8Validation, ::testing::Values (
    Utf8Case { "ascii", "<a b=\"c\"/>", true },
    Utf8Case { "two-byte", "caf\xc3\xa9", true },
    Utf8Case { "three-byte", "\xe2\x82\xac", true },
    Utf8Case { "four-byte", "\xf0\x9f\x8e\xb5", true },
    Utf8Case { "trailing NUL", std::string ("ab\0", 3), true },
    Utf8Case { "inner NUL", std::string ("a\0b", 3), false },
    Utf8Case { "lone continuation", "a\x80", false },
    Utf8Case { "overlong slash", "\xc0\xaf", false },
    Utf8Case { "overlong three-byte", "\xe0\x80\xaf", false },
    Utf8Case { "surrogate", "\xed\xa0\x80", false },
    Utf8Case { "above U+10FFFF", "\xf4\x90\x80\x80", false },
    Utf8Case { "cut short", "\xe2\x82", false },
    Utf8Case { "bad continuation", "\xe2\x28\xa1", false },
    Utf8Case { "0xff", "\xff", false }),
    [] (const auto& info) { return "Case" + std::to_string (info.index); });

TEST (SafeXml, ParsesValidTextAndRefusesDamagedText)
{
    const std::string good = "<AllData a=\"caf\xc3\xa9\"><X/></AllData>";
    auto xml = safe_xml::parse (good.data(), good.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("a"), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));

    const std::string damaged = "<AllData a=\"x\xc3(\"/>";
    EXPECT_EQ (safe_xml::parse (damaged.data(), damaged.size()), nullptr);
    EXPECT_EQ (safe_xml::parse (nullptr, 0), nullptr);
    EXPECT_EQ (safe_xml::parse ("not xml", 7), nullptr);
}

std::string nested (int depth, const std::string& inner = {})
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "<e a=\"/>\">x/>";

    text += inner;

    for (int i = 0; i < depth; ++i)
        text += "</e>";

    return text;
}

TEST (SafeXml, RefusesTextTheParserCannotFinish)
{
    struct Case { const char* name; std::string text; bool parses; };

    const Case cases[] = {
        { "declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a><b/></a>", true },
        { "instruction after text", "<a>x<?p?>y</a>", false },
        { "instruction after the root", "<a/><?p?>", false },
        { "nesting at the limit", nested (safe_xml::maxNestingDepth), true },
        { "nesting beyond the limit", nested (safe_xml::maxNestingDepth + 1), false },
        { "empty elements do not nest", "<a>" + [] { std::string s; for (int i = 0; i < 500; ++i) s += "<b c=\"1\"/>"; return s; }() + "</a>", true },
        { "text cannot hide nesting", nested (safe_xml::maxNestingDepth + 1, "/>/>/>/>"), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (safe_xml::parse (c.text.data(), c.text.size()) != nullptr, c.parses) << c.name;
}

TEST (SafeXml, BinaryFormRoundTripsAndChecksItsFraming)
{
    juce::XmlElement root ("AllData");
    root.setAttribute ("name", juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);

    auto back = safe_xml::parseBinary (block.getData(), block.getSize());
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (&root, false));

    // Damaged byte inside a quoted value.
    auto damaged = block;
    auto* bytes = static_cast<char*> (damaged.getData());
    const auto text = std::string (bytes + 8, damaged.getSize() - 9);
    const auto valueStart = text.find ("name=\"");
    ASSERT_NE (valueStart, std::string::npos);
    bytes[8 + valueStart + 6] = (char) 0xff;
    EXPECT_EQ (safe_xml::parseBinary (damaged.getData(), damaged.getSize()), nullptr);

    // Wrong magic, too short, zero length.
    auto wrongMagic = block;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    EXPECT_EQ (safe_xml::parseBinary (wrongMagic.getData(), wrongMagic.getSize()), nullptr);
    EXPECT_EQ (safe_xml::parseBinary (block.getData(), 7), nullptr);
    auto zeroLength = block;
    static_cast<uint32_t*> (zeroLength.getData())[1] = 0;
    EXPECT_EQ (safe_xml::parseBinary (zeroLength.getData(), zeroLength.getSize()), nullptr);

    // A length beyond the data is cut to the data, as the library's reader does.
    auto longLength = block;
    static_cast<uint32_t*> (longLength.getData())[1] = 0x7fffffff;
    EXPECT_NE (safe_xml::parseBinary (longLength.getData(), longLength.getSize()), nullptr);
}
} // namespace
