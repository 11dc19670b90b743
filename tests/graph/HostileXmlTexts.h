#pragma once

// Texts that crashed or stalled the library's XML parser in a host, as whole
// documents, for the tests of every path outside XML comes in by.
#include <string>

namespace hostile_xml
{
inline std::string repeated (const std::string& part, int times)
{
    std::string text;
    text.reserve (part.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        text += part;

    return text;
}

// Nesting that ran the parser out of stack (about 480 KB of text and up).
constexpr int crashingDepth = 60000;

// "<!-->" and "<!--->" open a comment that runs to the next "-->": each repeat
// opens an element whose end tag the comment hides.
inline std::string nestingBehindCommentForm (const std::string& commentOpening, int times = crashingDepth)
{
    return "<AllData>" + repeated ("<b>" + commentOpening + "</b>-->", times) + "</AllData>";
}

// One element per attribute name, all names distinct, in descending order (the
// parser's name pool inserts each new name into a sorted array).
inline std::string distinctAttributeNames (int count)
{
    std::string text = "<AllData>";

    for (int i = count; --i >= 0;)
        text += "<a n" + std::to_string (i) + "=\"\"/>";

    return text + "</AllData>";
}

// One element with count attributes, named apart and empty.
inline std::string attributes (int count)
{
    std::string text = "<a";

    for (int i = 0; i < count; ++i)
        text += " n" + std::to_string (i) + "=\"\"";

    return text + "/>";
}

// The root and count - 1 empty elements inside it, of the given size each.
inline std::string elements (int count, const std::string& element = "<abcde/>")
{
    return "<AllData>" + repeated (element, count - 1) + "</AllData>";
}
} // namespace hostile_xml
