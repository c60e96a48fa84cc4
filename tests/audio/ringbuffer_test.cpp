// The ring between fixed render blocks and the driver's buffer size.
#include <gtest/gtest.h>

#include <vector>

#include "audio/ZeAudioRingBuffer.h"

namespace {

std::vector<float> ramp(float start, int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = start + static_cast<float>(i);
    return v;
}

TEST(AudioRingBufferTest, WrapsAroundAndKeepsEveryFrameInOrder)
{
    // Blocks of 3 frames written, 4 read, over a ring of 8: the read side
    // sees one unbroken ramp on both channels across many wraps.
    ZeAudioRingBuffer ring(2, 8);
    EXPECT_EQ(ring.available(), 0);
    float next = 0.0f, expected = 0.0f;
    for (int round = 0; round < 40; ++round) {
        while (ring.available() < 4) {
            std::vector<float> a = ramp(next, 3), b = ramp(next + 1000.0f, 3);
            const float *chans[2] = {a.data(), b.data()};
            ASSERT_TRUE(ring.write(chans, 3));
            next += 3.0f;
        }
        std::vector<float> left(4), right(4, 1.0f);
        ASSERT_TRUE(ring.readCopy(left.data(), 0, 4));
        ASSERT_TRUE(ring.readAdd(right.data(), 1, 4));
        // Reading does not move: a second pin reads the same frames.
        std::vector<float> again(4);
        ASSERT_TRUE(ring.readCopy(again.data(), 0, 4));
        EXPECT_EQ(again, left);
        ring.advanceRead(4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(left[static_cast<size_t>(i)], expected + static_cast<float>(i));
            EXPECT_EQ(right[static_cast<size_t>(i)], expected + 1001.0f + static_cast<float>(i));
        }
        expected += 4.0f;
        EXPECT_GE(ring.writePosition(), 0);
        EXPECT_LT(ring.writePosition(), 8);
        EXPECT_LT(ring.readPosition(), 8);
    }
}

TEST(AudioRingBufferTest, RefusesWhatDoesNotFitOrIsNotThere)
{
    ZeAudioRingBuffer ring(1, 8);
    std::vector<float> v = ramp(1.0f, 8), out(8, -1.0f);
    const float *chans[1] = {v.data()};
    // A full ring would read as empty: at most capacity - 1 frames fit.
    EXPECT_FALSE(ring.write(chans, 8));
    EXPECT_EQ(ring.available(), 0);
    EXPECT_TRUE(ring.write(chans, 7));
    EXPECT_EQ(ring.available(), 7);
    EXPECT_FALSE(ring.write(chans, 1));
    EXPECT_FALSE(ring.readCopy(out.data(), 0, 8));
    EXPECT_FALSE(ring.readCopy(out.data(), 1, 2)) << "no such channel";
    EXPECT_FALSE(ring.readCopy(out.data(), -1, 2));
    EXPECT_TRUE(ring.readCopy(out.data(), 0, 0));
    EXPECT_EQ(out[0], -1.0f);
    ring.advanceRead(100); // never past the written frames
    EXPECT_EQ(ring.available(), 0);

    // A missing channel pointer writes silence.
    ZeAudioRingBuffer two(2, 8);
    const float *partial[2] = {v.data(), nullptr};
    ASSERT_TRUE(two.write(partial, 2));
    std::vector<float> r(2, 5.0f);
    ASSERT_TRUE(two.readCopy(r.data(), 1, 2));
    EXPECT_EQ(r, (std::vector<float>{0.0f, 0.0f}));

    // Degenerate sizes hold nothing and never crash.
    ZeAudioRingBuffer empty(-3, -5);
    EXPECT_EQ(empty.channelCount(), 0);
    EXPECT_EQ(empty.capacity(), 0);
    EXPECT_FALSE(empty.write(chans, 1));
    empty.advanceRead(1);
    EXPECT_EQ(empty.available(), 0);
}

} // namespace
