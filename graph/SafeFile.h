#pragma once

#include <juce_core/juce_core.h>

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

// Whether name is one of the temporary files write makes for target (".<target name>.XXXXXX").
bool isTemporaryFileOf (const juce::File& target, const juce::String& name);

// Why a file operation that failed with error did: a short text for the user.
juce::String describeError (int error, const juce::File& folder);

juce::Result write (const juce::File& target, const void* data, size_t numBytes);

// The text as UTF-8, without a terminating NUL.
juce::Result write (const juce::File& target, const juce::String& text);
} // namespace safe_file
