// A graph of the filter, modulator, pitcher, listener and pool renderer
// renders 2000 cycles without one heap allocation. Qt's containers allocate
// through malloc, so malloc itself is counted, not only operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "audio/ZeAudioGraph.h"
#include "core/QGuiValue.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrumFilter.h"
#include "spectral/ZeSpectrumListener.h"
#include "spectral/ZeSpectrumMod.h"
#include "spectral/ZeSpectrumPitcher.h"
#include "spectral/ZeSpectrumProcessor.h"
#include "spectral/ZeSpectrumRenderer.h"
#include "spectral/support/ChainHarness.h"
#include "support/malloc_counting.h"


TEST(SpectralNodesRealTime, AGraphOfTheNodesAllocatesNothing)
{
    if (!ULMI_COUNT_MALLOC)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    CycleHarness harness(48000.0);
    ZeOscillatorPool pool(2, 2048);
    auto *graph = new ZeAudioGraph;
    auto *frames = new FrameSource(2, 1024, 48000.0 / 2048.0);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 1024; ++j)
            *frames->frame(c).partialAt(j) = {0.01f, float(j * 48000.0 / 2048.0)};
    auto *audio = new SignalSource([](long long n, int) { return float(0.3 * std::sin(n * 0.01)); });
    auto *filter = new ZeSpectrumFilter;
    auto *mod = new ZeSpectrumMod;
    auto *pitcher = new ZeSpectrumPitcher;
    auto *listener = new ZeSpectrumListener;
    auto *renderer = new ZeSpectrumRenderer;
    for (ZeAudioProcess *p : {static_cast<ZeAudioProcess *>(frames), static_cast<ZeAudioProcess *>(audio),
                              static_cast<ZeAudioProcess *>(filter), static_cast<ZeAudioProcess *>(mod),
                              static_cast<ZeAudioProcess *>(pitcher), static_cast<ZeAudioProcess *>(listener),
                              static_cast<ZeAudioProcess *>(renderer)})
        graph->addProcess(p, false);
    filter->valueById(ZeSpectrumFilter::NumHarmonicsId)->setValue(1.0); // more bands than partials
    mod->valueById(ZeSpectrumMod::FrequencyModulationId)->setValue(1.0);
    graph->connect(frames, filter, 0, false);
    graph->connect(filter, mod, 0, false);
    graph->connect(audio, mod, 0, false);
    graph->connect(mod, pitcher, 0, false);
    listener->setValueProxy(pitcher);
    renderer->attachProcessors();
    graph->connect(pitcher, renderer, 0, false);
    graph->connect(listener, renderer, 0, false);
    ASSERT_EQ(renderer->processorCount(), 2);

    for (int i = 0; i < 4; ++i) {
        harness.tick();
        renderer->process();
    }
    renderer->noteOff(0.0); // the fade runs within the counted cycles too
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 2000; ++i) {
        harness.tick();
        renderer->process();
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(renderer->fadeRemaining(), 0.0);
    // The listener relays the pitcher's 1024-partial frames; the pitcher took
    // every voice of both channels first, so the listener's are skipped.
    EXPECT_EQ(pool.voicesInUse(), 2 * 1024);
    EXPECT_EQ(renderer->findProcessor(listener)->block(0), nullptr);
    EXPECT_GT(renderer->findProcessor(pitcher)->block(0)->voices[100]->slot->frequency, 0.0f);

    graph->release();
}
