// A disk quota used up, for the real program (tests/app/
// program_settings_test.cpp): preloaded (LD_PRELOAD), it fails every write
// and sync of a file in the folder ULMI_TEST_QUOTA_FOLDER names with
// EDQUOT, as a quota does, while the file ULMI_TEST_QUOTA_USED names
// exists. Everything else goes to the C library untouched.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using WriteCall = ssize_t (*)(int, const void *, size_t);
using SyncCall = int (*)(int);

WriteCall g_write = nullptr;
SyncCall g_fsync = nullptr;
SyncCall g_fdatasync = nullptr;

__attribute__((constructor)) void findTheRealCalls()
{
    g_write = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    g_fsync = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fsync"));
    g_fdatasync = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fdatasync"));
}

// True when the quota is used up and fd is a file in the folder. Only
// system calls, and errno as it was: a signal handler's write comes here
// too.
bool quotaUsedUp(int fd)
{
    const int saved = errno;
    bool used = false;
    const char *folder = getenv("ULMI_TEST_QUOTA_FOLDER");
    const char *marker = getenv("ULMI_TEST_QUOTA_USED");
    struct stat st;
    if (folder && *folder && marker && *marker && stat(marker, &st) == 0 && fd >= 0) {
        char link[32] = "/proc/self/fd/";
        char digits[12];
        int n = 0;
        for (int v = fd; n == 0 || v > 0; v /= 10)
            digits[n++] = char('0' + v % 10);
        size_t at = strlen(link);
        while (n > 0)
            link[at++] = digits[--n];
        link[at] = '\0';
        char path[4096];
        const ssize_t length = readlink(link, path, sizeof path - 1);
        const size_t folderLength = strlen(folder);
        if (length > 0) {
            path[length] = '\0';
            used = strncmp(path, folder, folderLength) == 0 && path[folderLength] == '/';
        }
    }
    errno = saved;
    return used;
}

} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    if (size > 0 && quotaUsedUp(fd)) {
        errno = EDQUOT;
        return -1;
    }
    if (!g_write)
        findTheRealCalls(); // a write before this library's start
    return g_write(fd, data, size);
}

extern "C" int fsync(int fd)
{
    if (quotaUsedUp(fd)) {
        errno = EDQUOT;
        return -1;
    }
    if (!g_fsync)
        findTheRealCalls();
    return g_fsync(fd);
}

extern "C" int fdatasync(int fd)
{
    if (quotaUsedUp(fd)) {
        errno = EDQUOT;
        return -1;
    }
    if (!g_fdatasync)
        findTheRealCalls();
    return g_fdatasync(fd);
}
