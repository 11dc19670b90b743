#include "processor/PluginLogger.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <execinfo.h>
#include <mutex>
#include <new>
#include <ostream>
#include <streambuf>
#include <pthread.h>
#include <unistd.h>

namespace plugin_logger
{
namespace
{
bool writeAll (int fd, const char* data, size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}

class PluginLogger final : public juce::Logger
{
public:
    // The assertion log's path as the environment held it when the logger was
    // installed: the environment is not read again from other threads.
    void readAssertionLogPath() noexcept
    {
        const auto* path = std::getenv (assertionLogVariable);
        const auto length = path != nullptr ? std::strlen (path) : 0;

        if (length > 0 && length < sizeof (assertionLogPath))
            std::memcpy (assertionLogPath, path, length + 1);
        else
            assertionLogPath[0] = 0;
    }

    void logMessage (const juce::String& message) override
    {
        writeLine (STDERR_FILENO, message);

        if (! message.startsWith ("JUCE Assertion failure"))
            return;

        // Which thread asserted, and for the first few assertions of the
        // process the stack: a failure inside a host then tells where it came from.
        juce::StringArray context;
        context.add (juce::String (assertionContextPrefix) + describeThread());

        if (firstAtItsPlace (message))
            context.addArray (backtraceLines());

        for (auto& line : context)
            writeLine (STDERR_FILENO, line);

        if (assertionLogPath[0] != 0)
        {
            const int fd = ::open (assertionLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

            if (fd >= 0)
            {
                writeLine (fd, message + "\n" + context.joinIntoString ("\n"));
                ::close (fd);
            }
        }
    }

private:
    // True for the first assertion at its file and line, up to assertionBacktraces places.
    bool firstAtItsPlace (const juce::String& message)
    {
        const std::lock_guard<std::mutex> lock (placesLock);

        if (places.contains (message) || places.size() >= assertionBacktraces)
            return false;

        places.add (message);
        return true;
    }

    static juce::StringArray backtraceLines()
    {
        void* frames[64];
        const int count = ::backtrace (frames, 64);
        juce::StringArray lines;

        if (auto** symbols = ::backtrace_symbols (frames, count))
        {
            for (int i = 2; i < count; ++i)   // past this logger
                lines.add (juce::String (assertionContextPrefix) + "#" + juce::String (i - 2) + " " + juce::String (symbols[i]));

            ::free (symbols);
        }

        return lines;
    }

    char assertionLogPath[PATH_MAX] {};
    std::mutex placesLock;
    juce::StringArray places;
};

// Never destroyed: another thread may still be logging through it when the
// last instance goes, and the library's logger destructor would assert.
PluginLogger& theLogger()
{
    alignas (PluginLogger) static unsigned char storage[sizeof (PluginLogger)];
    static PluginLogger* logger = new (storage) PluginLogger();
    return *logger;
}

std::mutex usesLock;
int uses = 0;
juce::Logger* previousLogger = nullptr;
} // namespace

void writeLine (int fd, const juce::String& text) noexcept
{
    const auto* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);
    char line[1024];

    if (length < sizeof (line))
    {
        std::memcpy (line, utf8, length);
        line[length] = '\n';
        writeAll (fd, line, length + 1);
        return;
    }

    // A long line in two writes: other threads' lines may come in between only here.
    if (writeAll (fd, utf8, length))
        writeAll (fd, "\n", 1);
}

Use::Use()
{
    const std::lock_guard<std::mutex> lock (usesLock);

    if (uses++ > 0)
        return;

    previousLogger = juce::Logger::getCurrentLogger();

    if (previousLogger == nullptr)
    {
        theLogger().readAssertionLogPath();
        juce::Logger::setCurrentLogger (&theLogger());
    }
}

Use::~Use()
{
    const std::lock_guard<std::mutex> lock (usesLock);

    if (--uses > 0)
        return;

    if (juce::Logger::getCurrentLogger() == &theLogger())
        juce::Logger::setCurrentLogger (previousLogger);

    previousLogger = nullptr;
}

juce::String describeThread()
{
    char name[32] {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    const bool isMessageThread = messages != nullptr && messages->isThisTheMessageThread();
    const bool locked = messages != nullptr && messages->currentThreadHasLockedMessageManager();

    return "thread \"" + juce::String (name) + "\" (" + juce::String::toHexString ((juce::pointer_sized_int) juce::Thread::getCurrentThreadId())
           + "), " + (isMessageThread ? "the message thread" : locked ? "holding the message manager's lock"
                                                                       : "not the message thread")
           + (messages != nullptr ? ", message thread " + juce::String::toHexString ((juce::pointer_sized_int) messages->getCurrentMessageThread())
                                  : juce::String (", no message manager"));
}

bool isInstalled() noexcept
{
    return juce::Logger::getCurrentLogger() == &theLogger();
}

} // namespace plugin_logger

// The plug-ins' link puts these in place of std::cout and std::cerr (see
// cmake/QuillarborPlugins.cmake): streams of the plug-in's own, always built,
// writing straight to standard output and standard error.
extern "C"
{
alignas (std::ostream) unsigned char quillarbor_standard_output[sizeof (std::ostream)];
alignas (std::ostream) unsigned char quillarbor_standard_error[sizeof (std::ostream)];
}

namespace plugin_logger
{
namespace
{
// Unbuffered: every write goes straight to the descriptor, so threads share no buffer.
class DescriptorBuffer final : public std::streambuf
{
public:
    explicit DescriptorBuffer (int descriptor) : fd (descriptor) {}

protected:
    int_type overflow (int_type c) override
    {
        if (traits_type::eq_int_type (c, traits_type::eof()))
            return traits_type::not_eof (c);

        const auto byte = traits_type::to_char_type (c);
        return writeAll (fd, &byte, 1) ? c : traits_type::eof();
    }

    std::streamsize xsputn (const char* data, std::streamsize size) override
    {
        return size > 0 && writeAll (fd, data, (size_t) size) ? size : 0;
    }

private:
    const int fd;
};

// Built before any other static object of the plug-in and never destroyed:
// the library may write to them until the plug-in is unloaded.
struct StandardStreams
{
    StandardStreams()
    {
        new (quillarbor_standard_output) std::ostream (new (outputBuffer) DescriptorBuffer (STDOUT_FILENO));
        new (quillarbor_standard_error) std::ostream (new (errorBuffer) DescriptorBuffer (STDERR_FILENO));
    }

    alignas (DescriptorBuffer) unsigned char outputBuffer[sizeof (DescriptorBuffer)];
    alignas (DescriptorBuffer) unsigned char errorBuffer[sizeof (DescriptorBuffer)];
};

__attribute__ ((init_priority (101))) StandardStreams standardStreams;
} // namespace
} // namespace plugin_logger
