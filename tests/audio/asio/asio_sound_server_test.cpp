// Playing through a sound server, as desktops serve ALSA programs: a
// PulseAudio server of the test's own with a stereo null sink, ALSA's
// default output routed to it, and what reaches the sink recorded from its
// monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioDevice.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeMediaDevice.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/support/PulseServer.h"
#include "audio/support/RecordedSignal.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace {

TEST(SoundServerFixture, StartsRecordsAndRestarts)
{
    PulseServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for this test: " << server.skipReason().toStdString();
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(server.streams().empty());
    EXPECT_TRUE(server.recorded().empty()) << "no recording yet";
    ASSERT_TRUE(server.startRecording());
    const size_t tenth = static_cast<size_t>(server.rate() / 10);
    ASSERT_TRUE(ulmitest::recordAtLeast(server, tenth, 5000)) << server.serverLog().toStdString();

    // Stopped, nothing answers on the socket; started again, it does, and
    // the recording goes on.
    server.stop();
    EXPECT_FALSE(server.running());
    bool ok = true;
    server.pactl({QStringLiteral("info")}, &ok);
    EXPECT_FALSE(ok);
    const size_t before = server.recorded().size();
    ASSERT_TRUE(server.restart()) << server.skipReason().toStdString();
    server.pactl({QStringLiteral("info")}, &ok);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(ulmitest::recordAtLeast(server, before / 2 + tenth, 5000));
    const std::vector<float> all = server.stopRecording();
    EXPECT_EQ(all.size() % 2, 0u);
    for (float v : all)
        ASSERT_EQ(v, 0.0f) << "nothing plays, so the monitor is silent";
    EXPECT_TRUE(server.recorded().empty());
}

// A sine of its own amplitude and frequency on each side.
class Sines : public ZeAudioProcess
{
public:
    Sines(double rate) : ZeAudioProcess(nullptr, nullptr), m_rate(rate) { setBusType(2); }
    ~Sines() override { prepareDestroy(); }
    static constexpr double kAmplitude[2] = {0.5, 0.25};
    static constexpr double kFrequency[2] = {1000.0, 1500.0};

protected:
    bool render(bool) override
    {
        ZeAudioBuffer *out = outputBuffer();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out->frameCount(); ++i)
                out->channel(c)[i] = static_cast<float>(
                    kAmplitude[c] * std::sin(2.0 * M_PI * kFrequency[c] * static_cast<double>(m_next + i) / m_rate));
        m_next += out->frameCount();
        return true;
    }

private:
    double m_rate;
    int64_t m_next = 0;
};

// The program's engine over the PortAudio default output, the way the
// program plays: a graph on the first output bus Setup offers.
class EngineOverPortAudio
{
public:
    EngineOverPortAudio()
    {
        m_factory = ZeAudioSys::backendFactory();
        m_hooks = ZeAbstractAudio::audioDeviceHooks();
    }
    ~EngineOverPortAudio()
    {
        if (m_sys) {
            if (m_bus) {
                m_sys->beginChange();
                m_bus->removeSource(m_sines);
                m_registry->closeChannel(m_bus);
                m_sys->endChange();
            }
            m_sys->shutdown();
            m_sys->release();
        }
        if (m_sines)
            m_sines->release();
        if (m_registry)
            m_registry->release();
        ZeAsioDriverList::clearInjectedTable();
        ZeAudioSys::setBackendFactory(m_factory);
        ZeAbstractAudio::setAudioDeviceHooks(m_hooks);
        ZeSettings().remove(QStringLiteral("audio/driver"));
    }
    // Opens the driver as a start does (the device list, then the open,
    // both answered later); false when it is not there or does not open.
    bool open()
    {
        ZeSettings().setValue(QStringLiteral("audio/driver"), QString::fromLatin1(ZePortAudioDriver::kDefaultName));
        ZeAsio::registerBackend();
        m_registry = new ZeMediaDevices(nullptr);
        m_sys = new ZeAudioSys(nullptr, false);
        ulmitest::runEventsUntil([this] { return !m_sys->isStarting(); }, 20000);
        return m_sys->isOpen() && m_sys->currentAudioDevice()
               && m_sys->backend()->currentDriverName() == QLatin1String(ZePortAudioDriver::kDefaultName);
    }
    QStringList outputs() const { return m_registry->outputChannelNames(1, {}); }
    bool play(const QString &output)
    {
        m_sines = new Sines(m_sys->sampleRate());
        m_sys->beginChange();
        m_bus = m_registry->openOutputChannel(1, output);
        if (m_bus)
            m_bus->addSource(m_sines);
        m_sys->endChange();
        return m_bus != nullptr;
    }
    ZeAudioSys *sys() const { return m_sys; }

private:
    ZeAudioBackendFactory m_factory = nullptr;
    ZeAudioDeviceHooks m_hooks;
    ZeMediaDevices *m_registry = nullptr;
    ZeAudioSys *m_sys = nullptr;
    Sines *m_sines = nullptr;
    ZeAudioProcess *m_bus = nullptr;
};

TEST(PortAudioThroughSoundServer, AStereoServerGetsTwoChannelsAtTheGraphsLevelAndOnlyItsOutputs)
{
    PulseServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for this test: " << server.skipReason().toStdString();
    EngineOverPortAudio engine;
    ASSERT_TRUE(engine.open()) << "ALSA's default output should reach the server";

    // The sink's pair and its two sides, as a stereo card is offered:
    // nothing beyond what the sink has.
    const QString device = QString::fromLatin1(ZePortAudioDriver::kDefaultName) + QStringLiteral(": ");
    const QStringList outputs = engine.outputs();
    const QStringList stereo = {device + "Stereo", device + "Out 1", device + "Out 2"};
    EXPECT_EQ(outputs.join(QStringLiteral(" | ")).toStdString(), stereo.join(QStringLiteral(" | ")).toStdString());
    ASSERT_FALSE(outputs.isEmpty());

    ASSERT_TRUE(server.startRecording()) << server.serverLog().toStdString();
    ASSERT_TRUE(engine.play(outputs.first()));
    // The program's stream as the server sees it.
    std::vector<PulseServer::Stream> streams;
    const int64_t until = milliseconds() + 5000;
    while (streams.empty() && milliseconds() < until) {
        streams = server.streams();
        sleepMs(20);
    }
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams.front().channels, 2) << streams.front().format.toStdString();
    // Half a second of sound; opening the output starts the stream again,
    // and the old one may first play out what it holds, so the sound may
    // begin, pause and begin again, and a busy machine may leave gaps.
    const size_t rate = static_cast<size_t>(server.rate());
    const size_t count = rate / 2;
    // Windows of whole periods of both sines (2 ms at 48 kHz hold two of
    // 1 kHz and three of 1.5 kHz).
    const size_t window = rate / 500;
    const double threshold = Sines::kAmplitude[0] / std::sqrt(2.0) / 2.0;
    const std::vector<float> recorded = ulmitest::recordSound(server, count, window, threshold, 10000);
    server.stopRecording();
    std::vector<size_t> windows = ulmitest::soundingWindows(recorded, 2, window, threshold);
    ASSERT_GE(windows.size() * window, count)
        << "frames of sound: " << windows.size() * window << " of " << recorded.size() / 2;
    windows.erase(windows.begin(), windows.end() - static_cast<std::ptrdiff_t>(count / window));
    for (int c = 0; c < 2; ++c) {
        const double dB = ulmitest::sineLevelDb(ulmitest::medianRms(recorded, 2, windows, window, c), Sines::kAmplitude[c]);
        EXPECT_NEAR(dB, 0.0, 0.1) << "channel " << c;
        ::testing::Test::RecordProperty("level_dB_" + std::to_string(c), std::to_string(dB));
    }
}

} // namespace
