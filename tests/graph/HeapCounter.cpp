/*
 * Replaces the C allocator's entry points with versions that forward to glibc's own `__libc_`
 * functions and, while counting is on, tally the calling thread's allocations, the bytes those
 * calls ask for, and the allocator's usable size of the blocks the thread holds. All tallies are
 * thread_local, so each thread sees only its own calls. `startCounting` zeroes the tallies and
 * turns counting on. `stopCounting` or `stopCountingUsage` turns counting off and reports. The
 * pair must bracket the measured code on the same thread.
 */
#include "HeapCounter.h"

#include <malloc.h>

#include <cstddef>

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
thread_local int allocationsOnThisThread = 0;
thread_local std::size_t bytesOnThisThread = 0;
// The held total starts at zero at startCounting and can go negative when the thread frees blocks
// made before counting began; the peak is taken only from the running total, so it measures growth
// above the start.
thread_local long long heldOnThisThread = 0, peakOnThisThread = 0;
thread_local bool countingOnThisThread = false;

inline void noteAllocation (std::size_t bytes) noexcept
{
    if (countingOnThisThread)
    {
        ++allocationsOnThisThread;
        bytesOnThisThread += bytes;
    }
}

// Adds (sign 1) or subtracts (sign -1) the block's usable size, which can exceed the size
// requested, and raises the peak whenever the running total passes it; a null block leaves both
// unchanged.
inline void noteBlock (void* block, int sign) noexcept
{
    if (countingOnThisThread && block != nullptr)
    {
        heldOnThisThread += sign * (long long) malloc_usable_size (block);

        if (heldOnThisThread > peakOnThisThread)
            peakOnThisThread = heldOnThisThread;
    }
}

inline void* noted (void* block) noexcept
{
    noteBlock (block, 1);
    return block;
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)                      { noteAllocation (size); return noted (__libc_malloc (size)); }
void* calloc (std::size_t n, std::size_t size)       { noteAllocation (n * size); return noted (__libc_calloc (n, size)); }
void* memalign (std::size_t alignment, std::size_t size)       { noteAllocation (size); return noted (__libc_memalign (alignment, size)); }
// Routed to the same glibc entry as memalign, so both count and hold alike.
void* aligned_alloc (std::size_t alignment, std::size_t size)  { noteAllocation (size); return noted (__libc_memalign (alignment, size)); }
void free (void* p)                                  { noteBlock (p, -1); __libc_free (p); }

void* realloc (void* p, std::size_t size)
{
    noteAllocation (size);
    // Measured before the call, because after a successful realloc the old block may no longer
    // exist; zero when counting is off, so nothing is subtracted then.
    const auto before = p != nullptr && countingOnThisThread ? (long long) malloc_usable_size (p) : 0;
    auto* block = __libc_realloc (p, size);

    // Taken off only when the old block is gone: either a new block came back, or a zero size
    // released it. A failed realloc with a nonzero size keeps the old block held.
    if (block != nullptr || size == 0)
        heldOnThisThread -= before;

    return noted (block);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation (size);
    *result = noted (__libc_memalign (alignment, size));
    return *result != nullptr ? 0 : 12;   // ENOMEM
}
}

namespace heap_counter
{
void startCounting() noexcept
{
    allocationsOnThisThread = 0;
    bytesOnThisThread = 0;
    heldOnThisThread = peakOnThisThread = 0;
    countingOnThisThread = true;
}

int stopCounting() noexcept
{
    countingOnThisThread = false;
    return allocationsOnThisThread;
}

Usage stopCountingUsage() noexcept
{
    countingOnThisThread = false;
    return { allocationsOnThisThread, bytesOnThisThread, (size_t) peakOnThisThread };
}
} // namespace heap_counter
