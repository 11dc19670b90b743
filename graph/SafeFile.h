#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>

// Files the product owns are written whole or not at all: the bytes go to a
// temporary file beside the target, every byte is checked as written, the file
// is flushed to the disk (fsync) and then renamed over the target. On any
// failure the target stays as it was and the temporary file is removed. A
// target that is a symbolic link is followed: the file it points to is
// replaced and the link stays. A failure names its cause (the folder is not
// writable, the disk is full, ...).
namespace safe_file
{
// The file a path finally names once every symbolic link on it is followed
// (the path itself when it is no link); a link to a missing file gives that file.
juce::File followLinks (const juce::File& file);

// Whether name is one of the temporary files write makes for target
// (".<target name>.quillarbor-tmp-<process id>-XXXXXX": a name no other
// program makes, so only ours are ever taken for stale).
bool isTemporaryFileOf (const juce::File& target, const juce::String& name);

// Why a file operation that failed with error did: a short text for the user.
juce::String describeError (int error, const juce::File& folder);

// A write never raises SIGXFSZ: data larger than the process's file size
// limit fails at once ("the file is larger than this process may write"), and
// the signal is blocked in the writing thread while it writes (a pending one is
// taken back), so the host lives and the old file stays.
juce::Result write (const juce::File& target, const void* data, size_t numBytes);

// SIGXFSZ blocked in this thread while it lives: a write past the file size
// limit then fails with EFBIG instead of ending the process. A signal the
// writes raised meanwhile is taken back before the mask is restored. The mask
// is the thread's own, so no other thread and no handler of the host changes.
class SizeSignalHeldOff
{
public:
    SizeSignalHeldOff();
    ~SizeSignalHeldOff();

    SizeSignalHeldOff (const SizeSignalHeldOff&) = delete;
    SizeSignalHeldOff& operator= (const SizeSignalHeldOff&) = delete;

private:
    sigset_t signal {}, previous {};
    bool held = false;
};

// The text as UTF-8, without a terminating NUL.
juce::Result write (const juce::File& target, const juce::String& text);

// For tests: called in the writing thread with the temporary file, written
// and flushed, just before it is renamed over target.
void setBeforeRenameHook (std::function<void (const juce::File& temporary, const juce::File& target)> hook);
} // namespace safe_file
