// The synthesiser and the band generator, changed while a cycle is held
// past the lock's bound: inside a voice's player, or in a consumer that
// still reads their frames in the same driver step. What a change took out
// of use is kept until that step has ended; the sanitizer build reports any
// use of it freed.
#include <gtest/gtest.h>

#include <QDir>

#include <functional>

#include "app/UlmiGenerator.h"
#include "app/UlmiSynth.h"
#include "app/support/SynthFixtures.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/ChainHarness.h"

TEST(HeldCycleSources, ACycleHeldPastTheLockUsesNothingFreed)
{
    const QString root = synthtest::freshFolder("held");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Strings.wav", 220.0, {0.5, 0.2}, 0.5));
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Tuba.wav", 220.0, {0.2, 0.5, 0.1}, 0.5));

    // Where the cycle is held: at the n-th read of the rate in the node's
    // own cycle (its reads before pass), or in a consumer of its frames.
    struct Case
    {
        const char *name;
        int passing; // -1: held in a consumer
        std::function<ZeAudioProcess *()> make;
        std::function<void(ZeAudioProcess *)> change;
        int partialsAfter;
    };
    auto synth = [root, tones] {
        auto *s = new UlmiSynth(tones, root + "/presets.xml");
        s->setBinCount(1024);
        s->selectPresetByName("Strings");
        s->valueById(UlmiSynth::StartId)->setValue(1.0);
        return s;
    };
    const Case cases[] = {
        {"synthesiser, frames of another size", -1, synth,
         [](ZeAudioProcess *s) { static_cast<UlmiSynth *>(s)->setBinCount(512); }, 512},
        // The synthesiser reads the rate once, then its first voice's player.
        // No tone file is there for the preset: the voices drop their players.
        {"synthesiser, a preset without its tone", 1, synth,
         [](ZeAudioProcess *s) { static_cast<UlmiSynth *>(s)->selectPresetByName("Synth"); }, 1024},
        {"generator, frames of another size", -1,
         [] {
             auto *g = new UlmiGenerator;
             g->valueById(UlmiGenerator::StartId)->setValue(1.0);
             return g;
         },
         [](ZeAudioProcess *g) { static_cast<UlmiGenerator *>(g)->setBinCount(256); }, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CycleHarness harness(44100.0, 512);
        ZeSpectrumSamplePool pool;
        ZeAudioProcess *node = c.make();
        ASSERT_NE(node->outputSpectrum(0, 0), nullptr);
        for (int i = 0; i < 3; ++i) { // the voices take their notes
            harness.tick();
            node->process();
        }
        changeInAHeldStep(harness, node, c.passing, c.change);
        harness.tick();
        node->process();
        const ZeSpectrum *frame = node->outputSpectrum(0, 0);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->count(), c.partialsAfter);
        node->release();
    }
}
