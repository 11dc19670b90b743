#include "processor/SharedStore.h"
#include "processor/ProcessStores.h"
#include "graph/SafeFile.h"
#include "graph/SafeXml.h"
#include "graph/XmlTags.h"

#include <atomic>
#include <cerrno>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";

// The document the library writes: a value that is XML is stored as an
// element. Nothing when a list's value would not be read back (holdsReadableList).
std::optional<juce::String> storeDocument (const juce::StringPairArray& values)
{
    juce::XmlElement document (fileTag);

    for (int i = 0; i < values.size(); ++i)
    {
        const auto& key = values.getAllKeys()[i];
        auto* element = document.createNewChildElement (valueTag);
        element->setAttribute (nameAttribute, key);

        const auto text = values.getAllValues()[i].toUTF8();
        auto xml = safe_xml::parse (text.getAddress(), std::strlen (text.getAddress()));

        if (! holdsReadableList (key, xml.get()))
            return std::nullopt;

        if (xml != nullptr)
            element->addChildElement (xml.release());
        else
            element->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    return document.toString();
}

std::atomic<int>& lockTimeout()
{
    static std::atomic<int> milliseconds { SharedStore::lockTimeoutMs };
    return milliseconds;
}

std::function<void (const juce::File&)>& lockWaitHook()
{
    static std::function<void (const juce::File&)> hook;
    return hook;
}

// An exclusive lock on ".<file name>.lock" beside the file that is written:
// for a store file that is a link, beside the file it finally points to, so
// every link to one file (the effect's and the instrument's preset stores
// linked to one file, say) excludes the others. Shared by every process and
// every loaded build (flock: two opens in one process exclude each other too).
// A lock file this process may not write (read-only, another user's) is
// opened for reading: flock works on it all the same. Waits at most timeoutMs
// for another holder.
class StoreFileLock
{
public:
    StoreFileLock (const juce::File& storeFile, int timeoutMs)
    {
        const auto written = safe_file::followLinks (storeFile);
        const auto folder = written.getParentDirectory();
        folder.createDirectory();
        const auto file = written.getSiblingFile ("." + written.getFileName() + ".lock");
        const auto path = file.getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

        if (fd < 0)
        {
            const auto openError = errno;
            fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

            if (fd < 0)
            {
                reason = safe_file::describeError (openError, folder);
                return;
            }
        }

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        // Lock order: after SharedStore's runLock; innermost.
        for (bool first = true; ::flock (fd, LOCK_EX | LOCK_NB) != 0; first = false)
        {
            const auto error = errno;

            if (first && error == EWOULDBLOCK && timeoutMs > 0)
                if (auto& hook = lockWaitHook())
                    hook (written);

            if ((error != EWOULDBLOCK && error != EINTR) || juce::Time::getMillisecondCounter() > deadline)
            {
                reason = error == EWOULDBLOCK ? "another process held its lock " + path + " for more than "
                                                    + juce::String (timeoutMs / 1000.0, 1) + " s"
                                              : juce::String (std::strerror (error));
                ::close (fd);
                fd = -1;
                return;
            }

            juce::Thread::sleep (2);
        }
    }

    ~StoreFileLock()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isLocked() const { return fd >= 0; }

    // Why the lock could not be taken.
    const juce::String& failureReason() const { return reason; }

private:
    int fd = -1;
    juce::String reason;
};

// Temporary files of safe_file::write left beside the file the store writes
// (a process killed during a save): only names safe_file makes, never another
// program's. Under the store's lock no other process writes the store, so
// every such file is stale. Tried once: a lock another process holds leaves
// them for a later open.
void removeStaleTemporaryFiles (const juce::File& storeFile)
{
    const StoreFileLock lock (storeFile, 0);

    if (! lock.isLocked())
        return;

    const auto target = safe_file::followLinks (storeFile);

    for (auto& file : target.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                  "." + target.getFileName() + ".*",
                                                                  juce::File::FollowSymlinks::no))
        if (safe_file::isTemporaryFileOf (target, file.getFileName()))
            file.deleteFile();
}

std::function<void (const juce::File&)>& loadedHook()
{
    static std::function<void (const juce::File&)> hook;
    return hook;
}
} // namespace

void SharedStore::setLockTimeoutForTests (int milliseconds)
{
    lockTimeout() = milliseconds;
}

void SharedStore::setLockWaitHook (std::function<void (const juce::File&)> hook)
{
    lockWaitHook() = std::move (hook);
}

SharedStore::SharedStore (juce::ApplicationProperties& storeToShare)
    : store (storeToShare)
{
    startTimer (juce::jmax (100, store.getStorageParameters().millisecondsBeforeSaving));
}

SharedStore::~SharedStore()
{
    stopTimer();
}

void SharedStore::setLoadedHook (std::function<void (const juce::File&)> hook)
{
    loadedHook() = std::move (hook);
}

juce::PropertiesFile& SharedStore::attach()
{
    auto& file = *store.getUserSettings();

    if (&file != attached || file.getFallbackPropertySet() != &marker)
    {
        if (file.getFallbackPropertySet() != &marker)
        {
            marker.setFallbackPropertySet (file.getFallbackPropertySet());
            file.setFallbackPropertySet (&marker);
        }

        attached = &file;

        if (auto& hook = loadedHook())
            hook (file.getFile());

        // What the file object was loaded from: another process may have
        // saved since, and its keys must not count as this process's
        // changes. (The stores are attached as they are opened; a file
        // object already changed here is compared with the file instead.)
        bool changedHere = false;

        {
            const juce::ScopedLock fileLock (file.getLock());
            changedHere = file.needsToBeSaved();

            if (! changedHere)
                synced = file.getAllProperties();
        }

        if (changedHere && ! readStoreFile (file.getFile(), synced))
        {
            const juce::ScopedLock fileLock (file.getLock());
            synced = file.getAllProperties();
        }

        removeStaleTemporaryFiles (file.getFile());
    }

    return file;
}

juce::Result SharedStore::save()
{
    return run (nullptr, true, Retry::no);
}

juce::Result SharedStore::saveAgain()
{
    return run (nullptr, true, Retry::yes);
}

juce::Result SharedStore::change (const std::function<bool (juce::PropertySet&)>& edit)
{
    return run (&edit, false, Retry::no);
}

juce::Result SharedStore::reload()
{
    return run (nullptr, false, Retry::no);
}

juce::Result SharedStore::lastResult() const
{
    const juce::ScopedLock sl (runLock);
    return last;
}

juce::Result SharedStore::run (const std::function<bool (juce::PropertySet&)>* edit, bool onlyWithChanges, Retry retry)
{
    juce::String failure;
    auto result = juce::Result::ok();

    {
        const juce::ScopedLock sl (runLock);
        result = last = attempt (edit, onlyWithChanges);

        // Every failure is told, with or without an editor to show it; a
        // retry that fails as the last failure did adds nothing.
        if (last.failed() && (retry == Retry::no || last.getErrorMessage() != lastToldFailure))
            failure = last.getErrorMessage();

        lastToldFailure = last.failed() ? last.getErrorMessage() : juce::String();
    }

    if (failure.isNotEmpty())
        juce::Logger::writeToLog ("Quillarbor: " + failure);

    return result;
}

juce::Result SharedStore::attempt (const std::function<bool (juce::PropertySet&)>* edit, bool onlyWithChanges)
{
    if (store.getStorageParameters().applicationName.isEmpty())
        return juce::Result::fail ("The store has no file");

    auto& file = attach();
    juce::StringPairArray before (false);

    {
        const juce::ScopedLock fileLock (file.getLock());
        before = file.getAllProperties();
    }

    // What this process changed since it last read or wrote the file.
    juce::StringPairArray changed (false);
    juce::StringArray removed;

    for (int i = 0; i < before.size(); ++i)
        if (const auto& key = before.getAllKeys()[i]; ! synced.containsKey (key) || synced[key] != before.getAllValues()[i])
            changed.set (key, before.getAllValues()[i]);

    for (auto& key : synced.getAllKeys())
        if (! before.containsKey (key))
            removed.add (key);

    if (onlyWithChanges && changed.size() == 0 && removed.isEmpty())
    {
        file.setNeedsToBeSaved (false);
        return juce::Result::ok();
    }

    const auto target = file.getFile();
    const StoreFileLock lock (target, lockTimeout().load());

    if (! lock.isLocked())
        return juce::Result::fail ("Couldn't save " + target.getFullPathName() + ": " + lock.failureReason());

    juce::StringPairArray onDisk (false), merged (false);
    bool setAside = false;

    if (readStoreFile (target, onDisk))
    {
        merged = onDisk;

        for (int i = 0; i < changed.size(); ++i)
            merged.set (changed.getAllKeys()[i], changed.getAllValues()[i]);

        for (auto& key : removed)
            merged.remove (juce::StringRef (key));
    }
    else
    {
        // Kept for the user rather than written over; the new file gets
        // everything this process holds, not only what it changed. A file
        // that cannot be set aside is never written over.
        if (setAsideDamagedFile (target) == juce::File())
            return juce::Result::fail ("Couldn't save " + target.getFullPathName()
                                              + ": it could not be read whole and could not be set aside");

        setAside = true;
        onDisk.clear();
        merged = before;
    }

    if (edit != nullptr)
    {
        juce::PropertySet working (false);
        working.getAllProperties() = merged;

        if ((*edit) (working))
            merged = working.getAllProperties();
    }

    if (merged != onDisk || (! target.existsAsFile() && merged.size() > 0))
    {
        // What would be read back as damaged is not written (a list whose text the gate refuses).
        const auto document = storeDocument (merged);

        if (! document)
            return juce::Result::fail ("Couldn't save " + target.getFullPathName()
                                              + ": it would hold text that cannot be read back");

        if (auto written = safe_file::write (target, *document); written.failed())
            return written;
    }

    synced = merged;
    bool differs = false;

    {
        const juce::ScopedLock fileLock (file.getLock());
        auto& now = file.getAllProperties();
        auto next = merged;

        // A key another thread set or removed during the write keeps that change (saved next time).
        for (int i = 0; i < now.size(); ++i)
            if (const auto& key = now.getAllKeys()[i]; ! before.containsKey (key) || before[key] != now.getAllValues()[i])
                next.set (key, now.getAllValues()[i]);

        for (auto& key : before.getAllKeys())
            if (! now.containsKey (key))
                next.remove (juce::StringRef (key));

        differs = next != now;
        now = next;
        file.setNeedsToBeSaved (next != synced);
    }

    // Listeners also learn of a file set aside (the preset browser tells the user).
    if (differs || setAside)
        file.sendChangeMessage();

    return juce::Result::ok();
}

void SharedStore::timerCallback()
{
    // The files may have been closed and opened again (closeFiles): attached at once.
    if (store.getStorageParameters().applicationName.isNotEmpty() && attach().needsToBeSaved())
        saveAgain();
}
