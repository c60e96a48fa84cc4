#include "audio/support/SineOutput.h"

#include <QCoreApplication>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

int64_t runEventsTimed(int ms, const std::function<bool()> &done, const std::function<void()> &each)
{
    int64_t longest = 0;
    const int64_t end = milliseconds() + ms;
    while (milliseconds() < end && !(done && done())) {
        const int64_t began = milliseconds();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, milliseconds() - began);
        if (each)
            each();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return longest;
}

} // namespace ulmitest
