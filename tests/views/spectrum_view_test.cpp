/*
 * Checks the spectrum view by grabbing it into an image and probing single pixels against the
 * window colour, and the sample view by stepping it through frames whose numbers tell which frame
 * and channel they came from. Partial counts and widget sizes are chosen so that the expected rows
 * and columns can be worked out by hand. The sample tests also destroy the sample or the listener
 * while a view still points to it, and expect the view to let go.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <memory>

#include "controls/support/KitTestSupport.h"
#include "spectral/ZeSpectrumListener.h"
#include "spectral/ZeSpectrumSample.h"
#include "views/ZeSpectrumView.h"

namespace {

// Painted pixels: anything that is not the grab's window colour.
bool painted(const QImage &image, int x, int y, const QColor &window)
{
    return image.pixelColor(x, y) != window;
}

QColor windowColour(QWidget *w)
{
    return w->palette().color(QPalette::Window);
}

// A sample whose frame f of channel c holds partials of amplitude
// (f + 1) / 100 at frequency 100 * (c + 1) * (i + 1).
ZeSpectrumSample *numberedSample(int channels, int frames, int partials)
{
    auto *s = new ZeSpectrumSample;
    EXPECT_TRUE(s->create(channels, frames, partials, 0.01, 100.0));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            for (int i = 0; i < partials; ++i)
                *s->frame(c, f)->partialAt(i) = {float(f + 1) / 100.0f, float(100.0 * (c + 1) * (i + 1))};
    return s;
}

} // namespace

TEST(SpectrumView, FewPartialsDrawOneBarEach)
{
    // Ten partials over 100 pixels make bars 10 wide: bar 3 covers columns 30..39 and is probed at
    // its centre, 35.
    ZeSpectrum frame(10, 0.0, 100.0);
    for (int i = 0; i < 10; ++i)
        *frame.partialAt(i) = {0.5f, 100.0f};
    frame.partialAt(9)->amplitude = 7.0f; // above 1: the full height, no more
    // Unclamped, 1.5 would give 1 - (1 - 1.5)^2 = 0.75, the same height as 0.5, so a painted row 0
    // tells the two cases apart.
    frame.partialAt(8)->amplitude = 1.5f;
    ZeSpectrumView view(nullptr, &frame);
    view.resize(100, 100);
    const QImage image = kittest::grabImage(&view);
    const QColor window = windowColour(&view);
    // 1 - (1 - 0.5)^2 = 0.75 of the height: rows 25..99.
    for (int bar = 0; bar < 8; ++bar) {
        const int x = bar * 10 + 5;
        EXPECT_TRUE(painted(image, x, 25, window)) << bar;
        EXPECT_FALSE(painted(image, x, 24, window)) << bar;
        EXPECT_TRUE(painted(image, bar * 10, 99, window));
        EXPECT_TRUE(painted(image, bar * 10 + 9, 99, window));
    }
    // Bars take their colours from a rainbow of ten steps.
    EXPECT_NE(image.pixelColor(5, 99), image.pixelColor(15, 99));
    // Amplitudes above 1 fill the whole height at scale 1, whether just
    // above (1.5) or far above (7), where the curve would fall again.
    for (int bar = 8; bar < 10; ++bar) {
        EXPECT_TRUE(painted(image, bar * 10 + 5, 0, window)) << bar;
        EXPECT_TRUE(painted(image, bar * 10 + 5, 99, window)) << bar;
    }
    view.setYScale(-50.0);
    // Had NAN been stored, the next check would fail, since NaN equals nothing.
    view.setYScale(NAN); // ignored
    EXPECT_EQ(view.yScale(), -50.0);
    // 0.9 gives 1 - 0.1^2 = 0.99, which at scale 1 stops about one row short of the top; reaching
    // row 0 takes the larger scale.
    frame.partialAt(9)->amplitude = 0.9f;
    view.setYScale(50.0);
    const QImage tall = kittest::grabImage(&view);
    EXPECT_TRUE(painted(tall, 95, 0, window));
}

TEST(SpectrumView, ManyPartialsDrawOneLinePerColumn)
{
    // 1000 partials over 100 columns leave no room for bars: ten partials share each column.
    ZeSpectrum frame(1000, 0.0, 10.0);
    for (int i = 0; i < 1000; ++i)
        *frame.partialAt(i) = {0.5f, float(10 * i)};
    ZeSpectrumView view(nullptr, &frame);
    view.resize(100, 100);
    const QImage image = kittest::grabImage(&view);
    const QColor window = windowColour(&view);
    int lines = 0;
    for (int x = 0; x < 100; ++x) {
        lines += painted(image, x, 99, window);
        // Half amplitude is half height here, without the curve of the bars, which would reach row
        // 25. Row 49 is left unchecked, so a row of rounding may go either way.
        EXPECT_TRUE(painted(image, x, 50, window)) << x;
        EXPECT_FALSE(painted(image, x, 48, window)) << x;
    }
    EXPECT_EQ(lines, 100);
}

TEST(SpectrumView, NoPartialsOrNoFramePaintNothing)
{
    ZeSpectrum empty;
    // Both casts give the same pointer type; a braced list of mixed types would not compile in a
    // range for.
    for (const ZeSpectrum *f : {static_cast<const ZeSpectrum *>(&empty), static_cast<const ZeSpectrum *>(nullptr)}) {
        ZeSpectrumView view(nullptr, f);
        view.resize(50, 50);
        const QImage image = kittest::grabImage(&view);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x)
                ASSERT_FALSE(painted(image, x, y, windowColour(&view)));
    }
    ZeSpectrum nan(3, 0.0, 1.0);
    *nan.partialAt(0) = {NAN, 1.0f};
    ZeSpectrumView view(nullptr, &nan);
    view.resize(2, 20); // more partials than columns, one NaN
    // Nothing is compared: the test is that painting a NaN amplitude comes to an end without a
    // crash.
    kittest::grabImage(&view);
}

TEST(SpectrumSampleView, StepsThroughFramesAndHandsThemToTheListener)
{
    ZeSpectrumSample *sample = numberedSample(2, 4, 8);
    ZeSpectrumListener listener;
    ZeSpectrumSampleView view(nullptr, sample, &listener);
    view.resize(200, 116);
    view.show();

    // The first frame shows at once, frame 0 included.
    EXPECT_EQ(view.currentFrame(), 0);
    ASSERT_NE(view.frameView(), nullptr);
    // Pointers are compared, so the view must show the sample's own frame and not a copy of it.
    EXPECT_EQ(view.frameView()->spectrum(), sample->frame(0, 0));
    EXPECT_EQ(view.frameView()->geometry(), QRect(0, 16, 200, 100));
    view.backward(); // nothing before the first
    EXPECT_EQ(view.currentFrame(), 0);

    for (int f = 1; f < 4; ++f) {
        view.forward();
        EXPECT_EQ(view.currentFrame(), f);
        EXPECT_EQ(view.frameView()->spectrum(), sample->frame(0, f));
        // Every channel of the listener hears channel 0 of the frame.
        for (int c = 0; c < listener.heldChannelCount(); ++c) {
            const ZeSpectrum *held = listener.outputSpectrum(c, 0);
            ASSERT_NE(held, nullptr);
            ASSERT_EQ(held->count(), 8);
            EXPECT_FLOAT_EQ(held->partialAt(2)->amplitude, float(f + 1) / 100.0f);
            // 100 * (0 + 1) * (2 + 1) = 300; from channel 1 it would be 600.
            EXPECT_FLOAT_EQ(held->partialAt(2)->frequency, 300.0f);
        }
    }
    view.forward(); // nothing after the last
    EXPECT_EQ(view.currentFrame(), 3);
    view.rtz();
    EXPECT_EQ(view.currentFrame(), 0);

    EXPECT_EQ(view.startStopButton()->text(), "Start");
    view.startStop();
    EXPECT_TRUE(view.isRunning());
    EXPECT_EQ(view.startStopButton()->text(), "Stop");
    view.startStop();
    EXPECT_EQ(view.startStopButton()->text(), "Start");
    EXPECT_EQ(view.currentFrame(), 0);

    // The zoom: value / maximum x 100.
    view.yZoomSlider()->setValue(500);
    EXPECT_DOUBLE_EQ(view.frameView()->yScale(), 50.0);
    view.yZoomSlider()->setRange(0, 0);
    // A maximum of 0 would mean dividing by zero; the scale falls back to 1. The slot is called
    // directly, as the slider already stands at 0 and would emit nothing.
    view.yZoomChanged(0);
    EXPECT_DOUBLE_EQ(view.frameView()->yScale(), 1.0);

    sample->release(); // the sample goes: its frame view with it
    EXPECT_EQ(view.sample(), nullptr);
    EXPECT_EQ(view.frameView(), nullptr);
    view.forward();
    kittest::grabImage(&view);
}

TEST(SpectrumSampleView, ALostListenerIsSkipped)
{
    ZeSpectrumSample *sample = numberedSample(1, 3, 4);
    auto listener = std::make_unique<ZeSpectrumListener>();
    ZeSpectrumSampleView view(nullptr, sample, listener.get());
    // The view was given a plain pointer, so it has to notice the deletion itself before forward()
    // hands the next frame on.
    listener.reset();
    view.forward();
    EXPECT_EQ(view.currentFrame(), 1);
    EXPECT_EQ(view.listener(), nullptr);
    ZeSpectrumSampleView none(nullptr, nullptr, nullptr);
    none.forward();
    EXPECT_EQ(none.currentFrame(), -1);
    sample->release();
}
