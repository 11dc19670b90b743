#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testing_support
{
// Limits the size of files this process may write while it lives (a stand-in
// for a full disk). With SIGXFSZ ignored a write past the limit fails with
// EFBIG; kept at its default, as in most hosts, the signal ends the process
// unless the writer holds it off.
class FileSizeLimit
{
public:
    enum class Signal { ignored, atDefault };

    explicit FileSizeLimit (rlim_t bytes, Signal signal = Signal::ignored)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, signal == Signal::ignored ? SIG_IGN : SIG_DFL);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace testing_support
