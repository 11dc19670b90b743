// The library's own X connection, for the entry (vst2/PluginEntryGate.cpp).
// Apart because the library's X11 declarations clash with the rest of its
// headers.
//
// The library's message thread opens a display of its own (DISPLAY, or ":0.0"
// when the host has none) with every instance, editor or not. When that
// connection fails (the X server ends), Xlib calls exit() on the failing
// thread, the library's message thread, after the I/O error handler returns,
// while the host's threads run on inside the plug-in: the process's static
// objects are then destroyed under them, and the host ends, often by a crash.
// Here the library's connection alone gets an exit handler that returns: the
// display is left unusable (every call on it returns at once) and the plug-in
// goes on without windows. A host's own connections keep whatever their I/O
// error does.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// For the display's own lock (LockDisplay) only; its min and max macros go.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace
{
using IOErrorHandler = int (*) (::Display*);
using ExitHandler = void (*) (::Display*, void*);

// Xlib's functions found where the library loaded it (not in the global
// scope); the exit handler exists from libX11 1.7 on.
struct Xlib
{
    IOErrorHandler (*setIOErrorHandler) (IOErrorHandler) = nullptr;
    void (*setExitHandler) (::Display*, ExitHandler, void*) = nullptr;
    IOErrorHandler defaultIOError = nullptr;

    static Xlib find()
    {
        Xlib x;
        void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);

        if (library == nullptr)
            return x;

        x.setIOErrorHandler = reinterpret_cast<decltype (setIOErrorHandler)> (::dlsym (library, "XSetIOErrorHandler"));
        x.setExitHandler = reinterpret_cast<decltype (setExitHandler)> (::dlsym (library, "XSetIOErrorExitHandler"));
        x.defaultIOError = reinterpret_cast<IOErrorHandler> (::dlsym (library, "_XDefaultIOError"));
        ::dlclose (library);   // still loaded by the library
        return x;
    }

    bool complete() const noexcept { return setIOErrorHandler != nullptr && setExitHandler != nullptr && defaultIOError != nullptr; }
};

// Found once, when the first instance asks (libX11 stays loaded with the library).
const Xlib& xlib()
{
    static const auto found = Xlib::find();
    return found;
}

std::mutex installLock;
bool handlerInstalled = false;
bool hostHandlerFound = false;

// Xlib's default I/O error handler exits by itself, before any exit handler:
// the process's handler (when the host set none) lets the library's display
// through to its exit handler, and ends every other display as before.
int ioErrorHandler (::Display* display)
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windows != nullptr && windows->getDisplay() == display)
        return 0;

    return xlib().defaultIOError (display);
}

void carryOnWithoutDisplay (::Display* display, void*)
{
    // Xlib gave the failing thread the display's user lock (as XLockDisplay
    // does) for the exit it expected, and let go of the display's own lock,
    // which the interrupted call lets go of again when it returns (libX11 1.8
    // takes it back nowhere): the user lock goes, so that other threads' calls
    // on the display return at once too, and the display's lock is taken back.
    juce::X11Symbols::getInstance()->xUnlockDisplay (display);
    LockDisplay (display);

    // The library's message loop polls the connection's descriptor, which now
    // reports its end at every turn: it becomes a pipe that nothing writes to
    // (its write end is kept for good), closed with the display.
    int quiet[2];

    if (::pipe2 (quiet, O_CLOEXEC) == 0)
    {
        ::dup3 (quiet[0], ConnectionNumber (display), O_CLOEXEC);
        ::close (quiet[0]);
    }

    static std::atomic<bool> logged { false };

    if (! logged.exchange (true))
        juce::Logger::writeToLog ("The connection to the X server was lost: the plug-in goes on without windows");
}

// When this object is unloaded, a process handler of ours goes back to Xlib's
// default (nothing else would call into unmapped code).
struct HandlerGuard
{
    ~HandlerGuard()
    {
        const std::lock_guard<std::mutex> lock (installLock);

        if (! handlerInstalled)
            return;

        const auto current = xlib().setIOErrorHandler (nullptr);

        if (current != ioErrorHandler)
            xlib().setIOErrorHandler (current);
    }
};

HandlerGuard handlerGuard;
} // namespace

// Call while an instance exists (the library has opened its display, if it
// could), for every instance: the library opens its display anew when it
// starts again.
void surviveLossOfLibraryDisplay()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windows != nullptr ? windows->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    if (! xlib().complete())
        return;

    {
        const std::lock_guard<std::mutex> lock (installLock);

        if (hostHandlerFound)
            return;

        if (! handlerInstalled)
        {
            // Only where the host has set none: a host's own handler stays (and decides).
            const auto previous = xlib().setIOErrorHandler (ioErrorHandler);

            if (previous != nullptr && previous != xlib().defaultIOError && previous != ioErrorHandler)
            {
                xlib().setIOErrorHandler (previous);
                hostHandlerFound = true;
                return;
            }

            handlerInstalled = true;
        }
    }

    xlib().setExitHandler (display, carryOnWithoutDisplay, nullptr);
}
