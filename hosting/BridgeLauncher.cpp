#include "hosting/BridgeLauncher.h"

#include "processor/variant/BuildVariant.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

BridgeEndpoint BridgeEndpoint::forThisBuild()
{
    BridgeEndpoint e;
    e.port = BuildVariant::current().bridgePort;
    e.application = defaultApplication();
    return e;
}

juce::File BridgeEndpoint::defaultApplication()
{
   #ifdef QUILLARBOR_BRIDGE_APP_DIR
    juce::File folder (QUILLARBOR_BRIDGE_APP_DIR);
   #else
    auto folder = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("VOLQ");
   #endif
    return folder.getChildFile ("Brondel");
}

bool launchBridgeApplication (const juce::File& application, int port)
{
    const auto path = application.getFullPathName().toStdString();

    if (! application.existsAsFile() || ::access (path.c_str(), X_OK) != 0)
        return false;

    // Everything the children use is prepared before fork: between fork and
    // exec only async-signal-safe calls are made.
    const auto portText = std::to_string (port);
    char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (portText.c_str()), nullptr };

    const pid_t child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The intermediate child starts the bridge in its own session and
        // leaves at once, so the bridge is nobody's zombie.
        ::setsid();

        if (::fork() == 0)
        {
            ::close_range (3, ~0u, 0);
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::execv (argv[0], argv);
            ::_exit (127);
        }

        ::_exit (0);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
