// Whether a sanitizer runtime in this build owns malloc. Tests that count
// allocations by replacing malloc must leave it alone then: the runtime
// would be handed blocks to free that it never gave out.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ULMI_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ULMI_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#ifndef ULMI_SANITIZER_OWNS_MALLOC
#define ULMI_SANITIZER_OWNS_MALLOC 0
#endif
