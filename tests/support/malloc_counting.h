// Counts a test program's heap allocations and frees while g_counting is
// set. Qt's containers take their memory from malloc rather than operator
// new, so malloc, calloc, realloc and free themselves are replaced; each
// hands on to the C library's own allocator. Include this in exactly one file of a program.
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
std::atomic<long> g_frees{0};
// When set, only the calls made while it answers true are counted.
std::atomic<bool (*)()> g_countOnlyIf{nullptr};

inline bool counts()
{
    if (!g_counting.load(std::memory_order_relaxed))
        return false;
    bool (*only)() = g_countOnlyIf.load(std::memory_order_relaxed);
    return !only || only();
}

inline void countAllocation()
{
    if (counts())
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void countFree(void *p)
{
    if (p && counts())
        g_frees.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if ULMI_COUNT_MALLOC
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void __libc_free(void *p);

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

void free(void *p) noexcept
{
    countFree(p);
    __libc_free(p);
}
}
#endif
