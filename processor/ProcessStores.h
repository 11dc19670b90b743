#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Process-wide objects shared by every plug-in instance of one loaded build.

// Plug-in settings: bus layouts, known plug-ins, scan mode, recent graph files, colours.
extern juce::ApplicationProperties settingsStore;

// User presets (key "storedPresets").
extern juce::ApplicationProperties presetStore;

// Number of live QuillarborFilter objects; touched on the message thread only.
extern int instanceCount;

// Storage options of settingsStore: "quillarbor64.settings", the same file for both builds.
juce::PropertiesFile::Options settingsStoreOptions();

// Storage options of presetStore: "<build's preset name>.userprst".
juce::PropertiesFile::Options presetStoreOptions();

// The folder of both stores relative to the home folder on Linux (~/.config/VOLQ).
inline constexpr const char* storesFolderName = ".config/VOLQ";

// Keeps a store file that cannot be read whole out of its way: a file that is
// not valid UTF-8 or not a properties document, or one of whose lists (the
// preset list, the plug-in list) cannot be read, is renamed to a free
// "<name>.damaged" sibling (never deleted), so the store starts empty and the
// user can still recover the old file. Call before the store's files are
// opened. Returns the file it was renamed to, or a null file.
juce::File setAsideDamagedStoreFile (const juce::PropertiesFile::Options& options);

// A store file's values as the library reads them (a value held as an element
// as that element's text). False when the file exists but cannot be read
// whole: it is not a store document, or a key that holds a list (see
// holdsReadableList) holds something else.
bool readStoreFile (const juce::File& file, juce::StringPairArray& values);

// Whether a key's value, parsed by the strict gate (null: refused), is fit to
// be stored under it: a key that holds one of the stores' lists
// ("storedPresets", "knownPlugins") must hold that list; anything else is
// damaged in part (never taken, never written). Any value of other keys is.
bool holdsReadableList (const juce::String& key, const juce::XmlElement* parsed);

// What the user is told about a store file set aside (its path, why, and
// where it went), and a number that grows with each file set aside in the
// process; empty and 0 when the file was not set aside since its store was
// last closed (closeStore).
struct SetAsideNotice
{
    juce::String text;
    int serial = 0;
};

SetAsideNotice setAsideNotice (const juce::File& storeFile);

// Unless the store's files were checked since they were last closed, sets its
// damaged files aside (the user's and the all-users file, as its options name
// them). Call before anything opens the store's files.
void checkStoreFiles (juce::ApplicationProperties& store);

// Closes a store's files (saving what is pending); the next checkStoreFiles looks at them again.
void closeStore (juce::ApplicationProperties& store);

class SharedStore;

// The object that saves the store and merges it with other processes' saves
// (made on first use, ended by closeStore).
SharedStore& sharedStore (juce::ApplicationProperties& store);

// Saves what this process changed in the store now; the failure says why.
juce::Result saveStore (juce::ApplicationProperties& store);

// Renames a file (for a link, the file it points to) to a free "<name>.damaged"
// sibling, writes a log line and keeps it as the last notice; the new file, or
// a null file (nothing renamed).
juce::File setAsideDamagedFile (const juce::File& file);

// The XML held under key, parsed as text from outside; null when the key is
// missing or its text is not valid UTF-8 XML.
std::unique_ptr<juce::XmlElement> readXmlValue (const juce::PropertySet& file, juce::StringRef key);
