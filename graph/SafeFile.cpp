#include "graph/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_file
{
namespace
{
juce::Result failure (const juce::File& target, const char* what, int error)
{
    return juce::Result::fail ("Couldn't write " + target.getFullPathName() + " (" + what + ": "
                               + juce::String (std::strerror (error)) + ")");
}

bool writeAll (int fd, const char* bytes, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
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
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

juce::Result write (const juce::File& target, const void* data, size_t numBytes)
{
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory())
        return failure (target, "no folder", errno != 0 ? errno : ENOENT);

    auto pattern = folder.getChildFile ("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (fd < 0)
        return failure (target, "temporary file", errno);

    const juce::File temporary (juce::String (pattern.c_str()));

    // The file keeps the permissions of the one it replaces; a new one gets the usual ones.
    struct stat old {};
    const auto mode = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0 ? (old.st_mode & 07777) : 0644;

    const char* step = nullptr;
    int error = 0;

    const auto check = [&] (bool ok, const char* what)
    {
        if (! ok && step == nullptr)
        {
            step = what;
            error = errno != 0 ? errno : EIO;
        }
    };

    errno = 0;
    check (writeAll (fd, static_cast<const char*> (data), numBytes), "write");
    check (step != nullptr || ::fchmod (fd, mode) == 0, "permissions");
    check (step != nullptr || ::fsync (fd) == 0, "flush");
    check (::close (fd) == 0, "close");
    check (step != nullptr || temporary.getSize() == (juce::int64) numBytes, "size check");
    check (step != nullptr || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0, "rename");

    if (step != nullptr)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return failure (target, step, error);
    }

    syncFolder (folder);
    return juce::Result::ok();
}

juce::Result write (const juce::File& target, const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return write (target, utf8.getAddress(), utf8.sizeInBytes() - 1);
}
} // namespace safe_file
