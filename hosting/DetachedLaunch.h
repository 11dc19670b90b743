#pragma once

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Starts a program with an argument vector (never through a shell) in its own
// session, detached: an intermediate child starts it and leaves at once, so
// the program is nobody's zombie and nothing waits for it. The new program
// gets no descriptor above 2 and no blocked signals. True when the
// intermediate child could start it (not whether the program ran well).
inline bool launchDetached (const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;

    // Everything the children use is prepared before fork: between fork and
    // exec only async-signal-safe calls are made.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    const pid_t child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        ::setsid();

        if (::fork() == 0)
        {
            ::close_range (3, ~0u, 0);
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }

        ::_exit (0);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
