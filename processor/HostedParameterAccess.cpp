#include "processor/HostedParameterAccess.h"
#include "internal/InternalPlugin.h"

namespace hosted_parameters
{
namespace
{
// Only processors of our own that override the index-based calls are asked
// through them: the library's plug-in instances assert on those calls.
bool usesIndexCalls (juce::AudioProcessor& processor)
{
    if (! processor.getParameters().isEmpty())
        return false;

    if (dynamic_cast<juce::AudioPluginInstance*> (&processor) == nullptr)
        return true;

    return dynamic_cast<InternalPlugin*> (&processor) != nullptr
        || dynamic_cast<InternalPluginWithCustomFilterComponent*> (&processor) != nullptr;
}

juce::AudioProcessorParameter* parameterObject (juce::AudioProcessor& processor, int index)
{
    return processor.getParameters()[index];   // null outside the list
}
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

int count (juce::AudioProcessor& processor)
{
    if (usesIndexCalls (processor))
        return juce::jmax (0, processor.getNumParameters());

    return processor.getParameters().size();
}

juce::String name (juce::AudioProcessor& processor, int index, int maximumLength)
{
    if (auto* parameter = parameterObject (processor, index))
        return parameter->getName (maximumLength).substring (0, maximumLength);

    if (usesIndexCalls (processor) && juce::isPositiveAndBelow (index, count (processor)))
        return processor.getParameterName (index).substring (0, maximumLength);

    return {};
}

float value (juce::AudioProcessor& processor, int index)
{
    if (auto* parameter = parameterObject (processor, index))
        return parameter->getValue();

    if (usesIndexCalls (processor) && juce::isPositiveAndBelow (index, count (processor)))
        return processor.getParameter (index);

    return 0.0f;
}

void setValue (juce::AudioProcessor& processor, int index, float newValue)
{
    if (auto* parameter = parameterObject (processor, index))
        parameter->setValue (newValue);
    else if (usesIndexCalls (processor) && juce::isPositiveAndBelow (index, count (processor)))
        processor.setParameter (index, newValue);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

bool text (juce::AudioProcessor& processor, int index, float value, int maximumLength, juce::String& result)
{
    if (auto* parameter = parameterObject (processor, index))
    {
        result = parameter->getText (value, maximumLength);
        return true;
    }

    return false;
}
}
