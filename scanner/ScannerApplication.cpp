#include "scanner/ScannerApplication.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
// JUCE captures the child's output but never reads it; a chatty plug-in would
// fill the pipe and block. Everything written goes to /dev/null instead.
void silenceStandardStreams()
{
    const int devNull = ::open ("/dev/null", O_WRONLY);

    if (devNull >= 0)
    {
        ::dup2 (devNull, STDOUT_FILENO);
        ::dup2 (devNull, STDERR_FILENO);

        if (devNull > STDERR_FILENO)
            ::close (devNull);
    }
}

// The client's pipes are not close-on-exec, so this process may hold the ends
// of another scanner's connection; holding them would keep that scanner from
// ever seeing its client go. Only the command line is needed to connect.
void closeInheritedDescriptors()
{
    ::close_range (STDERR_FILENO + 1, ~0u, 0);
}
}

int runScannerApplication (int argc, char* argv[], const std::function<std::unique_ptr<ScanWorker>()>& makeWorker)
{
    closeInheritedDescriptors();
    silenceStandardStreams();

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    auto worker = makeWorker();

    if (! worker->connect (arguments.joinIntoString (" ")))
        return 1;

    juce::MessageManager::getInstance()->runDispatchLoop();

    // The loop only ends when the connection is gone.
    ScanWorker::quitNow();
}
