/*
 * Puts a sine generator in place of the host's audio device and measures how long event loop steps
 * take. Building a SineDevice fills file-wide tables and installs hooks that read them; each
 * rendered block then writes the outputs and carries the phases on, until the destructor puts the
 * saved hooks back. The tables are shared by the whole process, so keep one SineDevice alive at a
 * time.
 */
#include "audio/support/SineOutput.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "audio/asio/ZeAsio.h"
#include "core/platform/ZeClock.h"

namespace ulmitest {

namespace {

constexpr int kMaxSines = 8;
int g_count = 0;
double g_amplitude[kMaxSines];
double g_frequency[kMaxSines];
double g_phase[kMaxSines];
// Nothing is read through this; its address is just a non-null handle for the hooks.
char g_device;
std::atomic<pthread_t> g_renderThread{0};

ZeAudioDevice *createSines(ZeAbstractAudio *) { return reinterpret_cast<ZeAudioDevice *>(&g_device); }
void destroySines(ZeAudioDevice *) {}
void renderSines(ZeAudioDevice *)
{
    g_renderThread.store(pthread_self(), std::memory_order_relaxed);
    ZeAsio *host = ZeAsio::instance();
    if (!host)
        return;
    const int frames = host->bufferSize();
    for (int c = 0; c < g_count; ++c) {
        float *out = host->outputBuffer(c);
        // The rate is read anew on each call. 1000 Hz at 48000 gives a step of about 0.131 rad, 48
        // frames to a turn; wrapping the phase below keeps it small, so a long run loses no
        // precision.
        const double step = 2.0 * M_PI * g_frequency[c] / host->sampleRate();
        for (int i = 0; out && i < frames; ++i) {
            out[i] = static_cast<float>(g_amplitude[c] * std::sin(g_phase[c]));
            g_phase[c] = std::fmod(g_phase[c] + step, 2.0 * M_PI);
        }
    }
}

} // namespace

SineDevice::SineDevice(std::vector<std::pair<double, double>> sines) : m_saved(ZeAbstractAudio::audioDeviceHooks())
{
    g_count = std::min<int>(static_cast<int>(sines.size()), kMaxSines);
    for (int c = 0; c < g_count; ++c) {
        g_amplitude[c] = sines[static_cast<size_t>(c)].first;
        g_frequency[c] = sines[static_cast<size_t>(c)].second;
        g_phase[c] = 0.0;
    }
    ZeAudioDeviceHooks hooks;
    hooks.create = &createSines;
    hooks.destroy = &destroySines;
    hooks.processBuffer = &renderSines;
    ZeAbstractAudio::setAudioDeviceHooks(hooks);
}

bool SineDevice::onRenderThread()
{
    return pthread_equal(pthread_self(), g_renderThread.load(std::memory_order_relaxed)) != 0;
}

SineDevice::~SineDevice()
{
    ZeAbstractAudio::setAudioDeviceHooks(m_saved);
}

namespace {

// The calling thread's time spent ready on a run queue, in ns (the second
// figure of the kernel's schedstat); 0 where the kernel does not keep it.
int64_t queuedNs()
{
    char text[96] = {};
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The last byte stays zero, so sscanf finds a terminated string.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    unsigned long long running = 0;
    unsigned long long queued = 0;
    if (std::sscanf(text, "%llu %llu", &running, &queued) != 2)
        return 0;
    return static_cast<int64_t>(queued);
}

} // namespace

void OwnClock::start()
{
    m_wallNs = nanoseconds();
    m_queuedNs = queuedNs();
}

int64_t OwnClock::elapsedMs() const
{
    // 30 ms of wall time with 12 ms queued counts as 18. The queue figure is the calling thread's,
    // so start() and this must run on the same thread.
    const int64_t own = (nanoseconds() - m_wallNs) - (queuedNs() - m_queuedNs);
    return std::max<int64_t>(own, 0) / 1000000;
}

int64_t runEventsTimed(int ms, const std::function<bool()> &done, const std::function<void()> &each)
{
    int64_t longest = 0;
    const int64_t end = milliseconds() + ms;
    OwnClock step;
    while (milliseconds() < end && !(done && done())) {
        step.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Taken before each() and the sleep, so neither counts towards the step.
        longest = std::max(longest, step.elapsedMs());
        if (each)
            each();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return longest;
}

} // namespace ulmitest
