// The library's X declarations, with the configuration the library itself is
// built with (cmake/QuillarborJuce.cmake turns shared memory off there).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif
static_assert (JUCE_USE_XSHM == 0, "the library is built without X shared memory");

#include "editor/X11PaintFlush.h"

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

#if JUCE_LINUX || JUCE_BSD
namespace
{
// While dispatchQueuedEvents runs: the library's connection, and the X error
// handler that ours replaced (read by the handler on whatever thread an error
// is reported).
std::atomic<::Display*> dispatchingDisplay { nullptr };
std::atomic<XErrorHandler> replacedErrorHandler { nullptr };

// Whether the resource was made on this connection (the server gives each
// client a base and a mask for the identifiers it allocates).
bool isResourceOf (::Display* display, XID resource)
{
    const auto* d = (_XPrivDisplay) display;
    const auto base = d->private3, mask = d->private4;   // the connection's resource_base and resource_mask
    return (resource & ~mask) == base;
}

// The library asks about windows of other clients (the focus check walks up
// from whichever window holds the X focus); one of them may be destroyed
// between two of its requests. Those errors, raised on the library's
// connection during our dispatch, are dropped; everything else goes to the
// handler that was installed before.
int containDispatchErrors (::Display* display, XErrorEvent* error)
{
    if (display == dispatchingDisplay.load()
        && (error->error_code == BadWindow || error->error_code == BadDrawable)
        && ! isResourceOf (display, error->resourceid))
        return 0;

    if (auto replaced = replacedErrorHandler.load())
        return replaced (display, error);

    return 0;
}

// Installs the handler above for its lifetime; errors of requests sent
// meanwhile are read before the replaced handler comes back.
class ScopedDispatchErrorContainment
{
public:
    explicit ScopedDispatchErrorContainment (::Display* d) : display (d)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto previous = juce::X11Symbols::getInstance()->xSetErrorHandler (containDispatchErrors);

        // A dispatch inside a dispatch keeps the outer one's handler.
        nested = previous == containDispatchErrors;

        if (! nested)
            replacedErrorHandler = previous;

        dispatchingDisplay = display;
    }

    ~ScopedDispatchErrorContainment()
    {
        if (nested)
            return;

        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* symbols = juce::X11Symbols::getInstance();
        symbols->xSync (display, False);
        dispatchingDisplay = nullptr;

        // A handler installed meanwhile by someone else stays (ours then only
        // passes errors on to the one it replaced).
        const auto current = symbols->xSetErrorHandler (replacedErrorHandler.load());

        if (current != containDispatchErrors)
            symbols->xSetErrorHandler (current);
    }

private:
    ::Display* display;
    bool nested = false;
};
} // namespace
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
        const ScopedDispatchErrorContainment containment (display);
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
        return true;
    }
   #endif

    return false;
}

void* X11PaintFlush::errorHandlerBehind (void* handler)
{
   #if JUCE_LINUX || JUCE_BSD
    if (handler == reinterpret_cast<void*> (containDispatchErrors))
        return reinterpret_cast<void*> (replacedErrorHandler.load());
   #endif

    return handler;
}

void X11PaintFlush::timerCallback()
{
    flushNow();
    dispatchQueuedEvents();
}
