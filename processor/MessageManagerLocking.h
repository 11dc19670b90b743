#pragma once

#include <juce_events/juce_events.h>

// Runs function with the message manager locked: at once on the message thread
// (or a thread that holds the lock already), else under a MessageManagerLock.
// For listener lists and broadcasters that the message thread also uses, when
// the plug-in wrapper builds or deletes a processor on a host thread.
template <typename Function>
void withMessageManagerLocked (Function&& function)
{
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        function();
    }
    else
    {
        const juce::MessageManagerLock lock;
        function();
    }
}
