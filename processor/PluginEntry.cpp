// The plug-in creation hook that the VST 2 client wrapper calls for every new
// instance. Only this function (and the unload guard below) lives here: a test
// build of the plug-in links its own in place of this file.
#include "processor/PluginEntry.h"

#include <csignal>
#include <dlfcn.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return makePluginInstance<QuillarborFilter>();
}

namespace
{
// The library's named pipes (the out-of-process scan) point the process's
// SIGPIPE at an empty handler inside this object. A host that unloads the
// plug-in would later jump into unmapped code on a broken pipe: when this
// object is unloaded, such a handler becomes SIG_IGN, which does what it did.
struct SigpipeHandlerGuard
{
    ~SigpipeHandlerGuard()
    {
        struct sigaction current {};

        if (::sigaction (SIGPIPE, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0)
            return;

        if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
            return;

        Dl_info handler {}, self {};

        if (::dladdr (reinterpret_cast<void*> (current.sa_handler), &handler) != 0
            && ::dladdr (reinterpret_cast<void*> (&createPluginFilter), &self) != 0
            && handler.dli_fbase == self.dli_fbase)
            ::signal (SIGPIPE, SIG_IGN);
    }
};

SigpipeHandlerGuard sigpipeHandlerGuard;
} // namespace
