#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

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
