// Another process on the shared stores, for the tests that share them between
// processes. Arguments: [OPTIONS] ACTION ARGUMENTS...
//   known NAME           a processor lists one plug-in named NAME (saved under "knownPlugins")
//   forget NAME          a processor removes the plug-ins named NAME from its list
//   set KEY VALUE        sets a settings key and saves the settings store
//   add NAME...          a processor adds each user preset, one operation each
//   delete NAME          a processor deletes a user preset
//   rounds ID COUNT      COUNT times: a processor opens the stores, sets the key
//                        "key-ID-i", saves, adds the preset "ID-i" and closes them
//   open                 a processor is made, saves what it holds and is destroyed
//   logged               an instance made as the plug-in's entry makes it (its
//                        logger in use, no editor) sets a long settings key, adds
//                        the preset "Logged", writes "closing the last instance"
//                        to stderr and is destroyed at once; exit code 0 whatever
//                        the saves did (they tell only the log)
// Options:
//   --limit BYTES        caps the size of every file the process writes (a write past it fails)
//   --die-at BYTES       the same cap with SIGXFSZ at its default (a write past it
//                        would end a process that let the signal through)
//   --pause-after-loading FILE_NAME FOLDER
//                        when the store file FILE_NAME has been loaded: creates
//                        FOLDER/loaded and waits for FOLDER/go before going on
//   --pause-before-rename FILE_NAME FOLDER
//                        when the file FILE_NAME has been written, before it is
//                        renamed into place: creates FOLDER/written and waits for FOLDER/go
//   --tell-lock-wait FOLDER
//                        creates FOLDER/waiting when a save finds its lock held,
//                        and waits for it up to 60 s rather than 3 s
//   --user UID           runs as that user (and its group) when started as root
// Exit code 0 when every write succeeded, 1 when one failed (its reason on
// stderr), 2 for bad arguments.
#include "processor/QuillarborFilter.h"
#include "processor/PluginEntry.h"
#include "processor/PluginLogger.h"
#include "processor/ProcessStores.h"
#include "processor/SharedStore.h"
#include "graph/SafeFile.h"
#include "support/FileSizeLimit.h"

#include <iostream>
#include <optional>
#include <grp.h>
#include <unistd.h>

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

    if (action == "rounds" && args.size() == 3)
    {
        // Six of these contend for the locks: how long one waits depends on
        // the machine, not on the code. The test ends a client that makes no
        // progress long before this.
        SharedStore::setLockTimeoutForTests (30 * 60 * 1000);

        for (int i = 0; i < args[2].getIntValue(); ++i)
        {
            auto processor = std::make_unique<QuillarborFilter>();
            const auto name = args[1] + "-" + juce::String (i);
            settingsStore.getUserSettings()->setValue ("key-" + name, i);

            if (const auto saved = saveStore (settingsStore); saved.failed())
                return report (saved);

            if (! processor->addPreset (name, {}))
                return report (sharedStore (presetStore).lastResult());
        }

        return 0;
    }

    if (action == "logged" && args.size() == 1)
    {
        std::unique_ptr<juce::AudioProcessor> instance (makePluginInstance<QuillarborFilter>());
        auto& processor = dynamic_cast<QuillarborFilter&> (*instance);

        // Saved by the last instance's close, unless the store's timer comes first.
        settingsStore.getUserSettings()->setValue ("long", juce::String::repeatedString ("x", 2000));
        processor.addPreset ("Logged", {});

        plugin_logger::writeLine (2, "closing the last instance");
        instance.reset();
        return 0;
    }

    auto processor = std::make_unique<QuillarborFilter>();

    if (action == "open" && args.size() == 1)
    {
        // What the last instance saves as it goes, saved here first so that the results can be told.
        const auto settings = saveStore (settingsStore);
        processor->writeUnstoredPresetList();
        const auto presets = sharedStore (presetStore).lastResult();
        processor.reset();
        return report (settings.failed() ? settings : presets);
    }

    bool ok = args.size() >= 2;
    auto& presets = sharedStore (presetStore);

    if (action == "known" && args.size() == 2)
    {
        juce::PluginDescription description;
        description.name = args[1];
        description.pluginFormatName = "VST";
        description.fileOrIdentifier = "/usr/lib/vst/" + args[1] + ".so";
        description.uniqueId = 1234;
        // Each scan's own time: two scans of one plug-in differ in it.
        description.lastInfoUpdateTime = juce::Time::getCurrentTime();
        processor->getKnownPluginList().addType (description);
        processor->getKnownPluginList().dispatchPendingMessages();
        const auto result = sharedStore (settingsStore).lastResult();
        processor.reset();
        return report (result);
    }

    if (action == "forget" && args.size() == 2)
    {
        auto& list = processor->getKnownPluginList();

        for (auto& type : list.getTypes())
            if (type.name == args[1])
                list.removeType (type);

        list.dispatchPendingMessages();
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

    while (args.size() > 2 && args[0].startsWith ("--"))
    {
        if (args[0] == "--limit")
        {
            limit = (rlim_t) args[1].getLargeIntValue();
        }
        else if (args[0] == "--die-at")
        {
            const rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            rlimit size {};
            ::getrlimit (RLIMIT_FSIZE, &size);
            size.rlim_cur = (rlim_t) args[1].getLargeIntValue();
            ::setrlimit (RLIMIT_FSIZE, &size);
        }
        else if ((args[0] == "--pause-after-loading" || args[0] == "--pause-before-rename") && args.size() > 3)
        {
            // FOLDER/<signal> is made when the file FILE_NAME is reached; then FOLDER/go is waited for
            // (bounded only against a test that died: the test may take long on a busy machine).
            const auto loading = args[0] == "--pause-after-loading";
            const auto pause = [fileName = args[1], folder = juce::File (args[2]), signal = loading ? "loaded" : "written"]
                               (const juce::File& file)
            {
                if (file.getFileName() != fileName)
                    return;

                folder.getChildFile (signal).create();
                const auto deadline = juce::Time::getMillisecondCounter() + 120000;

                while (! folder.getChildFile ("go").exists() && juce::Time::getMillisecondCounter() < deadline)
                    juce::Thread::sleep (5);
            };

            args.remove (0);

            if (loading)
                SharedStore::setLoadedHook (pause);
            else
                safe_file::setBeforeRenameHook ([pause] (const juce::File&, const juce::File& target) { pause (target); });
        }
        else if (args[0] == "--tell-lock-wait")
        {
            const juce::File folder (args[1]);
            SharedStore::setLockWaitHook ([folder] (const juce::File&) { folder.getChildFile ("waiting").create(); });
            SharedStore::setLockTimeoutForTests (60000);
        }
        else if (args[0] == "--user")
        {
            const auto id = (uid_t) args[1].getIntValue();

            if (::geteuid() == 0 && (::setgroups (0, nullptr) != 0 || ::setgid ((gid_t) id) != 0 || ::setuid (id) != 0))
                return 2;
        }
        else
        {
            return 2;
        }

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
