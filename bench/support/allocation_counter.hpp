#pragma once

// Counts the program's heap allocations, so a benchmark can report them per
// item. It replaces the global operator new and delete: include it from one
// source file of a benchmark program only.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vdr::bench {
inline std::atomic<std::uint64_t> allocations{0};
// The calling thread's share, so that a benchmark can tell its own thread's from the others'.
inline thread_local std::uint64_t threadAllocations = 0;
}  // namespace vdr::bench

void* operator new(std::size_t size) {
    vdr::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    ++vdr::bench::threadAllocations;
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
