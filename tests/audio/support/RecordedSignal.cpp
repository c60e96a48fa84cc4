#include "audio/support/RecordedSignal.h"

#include <algorithm>
#include <cmath>

#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace ulmitest {

double medianRms(const std::vector<float> &frames, int channels, size_t first, size_t count, int channel,
                 size_t window)
{
    const size_t stride = static_cast<size_t>(channels);
    std::vector<double> rms;
    for (size_t w = first; w + window <= first + count && (w + window) * stride <= frames.size(); w += window) {
        double sum = 0.0;
        for (size_t i = w; i < w + window; ++i) {
            const double v = frames[stride * i + static_cast<size_t>(channel)];
            sum += v * v;
        }
        rms.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    if (rms.empty())
        return 0.0;
    std::nth_element(rms.begin(), rms.begin() + static_cast<std::ptrdiff_t>(rms.size() / 2), rms.end());
    return rms[rms.size() / 2];
}

size_t steadyFrom(const std::vector<float> &frames, int channels, size_t window, double threshold)
{
    const size_t stride = static_cast<size_t>(channels);
    const size_t windows = frames.size() / stride / window;
    size_t from = frames.size() / stride;
    for (size_t w = windows; w-- > 0;) {
        double sum = 0.0;
        for (size_t i = w * window; i < (w + 1) * window; ++i)
            sum += static_cast<double>(frames[stride * i]) * frames[stride * i];
        if (std::sqrt(sum / static_cast<double>(window)) < threshold)
            break;
        from = w * window;
    }
    return from;
}

bool recordAtLeast(const TestSoundServer &server, size_t frames, int timeoutMs)
{
    const int64_t until = milliseconds() + timeoutMs;
    while (server.recorded().size() < frames * static_cast<size_t>(server.channels())) {
        if (milliseconds() > until)
            return false;
        sleepMs(10);
    }
    return true;
}

std::vector<float> recordSteadySound(const TestSoundServer &server, size_t frames, double threshold, int timeoutMs,
                                     size_t *from)
{
    const size_t channels = static_cast<size_t>(server.channels());
    const size_t window = static_cast<size_t>(server.rate() / 100);
    std::vector<float> recorded;
    size_t start = 0;
    int64_t readAt = 0;
    runEventsUntil(
        [&] {
            // The file is read again every 50 ms, not at every event step.
            if (milliseconds() - readAt < 50)
                return false;
            readAt = milliseconds();
            recorded = server.recorded();
            start = steadyFrom(recorded, server.channels(), window, threshold);
            return recorded.size() / channels >= start + frames;
        },
        timeoutMs);
    if (from)
        *from = start;
    return recorded;
}

double sineLevelDb(double rms, double amplitude)
{
    return 20.0 * std::log10(rms / (amplitude / std::sqrt(2.0)));
}

} // namespace ulmitest
