/*
 * Replaces a file so that it is either written whole or left as it was. write() follows symbolic
 * links to the real target and creates a uniquely named temporary file beside it with mkostemp. It
 * writes every byte, sets the old permissions, fsyncs, checks the size on disk, renames the file
 * over the target and finally syncs the folder. Only the first failing step's errno is kept; on
 * failure the temporary file is unlinked and describeError turns that errno into the message.
 * SizeSignalHeldOff keeps SIGXFSZ blocked in the writing thread for the whole write, and
 * isTemporaryFileOf recognises the names write builds.
 */
#include "graph/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_file
{
namespace
{
// The message names the path the caller passed (possibly a link), while the reason names the
// folder of the followed target.
juce::Result failure (const juce::File& target, const juce::File& folder, int error)
{
    return juce::Result::fail ("Couldn't write " + target.getFullPathName() + ": " + describeError (error, folder));
}

bool writeAll (int fd, const char* bytes, size_t numBytes)
{
    // ::write may write fewer bytes than asked, so the loop advances by what was written; EINTR is
    // retried.
    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            // A write of zero bytes sets no errno, so EIO is set to give the caller a cause.
            if (written == 0)
                errno = EIO;

            return false;
        }

        bytes += written;
        numBytes -= (size_t) written;
    }

    return true;
}

// The folder too, so that the rename itself survives a crash.
void syncFolder (const juce::File& folder)
{
    // Any failure to open or fsync is ignored, since by now the new file is already in place.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

// ".<target name>" + marker + "<process id>-XXXXXX".
const char* const temporaryMarker = ".quillarbor-tmp-";
const char* const temporaryLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int temporaryRandomLength = 6;

std::function<void (const juce::File&, const juce::File&)>& beforeRenameHook()
{
    // The function-local static is shared by all threads; it is empty until setBeforeRenameHook
    // sets it.
    static std::function<void (const juce::File&, const juce::File&)> hook;
    return hook;
}

// Whether numBytes fit under the process's file size limit.
bool fitsSizeLimit (size_t numBytes)
{
    rlimit limit {};
    // A failing getrlimit counts as fitting. With a limit of 1000, 1000 bytes fit and 1001 fail
    // early with EFBIG.
    return ::getrlimit (RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
           || (rlim_t) numBytes <= limit.rlim_cur;
}
} // namespace

void setBeforeRenameHook (std::function<void (const juce::File&, const juce::File&)> hook)
{
    beforeRenameHook() = std::move (hook);
}

SizeSignalHeldOff::SizeSignalHeldOff()
{
    sigemptyset (&signal);
    sigaddset (&signal, SIGXFSZ);
    // The destructor undoes nothing unless blocking succeeded.
    held = ::pthread_sigmask (SIG_BLOCK, &signal, &previous) == 0;
}

SizeSignalHeldOff::~SizeSignalHeldOff()
{
    if (! held)
        return;

    // Pending only if it was not blocked already before (then it is the caller's).
    if (! sigismember (&previous, SIGXFSZ))
    {
        const timespec none {};

        // A zero timeout makes sigtimedwait only poll: each pending SIGXFSZ is consumed, and the
        // loop stops once none is left.
        while (::sigtimedwait (&signal, nullptr, &none) == SIGXFSZ)
        {
        }
    }

    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}

juce::File followLinks (const juce::File& file)
{
    auto current = file;

    // As many links as the system itself follows on one path.
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat info {};

        // A failing lstat ends the walk, so a link to a missing file yields that missing path.
        if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return current;

        char buffer[4096];
        // readlink adds no NUL, so the returned length bounds the string; one byte is held back.
        const auto length = ::readlink (current.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);

        if (length <= 0)
            return current;

        const auto linked = juce::String::fromUTF8 (buffer, (int) length);
        // A relative target is resolved from the link's folder: a link /a/b pointing to c gives
        // /a/c.
        current = juce::File::isAbsolutePath (linked) ? juce::File (linked)
                                                      : current.getParentDirectory().getChildFile (linked);
    }

    return current;
}

bool isTemporaryFileOf (const juce::File& target, const juce::String& name)
{
    const auto prefix = "." + target.getFileName() + temporaryMarker;

    if (! name.startsWith (prefix))
        return false;

    const auto rest = name.substring (prefix.length());
    const auto dash = rest.indexOfChar ('-');
    const auto id = rest.substring (0, dash);
    const auto random = rest.substring (dash + 1);

    // For target "g.xml" and name ".g.xml<marker>123-aB3xY9", the rest "123-aB3xY9" splits at
    // index 3 into a digit id and six letters, so the name matches.
    return dash > 0 && id.containsOnly ("0123456789") && random.length() == temporaryRandomLength
           && random.containsOnly (temporaryLetters);
}

juce::String describeError (int error, const juce::File& folder)
{
    const auto detail = " (" + juce::String (std::strerror (error)) + ")";

    switch (error)
    {
        case EACCES:
        case EPERM:
        case EROFS:
            return "the folder " + folder.getFullPathName() + " is not writable" + detail;
        case ENOSPC:
        case EDQUOT:
            return "the disk is full" + detail;
        case EFBIG:
            return "the file is larger than this process may write" + detail;
        default:
            return juce::String (std::strerror (error));
    }
}

juce::Result write (const juce::File& link, const void* data, size_t numBytes)
{
    // A link stays a link: the file it points to is the one replaced.
    const auto target = followLinks (link);
    const auto folder = target.getParentDirectory();

    // createDirectory may leave errno at zero; ENOENT then stands in as the cause.
    if (! folder.isDirectory() && ! folder.createDirectory())
        return failure (link, folder, errno != 0 ? errno : ENOENT);

    if (! fitsSizeLimit (numBytes))
        return failure (link, folder, EFBIG);

    const SizeSignalHeldOff sizeSignalHeldOff;
    const auto name = "." + target.getFileName() + temporaryMarker + juce::String ((int) ::getpid()) + "-"
                      + juce::String::repeatedString ("X", temporaryRandomLength);
    auto pattern = folder.getChildFile (name).getFullPathName().toStdString();
    // mkostemp replaces the six X's and creates the file exclusively.
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (fd < 0)
        return failure (link, folder, errno);

    const juce::File temporary (juce::String (pattern.c_str()));

    // The file keeps the permissions of the one it replaces; a new one gets the usual ones.
    struct stat old {};
    // Masking with 07777 keeps the permission and special bits; if stat fails because there is no
    // target yet, 0644 is used.
    const auto mode = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0 ? (old.st_mode & 07777) : 0644;

    bool failed = false;
    int error = 0;

    // Only the first failure is recorded; the "failed ||" guards skip later steps, but close
    // always runs so the descriptor is released.
    const auto check = [&] (bool ok)
    {
        if (! ok && ! failed)
        {
            failed = true;
            error = errno != 0 ? errno : EIO;
        }
    };

    // errno is cleared first, so a step that fails without setting it reports EIO.
    errno = 0;
    check (writeAll (fd, static_cast<const char*> (data), numBytes));
    check (failed || ::fchmod (fd, mode) == 0);
    check (failed || ::fsync (fd) == 0);
    check (::close (fd) == 0);
    // The size is read back through the path to confirm what reached the disk.
    check (failed || temporary.getSize() == (juce::int64) numBytes);

    if (! failed)
        if (auto& hook = beforeRenameHook())
            hook (temporary, target);

    check (failed || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0);

    if (failed)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return failure (link, folder, error);
    }

    // The folder is synced only after a successful rename.
    syncFolder (folder);
    return juce::Result::ok();
}

juce::Result write (const juce::File& target, const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminating NUL, hence the minus one; an empty string writes an empty
    // file.
    return write (target, utf8.getAddress(), utf8.sizeInBytes() - 1);
}
} // namespace safe_file
