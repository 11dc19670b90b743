#include "HeapCounter.h"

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
thread_local bool countingOnThisThread = false;

inline void noteAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)                      { noteAllocation(); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size)       { noteAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, std::size_t size)            { noteAllocation(); return __libc_realloc (p, size); }
void* memalign (std::size_t alignment, std::size_t size)       { noteAllocation(); return __libc_memalign (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size)  { noteAllocation(); return __libc_memalign (alignment, size); }
void free (void* p)                                  { __libc_free (p); }

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12;   // ENOMEM
}
}

namespace heap_counter
{
void startCounting() noexcept
{
    allocationsOnThisThread = 0;
    countingOnThisThread = true;
}

int stopCounting() noexcept
{
    countingOnThisThread = false;
    return allocationsOnThisThread;
}
} // namespace heap_counter
