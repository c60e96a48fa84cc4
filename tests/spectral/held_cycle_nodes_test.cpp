// Spectral nodes whose changes take arrays or samples out of use while a
// cycle is held past the lock's bound: held inside the node's own cycle, or
// in a consumer that still reads the node's frames in the same driver step.
// What was taken out is kept until that step has ended; the sanitizer build
// reports any use of it freed.
#include <gtest/gtest.h>

#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumListener.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/support/ChainHarness.h"

#include <functional>

namespace {

ZeSpectrumSample *flatSample(int partials)
{
    auto *s = new ZeSpectrumSample;
    EXPECT_TRUE(s->create(1, 10, partials, 0.01, 100.0));
    for (int f = 0; f < 10; ++f)
        for (int i = 0; i < partials; ++i)
            *s->frame(0, f)->partialAt(i) = {0.5f, float((i + 1) * 100)};
    return s;
}

ZeSpectrum flatFrame(int partials)
{
    ZeSpectrum frame(partials, 0.01, 100.0);
    for (int i = 0; i < partials; ++i)
        *frame.partialAt(i) = {0.25f, float((i + 1) * 100)};
    return frame;
}

} // namespace

TEST(SpectralNodes, ACycleHeldPastTheLockUsesNothingFreed)
{
    enum Hold { InItsCycle, InAConsumer, InAConsumerThatLooksAgain };
    struct Case
    {
        const char *name;
        Hold hold;
        std::function<ZeAudioProcess *()> make;
        std::function<void(ZeAudioProcess *)> change;
        int partialsAfter; // of its first frame, -1: not looked at
    };
    const Case cases[] = {
        {"spectrum player, another sample", InItsCycle,
         [] {
             auto *p = new ZeSpectrumPlayer(flatSample(3));
             p->restart();
             return p;
         },
         [](ZeAudioProcess *p) { static_cast<ZeSpectrumPlayer *>(p)->setSample(flatSample(3)); }, 3},
        {"spectrum player, frames of another size", InAConsumer,
         [] {
             auto *p = new ZeSpectrumPlayer(flatSample(3));
             p->restart();
             return p;
         },
         [](ZeAudioProcess *p) { static_cast<ZeSpectrumPlayer *>(p)->setSample(flatSample(40)); }, 40},
        {"listener, a frame of another size", InAConsumer,
         [] {
             auto *l = new ZeSpectrumListener;
             const ZeSpectrum frame = flatFrame(8);
             l->setSpectrum(&frame, 0);
             return l;
         },
         [](ZeAudioProcess *l) {
             const ZeSpectrum frame = flatFrame(64);
             static_cast<ZeSpectrumListener *>(l)->setSpectrum(&frame, 0);
         },
         64},
        {"live analysis, another frame size", InAConsumerThatLooksAgain, [] { return new ZeSpectrumRealProcessor; },
         [](ZeAudioProcess *a) { EXPECT_TRUE(static_cast<ZeSpectrumRealProcessor *>(a)->setFftSize(4096)); }, 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CycleHarness harness(44100.0, 512);
        ZeAudioProcess *node = c.make();
        ASSERT_NE(node->outputSpectrum(0, 0), nullptr);
        harness.tick();
        node->process(); // a restart asked for is applied
        changeInAHeldStep(harness, node, c.hold == InItsCycle ? 0 : -1, c.change, c.hold == InAConsumerThatLooksAgain);
        const ZeSpectrum *frame = node->outputSpectrum(0, 0);
        ASSERT_NE(frame, nullptr);
        if (c.partialsAfter >= 0) {
            EXPECT_EQ(frame->count(), c.partialsAfter);
        }
        harness.tick();
        node->process();
        node->release();
    }
}
