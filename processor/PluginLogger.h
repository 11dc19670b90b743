#pragma once

#include <juce_core/juce_core.h>

// The plug-in's own logger. Inside a host's process the library's default
// (std::cerr) may not be usable at all: a host that loads the plug-in with
// RTLD_DEEPBIND and has its own copy of std::cerr leaves the plug-in bound to
// a stream nothing constructed. This logger writes each line with one
// write (2) on standard error, never through iostreams, and appends every
// assertion line ("JUCE Assertion failure in ...", as the library formats it)
// with its context lines (below) to the file named by QUILLARBOR_ASSERTION_LOG
// when that is set (one write per assertion on an O_APPEND descriptor, so
// several processes can share the file).
namespace plugin_logger
{
inline constexpr const char* assertionLogVariable = "QUILLARBOR_ASSERTION_LOG";

// Each assertion line is followed by lines that start with this: the thread
// that asserted (whether it is the message thread), and for the first
// assertion at each place (file and line; up to assertionBacktraces places in
// a process) the stack (frames as backtrace_symbols gives them: object file
// and offset, resolved with addr2line).
inline constexpr const char* assertionContextPrefix = "  assertion context: ";
inline constexpr int assertionBacktraces = 32;

// Writes one line (the text and a line feed) to a file descriptor in one
// write where the system allows it. Any thread; never allocates for short lines.
void writeLine (int fd, const juce::String& text) noexcept;

// While any Use exists the plug-in's logger is the library's current logger:
// the first Use installs it unless another logger is installed already (a
// test program's), and reads QUILLARBOR_ASSERTION_LOG; the last one puts back
// what was there before, if the logger is still the current one. Any thread.
class Use
{
public:
    Use();
    ~Use();

    Use (const Use&) = delete;
    Use& operator= (const Use&) = delete;
};

// The calling thread: its name and id, whether it is the message thread (or
// holds the message manager's lock), and the message thread's id. Any thread.
juce::String describeThread();

// True while the plug-in's logger is the library's current logger.
bool isInstalled() noexcept;
} // namespace plugin_logger
