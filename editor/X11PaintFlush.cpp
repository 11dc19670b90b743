// The library's X declarations, with the configuration the library itself is
// built with (cmake/QuillarborJuce.cmake turns shared memory off there).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif
static_assert (JUCE_USE_XSHM == 0, "the library is built without X shared memory");

#include "editor/X11PaintFlush.h"

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

X11PaintFlush::X11PaintFlush()
{
    startTimer (15);
}

X11PaintFlush::~X11PaintFlush()
{
    stopTimer();
}

bool X11PaintFlush::flushNow()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr)
        return false;

    if (auto* display = windowSystem->getDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xFlush (display);
        return true;
    }
   #endif

    return false;
}

bool X11PaintFlush::dispatchQueuedEvents()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return false;

    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
    }

    if (queued > 0)
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
        return true;
    }
   #endif

    return false;
}

void X11PaintFlush::timerCallback()
{
    flushNow();
    dispatchQueuedEvents();
}
