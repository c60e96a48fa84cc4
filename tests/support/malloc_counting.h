// Counts a test program's heap allocations while g_counting is set. Qt's
// containers take their memory from malloc rather than operator new, so
// malloc, calloc and realloc themselves are replaced; each hands on to the C
// library's own allocator. Include this in exactly one file of a program.
// Where a sanitizer owns malloc nothing is replaced: ULMI_COUNT_MALLOC is 0
// and such tests skip.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "support/sanitizer_malloc.h"

#define ULMI_COUNT_MALLOC (!ULMI_SANITIZER_OWNS_MALLOC)

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

inline void countAllocation()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if ULMI_COUNT_MALLOC
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);

void *malloc(std::size_t size) noexcept
{
    countAllocation();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    countAllocation();
    return __libc_calloc(count, size);
}

void *realloc(void *p, std::size_t size) noexcept
{
    countAllocation();
    return __libc_realloc(p, size);
}
}
#endif
