#include <gtest/gtest.h>

#include <QImage>

#include <memory>

#include "audio/ZeAudioBuffer.h"
#include "spectral/ZeOscilloscopeView.h"
#include "spectral/support/ChainHarness.h"

namespace {

// A stereo buffer whose channel 0 holds start, start + 1, ...; channel 1 the negatives.
std::unique_ptr<ZeAudioBuffer, void (*)(ZeAudioBuffer *)> ramp(int frames, float start)
{
    std::unique_ptr<ZeAudioBuffer, void (*)(ZeAudioBuffer *)> b(new ZeAudioBuffer(frames, 0),
                                                                [](ZeAudioBuffer *x) { x->release(); });
    b->setBusType(ZeBusStereo);
    for (int i = 0; i < frames; ++i) {
        b->channel(0)[i] = start + float(i);
        b->channel(1)[i] = -(start + float(i));
    }
    return b;
}

} // namespace

TEST(OscilloscopeView, RingWrapsInPieces)
{
    CycleHarness harness(48000.0);
    ZeOscilloscopeView view(nullptr, 256);
    EXPECT_EQ(view.ringSize(), 256);
    view.takeAudio(ramp(200, 1000.0f).get());
    EXPECT_EQ(view.writeIndex(), 200);
    EXPECT_TRUE(view.isDirty());

    // 300 frames with the write index at 200: 200..255 take frames 0..55, 0..243 frames 56..299.
    view.takeAudio(ramp(300, 0.0f).get());
    EXPECT_EQ(view.writeIndex(), 244);
    EXPECT_EQ(view.sampleAt(244), 44.0f);
    EXPECT_EQ(view.sampleAt(255), 55.0f);
    EXPECT_EQ(view.sampleAt(0), 56.0f);
    EXPECT_EQ(view.sampleAt(200), 256.0f); // the second piece passed index 200 again
    EXPECT_EQ(view.sampleAt(243), 299.0f);

    // A buffer longer than the ring leaves its last 256 samples.
    view.takeAudio(ramp(1000, 0.0f).get());
    EXPECT_EQ(view.writeIndex(), (244 + 1000) % 256);
    EXPECT_EQ(view.sampleAt((244 + 999) % 256), 999.0f);
    EXPECT_EQ(view.sampleAt((244 + 744) % 256), 744.0f);
}

TEST(OscilloscopeView, IgnoresWhatItCannotUse)
{
    {
        // Before the audio system exists, nothing is taken.
        ZeOscilloscopeView early(nullptr, 16);
        early.takeAudio(ramp(8, 1.0f).get());
        EXPECT_EQ(early.writeIndex(), 0);
    }
    CycleHarness harness(48000.0);
    ZeOscilloscopeView view(nullptr, 0);
    EXPECT_EQ(view.ringSize(), 1); // at least one sample
    view.takeAudio(ramp(5, 1.0f).get());
    EXPECT_EQ(view.sampleAt(0), 5.0f);
    EXPECT_EQ(view.writeIndex(), 0);

    ZeAudioBuffer *none = new ZeAudioBuffer(64, 0); // no channel 0
    ZeOscilloscopeView other(nullptr, 32);
    other.takeAudio(none);
    other.takeAudio(nullptr);
    EXPECT_EQ(other.writeIndex(), 0);
    EXPECT_FALSE(other.isDirty());
    none->release();
}

TEST(OscilloscopeView, PaintsTheTraceWithItsZoom)
{
    CycleHarness harness(48000.0);
    ZeOscilloscopeView view(nullptr, 512);
    view.resize(200, 100);
    auto b = ramp(512, 0.0f);
    for (int i = 0; i < 512; ++i)
        b->channel(0)[i] = 0.5f; // a flat line at half height above the middle
    view.takeAudio(b.get());
    view.xZoomChanged(10000);
    view.yZoomChanged(1250); // x 1
    EXPECT_DOUBLE_EQ(view.xZoom(), 1.0);
    EXPECT_DOUBLE_EQ(view.yZoom(), 1.0);
    const QImage picture = view.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    auto bright = [&](int y) {
        int n = 0;
        for (int x = 0; x < picture.width(); ++x)
            n += qGreen(picture.pixel(x, y)) > 150 ? 1 : 0;
        return n;
    };
    // The trace sits at 50 - 0.5 x 49 = 25.5 px: rows 25 or 26 are lit across, the top row is not.
    EXPECT_GT(bright(25) + bright(26), 150);
    EXPECT_EQ(bright(2), 0);
    EXPECT_EQ(bright(80), 0);
}
