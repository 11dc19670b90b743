#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"
#include "processor/SharedStore.h"
#include "graph/SafeFile.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"
#include "processor/StoreKeys.h"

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

namespace
{
const char* const storeFileTag = "PROPERTIES";
const char* const storeValueTag = "VALUE";

// The keys that hold a list, and the list's tag (any tag: the plug-in list
// may be an older file's root, taken over as it was).
struct ListKey
{
    const char* key;
    const char* tag;
};

constexpr ListKey listKeys[] = {
    { store_keys::storedPresets, "PRESETS" },
    { store_keys::knownPlugins, nullptr },
};

juce::CriticalSection noticeLock;   // innermost
int noticeSerial = 0;

// By the file set aside (links followed). Never destroyed: see sharedStores.
std::map<juce::String, SetAsideNotice>& notices()
{
    static auto* byFile = new std::map<juce::String, SetAsideNotice>();
    return *byFile;
}

const ListKey* findListKey (const juce::String& key)
{
    for (auto& list : listKeys)
        if (key == list.key)
            return &list;

    return nullptr;
}
}

bool holdsReadableList (const juce::String& key, const juce::XmlElement* parsed)
{
    const auto* list = findListKey (key);
    return list == nullptr || (parsed != nullptr && (list->tag == nullptr || safe_xml::hasTag (*parsed, list->tag)));
}

bool readStoreFile (const juce::File& file, juce::StringPairArray& values)
{
    values.clear();

    if (! file.existsAsFile())
        return true;

    const auto document = safe_xml::parseFile (file);

    if (document == nullptr || ! safe_xml::hasTag (*document, storeFileTag))
        return false;

    for (auto* element : safe_xml::childrenWithTag (*document, storeValueTag))
    {
        const auto name = element->getStringAttribute ("name");

        if (name.isEmpty())
            continue;

        if (auto* child = element->getFirstChildElement())
        {
            // Read through the gate with the whole file already.
            if (! holdsReadableList (name, child))
                return false;

            values.set (name, child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        }
        else
        {
            const auto text = element->getStringAttribute ("val");

            if (findListKey (name) != nullptr)
            {
                const auto utf8 = text.toUTF8();

                if (! holdsReadableList (name, safe_xml::parse (utf8.getAddress(), std::strlen (utf8.getAddress())).get()))
                    return false;
            }

            values.set (name, text);
        }
    }

    return true;
}

SetAsideNotice setAsideNotice (const juce::File& storeFile)
{
    const auto key = safe_file::followLinks (storeFile).getFullPathName();
    const juce::ScopedLock sl (noticeLock);

    if (auto found = notices().find (key); found != notices().end())
        return found->second;

    return {};
}

juce::File setAsideDamagedFile (const juce::File& file)
{
    // A link stays where it is: the file it points to is set aside.
    const auto real = safe_file::followLinks (file);
    const auto aside = real.getSiblingFile (real.getFileName() + ".damaged").getNonexistentSibling (false);
    const auto moved = real.moveFileTo (aside);

    const auto text = moved ? real.getFullPathName() + " could not be read whole: it was set aside as "
                                  + aside.getFileName() + " and a new one was started."
                            : real.getFullPathName() + " could not be read whole and could not be set aside: it is left as it is.";
    juce::Logger::writeToLog ("Quillarbor: " + text);

    {
        const juce::ScopedLock sl (noticeLock);
        notices()[real.getFullPathName()] = { text, ++noticeSerial };
    }

    return moved ? aside : juce::File();
}

juce::File setAsideDamagedStoreFile (const juce::PropertiesFile::Options& options)
{
    const auto file = options.getDefaultFile();
    juce::StringPairArray values;

    if (! file.existsAsFile() || readStoreFile (file, values))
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
        // Most often right after the last instance's own save: a failure told then is not told twice.
        if (store.getStorageParameters().applicationName.isNotEmpty())
            found->second->saveAgain();

        // The files first: the user file's fallback is the shared store's marker.
        store.closeFiles();
        sharedStores().erase (found);
    }
    else
    {
        store.closeFiles();
    }

    checkedStores()[&store] = false;

    if (store.getStorageParameters().applicationName.isNotEmpty())
    {
        const auto key = safe_file::followLinks (store.getStorageParameters().getDefaultFile()).getFullPathName();
        const juce::ScopedLock sl (noticeLock);
        notices().erase (key);
    }
}

std::unique_ptr<juce::XmlElement> readXmlValue (const juce::PropertySet& file, juce::StringRef key)
{
    if (! file.containsKey (key))
        return nullptr;

    const auto text = file.getValue (key).toUTF8();
    return safe_xml::parse (text.getAddress(), std::strlen (text.getAddress()));
}
