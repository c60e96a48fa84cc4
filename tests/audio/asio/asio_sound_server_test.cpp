// Playing through a sound server, as desktops serve ALSA programs: a
// PulseAudio server of the test's own with a stereo null sink, ALSA's
// default output routed to it, and what reaches the sink recorded from its
// monitor.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "audio/support/PulseServer.h"

namespace {

TEST(SoundServerFixture, StartsRecordsRestartsAndLeavesNothingBehind)
{
    PulseServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for this test: " << server.skipReason().toStdString();
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(server.streams().empty());
    ASSERT_TRUE(server.startRecording()) << server.serverLog().toStdString();
    const std::vector<float> idle = server.stopRecording();
    EXPECT_FALSE(idle.empty());
    EXPECT_EQ(idle.size() % 2, 0u);
    for (float v : idle)
        ASSERT_EQ(v, 0.0f) << "nothing plays, so the monitor is silent";

    // Stopped, nothing answers on the socket; started again, it does.
    server.stop();
    EXPECT_FALSE(server.running());
    bool ok = true;
    server.pactl({QStringLiteral("info")}, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(server.restart()) << server.skipReason().toStdString();
    server.pactl({QStringLiteral("info")}, &ok);
    EXPECT_TRUE(ok);
}

} // namespace
