#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <cstring>
#include <map>

juce::ApplicationProperties settingsStore;
juce::ApplicationProperties presetStore;
int instanceCount = 0;
juce::ApplicationProperties* scannerSettingsStore = nullptr;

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
    options.doNotSave = false;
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

juce::File setAsideDamagedStoreFile (const juce::PropertiesFile::Options& options)
{
    const auto file = options.getDefaultFile();
    juce::MemoryBlock content;

    if (! file.existsAsFile() || ! file.loadFileAsData (content))
        return {};

    auto xml = safe_xml::parse (content);

    if (xml != nullptr && safe_xml::hasTag (*xml, "PROPERTIES"))
        return {};

    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling (false);
    return file.moveFileTo (aside) ? aside : juce::File();
}

namespace
{
// Stores whose files have been checked since they were last closed. Message thread.
std::map<const juce::ApplicationProperties*, bool>& checkedStores()
{
    static std::map<const juce::ApplicationProperties*, bool> checked;
    return checked;
}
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
}

void closeStore (juce::ApplicationProperties& store)
{
    store.closeFiles();
    checkedStores()[&store] = false;
}

std::unique_ptr<juce::XmlElement> readXmlValue (const juce::PropertiesFile& file, juce::StringRef key)
{
    if (! file.containsKey (key))
        return nullptr;

    const auto text = file.getValue (key).toUTF8();
    return safe_xml::parse (text.getAddress(), std::strlen (text.getAddress()));
}
