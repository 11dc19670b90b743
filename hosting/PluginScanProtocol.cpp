/*
 * Builds and parses the two kinds of message on the scan connection. A request is two
 * zero-terminated UTF-8 texts, and a reply is single-line XML text holding PLUGIN elements. The
 * client sends makeRequest and reads the answer with parseReply and then readDescriptions. The
 * scanner reads with parseRequest and answers with makeReply. Both parsers reject malformed bytes
 * before JUCE's string or XML code sees them.
 */
#include "hosting/PluginScanProtocol.h"
#include "graph/SafeXml.h"

namespace plugin_scan
{
namespace
{
// Appends the text's UTF-8 bytes and its terminator (the +1), so each request field ends in
// exactly one zero byte.
void appendTerminated (juce::MemoryBlock& block, const juce::String& text)
{
    auto utf8 = text.toRawUTF8();
    block.append (utf8, std::strlen (utf8) + 1);
}
}

juce::MemoryBlock connectionProbe()
{
    return { "__ipc_p_", 8 };
}

juce::MemoryBlock makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    juce::MemoryBlock block;
    appendTerminated (block, formatName);
    appendTerminated (block, fileOrIdentifier);
    return block;
}

std::optional<Request> parseRequest (const juce::MemoryBlock& message)
{
    auto* bytes = static_cast<const char*> (message.getData());
    const auto size = message.getSize();

    // An empty block is not searched; with no first terminator the request is refused.
    auto* firstEnd = size > 0 ? static_cast<const char*> (std::memchr (bytes, 0, size)) : nullptr;

    if (firstEnd == nullptr)
        return std::nullopt;

    const auto firstLength = (size_t) (firstEnd - bytes);
    const auto secondStart = firstLength + 1;

    // For example, "VST3" plus its zero byte alone (size 5) gives firstLength 4 and secondStart 5,
    // equal to the size, so there is no second text.
    if (secondStart >= size)
        return std::nullopt;

    auto* secondEnd = static_cast<const char*> (std::memchr (bytes + secondStart, 0, size - secondStart));

    // The second text must end with the message's last byte.
    if (secondEnd != bytes + size - 1)
        return std::nullopt;

    // Example: "A", zero, "B", zero has size 4, secondStart 2, and secondLength 4 - 1 - 2 = 1.
    const auto secondLength = size - 1 - secondStart;

    // Both texts are checked as UTF-8 before fromUTF8, so ill-formed bytes are refused rather than
    // converted.
    if (! safe_xml::isValidUtf8 (bytes, firstLength) || ! safe_xml::isValidUtf8 (bytes + secondStart, secondLength))
        return std::nullopt;

    Request request;
    request.formatName = juce::String::fromUTF8 (bytes, (int) firstLength);
    request.fileOrIdentifier = juce::String::fromUTF8 (bytes + secondStart, (int) secondLength);
    return request;
}

juce::MemoryBlock makeReply (const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    juce::XmlElement root ("PLUGINS");

    for (auto* description : descriptions)
        root.addChildElement (description->createXml().release());

    auto text = root.toString (juce::XmlElement::TextFormat().singleLine());
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

std::unique_ptr<juce::XmlElement> parseReply (const juce::MemoryBlock& message)
{
    // A reply whose first byte is zero carries no text and is treated like an empty one.
    if (message.isEmpty() || message[0] == 0)
        return {};

    return safe_xml::parse (message);
}

int readDescriptions (const juce::XmlElement& replyRoot, juce::OwnedArray<juce::PluginDescription>& results)
{
    int added = 0;

    // Children failing either check are skipped; only appended ones are counted, and results may
    // already hold earlier entries.
    for (auto* child : replyRoot.getChildIterator())
    {
        juce::PluginDescription description;

        // The library asserts on a tag that differs from its own in case only.
        if (child->getTagName() == "PLUGIN" && description.loadFromXml (*child))
        {
            results.add (new juce::PluginDescription (description));
            ++added;
        }
    }

    return added;
}
} // namespace plugin_scan
