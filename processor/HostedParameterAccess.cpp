#include "processor/HostedParameterAccess.h"
#include "internal/InternalPlugin.h"

#include <map>
#include <set>
#include <tuple>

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

namespace
{
// The node's copy of the description: asking the plug-in would call its factory.
bool textNeedsMessageThread (const AudioProcessorGraph::Node& node)
{
    return node.getDescription().pluginFormatName == "VST3";
}

// Texts given on the message thread, by parameter, value and length.
class TextCache
{
public:
    struct Key
    {
        const juce::AudioProcessorParameter* parameter;
        float value;
        int maximumLength;

        bool operator< (const Key& other) const noexcept
        {
            return std::tie (parameter, value, maximumLength) < std::tie (other.parameter, other.value, other.maximumLength);
        }
    };

    static TextCache& instance()
    {
        static TextCache cache;
        return cache;
    }

    bool find (const Key& key, juce::String& result) const
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        auto found = texts.find (key);

        if (found == texts.end())
            return false;

        result = found->second;
        return true;
    }

    void store (const Key& key, const juce::String& text)
    {
        const juce::SpinLock::ScopedLockType sl (lock);

        // A parameter's values come and go with automation: the cache is only a window.
        if (texts.size() >= maxEntries)
            texts.clear();

        texts[key] = text;
        requested.erase (key);
    }

    // True for the first request of a key still unanswered.
    bool markRequested (const Key& key)
    {
        const juce::SpinLock::ScopedLockType sl (lock);

        if (requested.size() >= maxEntries)
            requested.clear();

        return requested.insert (key).second;
    }

private:
    static constexpr size_t maxEntries = 4096;
    mutable juce::SpinLock lock;   // texts and requested; lock order: innermost
    std::map<Key, juce::String> texts;
    std::set<Key> requested;
};
} // namespace

bool text (AudioProcessorGraph& graph, const AudioProcessorGraph::Node::Ptr& node, int index, float value,
           int maximumLength, juce::String& result)
{
    if (node == nullptr)
        return false;

    auto& processor = *node->getProcessor();
    auto* parameter = parameterObject (processor, index);

    if (parameter == nullptr)
        return false;

    if (! textNeedsMessageThread (*node))
    {
        result = parameter->getText (value, maximumLength);
        return true;
    }

    const TextCache::Key key { parameter, value, maximumLength };
    auto& cache = TextCache::instance();

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        result = parameter->getText (value, maximumLength);
        cache.store (key, result);
        return true;
    }

    if (cache.find (key, result))
        return true;

    if (cache.markRequested (key))
    {
        // The graph holds the node (so the parameter) until then, and drops the
        // request if it goes first.
        graph.callOnMessageThread (node, [index, value, maximumLength] (AudioProcessorGraph::Node& held)
        {
            if (auto* asked = parameterObject (*held.getProcessor(), index))
                TextCache::instance().store ({ asked, value, maximumLength }, asked->getText (value, maximumLength));
        });
    }

    return false;
}
}
