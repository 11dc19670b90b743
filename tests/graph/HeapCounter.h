#pragma once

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
} // namespace heap_counter
