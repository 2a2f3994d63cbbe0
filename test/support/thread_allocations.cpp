/*
 * Replaces the global operator new and delete with malloc and free, and counts requests per
 * thread, so other threads never change the number a caller reads.
 */
#include "support/thread_allocations.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local std::uint64_t count = 0;
}  // namespace

namespace vdr::test {

std::uint64_t threadAllocations() {
    return count;
}

}  // namespace vdr::test

void* operator new(std::size_t size) {
    ++count;
    // malloc(0) may return null, which would pass for failure here.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++count;
    return std::malloc(size ? size : 1);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
