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
        auto* x = juce::X11Symbols::getInstance();
        bool eventsQueued = false;

        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            x->xFlush (display);
            eventsQueued = x->xEventsQueued (display, QueuedAlready) > 0;
        }

        // A flush (like any round trip the library makes) also reads what
        // the server sent into the connection's queue, where the event loop,
        // which waits on the socket, would leave it until more arrives.
        if (eventsQueued)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x->xConnectionNumber (display));

        return true;
    }
   #endif

    return false;
}

void X11PaintFlush::timerCallback()
{
    flushNow();
}
