#include <gtest/gtest.h>

#include "core/ZePerformanceDisplayer.h"

namespace {

// A clock the test advances by hand.
int64_t g_now = 0;
int64_t fakeClock() { return g_now; }

int g_blockSize = 512;
double g_sampleRate = 48000.0;
bool fixedFormat(int &blockSize, double &sampleRate)
{
    blockSize = g_blockSize;
    sampleRate = g_sampleRate;
    return true;
}

class Displayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = 1000000000; // any start point
        g_blockSize = 512;
        g_sampleRate = 48000.0;
        d.setClock(&fakeClock);
        d.setFormatQuery(&fixedFormat);
    }
    void buffer(int64_t ns)
    {
        d.beginMeasurement();
        g_now += ns;
        d.endMeasurement();
        g_now += 50000; // time between buffers is not counted
    }
    ZePerformanceDisplayer d;
};

TEST_F(Displayer, PublishedWhileItLives)
{
    EXPECT_EQ(ZePerformanceDisplayer::instance(), &d);
    EXPECT_EQ(d.typeName(), "ZePerformanceDisplayer");
    {
        ZePerformanceDisplayer *other = new ZePerformanceDisplayer;
        EXPECT_EQ(ZePerformanceDisplayer::instance(), other);
        other->release();
    }
    EXPECT_EQ(ZePerformanceDisplayer::instance(), nullptr);
}

TEST_F(Displayer, EightBuffersOfOneMillisecondGiveTheMeanLoad)
{
    for (int i = 0; i < 7; ++i)
        buffer(1000000);
    EXPECT_EQ(d.load(), 0.0) << "seven buffers leave the load alone";
    EXPECT_EQ(d.measuredCycles(), 7);
    buffer(1000000);
    // 1 ms of a 10.667 ms block.
    EXPECT_DOUBLE_EQ(d.load(), 0.09375);
    EXPECT_EQ(d.measuredCycles(), 0);

    // The next figure is made from the next eight buffers only.
    for (int i = 0; i < 8; ++i)
        buffer(i < 4 ? 2000000 : 0);
    EXPECT_DOUBLE_EQ(d.load(), 0.09375);
}

TEST_F(Displayer, LoadIsClampedToOne)
{
    for (int i = 0; i < 8; ++i)
        buffer(50000000); // 50 ms per 10.667 ms block
    EXPECT_EQ(d.load(), 1.0);
}

TEST_F(Displayer, ClockGoingBackwardsGivesZero)
{
    for (int i = 0; i < 8; ++i) {
        d.beginMeasurement();
        g_now -= 1000000;
        d.endMeasurement();
    }
    EXPECT_EQ(d.load(), 0.0);
}

TEST_F(Displayer, WithoutFormatTheLastLoadStays)
{
    for (int i = 0; i < 8; ++i)
        buffer(1000000);
    ASSERT_DOUBLE_EQ(d.load(), 0.09375);
    const int sizes[] = {0, -512};
    for (int size : sizes) {
        g_blockSize = size;
        for (int i = 0; i < 8; ++i)
            buffer(5000000);
        EXPECT_DOUBLE_EQ(d.load(), 0.09375) << size;
    }
    g_blockSize = 512;
    g_sampleRate = 0;
    for (int i = 0; i < 8; ++i)
        buffer(5000000);
    EXPECT_DOUBLE_EQ(d.load(), 0.09375);
    d.setFormatQuery(nullptr);
    for (int i = 0; i < 8; ++i)
        buffer(5000000);
    EXPECT_DOUBLE_EQ(d.load(), 0.09375);
}

TEST_F(Displayer, EndWithoutBeginUsesThePreviousBegin)
{
    ZePerformanceDisplayer fresh;
    fresh.setClock(&fakeClock);
    fresh.setFormatQuery(&fixedFormat);
    // No begin at all: measured from time 0, which is far beyond a block.
    for (int i = 0; i < 8; ++i)
        fresh.endMeasurement();
    EXPECT_EQ(fresh.load(), 1.0);
}

TEST(PerformanceMeasurement, ColourIndexesCycleInConstructionOrder)
{
    IPerformanceMeasurement first;
    EXPECT_EQ(first.measurementLabel(), "NO LABEL");
    int expected = first.colorIndex();
    for (int i = 0; i < 5; ++i) {
        IPerformanceMeasurement next;
        expected = (expected + 1) % 4;
        EXPECT_EQ(next.colorIndex(), expected);
    }
}

TEST(PerformanceMeasurement, FirstRecordOfTheProgramGetsOne)
{
    // Runs in its own process when filtered; in the full program other
    // records came first, so only the sequence above is checked there.
    if (::testing::GTEST_FLAG(filter) != "PerformanceMeasurement.FirstRecordOfTheProgramGetsOne")
        GTEST_SKIP();
    IPerformanceMeasurement r;
    EXPECT_EQ(r.colorIndex(), 1);
}

} // namespace
