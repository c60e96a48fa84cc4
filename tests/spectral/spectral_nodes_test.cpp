/*
 * Drives the spectrum tool aggregate and the FFT analysis node one cycle at a time and checks the
 * frames they hand out. A test fills a source, attaches it, calls tick() to open a new cycle, then
 * process(), and reads outputSpectrum() by channel. The tick matters, because a repeated process()
 * in the same cycle returns the earlier result. The aggregate passes a stereo source to a left and
 * a right tool and takes one output frame from each. Tests that attach a source detach it again at
 * the end.
 */
#include <gtest/gtest.h>

#include <QPointer>

#include <cmath>

#include "audio/ZeAudioBuffer.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeSpectrumToolAggregate.h"
#include "spectral/support/ChainHarness.h"

namespace {

// Sets every gain of the tool to one value, so its shaping becomes a plain factor that the
// expected amplitudes can be multiplied by.
void setAllGains(ZeSpectrumTool *tool, double g)
{
    for (QGuiValue *v : tool->amplitudeValues())
        v->setValue(g);
}

// Gives all partials the same amplitude and puts partial i at i times the base frequency, so
// partial 0 sits at 0 Hz.
void fill(ZeSpectrum &f, float amplitude)
{
    for (int i = 0; i < f.count(); ++i)
        *f.partialAt(i) = {amplitude, float(i * f.baseFrequency())};
}

} // namespace

TEST(SpectrumToolAggregate, EachEarShapesItsOwnChannel)
{
    CycleHarness harness(44100.0);
    FrameSource source(2, 64, 10.0);
    fill(source.frame(0), 1.0f);
    fill(source.frame(1), 0.5f);

    // With true the aggregate builds its two tools itself. With false it starts without any and
    // waits for loaded ones.
    ZeSpectrumToolAggregate aggregate(true);
    ZeSpectrumTool *left = aggregate.leftTool();
    ZeSpectrumTool *right = aggregate.rightTool();
    ASSERT_TRUE(left && right);
    EXPECT_EQ(aggregate.typeName(), "ZeSpectrumToolAggregate");
    // This value marks a tool's side, 0 for left and 1 for right. loadCompleted() relies on it to
    // tell loaded tools apart.
    EXPECT_EQ(left->valueById(ZeSpectrumTool::RightToolId)->value(), 0.0);
    EXPECT_EQ(right->valueById(ZeSpectrumTool::RightToolId)->value(), 1.0);
    EXPECT_EQ(aggregate.childCount(), 2);
    for (ZeSpectrumTool *t : {left, right}) {
        t->setModes(true, false);
        t->setBusType(1, 0); // mono, as the application builds them
    }
    setAllGains(left, 1.0);
    setAllGains(right, 0.25);
    aggregate.addSource(&source, true, 0);

    harness.tick();
    EXPECT_TRUE(aggregate.process());
    ZeSpectrum *out0 = aggregate.outputSpectrum(0, 0);
    ZeSpectrum *out1 = aggregate.outputSpectrum(1, 0);
    ASSERT_TRUE(out0 && out1);
    EXPECT_FLOAT_EQ(out0->partialAt(7)->amplitude, 1.0f);
    // The right channel enters at 0.5 and its tool's gain is 0.25, giving 0.125. The left stays at
    // 1.0 x 1.0, so neither tool's gain reaches the other ear.
    EXPECT_FLOAT_EQ(out1->partialAt(7)->amplitude, 0.125f);
    EXPECT_EQ(aggregate.outputSpectrum(2, 0), nullptr);
    // Both tools pull from the same source, yet it renders once for the cycle.
    EXPECT_EQ(source.renders, 1);

    // A second pull in the same cycle runs neither the source nor the tools again.
    fill(source.frame(0), 0.3f);
    EXPECT_TRUE(aggregate.process());
    EXPECT_EQ(source.renders, 1);
    // The source frame already holds 0.3, so 1.0 is still the result of the first pull. The new
    // value arrives after the next tick.
    EXPECT_FLOAT_EQ(aggregate.outputSpectrum(0, 0)->partialAt(7)->amplitude, 1.0f);

    harness.tick();
    aggregate.process();
    EXPECT_EQ(source.renders, 2);
    EXPECT_FLOAT_EQ(aggregate.outputSpectrum(0, 0)->partialAt(7)->amplitude, 0.3f);
    aggregate.removeAllSources(-1);
}

TEST(SpectrumToolAggregate, EachToolShapesOnlyTheFrameItsEarPlays)
{
    CycleHarness harness(44100.0);
    FrameSource source(2, 64, 10.0);
    fill(source.frame(0), 1.0f);
    fill(source.frame(1), 0.5f);
    ZeSpectrumToolAggregate aggregate(true);
    // Stereo tools: each still has a second output frame, which nobody plays.
    for (ZeSpectrumTool *t : {aggregate.leftTool(), aggregate.rightTool()})
        t->setModes(true, false);
    aggregate.addSource(&source, true, 0);
    harness.tick();
    aggregate.process();
    // The gains are left at their defaults here, which halve the amplitude: 1.0 becomes 0.5 on the
    // left and 0.5 becomes 0.25 on the right.
    EXPECT_FLOAT_EQ(aggregate.outputSpectrum(0, 0)->partialAt(7)->amplitude, 0.5f);
    EXPECT_FLOAT_EQ(aggregate.outputSpectrum(1, 0)->partialAt(7)->amplitude, 0.25f);
    for (ZeSpectrumTool *t : {aggregate.leftTool(), aggregate.rightTool()}) {
        const ZeSpectrum *unused = t->outputSpectrum(1, 0);
        ASSERT_NE(unused, nullptr);
        EXPECT_EQ(unused->partialAt(7)->amplitude, 0.0f);
    }
    aggregate.removeAllSources(-1);
}

TEST(SpectrumToolAggregate, FrameCountSizesBothToolsAhead)
{
    ZeSpectrumToolAggregate aggregate(true);
    // No cycle has run, so the output frames must be resized by the call itself and not by the
    // next process().
    aggregate.setFrameCount(4096);
    for (ZeSpectrumTool *t : {aggregate.leftTool(), aggregate.rightTool()}) {
        EXPECT_EQ(t->outputSpectrum(0, 0)->count(), 4096);
        EXPECT_EQ(t->partialCount(), 64); // the shaping itself is unchanged
    }
    aggregate.setFrameCount(0); // ignored
    EXPECT_EQ(aggregate.leftTool()->outputSpectrum(0, 0)->count(), 4096);
}

TEST(SpectrumToolAggregate, AMonoSourceLeavesTheRightEarWithoutAFrame)
{
    CycleHarness harness(44100.0);
    FrameSource stereo(2, 64, 10.0);
    FrameSource mono(1, 64, 10.0);
    fill(stereo.frame(0), 1.0f);
    fill(stereo.frame(1), 1.0f);
    fill(mono.frame(0), 1.0f);
    ZeSpectrumToolAggregate aggregate(true);
    aggregate.addSource(&stereo, true, 0);
    harness.tick();
    aggregate.process();
    // Makes sure the right tool has produced a frame, so that there is something stale to hold
    // back once the source is mono.
    EXPECT_NE(aggregate.outputSpectrum(1, 0), nullptr);

    aggregate.removeSource(&stereo, 0);
    aggregate.addSource(&mono, true, 0);
    harness.tick();
    aggregate.process();
    EXPECT_NE(aggregate.outputSpectrum(0, 0), nullptr);
    // Not the right tool's stale frame of the stereo days.
    EXPECT_EQ(aggregate.outputSpectrum(1, 0), nullptr);
    aggregate.removeAllSources(-1);
}

TEST(SpectrumToolAggregate, ConnectsLoadedToolsByTheirSideAndDeletesThem)
{
    CycleHarness harness(44100.0);
    auto *aggregate = new ZeSpectrumToolAggregate(false);
    EXPECT_EQ(aggregate->leftTool(), nullptr);
    EXPECT_EQ(aggregate->outputSpectrum(0, 0), nullptr);
    QPointer<ZeSpectrumTool> right = new ZeSpectrumTool;
    QPointer<ZeSpectrumTool> left = new ZeSpectrumTool;
    // The right tool is marked and also added first, so the sides below can come from the value
    // and not from the order of the children.
    right->valueById(ZeSpectrumTool::RightToolId)->setValue(1.0);
    aggregate->addChild(right);
    aggregate->addChild(left);
    aggregate->loadCompleted();
    EXPECT_EQ(aggregate->leftTool(), left.data());
    EXPECT_EQ(aggregate->rightTool(), right.data());
    // Loading connects the aggregate as a source of both tools, which is how its input reaches
    // them.
    EXPECT_TRUE(left->hasSource(aggregate));
    EXPECT_TRUE(right->hasSource(aggregate));

    // The aggregate owns its children. The QPointers turn null when the tools are destroyed, so
    // they can be checked after the delete.
    delete aggregate;
    EXPECT_TRUE(left.isNull());
    EXPECT_TRUE(right.isNull());
}

TEST(SpectrumRealProcessor, FramesFollowTheFftSize)
{
    CycleHarness harness(48000.0);
    ZeSpectrumRealProcessor analysis;
    EXPECT_EQ(analysis.typeName(), "ZeSpectrumRealProcessor");
    EXPECT_EQ(analysis.valueById(ZeSpectrumRealProcessor::PitchId)->name(), "pitch");
    EXPECT_EQ(analysis.outputSpectrum(0, 0)->baseFrequency(), 0.0);
    EXPECT_TRUE(analysis.setFftSize(2048));
    for (int c = 0; c < 2; ++c) {
        ASSERT_NE(analysis.outputSpectrum(c, 0), nullptr);
        // A 2048-point FFT gives 1024 partials, spaced 48000 / 2048 = 23.4375 Hz apart.
        EXPECT_EQ(analysis.outputSpectrum(c, 0)->count(), 1024);
        EXPECT_DOUBLE_EQ(analysis.outputSpectrum(c, 0)->baseFrequency(), 23.4375);
    }
    EXPECT_EQ(analysis.outputSpectrum(2, 0), nullptr);
    EXPECT_EQ(analysis.outputSpectrum(-1, 0), nullptr);
    // Zero and sizes that are not powers of two are refused. 16384 is a power of two but lies
    // above the accepted range. A refused size leaves the current 2048 in place.
    for (int bad : {0, 1000, 3, 16384})
        EXPECT_FALSE(analysis.setFftSize(bad)) << bad;
    EXPECT_EQ(analysis.fftSize(), 2048);

    ZeSpectrumRealProcessor mono;
    mono.setBusType(1, 0);
    EXPECT_NE(mono.outputSpectrum(0, 0), nullptr);
    EXPECT_EQ(mono.outputSpectrum(1, 0), nullptr);
}

TEST(SpectrumRealProcessor, ASineReadsAtItsFrequencyAndSilenceClearsTheFrames)
{
    CycleHarness harness(48000.0);
    SignalSource sine([](long long n, int) { return float(0.5 * std::sin(2.0 * M_PI * 1000.0 * n / 48000.0)); });
    ZeSpectrumRealProcessor analysis;
    analysis.setFftSize(2048);
    analysis.addSource(&sine, false, 0);
    // Six cycles of 512 frames make 3072, more than the 2048 of one FFT, so the window holds
    // nothing but sine when the frames are read.
    for (int cycle = 0; cycle < 6; ++cycle) {
        harness.tick();
        EXPECT_TRUE(analysis.process());
    }
    // The audio passes unchanged.
    EXPECT_FLOAT_EQ(analysis.outputBuffer()->channel(0)[100], float(0.5 * std::sin(2.0 * M_PI * 1000.0 * (5 * 512 + 100) / 48000.0)));
    for (int c = 0; c < 2; ++c) {
        const ZeSpectrum *f = analysis.outputSpectrum(c, 0);
        // 1000 / 23.4375 is about 42.7, so the sine falls between partials 42 (984.4 Hz) and 43
        // (1007.8 Hz). Both must report about 1000 Hz, which means the frequency is measured and
        // not taken from the partial's index.
        for (int k : {42, 43}) {
            EXPECT_GT(f->partialAt(k)->amplitude, 0.1f) << k;
            EXPECT_NEAR(f->partialAt(k)->frequency, 1000.0, 1.0) << k;
        }
        EXPECT_LT(f->partialAt(200)->amplitude, 1e-3f);
    }

    // A reset is merely requested here. The next process() carries it out, marks both frames as
    // changed and clears the request.
    analysis.requestReset();
    harness.tick();
    analysis.process();
    EXPECT_TRUE(analysis.outputSpectrum(0, 0)->changed());
    EXPECT_TRUE(analysis.outputSpectrum(1, 0)->changed());
    EXPECT_FALSE(analysis.resetRequested());

    // A silent source makes process() return false, but the frames still have to be cleared, or
    // the last spectrum would go on sounding.
    sine.setSilent(true);
    harness.tick();
    EXPECT_FALSE(analysis.process());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(analysis.outputSpectrum(c, 0)->partialAt(42)->amplitude, 0.0f);
    analysis.removeAllSources(-1);
}

TEST(SpectrumToolAggregate, AToolDeletedOnItsOwnIsDroppedBeforeItIsFreed)
{
    CycleHarness harness(44100.0);
    FrameSource source(2, 64, 10.0);
    fill(source.frame(0), 1.0f);
    fill(source.frame(1), 1.0f);
    ZeSpectrumToolAggregate aggregate(true);
    aggregate.addSource(&source, true, 0);
    ZeSpectrumTool *right = aggregate.rightTool();
    ASSERT_TRUE(right);
    QPointer<ZeSpectrumTool> gone = right;
    // Leaving the audio system tells the aggregate, so its next cycle never
    // runs the freed tool (under AddressSanitizer a read would show).
    aggregate.removeChild(right); // an owning node deletes it here
    // The QPointer shows whether removeChild() already deleted the tool. If not, it is released
    // here, so the rest of the test runs with the tool gone either way.
    if (gone)
        gone->release();
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(aggregate.rightTool(), nullptr);
    harness.tick();
    // The left tool carries on alone, and the right ear gets a null frame instead of the last one
    // played.
    EXPECT_TRUE(aggregate.process());
    EXPECT_NE(aggregate.outputSpectrum(0, 0), nullptr);
    EXPECT_EQ(aggregate.outputSpectrum(1, 0), nullptr);
    aggregate.removeAllSources(-1);
}
