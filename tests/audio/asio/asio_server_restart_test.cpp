// A sound server that goes away under the running program and comes back:
// a PulseAudio server of the test's own, played through the PortAudio
// driver's default output, stopped and started again three seconds later.
// The sound must be back on its sink's monitor soon after.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/support/PulseServer.h"
#include "audio/support/SineOutput.h"
#include "core/platform/ZeClock.h"

namespace {

constexpr float kToneLevel = 0.25f;

int64_t runEvents(int ms, const std::function<bool()> &done = {})
{
    return ulmitest::runEventsTimed(ms, done);
}

// Index of the first frame whose left sample is above the threshold; -1 when none.
long firstSounding(const std::vector<float> &interleaved, int channels, float threshold)
{
    for (size_t i = 0; i < interleaved.size(); i += static_cast<size_t>(channels))
        if (std::fabs(interleaved[i]) > threshold)
            return static_cast<long>(i / static_cast<size_t>(channels));
    return -1;
}

float peak(const std::vector<float> &x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// Whether the tone breaks off somewhere after `from` (frames): a stretch of
// two of its periods, anywhere inside the recording, that stays under half
// its level. A whole 1 kHz tone reaches its level within every period; a
// break is at least a block long, which windows at fixed places could
// straddle and miss.
bool hasGap(const std::vector<float> &x, int channels, long from, int rate)
{
    const size_t stride = size_t(channels);
    const size_t period = size_t(rate / 1000);
    const size_t window = 2 * period;
    const size_t frames = x.size() / stride;
    for (size_t w = size_t(std::max(from, 0L)); w + window <= frames; w += period / 2) {
        float p = 0.0f;
        for (size_t i = w * stride; i < (w + window) * stride; ++i)
            p = std::max(p, std::fabs(x[i]));
        if (p < 0.5f * kToneLevel)
            return true;
    }
    return false;
}

TEST(SoundServerRestart, SoundIsBackSoonAfterTheServerReturns)
{
    PulseServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for this test: " << server.skipReason().toStdString();

    const ulmitest::SineDevice tone({{kToneLevel, 1000.0}, {kToneLevel, 1000.0}});
    ZeAsioDriverList::clearInjectedTable();
    ulmitest::QuietClient client;
    {
        // The driver list is read now, with the server up.
        ZeAsio host(&client, nullptr);
        runEvents(20000, [&host] { return host.isListComplete(); });
        ASSERT_TRUE(server.startRecording()) << server.serverLog().toStdString();
        const int64_t opening = milliseconds();
        // Opened elsewhere: the answer comes later, the window's thread free meanwhile.
        host.setDriver(QString::fromLatin1(ZePortAudioDriver::kDefaultName));
        const int64_t longestWhileOpening = runEvents(20000, [&host] { return !host.isOpening(); });
        ASSERT_TRUE(host.isOpen()) << "not open (" << (host.isRetrying() ? "tried again" : "not tried again")
                                   << "), its failure \"" << host.driverFailure().toStdString() << "\"\n"
                                   << server.serverLog().toStdString();
        const int64_t openTook = milliseconds() - opening;
        EXPECT_LT(longestWhileOpening, 100);
        runEvents(3000);
        const std::vector<float> before = server.stopRecording();
        const long firstBefore = firstSounding(before, server.channels(), 0.5f * kToneLevel);
        ASSERT_GE(firstBefore, 0) << "the tone plays before the server goes";
        // For comparison: how long a first open takes to be heard here.
        std::printf("[ figures  ] first open: %lld ms, sound on the monitor %lld ms into the recording\n",
                    static_cast<long long>(openTook),
                    static_cast<long long>(1000 * static_cast<int64_t>(firstBefore) / server.rate()));

        testing::internal::CaptureStderr();
        server.stop();
        // Away for three seconds: tried again all the while, the window never held up long.
        const int64_t longestWhileAway = runEvents(3000);
        EXPECT_FALSE(host.isOpen());
        EXPECT_TRUE(host.isRetrying());
        // An attempt while the server is away costs no more than an open that
        // works (measured on this machine, in this build, above).
        EXPECT_LT(longestWhileAway, std::max<int64_t>(1000, 2 * openTook))
            << "one attempt holds the GUI thread this long; a whole open took " << openTook << " ms";
        std::printf("[ figures  ] longest event step while the server was away: %lld ms\n",
                    static_cast<long long>(longestWhileAway));

        ASSERT_TRUE(server.start()) << server.skipReason().toStdString();
        const int64_t back = milliseconds();
        // The recorder's start holds this thread (and so the program's event
        // loop) until its first samples arrive: from then on the program can
        // act, and the recording's first frame is about that moment.
        ASSERT_TRUE(server.startRecording()) << server.serverLog().toStdString();
        const int64_t resumed = milliseconds() - back;
        runEvents(8000, [&host] { return host.isOpen(); });
        const bool reopened = host.isOpen();
        const int64_t reopenedAfter = milliseconds() - back;
        runEvents(4000);
        const std::vector<float> after = server.stopRecording();
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(reopened) << "still no sound " << reopenedAfter << " ms after the server returned";
        const long first = firstSounding(after, server.channels(), 0.5f * kToneLevel);
        ASSERT_GE(first, 0) << "the monitor stays silent: " << after.size() / server.channels() << " frames; "
                            << printed;
        const int64_t soundAfter = resumed + 1000 * static_cast<int64_t>(first) / server.rate();
        std::printf("[ figures  ] after the server answered: recorder running %lld ms, output open %lld ms, "
                    "sound on the monitor %lld ms\n",
                    static_cast<long long>(resumed), static_cast<long long>(reopenedAfter),
                    static_cast<long long>(soundAfter));
        EXPECT_LT(reopenedAfter - resumed, 5000);
        EXPECT_LT(soundAfter - resumed, 5000);
        // No louder than it was: two streams at once would show as up to
        // twice the level. Where a busy machine broke the sound off, the
        // server's resampler overshoots at the edge by up to a tenth or so.
        const bool gap = hasGap(after, server.channels(), first, server.rate());
        EXPECT_LE(peak(after), kToneLevel * (gap ? 1.25f : 1.01f)) << "no louder than it was"
                                                                     << (gap ? " (the sound broke off)" : "");
        EXPECT_NE(printed.find("has stopped"), std::string::npos) << printed;
        EXPECT_NE(printed.find("plays again"), std::string::npos) << printed;
    }
}

} // namespace
