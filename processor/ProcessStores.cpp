#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"
#include "processor/SharedStore.h"
#include "graph/SafeFile.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <cstring>
#include <map>

juce::ApplicationProperties settingsStore;
juce::ApplicationProperties presetStore;
int instanceCount = 0;

namespace
{
juce::PropertiesFile::Options storeOptions (const juce::String& applicationName, const juce::String& suffix, int saveDelayMs)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = suffix;
    options.folderName = storesFolderName;
    options.osxLibrarySubFolder = "Application Support/VOLQ";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // The library never writes the file itself: SharedStore saves it.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = saveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
}

juce::PropertiesFile::Options settingsStoreOptions()
{
    return storeOptions ("quillarbor64", "settings", 1000);
}

juce::PropertiesFile::Options presetStoreOptions()
{
    return storeOptions (BuildVariant::current().presetStoreAppName, "userprst", 3000);
}

juce::File setAsideDamagedFile (const juce::File& file)
{
    // A link stays where it is: the file it points to is set aside.
    const auto real = safe_file::followLinks (file);
    const auto aside = real.getSiblingFile (real.getFileName() + ".damaged").getNonexistentSibling (false);
    return real.moveFileTo (aside) ? aside : juce::File();
}

juce::File setAsideDamagedStoreFile (const juce::PropertiesFile::Options& options)
{
    const auto file = options.getDefaultFile();
    juce::MemoryBlock content;

    if (! file.existsAsFile() || ! file.loadFileAsData (content))
        return {};

    auto xml = safe_xml::parse (content);

    if (xml != nullptr && safe_xml::hasTag (*xml, "PROPERTIES"))
        return {};

    return setAsideDamagedFile (file);
}

namespace
{
// Stores whose files have been checked since they were last closed. Message thread.
std::map<const juce::ApplicationProperties*, bool>& checkedStores()
{
    static std::map<const juce::ApplicationProperties*, bool> checked;
    return checked;
}

// Never destroyed: a store left open when the library unloads must not run a
// timer's destructor after the library has shut down.
std::map<const juce::ApplicationProperties*, std::unique_ptr<SharedStore>>& sharedStores()
{
    static auto* shared = new std::map<const juce::ApplicationProperties*, std::unique_ptr<SharedStore>>();
    return *shared;
}
}

SharedStore& sharedStore (juce::ApplicationProperties& store)
{
    auto& shared = sharedStores()[&store];

    if (shared == nullptr)
        shared = std::make_unique<SharedStore> (store);

    return *shared;
}

juce::Result saveStore (juce::ApplicationProperties& store)
{
    return sharedStore (store).save();
}

void checkStoreFiles (juce::ApplicationProperties& store)
{
    auto& checked = checkedStores()[&store];

    if (checked)
        return;

    checked = true;

    for (bool common : { false, true })
    {
        auto options = store.getStorageParameters();
        options.commonToAllUsers = common;
        setAsideDamagedStoreFile (options);
    }

    // Opened now, so that what this process changes is told apart from what it read.
    sharedStore (store).attach();
}

void closeStore (juce::ApplicationProperties& store)
{
    if (auto found = sharedStores().find (&store); found != sharedStores().end())
    {
        if (store.getStorageParameters().applicationName.isNotEmpty())
            found->second->save();

        // The files first: the user file's fallback is the shared store's marker.
        store.closeFiles();
        sharedStores().erase (found);
    }
    else
    {
        store.closeFiles();
    }

    checkedStores()[&store] = false;
}

std::unique_ptr<juce::XmlElement> readXmlValue (const juce::PropertySet& file, juce::StringRef key)
{
    if (! file.containsKey (key))
        return nullptr;

    const auto text = file.getValue (key).toUTF8();
    return safe_xml::parse (text.getAddress(), std::strlen (text.getAddress()));
}
