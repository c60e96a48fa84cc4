#include "audio/asio/drivers/ZeSoundLibraries.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// The libraries' own signatures, declared here so that no header of either
// is needed.
using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int err, const char *fmt, ...);
using AlsaSetHandler = int (*)(AlsaErrorHandler);
using JackMessageHandler = void (*)(const char *);
using JackSetHandler = void (*)(JackMessageHandler);

// Both may be called on any thread, the audio thread included: they do nothing.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}
void quietJack(const char *) {}

// The library when the process has it already; it stays loaded.
void *loadedLibrary(const char *soname)
{
    return dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
}

std::once_flag g_once;

void silence()
{
    if (void *alsa = loadedLibrary("libasound.so.2"))
        if (auto set = reinterpret_cast<AlsaSetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(&quietAlsa);
    if (void *jack = loadedLibrary("libjack.so.0")) {
        if (auto set = reinterpret_cast<JackSetHandler>(dlsym(jack, "jack_set_error_function")))
            set(&quietJack);
        if (auto set = reinterpret_cast<JackSetHandler>(dlsym(jack, "jack_set_info_function")))
            set(&quietJack);
    }
}

} // namespace

void zeSilenceSoundLibraries()
{
    std::call_once(g_once, &silence);
}
