// Nothing louder than -1 dBFS reaches the device, whatever the file or the
// sliders: the engine plays into the "Wave File Output" driver in float, the
// file is read back with libsndfile and its peak measured. The ceiling is
// stated from first principles (10^(-1/20)), never taken from the limiter.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/TinnitusProcess.h"
#include "app/support/EngineRig.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "spectral/support/ChainHarness.h"
#include "support/test_env.h"

namespace {

using TP = TinnitusProcess;
constexpr double kSeconds = 2.5;
constexpr int kRate = 48000;
const double kCeiling = std::pow(10.0, -1.0 / 20.0);

double dbfs(double amplitude)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-30));
}

// Two seconds of our own white noise whose peak is exactly 1 (before
// scaling): random phases, so the resynthesis rebuilds it with peaks of its
// own above the original's.
std::vector<float> noise(double scale)
{
    std::vector<float> out(size_t(2 * kRate));
    uint32_t state = 424242u;
    double top = 0.0;
    std::vector<double> x(out.size());
    for (double &v : x) {
        state = state * 1664525u + 1013904223u;
        v = double(state) / 2147483648.0 - 1.0;
        top = std::max(top, std::fabs(v));
    }
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = float(x[i] / top * scale);
    return out;
}

// Two seconds of a chord whose peak is exactly 1 (before scaling).
std::vector<float> chord(double scale)
{
    std::vector<double> x(size_t(2 * kRate));
    double top = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRate;
        x[i] = std::sin(2 * M_PI * 220.0 * t) + 0.7 * std::sin(2 * M_PI * 1100.0 * t)
               + 0.5 * std::sin(2 * M_PI * 3300.0 * t) + 0.3 * std::sin(2 * M_PI * 6600.0 * t);
        top = std::max(top, std::fabs(x[i]));
    }
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = float(x[i] / top * scale);
    return out;
}

bool writeWithSndfile(const QString &path, int format, const std::vector<float> &x)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE *f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    // Float data goes in as it is; full scale is 1.0 for the integer files.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> frames(x.size() * 2);
    for (size_t i = 0; i < x.size(); ++i)
        frames[2 * i] = frames[2 * i + 1] = x[i];
    const bool ok = sf_writef_float(f, frames.data(), sf_count_t(x.size())) == sf_count_t(x.size());
    sf_close(f);
    return ok;
}

void putBe(QByteArray &b, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xff));
}

// A stereo AIFC file of big-endian 32-bit floats, written by hand so that
// no writer limits what it holds.
bool writeAifcFloat(const QString &path, const std::vector<float> &x)
{
    QByteArray comm;
    putBe(comm, 2, 2);                 // channels
    putBe(comm, uint32_t(x.size()), 4); // frames
    putBe(comm, 32, 2);                // bits
    putBe(comm, 0x400E, 2);            // 48000 as an 80-bit extended number
    putBe(comm, 48000u << 16, 4);
    putBe(comm, 0, 4);
    comm.append("fl32");
    comm.append('\0');
    comm.append('\0'); // an empty, padded name
    QByteArray ssnd;
    putBe(ssnd, 0, 4);
    putBe(ssnd, 0, 4);
    for (float v : x) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        putBe(ssnd, u, 4);
        putBe(ssnd, u, 4);
    }
    QByteArray body("AIFC");
    body.append("FVER");
    putBe(body, 4, 4);
    putBe(body, 0xA2805140u, 4);
    body.append("COMM");
    putBe(body, uint32_t(comm.size()), 4);
    body.append(comm);
    body.append("SSND");
    putBe(body, uint32_t(ssnd.size()), 4);
    body.append(ssnd);
    QByteArray file("FORM");
    putBe(file, uint32_t(body.size()), 4);
    file.append(body);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(file) == file.size();
}

struct Measured
{
    double peak = 0.0;
    double rms = 0.0; // of the loudest channel, from its first sound on
    bool finite = true;
};

class OutputSafety : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        ZeSettings().remove(QStringLiteral("process"));
    }

    // Builds the engine and the process, sets it up inside one change
    // bracket, records until the file is full and measures it.
    bool record(const std::function<void(TinnitusProcess *)> &setup, Measured &m)
    {
        QTemporaryDir wave;
        if (!wave.isValid())
            return false;
        auto rig = std::make_unique<EngineRig>(EngineRig::WaveFile, wave.path(), kSeconds);
        if (!rig->isOpen()) {
            ADD_FAILURE() << "no engine";
            return false;
        }
        WaveData data;
        if (!recordTinnitus(*rig, wave.path(), kSeconds, setup, data))
            return false;
        for (const std::vector<float> &x : data.channel) {
            double sum = 0.0;
            const size_t start = firstSound(x);
            for (size_t i = 0; i < x.size(); ++i) {
                m.finite = m.finite && std::isfinite(x[i]);
                m.peak = std::max(m.peak, double(std::fabs(x[i])));
                if (i >= start)
                    sum += double(x[i]) * x[i];
            }
            if (start < x.size())
                m.rms = std::max(m.rms, std::sqrt(sum / double(x.size() - start)));
        }
        return true;
    }

    static void play(TinnitusProcess *p, const QString &file)
    {
        p->valueById(TP::SourceId)->setValue(TP::PlayerSource);
        p->player()->loadFile(file);
        p->player()->valueById(ZeAudioFilePlayer::LoopId)->setValue(1.0);
        p->player()->valueById(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    }

    QTemporaryDir files;
};

} // namespace

TEST_F(OutputSafety, NoFileComesOutAboveTheCeiling)
{
    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> write;
        bool sounds; // a level the resynthesis can carry: well above silence
    };
    const Case cases[] = {
        {"16-bit noise at full scale",
         [](const QString &p) { return writeWithSndfile(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(1.0)); }, true},
        {"float at +6 dB",
         [](const QString &p) { return writeWithSndfile(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, chord(2.0)); }, true},
        {"float of amplitude 10000",
         [](const QString &p) { return writeWithSndfile(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, chord(1e4)); }, true},
        {"AIFC of 1e30", [](const QString &p) { return writeAifcFloat(p, chord(1e30)); }, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(files.path()).filePath(QStringLiteral("case%1.%2").arg(n++).arg(
            QString::fromLatin1(std::strstr(c.name, "AIFC") ? "aif" : "wav")));
        ASSERT_TRUE(c.write(path));
        Measured m;
        ASSERT_TRUE(record([&](TinnitusProcess *p) { play(p, path); }, m));
        std::printf("%s: peak %.3f dBFS, rms %.2f dBFS\n", c.name, dbfs(m.peak), dbfs(m.rms));
        EXPECT_TRUE(m.finite);
        EXPECT_LE(m.peak, kCeiling);
        if (c.sounds) {
            EXPECT_GT(m.rms, 0.1);
        }
    }
}

TEST_F(OutputSafety, NoiseAtTheTopOfBothSlidersStaysUnderTheCeiling)
{
    Measured m;
    ASSERT_TRUE(record(
        [](TinnitusProcess *p) {
            p->valueById(TP::NoiseVolumeId)->setValue(1.0);
            ZeAudioChannel *out = ZeAudioMixer::instance()->defaultOutputChannel();
            ASSERT_NE(out, nullptr);
            out->guiValue(QStringLiteral("Volume"))->setValue(0.95);
        },
        m));
    std::printf("white noise: peak %.3f dBFS, rms %.2f dBFS\n", dbfs(m.peak), dbfs(m.rms));
    EXPECT_TRUE(m.finite);
    EXPECT_LE(m.peak, kCeiling);
    // Uniform noise of amplitude 1.9 has an rms of 1.9 / sqrt(3) (+0.8 dBFS);
    // held at -1 dBFS it still sounds at several decibels below that.
    EXPECT_GT(m.rms, 0.3);
}

TEST(OutputSafetyCycles, ANoiseSliderJumpRampsThenGivesTheFullLevel)
{
    CycleHarness harness(48000.0);
    ZeSettings().remove(QStringLiteral("process"));
    auto *process = new TinnitusProcess; // Generate, not started: only the noise sounds
    auto cycle = [&](std::vector<float> &left) {
        harness.tick();
        process->process();
        const float *x = process->outputBuffer()->channel(0);
        left.insert(left.end(), x, x + process->outputBuffer()->frameCount());
    };
    std::vector<float> left;
    for (int i = 0; i < 20; ++i)
        cycle(left);
    double quiet = 0.0;
    for (float v : left)
        quiet = std::max(quiet, double(std::fabs(v)));
    ASSERT_LT(quiet, 1e-3);

    // One click at the slider's end.
    process->valueById(TP::NoiseVolumeId)->setValue(1.0);
    left.clear();
    while (left.size() < size_t(kRate))
        cycle(left);
    const size_t fiveMs = size_t(0.005 * kRate), ramp = size_t(0.02 * kRate);
    double first = 0.0;
    for (size_t i = 0; i < fiveMs; ++i)
        first = std::max(first, double(std::fabs(left[i])));
    // A step gives full-scale noise at once; a 20 ms ramp a quarter of it.
    EXPECT_LE(first, 0.25 + 1e-3);
    // Afterwards uniform noise of amplitude 1: an rms of 1 / sqrt(3).
    double sum = 0.0;
    for (size_t i = ramp; i < left.size(); ++i)
        sum += double(left[i]) * left[i];
    const double rms = std::sqrt(sum / double(left.size() - ramp));
    std::printf("noise: first 5 ms peak %.3f, then rms %.2f dBFS\n", first, dbfs(rms));
    EXPECT_NEAR(dbfs(rms), dbfs(1.0 / std::sqrt(3.0)), 0.1);
    delete process;
}

TEST(OutputSafetyCycles, TheShippedMusicPassesTheOutputStripBitForBit)
{
    // The whole of each piece through the player and an output strip at
    // its default volume (unity): the limiter never has to act, so what
    // leaves the strip is what the process made, bit for bit.
    for (const char *name : {"Greensleeves.wav", "Ode_to_Joy.wav"}) {
        SCOPED_TRACE(name);
        CycleHarness harness(48000.0);
        ZeSettings().remove(QStringLiteral("process"));
        const QString path = ulmitest::testsSourceDir() + QStringLiteral("/../sound/music/") + QLatin1String(name);
        ASSERT_TRUE(QFile::exists(path));
        auto *process = new TinnitusProcess;
        auto *strip = new ZeAudioChannel(2, nullptr);
        strip->addSource(process, false, 0);
        process->valueById(TP::SourceId)->setValue(TP::PlayerSource);
        process->player()->loadFile(path);
        process->player()->valueById(ZeAudioFilePlayer::PlayId)->setValue(1.0);
        double peak = 0.0;
        long changed = 0;
        const int blocks = int(25.0 * 48000.0 / harness.blockSize()); // both pieces are shorter
        for (int b = 0; b < blocks; ++b) {
            harness.tick();
            ASSERT_TRUE(strip->process());
            const ZeAudioBuffer *made = process->outputBuffer();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < harness.blockSize(); ++i) {
                    const float v = made->channel(c)[i];
                    peak = std::max(peak, double(std::fabs(v)));
                    changed += strip->channelData(c)[i] != v;
                }
        }
        std::printf("%s: peak %.3f dBFS, %ld samples changed by the strip\n", name, dbfs(peak), changed);
        EXPECT_EQ(changed, 0);
        EXPECT_LT(peak, kCeiling);
        EXPECT_GT(peak, 0.1); // the music did play
        strip->release();
        delete process;
    }
}
