// The engine end to end: a graph rendered through the driver host into the
// "Wave File Output" driver, and the file read back by libsndfile.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <sndfile.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioDevice.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeMediaDevice.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"

namespace {

// Frame k carries (k + 1) / 2^20 on the left and its negative on the right.
class Ramp : public ZeAudioProcess
{
public:
    Ramp() : ZeAudioProcess(nullptr, nullptr) { setBusType(2); }
    ~Ramp() override { prepareDestroy(); }
    // A float holds 24 significant bits, so these small multiples of 2^-20 are exact and the file
    // can be compared with ==. The + 1 keeps frame 0 different from silence; frame 47999 would
    // reach only about 0.046, far from clipping.
    static float value(int64_t k) { return static_cast<float>(static_cast<double>(k + 1) / 1048576.0); }

protected:
    bool render(bool) override
    {
        ZeAudioBuffer *out = outputBuffer();
        // The ramp goes on from m_next whatever the block size: after a block of 480 frames the
        // next one starts with value(480).
        for (int i = 0; i < out->frameCount(); ++i) {
            out->channel(0)[i] = value(m_next + i);
            out->channel(1)[i] = -value(m_next + i);
        }
        m_next += out->frameCount();
        return true;
    }

private:
    int64_t m_next = 0;
};

TEST(WaveOutputTest, GraphRenderedIntoAFileReadBackIndependently)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // Stored before the audio system is built, because the test expects it to be open right
        // after construction.
        ZeSettings s;
        s.setValue(QStringLiteral("audio/driver"), QString::fromLatin1(ZeWaveFileDriver::kName));
        s.setValue(QStringLiteral("waveOutput/folder"), dir.path());
        s.setValue(QStringLiteral("waveOutput/format"), QStringLiteral("float"));
        s.setValue(QStringLiteral("waveOutput/realTime"), true);
        s.setValue(QStringLiteral("waveOutput/maxSeconds"), 1);
    }
    ZeAsioDriverList::injectTable(
        {{ZeWaveFileDriver::kName, [] { return std::make_unique<ZeWaveFileDriver>(); }, ""}});
    // The factory and the hooks are process-wide, so they are kept here and put back at the end
    // for the tests that follow.
    const ZeAudioBackendFactory previousFactory = ZeAudioSys::backendFactory();
    const ZeAudioDeviceHooks previousHooks = ZeAbstractAudio::audioDeviceHooks();
    ZeAsio::registerBackend();
    auto *registry = new ZeMediaDevices(nullptr);

    auto *sys = new ZeAudioSys(nullptr, false);
    ASSERT_TRUE(sys->isOpen());
    sys->setBlockSize(480); // through the ring: the driver's buffer is another size
    ZeAudioDevice *device = sys->currentAudioDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_FALSE(device->outputBusNames().isEmpty());
    auto *ramp = new Ramp;
    // No buffer renders inside the bracket, so the ramp is first asked for frames when its bus is
    // fully connected.
    sys->beginChange();
    ZeAudioProcess *bus = registry->openOutputChannel(1, device->ZeMediaDevice::name() + QStringLiteral(": ")
                                                           + device->outputBusNames().first());
    ASSERT_NE(bus, nullptr);
    bus->addSource(ramp);
    sys->endChange();

    // In real time until the one-second cap is surely reached.
    const int64_t until = milliseconds() + 1400;
    // The extra 400 ms only make sure the cap is passed; the length of the file comes from
    // maxSeconds, not from this loop.
    while (milliseconds() < until)
        sleepMs(10);
    // The ramp and its bus are unhooked with rendering held, and the objects are released only
    // after the system has shut down.
    sys->beginChange();
    bus->removeSource(ramp);
    registry->closeChannel(bus);
    sys->endChange();
    sys->shutdown();
    sys->release();
    ramp->release();
    registry->release();
    ZeAsioDriverList::clearInjectedTable();
    ZeAudioSys::setBackendFactory(previousFactory);
    ZeAbstractAudio::setAudioDeviceHooks(previousHooks);

    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.wav")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    SF_INFO info{};
    SNDFILE *f = sf_open(QDir(dir.path()).filePath(files.first()).toLocal8Bit().constData(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    // One second at 48000 Hz, although the engine ran for about 1.4 seconds.
    EXPECT_EQ(info.frames, 48000);
    std::vector<float> frames(static_cast<size_t>(info.frames) * 2);
    ASSERT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
    sf_close(f);

    // Silence until the bus opened, then the ramp without a gap or repeat.
    size_t start = 0;
    // Samples are interleaved, so frame i has its left sample at 2 * i and its right one at 2 * i
    // + 1. In a silent file start runs to the end and the next assertion fails.
    while (start < static_cast<size_t>(info.frames) && frames[2 * start] == 0.0f)
        ++start;
    // Starting in the first half leaves more than 24000 frames to compare.
    ASSERT_LT(start, static_cast<size_t>(info.frames) / 2) << "the ramp reached the file";
    size_t wrong = 0;
    for (size_t i = start; i < static_cast<size_t>(info.frames); ++i) {
        // Counted from the ramp's first frame: with start at 960, frame 1000 must hold value(40),
        // which is 41 / 2^20. A gap or repeat shifts all later frames, so each of them counts as
        // wrong.
        const float v = Ramp::value(static_cast<int64_t>(i - start));
        if (frames[2 * i] != v || frames[2 * i + 1] != -v)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "ramp starts at frame " << start;
}

} // namespace
