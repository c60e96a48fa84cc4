// Counts a test program's heap allocations and frees while g_counting is
// set (and, when g_countOnlyIf is set, only while it answers true); the
// counter lives in malloc_counting.cpp, which the build adds to every test
// program, so all test files of a program share it.
//
// Qt's containers take their memory from malloc rather than operator new, so
// malloc, calloc and realloc themselves are replaced (operator new calls
// malloc). Where a sanitizer owns malloc nothing is replaced and
// ULMI_COUNT_MALLOC is 0: the sanitizer's allocation hook counts instead,
// which sees every block the program asks for, but tests that need the
// replaced functions skip.
#pragma once

#include <atomic>

#include "support/sanitizer_malloc.h"

#define ULMI_COUNT_MALLOC (!ULMI_SANITIZER_OWNS_MALLOC)

namespace ulmitest {
extern std::atomic<bool> g_counting;
extern std::atomic<long> g_allocations;
extern std::atomic<long> g_frees;
extern std::atomic<bool (*)()> g_countOnlyIf;
} // namespace ulmitest

using ulmitest::g_allocations;
using ulmitest::g_countOnlyIf;
using ulmitest::g_counting;
using ulmitest::g_frees;
