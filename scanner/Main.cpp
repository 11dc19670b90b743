// The scanner application: started by the plug-in's scan client through
// JUCE's child-process coordinator, it examines one plug-in file per request
// so that a plug-in that crashes while being scanned takes only this process down.
#include "scanner/ScanWorker.h"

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
}

int main (int argc, char* argv[])
{
    silenceStandardStreams();

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ScanWorker worker;

    if (! worker.connect (arguments.joinIntoString (" ")))
        return 1;

    juce::MessageManager::getInstance()->runDispatchLoop();

    // The loop only ends when the connection is gone.
    ScanWorker::quitNow();
}
