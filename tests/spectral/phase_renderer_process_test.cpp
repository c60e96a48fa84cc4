/*
 * Checks the phase renderer's output level, its tail after a note-off and the disconnect of its
 * graph once that tail ends. The first two tests drive the renderer directly: a harness tick opens
 * a cycle, then process() renders one block of 512 samples, so each process() needs its own tick
 * first. The last test places the renderer in a graph, pulls it through a destination process and
 * turns Qt events by hand between cycles.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/support/ChainHarness.h"

namespace {

float peak(const float *x, int n)
{
    float m = 0.0f;
    for (int i = 0; i < n; ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

} // namespace

TEST(SpectrumPhaseRendererProcess, RendersEachChannelAndSilencesWhatNoFrameReaches)
{
    CycleHarness harness(44100.0);
    FrameSource stereo(2, 1024, 44100.0 / 2048.0);
    FrameSource mono(1, 1024, 44100.0 / 2048.0);
    // Partial 40 lies at 40 x 44100 / 2048, about 861.3 Hz, so a 512-sample block holds exactly
    // ten periods and peak() is sure to meet a crest close to 0.5.
    const double hz = 40 * 44100.0 / 2048.0;
    for (FrameSource *s : {&stereo, &mono})
        for (int c = 0; c < (s == &stereo ? 2 : 1); ++c) {
            *s->frame(c).partialAt(40) = {0.5f, float(hz)};
        }
    ZeSpectrumPhaseRendererProcess renderer;
    EXPECT_EQ(renderer.typeName(), "ZeSpectrumPhaseRendererProcess");
    EXPECT_FALSE(renderer.producesSpectrum());
    renderer.setFrameSize(2048);
    renderer.setOversampling(4);
    renderer.addSource(&stereo, false, 0);
    for (int cycle = 0; cycle < 8; ++cycle) {
        harness.tick();
        EXPECT_TRUE(renderer.process());
    }
    // Fetched once and read again after later cycles, so the checks below rely on the renderer
    // keeping this buffer while its sources change.
    const ZeAudioBuffer *out = renderer.outputBuffer();
    EXPECT_EQ(out->channelCount(), 2);
    EXPECT_NEAR(peak(out->channel(0), 512), 0.5f, 0.01f);
    EXPECT_NEAR(peak(out->channel(1), 512), 0.5f, 0.01f);

    // From stereo to mono: the right channel falls silent instead of buzzing.
    renderer.removeSource(&stereo, 0);
    renderer.addSource(&mono, false, 0);
    harness.tick();
    renderer.process();
    EXPECT_NEAR(peak(out->channel(0), 512), 0.5f, 0.01f);
    EXPECT_EQ(peak(out->channel(1), 512), 0.0f);

    // No source at all: silence.
    renderer.removeAllSources(-1);
    harness.tick();
    renderer.process();
    EXPECT_EQ(peak(out->channel(0), 512), 0.0f);
}

TEST(SpectrumPhaseRendererProcess, TailRunsForAnEighthOfASecond)
{
    // 48 kHz: 11 blocks of 512 are short of 0.125 s, 12 reach it; 44.1 kHz: 10 and 11.
    struct Case { double rate; int endCycle; };
    for (const Case &k : {Case{48000.0, 12}, Case{44100.0, 11}}) {
        CycleHarness harness(k.rate);
        ZeSpectrumPhaseRendererProcess renderer;
        EXPECT_EQ(renderer.tailRemaining(), 0.0);
        renderer.noteOff(0.0);
        EXPECT_DOUBLE_EQ(renderer.tailStep(), 512.0 / k.rate);
        EXPECT_EQ(renderer.tailRemaining(), 0.125);
        int ended = 0;
        for (int cycle = 1; cycle <= 20 && !ended; ++cycle) {
            harness.tick();
            renderer.process();
            // The exact test needs the tail to stop at zero instead of passing it: twelve steps at
            // 48 kHz make 0.128 s, 0.003 s more than the tail.
            if (renderer.tailRemaining() == 0.0)
                ended = cycle;
        }
        EXPECT_EQ(ended, k.endCycle) << k.rate;
    }
}

TEST(SpectrumPhaseRendererProcess, TailEndDisconnectsTheGraphThroughTheGuiThread)
{
    // No output fade: the renderer alone holds the graph after the note-off,
    // and its request at the end of the tail (cycle 12 at 48 kHz) is what
    // disconnects it.
    CycleHarness harness(48000.0);
    ZeAudioProcess destination(nullptr, nullptr);
    destination.setBusType(2);
    // The destination is static state of ZeAudioGraph but points to a local here, so it is cleared
    // before the test returns.
    ZeAudioGraph::setOutputDestinationProcess(&destination);
    auto *graph = new ZeAudioGraph;
    graph->clear(true);
    auto *renderer = new ZeSpectrumPhaseRendererProcess;
    graph->addProcess(renderer, false);
    graph->connect(renderer, graph->output(), 0, false);
    ASSERT_TRUE(graph->connectOutput());
    graph->broadcastNoteOff(0.0);

    auto turnEvents = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(graph);
    };
    for (int cycle = 1; cycle <= 11; ++cycle) {
        harness.tick();
        destination.process();
        turnEvents();
        // Checked after the events have turned, so a request made too early would already have had
        // its chance to disconnect the graph.
        ASSERT_TRUE(graph->isConnected()) << "cycle " << cycle;
    }
    harness.tick();
    destination.process();
    EXPECT_EQ(renderer->tailRemaining(), 0.0);
    QElapsedTimer clock;
    clock.start();
    // The disconnect happens while events turn, not inside process(), so it is polled for; the 30
    // s only bound a run where it never comes.
    while (graph->isConnected() && clock.elapsed() < 30000)
        turnEvents();
    EXPECT_FALSE(graph->isConnected());
    EXPECT_FALSE(destination.hasSource(graph->output()));
    graph->release();
    ZeAudioGraph::setOutputDestinationProcess(nullptr);
}
