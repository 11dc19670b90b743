// Another process on the shared stores, for the tests that share them between
// processes. Arguments: [--limit BYTES] ACTION ARGUMENTS...
//   known NAME           a processor lists one plug-in named NAME (saved under "knownPlugins")
//   set KEY VALUE        sets a settings key and saves the settings store
//   add NAME...          a processor adds each user preset, one operation each
//   delete NAME          a processor deletes a user preset
// --limit caps the size of every file the process writes. Exit code 0 when
// every write succeeded, 1 when one failed (its reason on stderr), 2 for bad arguments.
#include "processor/QuillarborFilter.h"
#include "processor/ProcessStores.h"
#include "processor/SharedStore.h"
#include "support/FileSizeLimit.h"

#include <iostream>
#include <optional>

namespace
{
int report (const juce::Result& result)
{
    if (result.wasOk())
        return 0;

    std::cerr << result.getErrorMessage() << std::endl;
    return 1;
}

int runAction (const juce::StringArray& args)
{
    const auto action = args[0];

    if (action == "set" && args.size() == 3)
    {
        settingsStore.setStorageParameters (settingsStoreOptions());
        checkStoreFiles (settingsStore);
        settingsStore.getUserSettings()->setValue (args[1], args[2]);

        const auto result = saveStore (settingsStore);
        closeStore (settingsStore);
        return report (result);
    }

    auto processor = std::make_unique<QuillarborFilter>();

    bool ok = args.size() >= 2;
    auto& presets = sharedStore (presetStore);

    if (action == "known" && args.size() == 2)
    {
        juce::PluginDescription description;
        description.name = args[1];
        description.pluginFormatName = "VST";
        description.fileOrIdentifier = "/usr/lib/vst/" + args[1] + ".so";
        description.uniqueId = 1234;
        processor->getKnownPluginList().addType (description);
        processor->getKnownPluginList().dispatchPendingMessages();
        const auto result = sharedStore (settingsStore).lastResult();
        processor.reset();
        return report (result);
    }

    if (action == "add")
    {
        for (int i = 1; i < args.size(); ++i)
            ok = processor->addPreset (args[i], {}) && ok;
    }
    else if (action == "delete" && args.size() == 2)
    {
        processor->deletePreset (args[1]);
        ok = presets.lastResult().wasOk();
    }
    else
    {
        return 2;
    }

    const auto result = presets.lastResult();
    processor.reset();
    return ok ? 0 : (report (result.failed() ? result : juce::Result::fail ("refused")), 1);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    std::optional<rlim_t> limit;

    if (args[0] == "--limit" && args.size() > 2)
    {
        limit = (rlim_t) args[1].getLargeIntValue();
        args.removeRange (0, 2);
    }

    if (args.isEmpty())
        return 2;

    // For the whole process, so that no later save (the last instance's) gets through.
    std::optional<testing_support::FileSizeLimit> sizeLimit;

    if (limit)
        sizeLimit.emplace (*limit);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return runAction (args);
}
