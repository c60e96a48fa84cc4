/*
 * Works out from environment variables where the sound servers' local sockets should be, and
 * probes a given path either by its file type or by a real connection attempt. The path builders
 * touch no socket, so a listed path may not exist. Nothing is cached: each call reads the
 * environment again.
 */
#include "audio/asio/drivers/ZeSoundServers.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string variable(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

std::string zeJackServerSocket()
{
    std::string server = variable("JACK_DEFAULT_SERVER");
    if (server.empty())
        server = "default";
    // With the variable unset and user id 1000 this gives /dev/shm/jack_default_1000_0.
    return "/dev/shm/jack_" + server + "_" + std::to_string(getuid()) + "_0";
}

std::vector<std::string> zeSoundServerSockets()
{
    std::vector<std::string> sockets;
    sockets.push_back(zeJackServerSocket());

    const std::string runtime = variable("XDG_RUNTIME_DIR");
    std::string pipewireDir = variable("PIPEWIRE_RUNTIME_DIR");
    if (pipewireDir.empty())
        pipewireDir = runtime;
    std::string remote = variable("PIPEWIRE_REMOTE");
    if (remote.empty())
        remote = "pipewire-0";
    // An absolute remote stands alone; a bare name needs a directory, and without one PipeWire
    // gets no entry.
    if (!remote.empty() && remote.front() == '/')
        sockets.push_back(remote);
    else if (!pipewireDir.empty())
        sockets.push_back(pipewireDir + "/" + remote);

    // PULSE_SERVER may list several; a local socket is what matters here.
    const std::string pulse = variable("PULSE_SERVER");
    if (!pulse.empty()) {
        // "unix:/tmp/p" adds "/tmp/p". A value starting with a host name adds nothing, and the
        // default path is not tried either.
        if (pulse.rfind("unix:", 0) == 0)
            sockets.push_back(pulse.substr(5));
        else if (pulse.front() == '/')
            sockets.push_back(pulse);
    } else {
        const std::string pulseDir = variable("PULSE_RUNTIME_PATH");
        if (!pulseDir.empty())
            sockets.push_back(pulseDir + "/native");
        else if (!runtime.empty())
            sockets.push_back(runtime + "/pulse/native");
    }
    return sockets;
}

bool zeSocketExists(const std::string &path)
{
    struct stat st{};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool zeSocketAnswers(const std::string &path)
{
    sockaddr_un address{};
    // The path must leave one byte free: memcpy copies no terminator, so the zeroed address
    // provides it.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int r;
    do {
        r = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    // A full backlog (EAGAIN) is a server that is there, only busy.
    const bool answers = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
    // The result is taken before this call, since close may change errno.
    close(fd);
    return answers;
}
