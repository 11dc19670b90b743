#pragma once

#include <juce_core/juce_core.h>

// Files the product owns are written whole or not at all: the bytes go to a
// temporary file beside the target, every byte is checked as written, the file
// is flushed to the disk (fsync) and then renamed over the target. On any
// failure the target stays as it was and the temporary file is removed.
namespace safe_file
{
juce::Result write (const juce::File& target, const void* data, size_t numBytes);

// The text as UTF-8, without a terminating NUL.
juce::Result write (const juce::File& target, const juce::String& text);
} // namespace safe_file
