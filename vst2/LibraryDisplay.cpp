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
//
// Several builds in one process (the effect and the instrument) each have
// their own library and display, but Xlib has one I/O error handler for the
// process: every build's is the same function, which passes on any display
// with an exit handler of its own, so whichever is installed serves them all.
// A build recognises another's by the name it exports, and one unloaded while
// its handler is installed hands over to a build still loaded.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// For the display's own lock (LockDisplay) and exit handler; its min and max macros go.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

extern "C" __attribute__ ((visibility ("default"))) int quillarbor_library_display_io_error (::Display*);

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
    ExitHandler defaultExit = nullptr;

    static Xlib find()
    {
        Xlib x;
        void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);

        if (library == nullptr)
            return x;

        x.setIOErrorHandler = reinterpret_cast<decltype (setIOErrorHandler)> (::dlsym (library, "XSetIOErrorHandler"));
        x.setExitHandler = reinterpret_cast<decltype (setExitHandler)> (::dlsym (library, "XSetIOErrorExitHandler"));
        x.defaultIOError = reinterpret_cast<IOErrorHandler> (::dlsym (library, "_XDefaultIOError"));
        x.defaultExit = reinterpret_cast<ExitHandler> (::dlsym (library, "_XDefaultIOErrorExit"));
        ::dlclose (library);   // still loaded by the library
        return x;
    }

    bool complete() const noexcept
    {
        return setIOErrorHandler != nullptr && setExitHandler != nullptr && defaultIOError != nullptr && defaultExit != nullptr;
    }
};

// Found once, when the first instance asks (libX11 stays loaded with the library).
const Xlib& xlib()
{
    static const auto found = Xlib::find();
    return found;
}

// The process handler every build exports under this name.
constexpr const char* processHandlerName = "quillarbor_library_display_io_error";

// The process handler the loaded object named file exports, if it does.
IOErrorHandler processHandlerIn (const char* file)
{
    void* object = ::dlopen (file, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);

    if (object == nullptr)
        return nullptr;

    auto* handler = reinterpret_cast<IOErrorHandler> (::dlsym (object, processHandlerName));
    ::dlclose (object);
    return handler;
}

// Whether handler is a build's process handler (this one's or another's).
bool isProcessHandler (IOErrorHandler handler)
{
    Dl_info in {};

    return handler == quillarbor_library_display_io_error
        || (::dladdr (reinterpret_cast<void*> (handler), &in) != 0 && in.dli_fname != nullptr
            && processHandlerIn (in.dli_fname) == handler);
}

// Another loaded build's process handler (none when no other is loaded).
IOErrorHandler anotherBuildsProcessHandler()
{
    std::vector<std::string> files;

    ::dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* found)
    {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
            static_cast<std::vector<std::string>*> (found)->push_back (info->dlpi_name);

        return 0;
    }, &files);

    for (auto& file : files)
        if (auto* handler = processHandlerIn (file.c_str()); handler != nullptr && handler != quillarbor_library_display_io_error)
            return handler;

    return nullptr;
}

std::mutex installLock;
bool handlerInstalled = false;
bool hostHandlerFound = false;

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

// When this object is unloaded, a process handler of its own goes to another
// loaded build's, else back to Xlib's default (nothing may call into unmapped
// code, and the other build's library display stays passed on).
struct HandlerGuard
{
    ~HandlerGuard()
    {
        const std::lock_guard<std::mutex> lock (installLock);

        if (! handlerInstalled)
            return;

        const auto current = xlib().setIOErrorHandler (nullptr);

        if (current != quillarbor_library_display_io_error)
            xlib().setIOErrorHandler (current);
        else if (auto* another = anotherBuildsProcessHandler())
            xlib().setIOErrorHandler (another);
    }
};

HandlerGuard handlerGuard;
} // namespace

// The process's I/O error handler where the host set none, the same in every
// build: Xlib's default exits before any exit handler, so a connection that
// was given an exit handler of its own (each build's library display) is
// passed on to it, and every other ends as with Xlib's default. Exported
// under this name, so that one build knows another's handler for its own.
int quillarbor_library_display_io_error (::Display* display)
{
    if (display->exit_handler != xlib().defaultExit)
        return 0;

    return xlib().defaultIOError (display);
}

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
            // Only where the host has set none: a host's own handler stays
            // (and decides); another build's stands for this one's.
            const auto previous = xlib().setIOErrorHandler (quillarbor_library_display_io_error);

            if (previous != nullptr && previous != xlib().defaultIOError && ! isProcessHandler (previous))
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
