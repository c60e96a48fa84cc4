// A playing spectrum player allocates nothing on the audio thread: 2000
// cycles of looping, blending and explicit frames while every heap
// allocation of the program is counted (malloc itself, since Qt's
// containers allocate through it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/support/ChainHarness.h"
#include "support/malloc_counting.h"


TEST(SpectrumPlayerRealTime, PlayingAllocatesNothing)
{
    if (!ULMI_COUNT_MALLOC)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    CycleHarness harness(44100.0);
    auto *sample = new ZeSpectrumSample;
    ASSERT_TRUE(sample->create(2, 300, 64, 1.0 / 110.0, 110.0));
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 300; ++f)
            for (int i = 0; i < 64; ++i)
                *sample->frame(c, f)->partialAt(i) = {0.01f * float(f % 7), float(110.0 * (i + 1))};
    ZeSpectrumPlayer player(sample);
    player.valueById(ZeSpectrumPlayer::LoopActiveId)->setValue(1.0);
    player.valueById(ZeSpectrumPlayer::LoopStartId)->setValue(0.1);
    player.valueById(ZeSpectrumPlayer::LoopEndId)->setValue(0.6);
    player.noteOn(220.0, 1.0, 0);

    long handedOut = 0;
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 2000; ++i) {
        harness.tick();
        player.process();
        if (i == 700)
            player.pitchBend(0.5);
        if (i == 1200)
            player.restart();
        for (int c = 0; c < 3; ++c)
            handedOut += player.currentSpectrum(c) ? 1 : 0;
        handedOut += player.outputSpectrum(0, 1 + i % 400) ? 1 : 0;
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(handedOut, 4 * 2000);
    EXPECT_TRUE(player.isPlaying());
}
