/*
 * Checks that spectrum frames reach a reader whole through a snapshot that hands out the last one
 * published. A read fills the caller's buffer, count and base frequency together, so the buffers
 * here have room for Capacity partials. The rules are tried first on one thread, then with a
 * writer racing a reader, and last with a ZeSpectrumTool that publishes from its own process().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumSnapshot.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/support/ChainHarness.h"

TEST(SpectrumSnapshot, ReadsTheLastPublishedFrameUpToItsCapacity)
{
    ZeSpectrumSnapshot s;
    std::vector<ZeSpectrum::Partial> out(ZeSpectrumSnapshot::Capacity);
    int n = -1;
    double base = -1.0;
    EXPECT_FALSE(s.read(out.data(), n, base)); // nothing yet
    EXPECT_EQ(s.sequence(), 0u);

    ZeSpectrum frame(3, 0.0, 50.0);
    for (int i = 0; i < 3; ++i)
        *frame.partialAt(i) = {0.1f * float(i + 1), 100.0f * float(i + 1)};
    s.publish(frame);
    ASSERT_TRUE(s.read(out.data(), n, base));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(base, 50.0);
    EXPECT_FLOAT_EQ(out[2].amplitude, 0.3f);
    EXPECT_FLOAT_EQ(out[2].frequency, 300.0f);
    // One publish moves the sequence by two, from 0 to 2; the refused read at the start left it at
    // 0.
    EXPECT_EQ(s.sequence(), 2u);

    // 5000 partials are cut to Capacity, and the base passed to publish() wins over the frame's
    // own 10.
    ZeSpectrum big(5000, 0.0, 10.0);
    s.publish(big, 20.0);
    ASSERT_TRUE(s.read(out.data(), n, base));
    EXPECT_EQ(n, ZeSpectrumSnapshot::Capacity);
    EXPECT_EQ(base, 20.0);
    // A null frame still counts as published: the 7 becomes 0 and the read succeeds with no
    // partials.
    s.publish(nullptr, 7, 1.0);
    ASSERT_TRUE(s.read(out.data(), n, base));
    EXPECT_EQ(n, 0);
    // A null buffer is refused even though a frame is there.
    EXPECT_FALSE(s.read(nullptr, n, base));
}

// A reader never gets a frame mixed from two publishes: every publish
// writes one value throughout, so a mix would show two values.
TEST(SpectrumSnapshot, AReaderNeverSeesAHalfWrittenFrame)
{
    ZeSpectrumSnapshot s;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<ZeSpectrum::Partial> p(ZeSpectrumSnapshot::Capacity);
        for (int k = 1; !stop.load(); ++k) {
            // The length follows from k, and k travels as the base, so the reader can work out the
            // length it must get. It runs from 1 to Capacity; k equal to Capacity gives 1.
            const int n = 1 + k % ZeSpectrumSnapshot::Capacity;
            for (int i = 0; i < n; ++i)
                p[size_t(i)] = {float(k), float(k)};
            s.publish(p.data(), n, double(k));
            // A producer publishes once per cycle, not back to back.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::vector<ZeSpectrum::Partial> out(ZeSpectrumSnapshot::Capacity);
    int good = 0;
    while (good < 200) {
        int n = 0;
        double base = 0.0;
        // A failed read is simply tried again; only 200 successful ones end the loop.
        if (!s.read(out.data(), n, base))
            continue;
        ++good;
        ASSERT_EQ(n, 1 + int(base) % ZeSpectrumSnapshot::Capacity);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out[size_t(i)].amplitude, float(base)) << i;
    }
    stop.store(true);
    writer.join();
    EXPECT_GT(good, 0);
}

TEST(SpectrumSnapshot, TheToolPublishesItsFirstOutputFrameEachCycle)
{
    CycleHarness harness(44100.0);
    FrameSource source(2, 64, 10.0);
    for (int i = 0; i < 64; ++i)
        *source.frame(0).partialAt(i) = {1.0f, float(100 * i)};
    ZeSpectrumTool tool;
    tool.addSource(&source, false, 0);
    tool.valueById(ZeSpectrumTool::FirstAmplitudeId + 5)->setValue(0.25);
    // Taken before the cycle runs, so it must show what process() publishes later.
    const auto snapshot = tool.outputSnapshot();
    harness.tick();
    tool.process();
    std::vector<ZeSpectrum::Partial> out(ZeSpectrumSnapshot::Capacity);
    int n = 0;
    double base = 0.0;
    ASSERT_TRUE(snapshot->read(out.data(), n, base));
    const ZeSpectrum *frame = tool.outputSpectrum(0, 0);
    ASSERT_EQ(n, frame->count());
    EXPECT_EQ(base, tool.baseFrequency());
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(out[size_t(i)].amplitude, frame->partialAt(i)->amplitude);
        EXPECT_EQ(out[size_t(i)].frequency, frame->partialAt(i)->frequency);
    }
    EXPECT_FLOAT_EQ(out[5].amplitude, 0.5f); // twice the value 0.25
    // Partial 6 keeps the default value 0.5, which passes the amplitude unchanged.
    EXPECT_FLOAT_EQ(out[6].amplitude, 1.0f);
}
