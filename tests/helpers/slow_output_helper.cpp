// A stand-in for the output helper whose sound library takes its time, as
// libjack does when it waits on a store it cannot join: it takes the
// program's request and answers nothing for ULMI_SLOW_OUTPUT_MS (18 s when
// unset). With ULMI_SLOW_OUTPUT=open the device list comes at once, one
// default stereo device; only opening it is slow. It will not end on TERM,
// as a process stuck in a library call does not.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/socket.h>

#include "audio/asio/drivers/ZeOutputProtocol.h"

namespace P = ZeOutputProtocol;

namespace {

void send(const P::Message &m)
{
    (void)::send(P::kControlFd, &m, sizeof m, MSG_NOSIGNAL);
}

void sleepFor(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

} // namespace

int main()
{
    std::signal(SIGTERM, SIG_IGN);
    P::Message request;
    if (recv(P::kControlFd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)
        || request.magic != P::kMagic)
        return 2;
    const char *ms = std::getenv("ULMI_SLOW_OUTPUT_MS");
    const long wait = ms ? std::atol(ms) : 18000;
    const char *mode = std::getenv("ULMI_SLOW_OUTPUT");
    const bool slowOpenOnly = mode && std::strcmp(mode, "open") == 0;
    if (request.kind == P::Kind::List && slowOpenOnly) {
        P::Message entry;
        entry.kind = P::Kind::Entry;
        std::strcpy(entry.name, "ALSA - slow");
        entry.channels = entry.reportedChannels = 2;
        entry.rateCount = 1;
        entry.rates[0] = entry.rate = 48000.0;
        entry.isDefault = 1;
        send(entry);
        P::Message done;
        done.kind = P::Kind::ListDone;
        done.last = 1;
        send(done);
        return 0;
    }
    sleepFor(wait);
    P::Message failed;
    failed.kind = P::Kind::Failed;
    std::strcpy(failed.reason, "the sound library gave up");
    send(failed);
    return 0;
}
