// The tinnitus process's sound, measured: the engine plays into the "Wave
// File Output" driver, the file is read back with libsndfile and analysed by
// the test's own transforms, and the figures expected come from
// tests/data/tinnitus_engine.py.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/TinnitusProcess.h"
#include "app/TinnitusScale.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiSynth.h"
#include "app/support/SynthFixtures.h"
#include "app/support/EngineRig.h"
#include "audio/ZeAudioSys.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "spectral/ZeSpectrumSamplePool.h"

namespace {

using TP = TinnitusProcess;
// Handed to the rig and to the recording alike, so both work with the same length.
constexpr double kSeconds = 5.0;

const std::map<std::string, double> &figures()
{
    // Read from disk on the first call and kept for the rest of the run.
    static const std::map<std::string, double> f = readFigures(QStringLiteral("tinnitus_engine.txt"));
    return f;
}

double figure(const char *key)
{
    const auto it = figures().find(key);
    EXPECT_NE(it, figures().end()) << key;
    // A missing key fails the test and yields NaN, so a comparison made with it fails too.
    return it == figures().end() ? NAN : it->second;
}

// The engine rig writes into waveDir, while musicDir holds the test's own input files, which keeps
// the two apart. The rig is closed in TearDown, before either directory is removed with the
// fixture.
class TinnitusSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waveDir.isValid());
        ASSERT_TRUE(musicDir.isValid());
        ZeSettings().remove(QStringLiteral("process"));
        rig = std::make_unique<EngineRig>(EngineRig::WaveFile, waveDir.path(), kSeconds);
        ASSERT_TRUE(rig->isOpen());
        // The expected bins and levels were computed for one sample rate; at another they would
        // not apply, so the test stops here.
        ASSERT_EQ(ZeAudioSys::instance()->sampleRate(), figure("rate"));
    }
    void TearDown() override { rig.reset(); }

    template <typename Setup>
    bool record(Setup &&setup, WaveData &wave)
    {
        // The callback receives the process and sets it up; the recorded samples come back in
        // wave, and the result says whether the recording worked.
        return recordTinnitus(*rig, waveDir.path(), kSeconds, setup, wave);
    }

    QTemporaryDir waveDir;
    QTemporaryDir musicDir;
    std::unique_ptr<EngineRig> rig;
};

void startGenerator(TinnitusProcess *process, int type)
{
    UlmiGenerator *g = process->generator();
    // The type is set before Start, so the generator does not begin with the other kind of sound.
    g->valueById(UlmiGenerator::TypeId)->setValue(type);
    g->valueById(UlmiGenerator::StartId)->setValue(1.0);
}

// The caller makes sure that from + n stays within the vector and that n is not 0. The sum runs in
// double, as a float total would lose small squares over tens of thousands of samples.
double meanSquare(const std::vector<float> &x, size_t from, size_t n)
{
    double s = 0.0;
    for (size_t i = from; i < from + n; ++i)
        s += double(x[i]) * x[i];
    return s / double(n);
}

// Sum of the power of the bins whose centre lies in lo..hi Hz.
double bandPower(const std::vector<double> &p, double binHz, double lo, double hi)
{
    double s = 0.0;
    for (size_t k = 0; k < p.size(); ++k)
        if (k * binHz >= lo && k * binHz <= hi)
            s += p[k];
    return s;
}

} // namespace

TEST_F(TinnitusSound, BeepHumIsLinesOnTheGeneratorsBinsAndNothingElse)
{
    WaveData wave;
    ASSERT_TRUE(record([](TinnitusProcess *p) { startGenerator(p, UlmiGenerator::BeepHumType); }, wave));
    const double rate = figure("rate");
    const int first = int(figure("beep_first_bin"));
    const int last = int(figure("beep_last_bin"));
    const double line = figure("beep_line_amplitude");
    const size_t length = 65536; // 32 periods of the bin spacing: every line on a bin
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> &x = wave.channel[size_t(c)];
        const size_t start = firstSound(x);
        std::printf("channel %d: sound from %.3f s\n", c, double(start) / rate);
        // Half a second is skipped to leave the onset behind, and the whole transform must fit
        // after it. At 48 kHz that is 24000 + 65536 samples, about 1.9 s of the five.
        ASSERT_LT(start + size_t(rate / 2) + length, x.size()) << "the sound started late";
        const size_t from = start + size_t(rate / 2);
        const std::vector<double> a = amplitudeSpectrum(std::vector<float>(x.begin() + long(from),
                                                                            x.begin() + long(from + length)));
        // 65536 / 2048 = 32 transform bins to one generator bin, so the generator's bin j appears
        // at 32 * j.
        const size_t perBin = length / 2048;
        double loudestOther = 0.0;
        size_t loudestAt = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            // Both conditions matter: k = 33 falls between two lines, and a multiple of 32 outside
            // first..last is a generator bin that should be silent. Either counts as other sound.
            const bool isLine = k % perBin == 0 && int(k / perBin) >= first && int(k / perBin) <= last;
            if (isLine) {
                // 0.05 dB is a deviation of about 0.6 % in amplitude.
                EXPECT_NEAR(20.0 * std::log10(a[k] / line), 0.0, 0.05) << "line " << k / perBin;
            } else if (a[k] > loudestOther) {
                loudestOther = a[k];
                loudestAt = k;
            }
        }
        // -80 dB below full scale is an amplitude of 0.0001.
        EXPECT_LT(20.0 * std::log10(loudestOther), -80.0) << "at " << loudestAt * rate / length << " Hz";
        std::printf("channel %d: line %u %.6f (expected %.6f), loudest other %.1f dBFS\n", c, unsigned(first),
                    a[size_t(first) * perBin], line, 20.0 * std::log10(loudestOther));
    }
}

TEST_F(TinnitusSound, NoiseStaysInItsBandAtItsLevel)
{
    WaveData wave;
    ASSERT_TRUE(record([](TinnitusProcess *p) { startGenerator(p, UlmiGenerator::NoiseType); }, wave));
    const double rate = figure("rate");
    const double d = figure("bin_width_hz");
    // The band runs from the centre of its first generator bin to the centre of its last.
    const double lo = figure("beep_first_bin") * d;
    const double hi = figure("beep_last_bin") * d;
    const size_t length = size_t(1.5 * rate);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> &x = wave.channel[size_t(c)];
        const size_t start = firstSound(x);
        ASSERT_LT(start + size_t(rate / 2) + length, x.size()) << "the sound started late";
        const size_t from = start + size_t(rate / 2);
        const double rms = std::sqrt(meanSquare(x, from, length));
        // Noise has a level that wanders from one stretch to the next, so the tolerance is far
        // wider than for the steady lines: 0.75 dB is about 9 % over 1.5 s.
        EXPECT_NEAR(20.0 * std::log10(rms / figure("noise_rms")), 0.0, 0.75) << "rms " << rms;

        // Four times as fine as the generator's 2048 points, so one generator bin covers four of
        // these.
        const size_t n = 8192;
        const std::vector<double> p =
            powerSpectrum(std::vector<float>(x.begin() + long(from), x.begin() + long(from + length)), n);
        const double binHz = rate / double(n);
        // The upper limit lies beyond half the sample rate, so the total takes in the whole
        // spectrum.
        const double total = bandPower(p, binHz, 0.0, rate);
        // The 250 Hz margin on both sides leaves room for the noise's wandering frequencies and
        // for the spread of the analysis at the band's edges. What remains must be below -50 dB, a
        // hundred-thousandth of the power.
        const double outside = total - bandPower(p, binHz, lo - 250.0, hi + 250.0);
        EXPECT_LT(powerDb(outside / total), -50.0);
        std::printf("channel %d: rms %.3f dBFS (expected %.3f), outside the band %.1f dB\n", c,
                    20.0 * std::log10(rms), 20.0 * std::log10(figure("noise_rms")), powerDb(outside / total));
    }
}

TEST_F(TinnitusSound, PlayerThroughACutEarLosesTheBandOnlyThere)
{
    // White noise from our own generator, the same in both channels.
    const double rate = figure("rate");
    std::vector<float> noise(size_t(6 * rate));
    uint32_t state = 987654321u;
    for (float &s : noise) {
        // The unsigned product wraps at 32 bits, which is well defined, and the fixed seed gives
        // the same noise in each run.
        state = state * 1664525u + 1013904223u;
        // The low eight bits are dropped, being the least random in a generator of this kind. The
        // upper 24 make 0..1, which is shifted and scaled to -0.25..0.25.
        s = float((double(state >> 8) / double(1u << 24)) - 0.5) * 0.5f;
    }
    const QString file = QDir(musicDir.path()).filePath(QStringLiteral("noise.wav"));
    ASSERT_TRUE(writeWave(file, int(rate), noise, noise));

    WaveData wave;
    ASSERT_TRUE(record(
        [&](TinnitusProcess *p) {
            p->valueById(TP::SourceId)->setValue(TP::PlayerSource);
            // The fresh start's link is off and its left amount 0, a full
            // cut of the band (with steep flanks here); the right ear goes
            // neutral.
            p->valueById(TP::ChannelLinkId)->setValue(0.0);
            p->valueById(TP::SlopeLeftId)->setValue(0.0);
            p->valueById(TP::AmountRightId)->setValue(0.5);
            p->player()->loadFile(file);
            p->player()->valueById(ZeAudioFilePlayer::LoopId)->setValue(1.0);
            p->player()->valueById(ZeAudioFilePlayer::PlayId)->setValue(1.0);
        },
        wave));
    const std::vector<float> &left = wave.channel[0];
    const std::vector<float> &right = wave.channel[1];
    // One common starting point for both ears, so their spectra are taken from the same stretch of
    // the noise.
    const size_t start = std::min(firstSound(left), firstSound(right));
    const size_t from = start + size_t(0.3 * rate);
    ASSERT_LT(from + size_t(2 * rate), left.size()) << "the sound started late";
    const size_t n = 4096;
    const std::vector<float> l(left.begin() + long(from), left.end());
    const std::vector<float> r(right.begin() + long(from), right.end());
    const std::vector<double> pl = powerSpectrum(l, n);
    const std::vector<double> pr = powerSpectrum(r, n);
    const double binHz = rate / double(n);
    const double lo = figure("band_lo_hz");
    const double hi = figure("band_hi_hz");

    // 100 Hz are left off at both edges, to stay clear of the flanks and of leakage from outside
    // the band.
    const double leftBand = bandPower(pl, binHz, lo + 100.0, hi - 100.0);
    const double rightBand = bandPower(pr, binHz, lo + 100.0, hi - 100.0);
    // Comparing the ears with one another cancels the level of the file. -30 dB is a thousandth of
    // the neutral ear's power.
    EXPECT_LT(powerDb(leftBand / rightBand), -30.0);
    std::printf("cut ear's band: %.1f dB against the neutral ear\n", powerDb(leftBand / rightBand));
    // Away from the band both ears are the same.
    for (const auto &range : {std::make_pair(800.0, lo - 300.0), std::make_pair(hi + 300.0, 10000.0)}) {
        // The 300 Hz beside the band are left out, as the flanks of the cut may still reach there.
        const double a = bandPower(pl, binHz, range.first, range.second);
        const double b = bandPower(pr, binHz, range.first, range.second);
        EXPECT_NEAR(powerDb(a / b), 0.0, 0.5) << range.first;
    }
    // The neutral ear is as white inside the band as around it.
    const double inside = rightBand / ((hi - 100.0) - (lo + 100.0));
    const double around = bandPower(pr, binHz, 800.0, lo - 300.0) / ((lo - 300.0) - 800.0);
    EXPECT_NEAR(powerDb(inside / around), 0.0, 1.5);
}

namespace {
// The factory function takes no arguments, so the folders reach it through these. They have to be
// set before a process is constructed.
QString g_tones, g_presets;
ZeAudioValueContainer *makeTestSynth()
{
    return new UlmiSynth(g_tones, g_presets);
}
} // namespace

TEST_F(TinnitusSound, SynthSourcePlaysTheSynthesiserFollowingTheLeftEar)
{
    // Declared first and so destroyed last among the locals, which keeps the pool alive throughout
    // the recording.
    ZeSpectrumSamplePool pool;
    const QString root = synthtest::freshFolder(QStringLiteral("process-synth"));
    g_tones = root + QStringLiteral("/tones");
    g_presets = root + QStringLiteral("/presets.xml");
    ASSERT_TRUE(QDir().mkpath(g_tones));
    // The tone is written before the synthesiser is built on that folder, and the file's name is
    // the preset name chosen below.
    ASSERT_TRUE(synthtest::writeHarmonicTone(g_tones + QStringLiteral("/Odd.wav"), 220.0, {0.4, 0.0, -0.4}, 1.0));
    TinnitusProcess::setSynthFactory(&makeTestSynth);
    double followed = 0.0, leftHz = 0.0;
    WaveData wave;
    const bool recorded = record(
        [&](TinnitusProcess *p) {
            p->valueById(TP::SourceId)->setValue(TP::SynthSource);
            auto *synth = qobject_cast<UlmiSynth *>(p->synth());
            // A failing ASSERT leaves the lambda and not the test: the remaining settings are
            // skipped and control returns to the recording.
            ASSERT_NE(synth, nullptr);
            synth->selectPresetByName(QStringLiteral("Odd"));
            synth->valueById(UlmiSynth::StartId)->setValue(1.0);
            // Moved after the synthesiser has started and read back at once, so the following must
            // take place within setValue. The process holds 0..1 and the synthesiser Hz: 0.4 is
            // about 2021 Hz.
            p->valueById(TP::FrequencyLeftId)->setValue(0.4);
            followed = synth->valueById(UlmiSynth::FrequencyId)->value();
            leftHz = normalizedToFrequency(p->valueById(TP::FrequencyLeftId)->value());
        },
        wave);
    // Taken back before the assertion, so a failed recording does not leave the factory to later
    // tests.
    TinnitusProcess::setSynthFactory(nullptr);
    ASSERT_TRUE(recorded);
    EXPECT_NEAR(followed, leftHz, 1e-6);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> &x = wave.channel[size_t(c)];
        float peak = 0.0f;
        bool finite = true;
        for (float v : x) {
            // Gathered separately, because std::max(peak, NaN) keeps the old peak and would hide
            // the NaN.
            finite = finite && std::isfinite(v);
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_TRUE(finite) << c;
        EXPECT_LT(peak, 1.0f) << c; // never full scale
        const size_t start = firstSound(x);
        ASSERT_LT(start + size_t(wave.rate), x.size()) << "no sound on channel " << c;
        // Well above silence: about -80 dBFS would be a stray tail.
        EXPECT_GT(meanSquare(x, start, size_t(wave.rate)), 1e-8) << c;
    }
}
