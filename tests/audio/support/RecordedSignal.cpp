/*
 * Finds the stretches with sound in interleaved float frames, measures their level, and waits for
 * a server's recording to grow long enough. Positions and lengths are in frames and are multiplied
 * by the channel count to index samples. The window starts found by soundingWindows() are meant
 * for medianRms() with the same window length. Both waiting functions fetch the whole recording
 * anew at each poll.
 */
#include "audio/support/RecordedSignal.h"

#include <algorithm>
#include <cmath>

#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace ulmitest {

namespace {

// Sample `channel` of frame i lies at stride * i + channel: in stereo, channel 1 of frame 3 is
// index 7. Callers check the range first, and window must not be 0.
double windowRms(const std::vector<float> &frames, size_t stride, size_t from, size_t window, size_t channel)
{
    double sum = 0.0;
    for (size_t i = from; i < from + window; ++i) {
        const double v = frames[stride * i + channel];
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(window));
}

} // namespace

std::vector<size_t> soundingWindows(const std::vector<float> &frames, int channels, size_t window, double threshold)
{
    const size_t stride = static_cast<size_t>(channels);
    std::vector<size_t> starts;
    // Only whole windows count: 1000 stereo frames with a window of 480 give starts 0 and 480, and
    // the last 40 frames are left out.
    for (size_t w = 0; (w + window) * stride <= frames.size(); w += window)
        if (windowRms(frames, stride, w, window, 0) > threshold)
            starts.push_back(w);
    return starts;
}

double medianRms(const std::vector<float> &frames, int channels, const std::vector<size_t> &windows, size_t window,
                 int channel)
{
    const size_t stride = static_cast<size_t>(channels);
    std::vector<double> rms;
    for (size_t w : windows)
        if ((w + window) * stride <= frames.size())
            rms.push_back(windowRms(frames, stride, w, window, static_cast<size_t>(channel)));
    if (rms.empty())
        return 0.0;
    // Partial sorting is enough to put the middle value in place. For an even count it is the
    // upper of the two: the third smallest of four.
    std::nth_element(rms.begin(), rms.begin() + static_cast<std::ptrdiff_t>(rms.size() / 2), rms.end());
    return rms[rms.size() / 2];
}

bool recordAtLeast(const TestSoundServer &server, size_t frames, int timeoutMs)
{
    const int64_t until = milliseconds() + timeoutMs;
    // The recording's size counts samples, so 48000 stereo frames need 96000 of them. This wait
    // does not run the event loop; recordSound() does.
    while (server.recorded().size() < frames * static_cast<size_t>(server.channels())) {
        if (milliseconds() > until)
            return false;
        sleepMs(10);
    }
    return true;
}

std::vector<float> recordSound(const TestSoundServer &server, size_t frames, size_t window, double threshold,
                               int timeoutMs)
{
    std::vector<float> recorded;
    int64_t readAt = 0;
    runEventsUntil(
        [&] {
            // The file is read again every 50 ms, not at every event step.
            if (milliseconds() - readAt < 50)
                return false;
            readAt = milliseconds();
            recorded = server.recorded();
            // Windows add up even when gaps lie between them: 48000 frames in windows of 480 need
            // 100 sounding windows, wherever they are.
            return soundingWindows(recorded, server.channels(), window, threshold).size() * window >= frames;
        },
        timeoutMs);
    // Read once more, as the last poll's copy may be out of date. A timeout also ends here, so the
    // result can hold less sound than asked for.
    recorded = server.recorded();
    return recorded;
}

double sineLevelDb(double rms, double amplitude)
{
    // A sine's RMS is its amplitude over the square root of 2. For amplitude 0.5 that is 0.3536,
    // so a measured 0.1768 gives about -6 dB; an RMS of 0 gives minus infinity.
    return 20.0 * std::log10(rms / (amplitude / std::sqrt(2.0)));
}

} // namespace ulmitest
