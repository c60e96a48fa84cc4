// The audio backend played through PortAudio into sound servers of the
// test's own, as users have them: JACK (jackd with the dummy back end),
// PipeWire through its own ALSA plug-in (a Debian 12 desktop's default) and
// PipeWire through ALSA's PulseAudio plug-in to pipewire-pulse. What
// reaches the server must be two channels, left on the left, each at the
// level of the sine played into it.
#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/support/JackServer.h"
#include "audio/support/PipeWireServer.h"
#include "audio/support/RecordedSignal.h"
#include "audio/support/SineOutput.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace {

// A sine of its own on each of the first two outputs.
constexpr double kAmplitude[2] = {0.5, 0.25};
constexpr double kFrequency[2] = {1000.0, 1500.0};

enum class Server { Jack, PipeWireAlsaPlugin, PipeWirePulse };

struct ServerCase {
    const char *name;
    Server server;
};

void PrintTo(const ServerCase &c, std::ostream *os)
{
    *os << c.name;
}

class PortAudioThroughTestServer : public ::testing::TestWithParam<ServerCase>
{
};

// The server, started; null (with the reason) when it cannot be.
std::unique_ptr<TestSoundServer> startServer(Server which, std::string *reason)
{
    if (which == Server::Jack) {
        // PortAudio's JACK host names its client "PortAudio".
        auto jack = std::make_unique<JackServer>(QStringLiteral("^PortAudio"));
        if (jack->start())
            return jack;
        *reason = jack->skipReason().toStdString();
        return nullptr;
    }
    auto pipewire = std::make_unique<PipeWireServer>(which == Server::PipeWireAlsaPlugin
                                                         ? PipeWireServer::Route::PipeWirePlugin
                                                         : PipeWireServer::Route::PulsePlugin);
    if (pipewire->start())
        return pipewire;
    *reason = pipewire->skipReason().toStdString();
    return nullptr;
}

TEST_P(PortAudioThroughTestServer, TheStreamIsTwoChannelsLeftOnTheLeftAtTheSinesLevel)
{
    const Server which = GetParam().server;
    std::string reason;
    const std::unique_ptr<TestSoundServer> server = startServer(which, &reason);
    if (!server)
        GTEST_SKIP() << "no sound server for this test: " << reason;
    const auto log = [&] {
        if (auto *jack = dynamic_cast<JackServer *>(server.get()))
            return jack->serverLog().toStdString();
        return static_cast<PipeWireServer *>(server.get())->serverLog().toStdString();
    };

    const ulmitest::SineDevice sines({{kAmplitude[0], kFrequency[0]}, {kAmplitude[1], kFrequency[1]}});
    ZeAsioDriverList::clearInjectedTable();
    ulmitest::QuietClient client;
    {
        // The driver list is read now, with the server up: JACK's entry, or
        // PortAudio's default output, which ALSA's default reaches.
        ZeAsio host(&client, nullptr);
        QString entry;
        // The list comes later (JACK's ports in a second one).
        ulmitest::runEventsUntil(
            [&] {
                for (const QString &name : host.driverNames())
                    if (entry.isEmpty()
                        && (which == Server::Jack ? name.startsWith(QLatin1String("JACK Audio Connection Kit"))
                                                  : name == QLatin1String(ZePortAudioDriver::kDefaultName)))
                        entry = name;
                return !entry.isEmpty();
            },
            20000);
        ASSERT_FALSE(entry.isEmpty()) << "no entry for the server among: "
                                      << host.driverNames().join(QStringLiteral(" | ")).toStdString();
        ::testing::Test::RecordProperty("entry", entry.toStdString());

        ASSERT_TRUE(server->startRecording()) << log();
        // The answer may come before the output plays: it opens when isOpen() says so.
        host.setDriver(entry);
        ASSERT_TRUE(ulmitest::runEventsUntil([&host] { return host.isOpen(); }, 20000))
            << entry.toStdString() << ": " << host.driverFailure().toStdString() << "\n" << log();
        EXPECT_EQ(host.currentDriverName().toStdString(), entry.toStdString());
        // JACK runs every client at its own rate; through ALSA the server
        // converts the rate the program asks for.
        if (which == Server::Jack) {
            EXPECT_EQ(host.sampleRate(), server->rate());
        }
        std::printf("[ figures  ] %s: entry \"%s\", the output runs at %.0f Hz\n", GetParam().name,
                    entry.toLocal8Bit().constData(), host.sampleRate());
        EXPECT_EQ(host.outputChannelNames().size(), 2)
            << host.outputChannelNames().join(QStringLiteral(" | ")).toStdString();

        // Half a second of sound; a busy machine may leave gaps in it.
        const size_t count = static_cast<size_t>(server->rate() / 2);
        const size_t window = static_cast<size_t>(server->rate() / 500);
        const double threshold = kAmplitude[0] / std::sqrt(2.0) / 2.0;
        const std::vector<float> recorded = ulmitest::recordSound(*server, count, window, threshold, 10000);
        server->stopRecording();
        std::vector<size_t> windows = ulmitest::soundingWindows(recorded, 2, window, threshold);
        ASSERT_GE(windows.size() * window, count)
            << "frames of sound: " << windows.size() * window << " of " << recorded.size() / 2 << "\n" << log();

        // The program's stream as the server sees it.
        if (auto *jack = dynamic_cast<JackServer *>(server.get())) {
            QStringList outputs;
            QStringList firstGoesTo;
            for (const JackServer::Port &p : jack->ports())
                if (p.name.startsWith(QLatin1String("PortAudio:"))
                    && !p.connections.filter(QStringLiteral("ulmitest_recorder:")).isEmpty()) {
                    if (outputs.isEmpty())
                        firstGoesTo = p.connections;
                    outputs << p.name;
                }
            EXPECT_EQ(outputs.size(), 2) << outputs.join(' ').toStdString();
            EXPECT_TRUE(firstGoesTo.contains(QStringLiteral("system:playback_1")))
                << firstGoesTo.join(' ').toStdString();
        } else {
            const std::vector<ulmitest::PulseStream> streams = static_cast<PipeWireServer *>(server.get())->streams();
            ASSERT_EQ(streams.size(), 1u);
            EXPECT_EQ(streams.front().channels, 2) << streams.front().format.toStdString();
            // Which way it came: PipeWire's ALSA plug-in, or ALSA's PulseAudio
            // plug-in, each of which names the stream after itself.
            const QString through = which == Server::PipeWireAlsaPlugin ? QStringLiteral("PipeWire ALSA [")
                                                                        : QStringLiteral("ALSA plug-in [");
            EXPECT_TRUE(streams.front().application.startsWith(through))
                << streams.front().application.toStdString();
        }

        // The last half second of sound, against each sine's own RMS.
        windows.erase(windows.begin(), windows.end() - static_cast<std::ptrdiff_t>(count / window));
        for (int c = 0; c < 2; ++c) {
            const double rms = ulmitest::medianRms(recorded, 2, windows, window, c);
            const double dB = ulmitest::sineLevelDb(rms, kAmplitude[c]);
            EXPECT_NEAR(dB, 0.0, 0.1) << "channel " << c;
            ::testing::Test::RecordProperty("level_dB_" + std::to_string(c), std::to_string(dB));
            std::printf("[ figures  ] %s channel %d: %+.6f dB\n", GetParam().name, c, dB);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PortAudioThroughTestServer,
                         ::testing::Values(ServerCase{"Jack", Server::Jack},
                                           ServerCase{"PipeWireAlsaPlugin", Server::PipeWireAlsaPlugin},
                                           ServerCase{"PipeWirePulse", Server::PipeWirePulse}),
                         [](const ::testing::TestParamInfo<ServerCase> &info) { return info.param.name; });

} // namespace
