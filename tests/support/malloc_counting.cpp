// The allocation counter of malloc_counting.h, one per test program.
#include "support/malloc_counting.h"

#include <cstddef>
#include <cstdlib>

namespace ulmitest {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<bool (*)()> g_countOnlyIf{nullptr};
} // namespace ulmitest

namespace {
inline bool counts()
{
    if (!ulmitest::g_counting.load(std::memory_order_relaxed))
        return false;
    bool (*only)() = ulmitest::g_countOnlyIf.load(std::memory_order_relaxed);
    return !only || only();
}

inline void countAllocation()
{
    if (counts())
        ulmitest::g_allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void countFree(const volatile void *p)
{
    if (p && counts())
        ulmitest::g_frees.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if ULMI_COUNT_MALLOC
// Each hands on to the C library's own allocator.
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

void countFreeHook(const volatile void *p)
{
    countFree(p);
}

// The runtime takes the two hooks only as a pair.
[[maybe_unused]] const int g_hookInstalled = __sanitizer_install_malloc_and_free_hooks(&countHook, &countFreeHook);
} // namespace
#endif
