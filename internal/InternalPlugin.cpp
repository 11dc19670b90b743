/*
 * Holds the shared helpers of the internal plug-ins. They build a plug-in description from the
 * enabled buses and store one XML element per state block in the library's binary XML form,
 * reading it back strictly. They also save and restore parameters by position and parse the
 * numbers typed into controls. The file also implements the base classes, the node-box sizing and
 * MessageThreadCall, which moves a call onto the message thread.
 */
#include "internal/InternalPlugin.h"

#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <cmath>

int countEnabledChannels (const juce::AudioProcessor& processor, bool isInput)
{
    int total = 0;
    // A disabled bus, or a missing one, adds nothing to the total.
    for (int i = 0; i < processor.getBusCount (isInput); ++i)
        if (auto* bus = processor.getBus (isInput, i))
            if (bus->isEnabled())
                total += bus->getNumberOfChannels();
    return total;
}

double numberFromTypedText (const juce::String& text, double currentValue, double minimum, double maximum)
{
    const auto value = (double) text.getFloatValue();

    // NaN is checked first, because it is neither finite nor infinite and would otherwise be
    // returned as it is.
    if (std::isnan (value))
        return currentValue;

    // "inf" gives maximum and "-inf" gives minimum. A finite number is returned unclamped, even
    // when it lies outside the range.
    return std::isinf (value) ? (value > 0.0 ? maximum : minimum) : value;
}

juce::PluginDescription makeInternalPluginDescription (const juce::AudioProcessor& processor)
{
    const auto name = processor.getName();
    const int ins = countEnabledChannels (processor, true);
    const int outs = countEnabledChannels (processor, false);
    const bool midiIn = processor.acceptsMidi();

    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = internal_plugins::formatName;
    // Any enabled input channel makes the plug-in an "Effect", even when it also takes MIDI.
    // Without inputs, MIDI input gives "Synth" and anything else gives "Generator".
    d.category = ins > 0 ? "Effect" : (midiIn ? "Synth" : "Generator");
    d.manufacturerName = internal_plugins::manufacturer;
    d.version = internal_plugins::version;
    d.fileOrIdentifier = name;
    // Fixed empty times keep the description the same from one run to the next.
    d.lastFileModTime = juce::Time();
    d.lastInfoUpdateTime = juce::Time();
    // The id comes only from the name, so a given name always gets the same id, and two types with
    // the same name would share it.
    d.deprecatedUid = name.hashCode();
    d.uniqueId = d.deprecatedUid;
    d.isInstrument = (ins == 0 && midiIn);
    d.numInputChannels = ins;
    d.numOutputChannels = outs;
    d.hasSharedContainer = false;
    d.hasARAExtension = false;
    return d;
}

void writeStateBlock (const juce::XmlElement& element, juce::MemoryBlock& destData)
{
    juce::AudioProcessor::copyXmlToBinary (element, destData);
}

std::unique_ptr<juce::XmlElement> makeVersionedStateElement()
{
    auto element = std::make_unique<juce::XmlElement> (internal_plugins::myPluginSettingsTag);
    element->setAttribute ("pluginVersion", 1);
    return element;
}

std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
{
    // Binary XML: a magic number, the text's length in bytes, the UTF-8 text.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;

    // The 8-byte header must be followed by at least one byte of text.
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    // The first four bytes must hold the magic number, read little-endian.
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return nullptr;

    // A block cut short, or text that does not parse whole, is rejected rather than read in part.
    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + 4);
    // The stated length must fit in what follows the header. For example, a 20-byte block allows a
    // length of at most 12.
    if (length <= 0 || length > (juce::int64) sizeInBytes - 8)
        return nullptr;

    // Text up to its closing NUL; the library's parser accepts an element cut
    // off inside its opening tag, so a whole document must end with '>'.
    auto textLength = (size_t) length;

    // Trailing NUL bytes are counted out of the text that is handed to the parser.
    while (textLength > 0 && bytes[8 + textLength - 1] == 0)
        --textLength;

    auto end = textLength;

    // Trailing whitespace is skipped only to find the last real character. The parser still
    // receives it.
    while (end > 0 && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) bytes[8 + end - 1]))
        --end;

    if (end == 0 || bytes[8 + end - 1] != '>')
        return nullptr;

    // Exactly textLength bytes are parsed, so no bytes beyond the stated text are read.
    return safe_xml::parse (bytes + 8, textLength);
}

std::unique_ptr<juce::XmlElement> readVersionedStateBlock (const void* data, int sizeInBytes)
{
    auto xml = readStateBlock (data, sizeInBytes);
    // A block that parses but has a different tag is treated the same as no block.
    if (xml == nullptr || ! safe_xml::hasTag (*xml, internal_plugins::myPluginSettingsTag))
        return nullptr;
    return xml;
}

void writeParameterStateBlock (const juce::AudioProcessor& processor, juce::MemoryBlock& destData)
{
    juce::XmlElement xml (internal_plugins::pluginSettingsTag);
    for (auto* parameter : processor.getParameters())
        xml.setAttribute (parameter->getName (50), (double) parameter->getValue());
    writeStateBlock (xml, destData);
}

bool readParameterStateBlock (juce::AudioProcessor& processor, const void* data, int sizeInBytes,
                              std::optional<float> valueForNonFinite)
{
    auto xml = readStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    const auto& parameters = processor.getParameters();
    // Only the shorter of the two lists is used. With 3 attributes and 4 parameters, the 4th
    // parameter keeps its value.
    const int count = juce::jmin (xml->getNumAttributes(), parameters.size());
    for (int i = 0; i < count; ++i)
    {
        const double value = xml->getAttributeValue (i).getDoubleValue();
        // A finite value is clamped to 0..1, so 1.7 becomes 1.
        if (std::isfinite (value))
            parameters[i]->setValueNotifyingHost ((float) juce::jlimit (0.0, 1.0, value));
        else if (valueForNonFinite.has_value())
            parameters[i]->setValueNotifyingHost (*valueForNonFinite);
    }
    // True whenever the block parsed, even if it had no attributes to apply.
    return true;
}

InternalProcessorBase::InternalProcessorBase (const BusesProperties& buses) : juce::AudioPluginInstance (buses) {}
InternalProcessorBase::~InternalProcessorBase() = default;

void InternalProcessorBase::fillInPluginDescription (juce::PluginDescription& description) const
{
    // The description is rebuilt from the current bus state on every call.
    description = makeInternalPluginDescription (*this);
}

InternalPlugin::InternalPlugin (const BusesProperties& buses) : InternalProcessorBase (buses) {}
InternalPlugin::~InternalPlugin() = default;

InternalPluginWithCustomFilterComponent::InternalPluginWithCustomFilterComponent (const BusesProperties& buses)
    : InternalProcessorBase (buses)
{
}

InternalPluginWithCustomFilterComponent::~InternalPluginWithCustomFilterComponent() = default;

void InternalPluginWithCustomFilterComponent::setFilterComponentSize (juce::Component& filterComponent, int width, int height)
{
    componentWidth = width;
    componentHeight = height;
    // The stored size drives getPanelArea. For example, a 120 x 80 box gives a panel at (4, 16) of
    // size 112 x 48.
    filterComponent.setSize (width, height);
}

void InternalPluginWithCustomFilterComponent::paintBlackPanel (juce::Graphics& g) const
{
    g.setColour (juce::Colours::black);
    g.fillRect (getPanelArea());
}

MessageThreadCall::MessageThreadCall (std::function<void()> functionToRun) : function (std::move (functionToRun)) {}

MessageThreadCall::~MessageThreadCall()
{
    // Cancelling here means that a function which captured its owner never runs after the owner is
    // gone.
    cancelPendingUpdate();
}

void MessageThreadCall::run()
{
    // The function runs at once when this thread holds the message manager lock. Any trigger still
    // pending is cancelled first, so the function does not run a second time later.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        cancelPendingUpdate();
        function();
    }
    else
    {
        // Triggers merge, so several run() calls before the next loop turn produce one call.
        triggerAsyncUpdate();
    }
}

void MessageThreadCall::handleAsyncUpdate()
{
    function();
}
