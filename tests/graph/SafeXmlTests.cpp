/*
 * Tests the safe_xml gate in several ways. They cover its UTF-8 check and its verdict on
 * well-formed, damaged and hostile texts. They cover the limits it keeps, the tree it builds
 * compared with what `juce::parseXML` builds, and reading files with a byte-order mark or while
 * they are replaced by rename. They also cover the check and reading of the library's binary XML
 * framing, and round trips of characters the library writes. Hostile texts come from
 * HostileXmlTexts.h. Limit cases take their sizes from safe_xml's constants, so each limit is
 * tried exactly at and one past its value.
 */
#include "graph/SafeXml.h"
#include "tests/graph/HostileXmlTexts.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace
{
// One row of the UTF-8 table: a label for failure messages, the raw bytes, and the verdict the
// check must give.
struct Utf8Case
{
    const char* name;
    // Held as std::string with an explicit length where needed, so rows can carry NUL bytes.
    std::string bytes;
    bool valid;
};

// Parameterized fixture: each table row runs as a test of its own.
class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

TEST_P (Utf8Validation, AcceptsOnlyWellFormedText)
{
    const auto& c = GetParam();
    EXPECT_EQ (safe_xml::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}

// The table accepts a single NUL only as the last byte ("trailing NUL") and refuses one inside the
// text. Test names are built from the row index because gtest parameter names may hold only
// letters, digits and underscores, which the row labels with spaces would break.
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

// Covers a decoded two-byte character in a value, a lead byte followed by a non-continuation byte,
// a null pointer with zero length, and text that is not XML; each refusal must come back as
// nullptr.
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

// Each level opens an element whose value and text both hold "/>", so anything that takes "/>" as
// closing a tag would misjudge the depth. For example, depth 2 gives two such start tags, then
// inner, then "</e></e>".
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

using hostile_xml::repeated;
using hostile_xml::crashingDepth;
using hostile_xml::attributes;

// One element whose tag and attribute names take nameBytes bytes each, with
// count attributes spelled every way expat reads them: space around '=',
// either quote, '>' and the other quote inside values.
std::string spelledAttributes (int count, int nameBytes)
{
    // Pads the decimal index with 'n' up to exactly nameBytes; for nameBytes 8 and i 12 this gives
    // "nnnnnn12". It needs nameBytes at least the number of digits.
    const auto name = [nameBytes] (int i)
    {
        const auto digits = std::to_string (i);
        return std::string ((size_t) nameBytes - digits.size(), 'n') + digits;
    };

    // Attribute i takes form i % 3: a separator before the name, then the '=' and value in one of
    // three spellings (plain, spaced with single quotes, line ends around '=' with an empty
    // value).
    const std::pair<const char*, const char*> forms[] = { { " ", "=\"x>'\"" }, { "\t", " = 'y\">'" }, { "\n", "\r\n=\n\"\"" } };
    std::string text = "<" + name (0);

    for (int i = 0; i < count; ++i)
        text += forms[i % 3].first + name (i) + forms[i % 3].second;

    // The space before '>' and the text body make the start tag and content take one more path
    // through the parser.
    return text + " >text</" + name (0) + ">";
}

// Nesting the library's parser sees and a plain depth count would not: n start
// tags after end tags that are hidden from the count (inside a comment, a CDATA
// section, or a quote the parser does not take as one).
std::string hiddenNesting (const std::string& opening, const std::string& closing, int n)
{
    // For n = 2 with a comment, this gives "<AllData><!--</a></a>--><a><a></a></a></AllData>". A
    // count that took the hidden end tags as real would fall to -2 and rise only back to 0, while
    // the true depth reaches n + 1; with n at crashingDepth, the gate must refuse it.
    return "<AllData>" + opening + repeated ("</a>", n) + closing + repeated ("<a>", n) + repeated ("</a>", n) + "</AllData>";
}

TEST (SafeXml, RefusesTextTheParserCannotFinish)
{
    struct Case { const char* name; std::string text; bool parses; };

    // Each row states only whether the gate accepts the text; limit rows sit at a constant and one
    // past it, so an off-by-one in either direction fails.
    const Case cases[] = {
        { "declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a><b/></a>", true },
        { "byte-order mark", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n", true },
        { "instruction after text", "<a>x<?p?>y</a>", false },
        { "instruction after the root", "<a/><?p?>", false },
        { "nesting at the limit", nested (safe_xml::maxNestingDepth), true },
        { "nesting beyond the limit", nested (safe_xml::maxNestingDepth + 1), false },
        { "empty elements do not nest", "<a>" + repeated ("<b c=\"1\"/>", 500) + "</a>", true },
        { "text cannot hide nesting", nested (safe_xml::maxNestingDepth + 1, "/>/>/>/>"), false },

        // Entities: the parser expands declared ones recursively.
        { "self-referring entity", "<!DOCTYPE a [<!ENTITY e \"&&e;\">]><AllData>&e;<FILTERGRAPH/></AllData>", false },
        { "any document type", "<!DOCTYPE AllData><AllData/>", false },
        { "undeclared entity in text", "<a>&e;</a>", false },
        { "undeclared entity in a value", "<a b=\"&e;\"/>", false },
        { "ampersand without a name", "<a>x & y</a>", false },
        { "reference beyond U+10FFFF, as the library writes it", "<a>&#x110000;</a>", true },
        { "reference beyond the library's largest code", "<a>&#x400000;</a>", false },
        { "reference to NUL", "<a b=\"&#0;\"/>", false },
        { "predefined and numeric references", "<a b=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x20AC;\">&amp;&#65;</a>", true },
        { "entity names are case-sensitive", "<a>&AMP;</a>", false },
        // Written by the library for characters XML cannot hold: read through stand-ins.
        { "reference to a control character", "<a b=\"&#1;\">&#x1f;</a>", true },
        { "reference to a control character beyond 64 bits", "<a>&#x10000000000000001;</a>", false },
        { "reference to a surrogate", "<a>&#55296;</a>", true },
        { "reference to a stand-in", "<a b=\"&#1;\">&#x10FF01;</a>", true },
        { "stand-in as it is", "<a>\xf4\x8f\xbc\x81</a>", false },
        { "stand-in as it is in a value", "<a b=\"\xf4\x8f\xbc\x80\"/>", false },
        { "stand-in as it is in CDATA", "<a><![CDATA[\xf4\x8f\xbc\x9f]]></a>", false },
        { "stand-in as it is in a comment", "<a><!--\xf4\x8f\xbc\x81--></a>", false },

        // Comments and CDATA are skipped whole; the parser does not nest inside them.
        { "end tags hidden in a comment", hiddenNesting ("<!--", "-->", crashingDepth), false },
        { "end tags hidden in CDATA", hiddenNesting ("<![CDATA[", "]]>", crashingDepth), false },
        { "tags inside a comment and CDATA", "<a><!--" + repeated ("<b>", 200) + "--><![CDATA[" + repeated ("<b>", 200) + "]]></a>", true },
        { "comments around the root", "<!-- x --><a/>\n<!-- y -->\n", true },
        { "comment never closed", "<a><!-- </a>", false },
        { "end tags behind \"<!-->\"", hostile_xml::nestingBehindCommentForm ("<!-->"), false },
        { "end tags behind \"<!--->\"", hostile_xml::nestingBehindCommentForm ("<!--->"), false },
        { "empty comment", "<a><!----><b/></a>", true },
        { "two dashes inside a comment", "<a><!-- x -- y --></a>", false },
        { "comment ending in \"--->\"", "<a><!-- x ---></a>", false },
        { "\"]]>\" in text", "<a>x]]>y</a>", false },
        { "instruction before the root", "<?p?><a/>", false },
        { "CDATA outside the root", "<![CDATA[x]]><a/>", false },
        { "other declaration in content", "<a><!ELEMENT a ANY></a>", false },

        // Tags the parser reads differently from a plain count.
        { "quote in an end tag", hiddenNesting ("</a \"", "\">", crashingDepth), false },
        { "stray quote in a start tag", "<AllData><b '>" + repeated ("<a>", crashingDepth) + "'>" + repeated ("</a>", crashingDepth) + "</AllData>", false },
        { "unquoted value", "<a b=c><d/></a>", false },
        { "gap after the opening bracket", "< a/>", false },
        { "end tag left open", "<a><b></b</a>", false },
        { "text after the root", "<a/>x", false },
        { "plain tags and values", "<a  b = 'x\">&lt;' c=\"1\"\td=\"2\" >t>\"'</a >", true },
        { "'<' in a value", "<a b=\"<\"/>", false },
        { "no gap between attributes", "<a c=\"1\"d=\"2\"/>", false },
        { "name outside ASCII", "<caf\xc3\xa9/>", false },
        { "end tag of another element", "<a><b></a></b>", false },

        // Limits that keep reading cheap.
        { "distinct names at the limit", hostile_xml::distinctAttributeNames (safe_xml::maxDistinctNames - 2), true },
        { "distinct names beyond the limit", hostile_xml::distinctAttributeNames (safe_xml::maxDistinctNames - 1), false },
        { "100,000 distinct names", hostile_xml::distinctAttributeNames (100000), false },
        { "attributes at the limit", attributes (safe_xml::maxAttributesPerElement), true },
        { "attributes beyond the limit", attributes (safe_xml::maxAttributesPerElement + 1), false },
        { "all attributes beyond the limit", "<r>" + repeated (attributes (20), safe_xml::maxAttributes / 20) + "<a b=\"\"/></r>", false },
        { "attribute work beyond the limit", "<r>" + repeated (attributes (2048), 16) + "<a b=\"\"/></r>", false },
        { "attributes spelled every way, and names, at their limits", spelledAttributes (safe_xml::maxAttributesPerElement, safe_xml::maxNameBytes), true },
        { "attributes spelled every way beyond the limit", spelledAttributes (safe_xml::maxAttributesPerElement + 1, 8), false },
        { "tag name beyond the limit", "<a><" + std::string ((size_t) safe_xml::maxNameBytes + 1, 'n') + "/></a>", false },
        { "attribute name beyond the limit", "<a " + std::string ((size_t) safe_xml::maxNameBytes + 1, 'n') + "=\"\"/>", false },
        { "tags in a comment and CDATA are not counted", "<a><!--<b" + attributes (3000).substr (2) + "--><![CDATA[<"
                                                            + std::string (5000, 'n') + " " + std::string (5000, 'm') + "='x'>]]></a>", true },
        { "elements at the limit", hostile_xml::elements (safe_xml::maxElements), true },
        { "elements beyond the limit", hostile_xml::elements (safe_xml::maxElements + 1), false },
        { "small elements, as many as any text may hold", hostile_xml::elements (safe_xml::elementsAtAnySize, "<a/>"), true },
        { "small elements, more than their size allows", hostile_xml::elements (safe_xml::elementsAtAnySize + 1, "<a/>"), false },
        { "text beyond the size limit", "<a>" + std::string (safe_xml::maxTextBytes, ' ') + "</a>", false },
    };

    // Only the verdict is checked here; the tree's content is checked in
    // BuildsTheTreeTheLibraryReads.
    for (const auto& c : cases)
        EXPECT_EQ (safe_xml::parse (c.text.data(), c.text.size()) != nullptr, c.parses) << c.name;
}

// The tree built from the strict parser's events is the one the library's
// parser reads: text runs joined across comments, whitespace-only runs left
// out, each CDATA section a text element of its own; also where a text of
// several megabytes is read in pieces (references, comments, CDATA sections
// and long values across their ends).
TEST (SafeXml, BuildsTheTreeTheLibraryReads)
{
    // The first four texts cover the declaration, both quote kinds, text split by comments, CDATA
    // and references. The last two repeat large pieces 20 times, a few megabytes in all, so
    // values, comments and CDATA sections cross whatever boundaries the reading happens in.
    const std::string texts[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AllData a=\"1\" b='&quot;x&#x20AC;'>\n  <X/>\n  <Y c=\"&lt;&amp;\">text</Y>\n</AllData>",
        "<a>one <!-- c --> two<b/>  <!-- c -->  <c>x<![CDATA[ <y/> ]]>z</c><![CDATA[ ]]> &#32; </a>",
        "<!-- before --><a>\r\n<b>&#65;&gt;</b>tail</a><!-- after -->",
        "<a b=\"x&#1;&#8;y&#x1F;\" c=\"&#31;\"><!-- &#1; -->&#2;&#9;&#11;<![CDATA[&#3;]]></a>",
        "<a>" + repeated ("<b v=\"&#xD800;&#1;" + std::string (70000, 'v') + "&#x110000;\">x&#xFFFE;&#31;\n<!-- &#1; " + std::string (50000, 'c')
                              + " --><![CDATA[&#xD800;" + std::string (50000, 'd') + "]]>&#65;\n" + std::string (30000, 't') + "</b>\n", 20) + "</a>",
        "<a>" + repeated ("<b v=\"" + std::string (70000, 'v') + "\">x\n<!-- " + std::string (50000, 'c') + " --><![CDATA[" + std::string (50000, 'd')
                              + "]]>&amp;\n" + std::string (30000, 't') + "</b>\n", 20) + "<c v=\"" + std::string (3 << 20, 'w') + "\"/></a>",
    };

    for (const auto& text : texts)
    {
        // Only the first 200 characters go into failure messages, so a multi-megabyte text is not
        // printed whole.
        const auto shown = text.substr (0, 200);
        auto ours = safe_xml::parse (text.data(), text.size());
        ASSERT_NE (ours, nullptr) << shown;
        // The library's own parser serves as the reference tree for the same bytes.
        auto library = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (library, nullptr) << shown;
        // Passing false makes attribute order count in the comparison as well.
        EXPECT_TRUE (ours->isEquivalentTo (library.get(), false)) << shown;
        // The joined text is compared separately as well, so text runs and CDATA content must
        // match character for character.
        EXPECT_EQ (ours->getAllSubText(), library->getAllSubText()) << shown;
    }
}

TEST (SafeXml, ParsesFilesWithAByteOrderMark)
{
    // Temp file written with a UTF-8 byte-order mark before the declaration, to check that
    // parseFile reads past it.
    const auto file = juce::File::createTempFile (".xml");
    const std::string text = "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AllData a=\"1\"/>\n";
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

    auto xml = safe_xml::parseFile (file);
    // Deleted before the assertions, so a failing assertion does not leave the file behind.
    file.deleteFile();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("a"), 1);
}

// Saves replace a file by renaming a new one over it, also while another
// process reads it: the reader gets one of them whole, never a refusal.
TEST (SafeXml, AFileReplacedWhileItIsReadIsReadWhole)
{
    // Used only for its fresh, unused name, which becomes a directory holding every file of the
    // test.
    const auto folder = juce::File::createTempFile ("");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("store.xml");
    const auto spare = folder.getChildFile ("spare.xml");

    // Two documents of different lengths, each long enough to take a while to read.
    juce::File versions[2] = { folder.getChildFile ("one.xml"), folder.getChildFile ("two.xml") };

    for (int v = 0; v < 2; ++v)
    {
        juce::XmlElement document ("AllData");
        document.setAttribute ("version", v);

        // Version v holds 2000 * (v + 1) children, so a reader can tell a whole document by its
        // child count matching its version attribute: 2000 for version 0, 4000 for version 1.
        for (int i = 0; i < 2000 * (v + 1); ++i)
            document.createNewChildElement ("VALUE")->setAttribute ("name", "key" + juce::String (i));

        ASSERT_TRUE (document.writeTo (versions[v]));
    }

    // The target starts as version 0, so reads that begin before the first swap still find a whole
    // file.
    ASSERT_TRUE (versions[0].copyFileTo (target));
    std::atomic<bool> stop { false };
    std::atomic<int> replaced { 0 };

    std::thread saver ([&]
    {
        // Alternates v between 1 and 0 until the reader sets stop.
        for (int v = 1; ! stop; v = 1 - v)
        {
            const auto from = versions[v].getFullPathName(), to = spare.getFullPathName();

            ::unlink (to.toRawUTF8());

            // Counts only swaps that fully succeeded.
            if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0 && ::rename (to.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
                ++replaced;
        }
    });

    int refused = 0, reads = 0;

    // Runs until there have been at least 3000 reads and 3000 replacements, so the reads overlap
    // many swaps however fast each side runs.
    for (; reads < 3000 || replaced < 3000; ++reads)
    {
        auto xml = safe_xml::parseFile (target);
        // A read counts as refused when the gate returns nothing or when the child count disagrees
        // with the document's own version, which would mean the two versions were mixed.
        refused += xml == nullptr || xml->getNumChildElements() != 2000 * (xml->getIntAttribute ("version") + 1) ? 1 : 0;
    }

    // The saver is stopped and joined before the folder is removed, so no rename targets a deleted
    // directory.
    stop = true;
    saver.join();
    folder.deleteRecursively();
    EXPECT_EQ (refused, 0) << "of " << reads << " reads while the file was replaced " << replaced << " times";
}

TEST (SafeXml, ChecksWhatTheLibrarysBinaryReaderWouldParse)
{
    // Builds the binary framing by hand: a 4-byte magic value, the text's length, the text bytes
    // and a closing zero byte, so the text starts at byte 8.
    auto wrap = [] (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    struct Case { const char* name; juce::MemoryBlock bytes; bool safe; };
    // Safe is expected for framed text the gate accepts and also for bytes without this framing,
    // with a zero length, or with no bytes at all; only framed texts the gate refuses give false.
    const Case cases[] = {
        { "written by the library", [] { juce::MemoryBlock b; juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("VST3PluginState"), b); return b; }(), true },
        { "self-referring entity", wrap ("<!DOCTYPE a [<!ENTITY e \"&&e;\">]><a>&e;</a>"), false },
        { "end tags hidden in a comment", wrap (hiddenNesting ("<!--", "-->", crashingDepth)), false },
        { "not UTF-8", wrap ("<a b=\"\xc3\"/>"), false },
        { "not the binary form", juce::MemoryBlock ("CcnK\0\0\0\x10<!DOCTYPE", 17), true },
        { "no length", [&] { auto b = wrap ("<!DOCTYPE a>"); static_cast<uint32_t*> (b.getData())[1] = 0; return b; }(), true },
        { "empty", juce::MemoryBlock(), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (safe_xml::libraryBinaryReaderIsSafe (c.bytes.getData(), c.bytes.getSize()), c.safe) << c.name;
}

TEST (SafeXml, BinaryFormRoundTripsAndChecksItsFraming)
{
    juce::XmlElement root ("AllData");
    root.setAttribute ("name", juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);

    // The binary form written by the library must come back equivalent, attribute order included.
    auto back = safe_xml::parseBinary (block.getData(), block.getSize());
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (&root, false));

    // Damaged byte inside a quoted value.
    auto damaged = block;
    auto* bytes = static_cast<char*> (damaged.getData());
    // The text lies after the 8-byte header and before the closing zero byte, hence size - 9.
    const auto text = std::string (bytes + 8, damaged.getSize() - 9);
    const auto valueStart = text.find ("name=\"");
    ASSERT_NE (valueStart, std::string::npos);
    // Offset 6 skips the six characters of name=" to the value's first byte, the euro sign's lead
    // byte, which becomes 0xff and is not valid UTF-8.
    bytes[8 + valueStart + 6] = (char) 0xff;
    EXPECT_EQ (safe_xml::parseBinary (damaged.getData(), damaged.getSize()), nullptr);

    // Wrong magic, too short, zero length.
    auto wrongMagic = block;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    EXPECT_EQ (safe_xml::parseBinary (wrongMagic.getData(), wrongMagic.getSize()), nullptr);
    // Seven bytes cannot hold the 8-byte header.
    EXPECT_EQ (safe_xml::parseBinary (block.getData(), 7), nullptr);
    auto zeroLength = block;
    // A zero length is refused by parseBinary even though libraryBinaryReaderIsSafe counts it as
    // safe above.
    static_cast<uint32_t*> (zeroLength.getData())[1] = 0;
    EXPECT_EQ (safe_xml::parseBinary (zeroLength.getData(), zeroLength.getSize()), nullptr);

    // A length beyond the data is cut to the data, as the library's reader does.
    auto longLength = block;
    static_cast<uint32_t*> (longLength.getData())[1] = 0x7fffffff;
    EXPECT_NE (safe_xml::parseBinary (longLength.getData(), longLength.getSize()), nullptr);
}
} // namespace

namespace
{
// Every character the library's strings can hold (a plug-in's name, vendor
// or path decoded from its bytes, a preset name typed in) is written by the
// library in a form the gate accepts and reads back as the same text, in a
// value and in text, in the text form and the binary form alike; and every
// spelling of a reference to a stand-in reads as that character.
TEST (SafeXml, EveryTextTheLibraryWritesReadsBackEqual)
{
    auto utf8 = [] (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); };

    struct Case { const char* name; juce::String text; };
    // Each text goes into an attribute, into a path-like attribute and into a text element, so
    // values and element text are both checked.
    const Case cases[] = {
        { "ASCII", "Plain name 1.0 <&\"'>" },
        { "control characters", utf8 ("a\x01" "b\x08\x0b\x0c\x1f" "c\t\n\r") },
        { "emoji", utf8 ("\xf0\x9f\x8e\xb8 \xf0\x9f\x98\x80") },
        { "U+10FF00", utf8 ("x\xf4\x8f\xbc\x80y") },
        { "U+10FF01", utf8 ("x\xf4\x8f\xbc\x81y") },
        { "U+10FF1F", utf8 ("\xf4\x8f\xbc\x9f") },
        { "U+FFFE and U+FFFF", utf8 ("\xef\xbf\xbe\xef\xbf\xbf") },
        { "a lone surrogate's bytes", utf8 ("a\xed\xa0\x80z\xed\xbf\xbf") },
        { "beyond U+10FFFF", utf8 ("\xf4\x90\x80\x80\xf7\xbf\xbf\xbf\xfd\xbf\xbf\xbf") },
        { "all of them", utf8 ("\x01\xf4\x8f\xbc\x80\xef\xbf\xbe\xed\xa0\x80\xf0\x9f\x8e\xb8\x1f") },
    };

    for (const auto& c : cases)
    {
        juce::XmlElement root ("AllData");
        auto* plugin = root.createNewChildElement ("PLUGIN");
        plugin->setAttribute ("name", c.text);
        plugin->setAttribute ("file", "/p/" + c.text + ".so");
        root.createNewChildElement ("STATE")->addTextElement ("[" + c.text + "]");

        // The library writes the text form; its UTF-8 byte count is passed to the gate, not the
        // character count.
        const auto text = root.toString();
        auto fromText = safe_xml::parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        auto fromBinary = safe_xml::parseBinary (block.getData(), block.getSize());

        // The text form and the binary form must both give back the same strings.
        for (auto* back : { fromText.get(), fromBinary.get() })
        {
            ASSERT_NE (back, nullptr) << c.name;
            auto* plugin = back->getChildByName ("PLUGIN");
            ASSERT_NE (plugin, nullptr) << c.name;
            EXPECT_EQ (plugin->getStringAttribute ("name"), c.text) << c.name;
            EXPECT_EQ (plugin->getStringAttribute ("file"), "/p/" + c.text + ".so") << c.name;
            auto* state = back->getChildByName ("STATE");
            ASSERT_NE (state, nullptr) << c.name;
            // Text keeps what XML's line-end rule leaves of it.
            EXPECT_EQ (state->getAllSubText(), ("[" + c.text + "]").replace ("\r", "\n")) << c.name;
        }
    }

    // The spellings are decimal, hex in both letter cases, and zero-padded forms of one code; each
    // must read as this single character in a value and in text alike.
    const juce::String standIn = utf8 ("\xf4\x8f\xbc\x81");
    const char* spellings[] = { "&#1113857;", "&#x10FF01;", "&#x10ff01;", "&#0000000000000000000000000001113857;",
                                "&#x00000000000000000000000010FF01;" };

    for (auto* spelling : spellings)
    {
        const auto text = juce::String ("<a b=\"") + spelling + "\">" + spelling + "</a>";
        auto back = safe_xml::parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
        ASSERT_NE (back, nullptr) << spelling;
        EXPECT_EQ (back->getStringAttribute ("b"), standIn) << spelling;
        EXPECT_EQ (back->getAllSubText(), standIn) << spelling;
    }
}
} // namespace
