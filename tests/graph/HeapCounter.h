#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread. A program that links
// HeapCounter.cpp has the C allocator's entry points replaced by counting ones
// (forwarding to glibc's own), so every allocation is seen: operator new as
// well as JUCE's HeapBlock, which calls malloc.
namespace heap_counter
{
void startCounting() noexcept;
int stopCounting() noexcept;   // allocations since startCounting

// Counts the allocations that the calling thread makes while it runs fn.
template <typename Fn>
int allocationsDuring (Fn&& fn)
{
    startCounting();
    fn();
    return stopCounting();
}

// The calling thread's heap use since startCounting: its allocations, the
// bytes they asked for (a realloc counts its new size), and the most its
// blocks held at once above what they held at the start (by the allocator's
// block sizes; blocks it frees count down, also those made before).
struct Usage
{
    int allocations = 0;
    size_t bytes = 0;
    size_t peakBytes = 0;
};

Usage stopCountingUsage() noexcept;

template <typename Fn>
Usage usageDuring (Fn&& fn)
{
    startCounting();
    fn();
    return stopCountingUsage();
}
} // namespace heap_counter
