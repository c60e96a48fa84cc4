// The allocation counter of malloc_counting.h, one per test program.
#include "support/malloc_counting.h"

#include <cstddef>
#include <cstdlib>

namespace ulmitest {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
} // namespace ulmitest

namespace {
inline void countAllocation()
{
    if (ulmitest::g_counting.load(std::memory_order_relaxed))
        ulmitest::g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if ULMI_COUNT_MALLOC
// Each hands on to the C library's own allocator.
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
#else
// The sanitizer runtime calls this hook for every block it hands out, from
// malloc and operator new alike.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {
void countHook(const volatile void *, std::size_t)
{
    countAllocation();
}

void ignoreFree(const volatile void *) {}

// The runtime takes the two hooks only as a pair.
[[maybe_unused]] const int g_hookInstalled = __sanitizer_install_malloc_and_free_hooks(&countHook, &ignoreFree);
} // namespace
#endif
