// Playing a file allocates nothing on the audio thread: cycles of plain
// playback, a loop back to the start, a locate and a file at another rate
// run while every heap allocation of the program is counted. Qt's own
// buffers come from malloc, so malloc itself is counted, not only new.
#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "audio/support/FakeAudioSystem.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "filetest_support.h"
#include "support/malloc_counting.h"

#include <atomic>
#include <cstddef>


namespace {

class PlayerAllocations : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if !ULMI_COUNT_MALLOC
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
#endif
        ZeSettings().setValue("audioFileBrowser/root", folder.path(""));
        fake.sys->setBlockSize(512);
        player = new ZeAudioFilePlayer;
    }
    void TearDown() override
    {
        if (player)
            player->release();
    }

    QString makeFile(const QString &name, int64_t frames, double rate, int bits)
    {
        const QString path = folder.path(name);
        ZeAudioFile *w = createAudioFile(path, nullptr);
        w->setChannelCount(2);
        w->setBitsPerSample(bits);
        w->setSampleRate(rate);
        EXPECT_TRUE(w->create());
        filetest::Planar data(2, frames);
        for (int64_t j = 0; j < frames; ++j)
            data.data[0][size_t(j)] = data.data[1][size_t(j)] = float((j % 100) + 1) / 128.0f;
        EXPECT_TRUE(w->writeFrames(data.p(), 0, frames));
        EXPECT_TRUE(w->finishAndClose());
        w->release();
        return path;
    }
    // Allocations during this many cycles; asserts that sound came out.
    long countCycles(int cycles)
    {
        int sounding = 0;
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < cycles; ++i) {
            fake.sys->tick();
            if (player->process())
                ++sounding;
        }
        g_counting = false;
        EXPECT_EQ(sounding, cycles);
        return g_allocations.load();
    }

    FakeAudioSystem fake;
    filetest::Folder folder;
    ZeAudioFilePlayer *player = nullptr;
};

} // namespace

TEST_F(PlayerAllocations, PlayingLoopingLocatingAndResamplingAllocateNothing)
{
    const int block = player->outputBuffer()->frameCount();
    ASSERT_GT(block, 0);
    player->valueById(ZeAudioFilePlayer::LoopId)->setValue(1.0);
    player->valueById(ZeAudioFilePlayer::AutoPlayId)->setValue(1.0);

    // Eight and a half blocks: 40 cycles loop back to the start four times.
    player->loadFile(makeFile("a.wav", 8 * block + block / 2, player->sampleRate(), 16));
    ASSERT_TRUE(player->isPlaying());
    EXPECT_EQ(countCycles(40), 0) << "straight read with loops";

    player->valueById(ZeAudioFilePlayer::LocateId)->setValue(0.5);
    EXPECT_EQ(countCycles(3), 0) << "after a locate";

    player->loadFile(makeFile("b.aif", 8 * block, player->sampleRate() / 2.0, 24));
    ASSERT_TRUE(player->isPlaying());
    EXPECT_EQ(countCycles(40), 0) << "another rate, big-endian, with loops";
    player->valueById(ZeAudioFilePlayer::LocateId)->setValue(0.25);
    EXPECT_EQ(countCycles(3), 0) << "another rate after a locate";
}
