// A host may unload the plug-in after using it. Nothing of the plug-in's may
// stay reachable from the process afterwards: the library's named pipes (the
// out-of-process scan) point SIGPIPE at a handler inside the plug-in.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

TEST (PluginUnload, ASignalHandlerInsideThePluginIsNotLeftBehind)
{
    for (auto* name : { "Quillarbor.so", "QuillarborSynth.so" })
    {
        SCOPED_TRACE (name);
        // A copy of its own, so no earlier load in this process keeps it mapped.
        const auto folder = juce::File::createTempFile ("unload");
        ASSERT_TRUE (folder.createDirectory());
        const auto copy = folder.getChildFile (name);
        ASSERT_TRUE (testing_support::pluginDirectory().getChildFile (name).copyFileTo (copy));

        const pid_t child = ::fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            // 1: not loaded, 2: not unloaded, 3: the handler still points into the unloaded plug-in.
            void* handle = ::dlopen (copy.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
                ::_exit (1);

            // Stands for the library's handler: any function inside the plug-in.
            auto* inside = reinterpret_cast<void (*) (int)> (::dlsym (handle, "VSTPluginMain"));
            ::signal (SIGPIPE, inside);
            ::dlclose (handle);

            if (::dlopen (copy.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) != nullptr)
                ::_exit (2);

            struct sigaction current {};
            ::sigaction (SIGPIPE, nullptr, &current);
            ::_exit (current.sa_handler == inside ? 3 : 0);
        }

        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        folder.deleteRecursively();
        ASSERT_TRUE (WIFEXITED (status)) << "the child ended by signal " << WTERMSIG (status);
        EXPECT_EQ (WEXITSTATUS (status), 0);
    }
}
