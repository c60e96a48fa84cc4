// How many times its usual time a timing bound gets in this build: a
// sanitizer's build runs our code several times slower.
#pragma once

namespace ulmitest {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowBuild = 2;
#else
constexpr int kSlowBuild = 1;
#endif
} // namespace ulmitest
