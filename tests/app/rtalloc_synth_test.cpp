// The synthesiser allocates nothing on the audio thread: 2000 cycles with a
// sample on every voice, modulation, boost and new chords, while every heap
// allocation of the program is counted (malloc itself).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <atomic>
#include <cstdlib>

#include "app/UlmiSynth.h"
#include "app/support/SynthFixtures.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/ChainHarness.h"
#include "support/malloc_counting.h"

TEST(SynthRealTime, RenderingAllocatesNothing)
{
    if (!ULMI_COUNT_MALLOC)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    ZeSpectrumSamplePool pool;
    CycleHarness harness(44100.0);
    const QString root = synthtest::freshFolder("rtalloc");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Strings.wav", 220.0, {0.5, 0.3, 0.2}, 1.0));
    UlmiSynth synth(tones, root + "/presets.xml");
    synth.setBinCount(1024);
    ASSERT_TRUE(synth.currentSample());
    synth.valueById(UlmiSynth::StartId)->setValue(1.0);
    synth.valueById(UlmiSynth::BoostId)->setValue(0.5);
    synth.valueById(UlmiSynth::ModAmountId)->setValue(0.6);
    // A warm-up block outside the count.
    harness.tick();
    synth.process();

    int sounding = 0;
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 2000; ++i) {
        harness.tick();
        synth.process();
        if (synth.outputSpectrum(0, 0)->partials()[0].frequency == 0.0f)
            ++sounding; // something to read, so the loop is not optimised away
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(sounding, 2000);
    double total = 0.0;
    for (int j = 0; j < 1024; ++j)
        total += synth.outputSpectrum(0, 0)->partials()[j].amplitude;
    EXPECT_GT(total, 0.0);
}
