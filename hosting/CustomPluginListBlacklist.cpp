/*
 * Keeps blacklisted plug-in files off the list and out of what is offered, by matching a
 * description's fileOrIdentifier against the list's blacklisted paths.
 */
#include "hosting/CustomPluginListBlacklist.h"

namespace plugin_blacklist
{
bool isBlacklisted (const juce::KnownPluginList& list, const juce::PluginDescription& description)
{
    return list.getBlacklistedFiles().contains (description.fileOrIdentifier);
}

bool removeBlacklistedTypes (juce::KnownPluginList& list)
{
    if (list.getBlacklistedFiles().isEmpty())
        return false;

    bool removed = false;

    // getTypes returns an array by value, so removing types from the list inside the loop does not
    // disturb the iteration.
    for (auto& type : list.getTypes())
    {
        if (isBlacklisted (list, type))
        {
            list.removeType (type);
            removed = true;
        }
    }

    return removed;
}

juce::Array<juce::PluginDescription> offerableTypes (const juce::KnownPluginList& list)
{
    auto types = list.getTypes();

    // With an empty blacklist there is nothing to filter, so the copy is returned as it is.
    if (! list.getBlacklistedFiles().isEmpty())
        types.removeIf ([&list] (const juce::PluginDescription& type) { return isBlacklisted (list, type); });

    return types;
}
} // namespace plugin_blacklist
