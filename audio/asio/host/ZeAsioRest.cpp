#include "audio/asio/host/ZeAsioRest.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Rest {
    std::atomic<uint64_t> wakes{0};
    // Drivers inside wait(): a wake writes the counter only when there are any.
    std::atomic<int> resting{0};
    std::atomic<uint64_t> restingOn{0};
    int fd = -1;
};

// Made at the first use and kept to the end: a wake from any thread finds
// it. Without an event counter no driver rests.
Rest &rest()
{
    static Rest *r = [] {
        Rest *made = new Rest;
        made->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return made;
    }();
    return *r;
}

void signal(const Rest &r)
{
    if (r.fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter is readable already: nothing to add.
    const ssize_t n = write(r.fd, &one, sizeof one);
    (void)n;
}

void drain(const Rest &r)
{
    uint64_t count = 0;
    const ssize_t n = read(r.fd, &count, sizeof count);
    (void)n;
}

} // namespace

namespace ZeAsioRest {

uint64_t wakes()
{
    return rest().wakes.load();
}

void wake()
{
    Rest &r = rest();
    r.wakes.fetch_add(1);
    if (r.resting.load() > 0)
        signal(r);
}

void stir()
{
    signal(rest());
}

Ended wait(uint64_t seen, const std::atomic<bool> &run, int other)
{
    Rest &r = rest();
    if (r.fd < 0)
        return Ended::Unavailable;
    r.restingOn.store(seen);
    r.resting.fetch_add(1);
    Ended why = Ended::Woken;
    for (;;) {
        // Looked at after counting ourselves in: a wake since then signals.
        if (r.wakes.load() != seen) {
            why = Ended::Woken;
            break;
        }
        if (!run.load()) {
            why = Ended::Stopped;
            break;
        }
        pollfd fds[2] = {{r.fd, POLLIN, 0}, {other, POLLIN, 0}};
        const int n = poll(fds, other >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) {
            why = Ended::Unavailable;
            break;
        }
        if (n > 0 && (fds[0].revents & POLLIN))
            drain(r);
        if (n > 0 && other >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
            why = r.wakes.load() != seen ? Ended::Woken : Ended::Other;
            break;
        }
    }
    r.resting.fetch_sub(1);
    return why;
}

bool resting()
{
    return rest().resting.load() > 0;
}

uint64_t restingOn()
{
    return rest().restingOn.load();
}

} // namespace ZeAsioRest
