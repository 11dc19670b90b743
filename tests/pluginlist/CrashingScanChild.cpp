// A process that scans a folder in process, as a list scan does with the
// crash record, and is taken down by a plug-in in it.
// Arguments: the folder, the crash-record file.
#include "hosting/CustomPluginScanner.h"

#include <sys/resource.h>

int main (int argc, char* argv[])
{
    if (argc != 3)
        return 2;

    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::KnownPluginList list;
    juce::VSTPluginFormat format;

    auto scanner = std::make_unique<CustomPluginScanner>();
    scanner->scanLocally = true;
    list.setCustomScanner (std::move (scanner));

    juce::PluginDirectoryScanner directoryScanner (list, format, juce::FileSearchPath (argv[1]), true,
                                                   juce::File (argv[2]), true);
    juce::String name;

    while (directoryScanner.scanNextFile (true, name))
    {
    }

    return 0;
}
