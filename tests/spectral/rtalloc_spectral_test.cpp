// The spectral nodes allocate nothing per cycle: the live ear chain and a
// modulated generating tool render many cycles while every heap allocation
// of the program is counted. Qt's containers allocate through malloc, so
// malloc itself is counted, not just operator new.
#include <gtest/gtest.h>

#include <QList>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeSpectrumToolAggregate.h"
#include "spectral/support/ChainHarness.h"
#include "support/malloc_counting.h"

namespace {
// Runs cycles of the harness with counting on; answers the allocations seen.
template <typename Fn>
long allocationsOver(CycleHarness &harness, int cycles, Fn &&cycle)
{
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < cycles; ++i) {
        harness.tick();
        cycle();
    }
    g_counting = false;
    return g_allocations.load();
}

// The tool whose lock decides what is counted.
std::atomic<const ZeAudioProcess *> g_lockedTool{nullptr};

bool whileTheToolIsLocked()
{
    const ZeAudioProcess *tool = g_lockedTool.load();
    return tool && tool->lockCount() > 0;
}

// Allocations and frees of fn, all of them or only those while the tool is locked.
template <typename Fn>
std::pair<long, long> heapCallsOver(const ZeAudioProcess *lockedOnly, Fn &&fn)
{
    g_lockedTool = lockedOnly;
    g_countOnlyIf = lockedOnly ? whileTheToolIsLocked : nullptr;
    g_allocations = 0;
    g_frees = 0;
    g_counting = true;
    fn();
    g_counting = false;
    g_countOnlyIf = nullptr;
    g_lockedTool = nullptr;
    return {g_allocations.load(), g_frees.load()};
}

class SpectralRealTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ULMI_COUNT_MALLOC)
            GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }

    CycleHarness harness{44100.0};
};

} // namespace

TEST_F(SpectralRealTime, EarChainAllocatesNothing)
{
    SignalSource sine([](long long n, int) { return float(0.5 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0)); });
    ZeSpectrumRealProcessor analysis;
    analysis.setFftSize(2048);
    ZeSpectrumToolAggregate aggregate(true);
    for (ZeSpectrumTool *tool : {aggregate.leftTool(), aggregate.rightTool()})
        tool->setPartialCount(1024);
    aggregate.leftTool()->setModes(true, false);
    ZeSpectrumPhaseRendererProcess renderer;
    renderer.setFrameSize(2048);
    renderer.setOversampling(4);
    analysis.addSource(&sine, false, 0);
    aggregate.addSource(&analysis, true, 0);
    renderer.addSource(&aggregate, false, 0);

    for (int i = 0; i < 8; ++i) { // past the start-up
        harness.tick();
        renderer.process();
    }
    // An editor that copies the right tool's value lists shares them with the tool.
    const QList<QGuiValue *> heldAmplitudes = aggregate.rightTool()->amplitudeValues();
    const QList<QGuiValue *> heldFrequencies = aggregate.rightTool()->frequencyValues();
    EXPECT_EQ(allocationsOver(harness, 200, [&] { renderer.process(); }), 0);
    EXPECT_NE(renderer.outputBuffer()->channel(1)[17], 0.0f);

    renderer.removeAllSources(-1);
    aggregate.removeAllSources(-1);
    analysis.removeAllSources(-1);
}

// A frame-size change is made on the GUI thread, which also sizes the
// tools' output frames: the first blocks at the new size allocate nothing.
TEST_F(SpectralRealTime, FirstBlocksAfterAFrameSizeChangeAllocateNothing)
{
    SignalSource sine([](long long n, int) { return float(0.5 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0)); });
    ZeSpectrumRealProcessor analysis;
    analysis.setFftSize(2048);
    ZeSpectrumToolAggregate aggregate(true);
    for (ZeSpectrumTool *tool : {aggregate.leftTool(), aggregate.rightTool()}) {
        tool->setPartialCount(1024);
        tool->setModes(true, false);
    }
    ZeSpectrumPhaseRendererProcess renderer;
    renderer.setFrameSize(2048);
    renderer.setOversampling(4);
    analysis.addSource(&sine, false, 0);
    aggregate.addSource(&analysis, true, 0);
    renderer.addSource(&aggregate, false, 0);
    for (int i = 0; i < 8; ++i) {
        harness.tick();
        renderer.process();
    }

    for (const int N : {8192, 1024, 2048}) {
        analysis.setFftSize(N);
        aggregate.setFrameCount(N / 2);
        renderer.setFrameSize(N);
        EXPECT_EQ(allocationsOver(harness, 1, [&] { renderer.process(); }), 0) << N;
        EXPECT_EQ(allocationsOver(harness, 40, [&] { renderer.process(); }), 0) << N;
        EXPECT_EQ(aggregate.outputSpectrum(0, 0)->count(), N / 2);
        EXPECT_EQ(aggregate.outputSpectrum(1, 0)->count(), N / 2);
    }
    EXPECT_NE(renderer.outputBuffer()->channel(1)[17], 0.0f);

    renderer.removeAllSources(-1);
    aggregate.removeAllSources(-1);
    analysis.removeAllSources(-1);
}

TEST_F(SpectralRealTime, ModulatedGenerationAllocatesNothing)
{
    SignalSource audio([](long long frame, int) { return float((frame % 512) / 256.0 - 1.0); });
    ZeSpectrumTool tool;
    tool.setPartialCount(1024);
    tool.valueById(ZeSpectrumTool::GenerateId)->setValue(1.0);
    ZeSpectrumTool proxy;
    tool.setValueProxy(&proxy);
    tool.addSource(&audio, false, 0);
    tool.noteOn(100.0, 1.0, 0);
    harness.tick();
    tool.process();

    EXPECT_EQ(allocationsOver(harness, 200, [&] { tool.process(); }), 0);
    EXPECT_GT(tool.outputSpectrum(0, 0)->partialAt(3)->frequency, 0.0f);
    tool.removeAllSources(-1);
}

TEST_F(SpectralRealTime, ResynthesisTailEndAllocatesNothing)
{
    // The end of the tail asks its graph to disconnect from the audio thread:
    // that request must not allocate (nor post an event).
    ZeAudioProcess destination(nullptr, nullptr);
    destination.setBusType(2);
    ZeAudioGraph::setOutputDestinationProcess(&destination);
    auto *graph = new ZeAudioGraph;
    graph->clear(true);
    auto *renderer = new ZeSpectrumPhaseRendererProcess;
    graph->addProcess(renderer, false);
    ASSERT_TRUE(graph->connectOutput());
    graph->broadcastNoteOff(0.0);
    ASSERT_GT(renderer->tailRemaining(), 0.0);
    // 44.1 kHz, 512-frame blocks: the tail ends in the eleventh cycle.
    EXPECT_EQ(allocationsOver(harness, 16, [&] { renderer->process(); }), 0);
    EXPECT_EQ(renderer->tailRemaining(), 0.0);
    graph->release();
    ZeAudioGraph::setOutputDestinationProcess(nullptr);
}

// A cycle that meets the tool's lock skips and publishes nothing, so the
// GUI's size changes make the new values and arrays before the lock and
// free the old ones after it: the lock is held only for the swap.
TEST_F(SpectralRealTime, SizeChangesNeitherAllocateNorFreeWhileTheToolIsLocked)
{
    ZeSpectrumTool tool;
    const auto changeSizes = [&tool] {
        for (const int n : {1024, 1, 512, 1024})
            tool.setPartialCount(n);
        tool.setModes(true, false);
        tool.setFrameCount(2048);
        tool.setFrameCount(4096);
    };
    // The counter sees the rebuilds' own heap calls...
    const auto all = heapCallsOver(nullptr, changeSizes);
    EXPECT_GT(all.first, 1000);
    EXPECT_GT(all.second, 1000);
    // ...and none of them is made under the lock.
    const auto locked = heapCallsOver(&tool, changeSizes);
    EXPECT_EQ(locked.first, 0);
    EXPECT_EQ(locked.second, 0);
    EXPECT_EQ(tool.lockCount(), 0);

    // Everything swapped in agrees on the sizes.
    EXPECT_EQ(tool.partialCount(), 1024);
    EXPECT_EQ(tool.amplitudeValues().size(), 1024);
    EXPECT_EQ(tool.frequencyValues().size(), 1024);
    EXPECT_EQ(tool.values().size(), 2 * 1024 + 6);
    EXPECT_EQ(tool.amplitudeValues().last(), tool.valueById(1024));
    EXPECT_EQ(tool.frequencyValues().last(), tool.valueById(2048));
    for (int c = 0; c < tool.channelCount(); ++c)
        EXPECT_EQ(tool.outputSpectrum(c, 0)->count(), 4096) << c;
}
