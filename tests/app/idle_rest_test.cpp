// With nothing started the tinnitus process leaves its sources, the
// analysis and the ear tools alone and only lets the resynthesis move on;
// whatever starts after such a rest sounds bit for bit as it does after the
// same stretch of the whole chain at work. The whole chain is kept at work
// by a value that sounds nowhere, changed before every cycle: every change
// runs the chain anew.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/TinnitusProcess.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiSynth.h"
#include "app/support/EngineRig.h"
#include "app/support/SynthFixtures.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/ChainHarness.h"

namespace {

using TP = TinnitusProcess;

// makeSynth takes no arguments, so the tone folder and the preset file reach it through these two.
// SetUpTestSuite fills them before a process is made.
QString g_tones;
QString g_presets;
ZeAudioValueContainer *makeSynth()
{
    return new UlmiSynth(g_tones, g_presets);
}

// A failed assertion leaves only this helper: the test is marked as failed, but the caller goes on
// with its next call.
void set(ZeValueContainer *container, int id, double v)
{
    ASSERT_NE(container, nullptr);
    ASSERT_NE(container->valueById(id), nullptr) << id;
    container->valueById(id)->setValue(v);
}

// {40, start(1), 30} runs 40 cycles, starts the generator and runs 30 more; all 70 are recorded.
// {0, start(0), 0} only makes its change, so the idle cycles of the next step follow directly on
// the stop.
struct Step
{
    int idleBlocks;                          // cycles before the change
    std::function<void(TinnitusProcess *)> change;
    int blocks;                              // cycles recorded after it
};

// prepare runs once on the fresh process, before its first cycle; the steps then follow in order
// on that same process.
struct Case
{
    const char *name;
    std::function<void(TinnitusProcess *)> prepare;
    std::vector<Step> steps;
};

// The samples are not interleaved: each cycle appends the whole block of one channel, then that of
// the next.
struct Recording
{
    std::vector<float> samples;
    int64_t restingCycles = 0;
};

// One run from a fresh process. Awake: before every idle cycle a value that
// sounds nowhere changes, so that no cycle rests.
Recording record(const Case &c, bool awake)
{
    Recording r;
    CycleHarness harness(48000.0);
    ZeSpectrumSamplePool pool;
    // Settings stored under this key are dropped before the process is built, so both runs of a
    // case begin alike.
    ZeSettings().remove(QStringLiteral("process"));
    // Declared after the harness and the pool, so it is destroyed before them.
    auto process = std::make_unique<TinnitusProcess>();
    // Both runs get the same seed, after construction and before prepare; without it their noise
    // would differ and no bitwise comparison could hold.
    std::srand(11); // the band's noise
    c.prepare(process.get());
    QGuiValue *unheard = process->valueById(TP::PitchShiftId);
    const auto cycle = [&](bool keep) {
        // The value alternates between 0.5 and 0.25, so each cycle brings a real change rather
        // than the same number set again.
        if (awake)
            unheard->setValue(unheard->value() == 0.5 ? 0.25 : 0.5);
        harness.tick();
        process->process();
        if (!keep)
            return;
        const ZeAudioBuffer *out = process->outputBuffer();
        for (int ch = 0; ch < out->channelCount(); ++ch)
            r.samples.insert(r.samples.end(), out->channel(ch), out->channel(ch) + out->frameCount());
    };
    for (const Step &s : c.steps) {
        for (int i = 0; i < s.idleBlocks; ++i)
            cycle(true);
        // A step may come without a change; calling an empty std::function would throw.
        if (s.change)
            s.change(process.get());
        for (int i = 0; i < s.blocks; ++i)
            cycle(true);
    }
    r.restingCycles = process->renderer()->restingCycles();
    return r;
}

// Guards against two silent runs passing as equal. A negative zero counts as silence too.
bool sounds(const std::vector<float> &x)
{
    for (float v : x)
        if (v != 0.0f)
            return true;
    return false;
}

class IdleRest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder stays until the program ends; the paths kept in the globals point
        // into it during the tests.
        static QTemporaryDir root;
        const QString tones = root.path() + QStringLiteral("/tones");
        QDir().mkpath(tones);
        // The file bears the name of the preset that the synth case selects.
        ASSERT_TRUE(synthtest::writeHarmonicTone(tones + QStringLiteral("/Strings.wav"), 220.0, {0.5, 0.2, 0.1}, 0.5));
        g_tones = tones;
        g_presets = root.path() + QStringLiteral("/presets.xml");
        // One second at the rate the harness runs at, with another tone and level in each ear,
        // since the player case sets the ears apart.
        std::vector<float> left(48000), right(48000);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = float(0.3 * std::sin(2.0 * M_PI * 997.0 * double(i) / 48000.0));
            right[i] = float(0.2 * std::sin(2.0 * M_PI * 2750.0 * double(i) / 48000.0));
        }
        s_music = root.path() + QStringLiteral("/music.wav");
        ASSERT_TRUE(writeWave(s_music, 48000, left, right));
    }
    // Set before record builds a process, which then gets its synthesiser from makeSynth.
    void SetUp() override { TinnitusProcess::setSynthFactory(&makeSynth); }
    void TearDown() override { TinnitusProcess::setSynthFactory(nullptr); }
    static QString s_music;
};
QString IdleRest::s_music;

} // namespace

TEST_F(IdleRest, WhatStartsAfterARestSoundsAsAfterTheWholeChain)
{
    // These helpers return changes that record carries out later, once in each of the two runs, so
    // the values are captured by copy.
    const auto start = [](double v) {
        return [v](TinnitusProcess *p) { set(p->generator(), UlmiGenerator::StartId, v); };
    };
    const auto noise = [](double volume, double pink) {
        return [volume, pink](TinnitusProcess *p) {
            set(p, TP::NoisePinkId, pink);
            set(p, TP::NoiseVolumeId, volume);
        };
    };
    const auto player = [](TinnitusProcess *p) {
        set(p, TP::SourceId, TP::PlayerSource);
        // A notch in the left ear, the right one apart.
        set(p, TP::ChannelLinkId, 0.0);
        set(p, TP::AmountLeftId, 0.1);
        set(p, TP::WidthLeftId, 0.3);
        set(p, TP::FrequencyLeftId, 0.35);
        set(p, TP::AmountRightId, 0.8);
        // Loaded during prepare, ahead of the idle cycles; play(1) follows 40 cycles later.
        p->player()->loadFile(s_music);
    };
    const auto play = [](double v) {
        return [v](TinnitusProcess *p) { set(p->player(), ZeAudioFilePlayer::PlayId, v); };
    };
    const auto synth = [](TinnitusProcess *p) {
        set(p, TP::SourceId, TP::SynthSource);
        // With a synthesiser of another class the preset is skipped here without a failure.
        if (auto *s = qobject_cast<UlmiSynth *>(p->synth()))
            s->selectPresetByName(QStringLiteral("Strings"));
        set(p, TP::AmountLeftId, 0.9);
    };
    const auto synthStart = [](double v) {
        return [v](TinnitusProcess *p) { set(p->synth(), UlmiSynth::StartId, v); };
    };
    // Most cases start, stop and start again, so the second rest begins with what the stopped
    // sound left behind, unlike the first. The noise band runs 40 + 30 + 50 + 30 = 150 cycles.
    const Case cases[] = {
        {"Generate, noise band", [](TinnitusProcess *) {}, {{40, start(1), 30}, {0, start(0), 0}, {50, start(1), 30}}},
        {"Generate, Beep / Hum",
         [](TinnitusProcess *p) { set(p->generator(), UlmiGenerator::TypeId, 1.0); },
         {{37, start(1), 30}, {0, start(0), 0}, {45, start(1), 30}}},
        // The noise mix sounds on while the resynthesis rests.
        {"noise alone, white then pink", [](TinnitusProcess *) {},
         {{30, noise(0.3, 0.0), 20}, {0, noise(0.0, 0.0), 0}, {25, noise(0.2, 1.0), 20}}},
        {"Generate and noise", [](TinnitusProcess *) {}, {{30, noise(0.1, 0.0), 10}, {20, start(1), 30}}},
        {"Player through a notch", player, {{40, play(1), 40}, {0, play(0), 0}, {45, play(1), 40}}},
        {"Synth", synth, {{40, synthStart(1), 40}, {0, synthStart(0), 0}, {40, synthStart(1), 40}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Recording rested = record(c, false);
        const Recording whole = record(c, true);
        // Shows that the first run did rest, or the comparison would prove nothing. Every case
        // opens with at least 30 idle cycles, so more than 20 leaves some room.
        EXPECT_GT(rested.restingCycles, 20);
        // The counterpart: the changing value must have kept every cycle of this run at work.
        EXPECT_EQ(whole.restingCycles, 0);
        // Fatal, because the loop below indexes both recordings by the size of one.
        ASSERT_EQ(rested.samples.size(), whole.samples.size());
        EXPECT_TRUE(sounds(rested.samples));
        size_t first = 0;
        // Compares bits, not values: 0.0 and -0.0 count as different here, though == would call
        // them equal.
        while (first < whole.samples.size()
               && std::memcmp(&rested.samples[first], &whole.samples[first], sizeof(float)) == 0)
            ++first;
        // Without a difference first ends at the size. Otherwise it is an index into the
        // recording, counted block by block and channel after channel.
        EXPECT_EQ(first, whole.samples.size()) << "first sample that differs";
    }
}
