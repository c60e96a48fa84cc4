#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "audio/support/FakeAudioSystem.h"
#include "core/platform/ZeClock.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumProcessor.h"
#include "spectral/ZeSpectrumRenderer.h"
#include "spectral/support/ChainHarness.h"

namespace {

void fillFrame(ZeSpectrum &f, float scale)
{
    for (int j = 0; j < f.count(); ++j)
        *f.partialAt(j) = {scale * float(j + 1) / 100.0f, 100.0f * float(j + 1)};
}

// Counts in which cycle the renderer asked for the disconnect.
class CountingRenderer : public ZeSpectrumRenderer
{
public:
    int cycle = 0;
    std::vector<int> asked;
    bool process() override
    {
        ++cycle;
        return ZeSpectrumRenderer::process();
    }

protected:
    void requestGraphDisconnect() override
    {
        asked.push_back(cycle);
        ZeSpectrumRenderer::requestGraphDisconnect();
    }
};

} // namespace

TEST(OscillatorPool, LendsBlocksOfVoicesPerChannel)
{
    CycleHarness harness(44100.0);
    ZeOscillatorPool pool(2, 2048);
    EXPECT_EQ(ZeOscillatorPool::instance(), &pool);
    EXPECT_TRUE(pool.isValid());
    EXPECT_EQ(pool.freeBlocks(), 512);
    EXPECT_EQ(pool.voicesPerGroup(), 1024);
    EXPECT_EQ(pool.freeVoices(0), 1024);
    EXPECT_EQ(pool.freeVoices(1), 1024);
    EXPECT_EQ(pool.sampleRate(), 44100.0);
    EXPECT_EQ(pool.bufferSize(), 512);

    ZeOscillatorVoiceBlock *all0 = pool.acquire(1024, 0);
    ASSERT_NE(all0, nullptr);
    EXPECT_EQ(all0->count, 1024);
    EXPECT_EQ(pool.acquire(1024, 0), nullptr); // channel 0 is used up
    EXPECT_EQ(pool.acquire(1, 0), nullptr);
    ZeOscillatorVoiceBlock *all1 = pool.acquire(1024, 1);
    ASSERT_NE(all1, nullptr);
    EXPECT_EQ(all1->channel, 1);
    EXPECT_EQ(pool.voicesInUse(), 2048);
    EXPECT_EQ(pool.freeBlocks(), 510);
    // Voices of channel 1 are numbered after those of channel 0 and own their slots.
    EXPECT_GE(all1->voices[0]->index, 1024);
    EXPECT_LT(all1->voices[0]->index, 2048);
    EXPECT_EQ(all1->voices[0]->slot - pool.groupPartials(1), all1->voices[0]->index - 1024);

    // Release silences the voices and makes them and the block reusable.
    for (int j = 0; j < 1024; ++j)
        *all0->voices[j]->slot = {0.5f, 440.0f};
    pool.release(all0);
    for (int j = 0; j < 1024; ++j)
        ASSERT_EQ(pool.groupPartials(0)[j].amplitude, 0.0f) << j;
    EXPECT_EQ(pool.freeVoices(0), 1024);
    EXPECT_EQ(pool.acquire(1024, 0), all0);
    pool.release(all0);

    // Released twice, or not at all lent: ignored, so nothing is counted twice.
    pool.release(all0);
    pool.release(nullptr);
    ZeOscillatorVoiceBlock foreign;
    pool.release(&foreign);
    EXPECT_EQ(pool.freeBlocks(), 511);
    EXPECT_EQ(pool.freeVoices(0), 1024);
    pool.release(all1);
    EXPECT_EQ(pool.freeBlocks(), 512);
    EXPECT_EQ(pool.voicesInUse(), 0);

    // Requests the pool cannot serve.
    for (auto [count, channel] : {std::pair{1, 2}, std::pair{1, -1}, std::pair{0, 0}, std::pair{-5, 0},
                                  std::pair{2049, 0}, std::pair{1025, 1}})
        EXPECT_EQ(pool.acquire(count, channel), nullptr) << count << " " << channel;

    // 512 blocks, then none.
    std::vector<ZeOscillatorVoiceBlock *> blocks;
    for (int i = 0; i < 512; ++i)
        blocks.push_back(pool.acquire(1, i % 2));
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), nullptr), 0);
    EXPECT_EQ(pool.acquire(1, 0), nullptr);
    for (ZeOscillatorVoiceBlock *b : blocks)
        pool.release(b);
    EXPECT_EQ(pool.freeBlocks(), 512);

    pool.requestReset();
    EXPECT_TRUE(pool.takeResetRequest());
    EXPECT_FALSE(pool.resetRequested());
}

TEST(OscillatorPool, OnlyOneOrTwoChannels)
{
    struct Case { int channels, frameSize; bool valid; };
    for (const Case &k : {Case{1, 2048, true}, Case{2, 16, true}, Case{0, 2048, false}, Case{3, 2048, false},
                          Case{-1, 2048, false}, Case{2, 0, false}, Case{2, 1 << 20, false}}) {
        ZeOscillatorPool pool(k.channels, k.frameSize);
        EXPECT_EQ(pool.isValid(), k.valid) << k.channels << " " << k.frameSize;
        EXPECT_EQ(pool.acquire(1, 0) != nullptr, k.valid) << k.channels << " " << k.frameSize;
        EXPECT_EQ(pool.acquire(1, 1) != nullptr, k.valid && k.channels == 2) << k.channels;
    }
    EXPECT_EQ(ZeOscillatorPool::instance(), nullptr);
}

TEST(SpectrumProcessor, OneBlockPerChannelSizedToItsFrame)
{
    CycleHarness harness(48000.0);
    ZeOscillatorPool pool(2, 2048);
    FrameSource source(2, 600, 100.0);
    auto processor = std::make_unique<ZeSpectrumProcessor>(&source);
    EXPECT_EQ(processor->count(), 2);
    ASSERT_NE(processor->block(0), nullptr);
    EXPECT_EQ(processor->block(0)->count, 600);
    EXPECT_EQ(processor->block(1)->channel, 1);
    EXPECT_EQ(processor->voicesFor(2, nullptr), nullptr); // not on the source's bus

    // Another holder takes 400 voices of channel 0: a frame of 1000 no longer fits.
    ZeOscillatorVoiceBlock *other = pool.acquire(400, 0);
    ASSERT_NE(other, nullptr);
    source.frame(0).resize(1000);
    EXPECT_EQ(processor->voicesFor(0, &source.frame(0)), nullptr);
    EXPECT_EQ(processor->block(0), nullptr);
    EXPECT_EQ(processor->count(), 1);
    // A smaller frame fits again; channel 1 kept its block all along.
    source.frame(0).resize(300);
    ZeOscillatorVoiceBlock *b0 = processor->voicesFor(0, nullptr);
    ASSERT_NE(b0, nullptr);
    EXPECT_EQ(b0->count, 300);
    EXPECT_EQ(processor->block(1)->count, 600);
    EXPECT_EQ(pool.voicesInUse(), 1300);

    // Deleting the processor gives back every block it holds, and only those.
    processor.reset();
    EXPECT_EQ(pool.voicesInUse(), 400);
    EXPECT_EQ(pool.freeBlocks(), 511);
    pool.release(other);
}

TEST(SpectrumProcessor, APoolThatIsGoneIsNotWrittenTo)
{
    CycleHarness harness(48000.0);
    FrameSource source(2, 64, 100.0);
    auto oldPool = std::make_unique<ZeOscillatorPool>(2, 2048);
    auto processor = std::make_unique<ZeSpectrumProcessor>(&source);
    EXPECT_TRUE(processor->poolAlive());
    oldPool.reset();
    ZeOscillatorPool newPool(2, 2048);
    EXPECT_FALSE(processor->poolAlive());
    EXPECT_EQ(processor->voicesFor(0, nullptr), nullptr);
    EXPECT_FALSE(processor->reacquire(0));
    processor.reset(); // releases nothing into the freed pool, nothing into the new one
    EXPECT_EQ(newPool.freeBlocks(), 512);
    EXPECT_EQ(newPool.voicesInUse(), 0);
}

TEST(SpectrumRenderer, CopiesPartialsIntoItsVoices)
{
    CycleHarness harness(48000.0);
    ZeOscillatorPool pool(2, 2048);
    FrameSource source(2, 16, 100.0);
    fillFrame(source.frame(0), 1.0f);
    fillFrame(source.frame(1), 2.0f);
    source.frame(0).setChanged(true);
    ZeSpectrumRenderer renderer;
    EXPECT_EQ(renderer.className(), "ZeSpectrumRenderer");
    EXPECT_EQ(renderer.name(), "Spectrum Renderer");
    EXPECT_TRUE(renderer.producesSpectrum());
    EXPECT_EQ(renderer.outputBusType(), ZeBusStereo);

    // Detached: a source gets no processor until the renderer attaches.
    renderer.addSource(&source, false, 0);
    EXPECT_EQ(renderer.processorCount(), 0);
    harness.tick();
    EXPECT_TRUE(renderer.process());
    EXPECT_EQ(pool.voicesInUse(), 0);
    renderer.attachProcessors();
    renderer.addSource(&source, false, 0); // a source gets one processor, however often it comes
    EXPECT_EQ(renderer.processorCount(), 1);
    ZeSpectrumProcessor *processor = renderer.findProcessor(&source);
    ASSERT_NE(processor, nullptr);

    harness.tick();
    EXPECT_TRUE(renderer.process());
    for (int c = 0; c < 2; ++c) {
        const ZeOscillatorVoiceBlock *block = processor->block(c);
        ASSERT_NE(block, nullptr);
        for (int j = 0; j < 16; ++j) {
            EXPECT_FLOAT_EQ(block->voices[j]->slot->amplitude, float(c + 1) * float(j + 1) / 100.0f);
            EXPECT_FLOAT_EQ(block->voices[j]->slot->frequency, 100.0f * float(j + 1));
        }
    }
    EXPECT_FALSE(source.frame(0).changed()); // taken in
    // The renderer writes no audio.
    for (int c = 0; c < renderer.outputBuffer()->channelCount(); ++c)
        for (int i = 0; i < renderer.outputBuffer()->frameCount(); ++i)
            ASSERT_EQ(renderer.outputBuffer()->channel(c)[i], 0.0f);

    // A frame that grows gets a larger block.
    source.frame(1).resize(40);
    fillFrame(source.frame(1), 1.0f);
    harness.tick();
    renderer.process();
    EXPECT_EQ(renderer.findProcessor(&source)->block(1)->count, 40);
    EXPECT_FLOAT_EQ(renderer.findProcessor(&source)->block(1)->voices[39]->slot->frequency, 4000.0f);

    // Removing the source deletes its processor and silences its voices.
    renderer.removeSource(&source, -1);
    EXPECT_EQ(renderer.processorCount(), 0);
    EXPECT_EQ(pool.voicesInUse(), 0);
    for (int j = 0; j < 1024; ++j)
        ASSERT_EQ(pool.groupPartials(0)[j].amplitude, 0.0f);

    // At most 64 processors; detaching deletes them all.
    std::vector<std::unique_ptr<FrameSource>> many;
    for (int i = 0; i < 65; ++i) {
        many.push_back(std::make_unique<FrameSource>(1, 4, 100.0));
        renderer.addSource(many.back().get(), false, 0);
    }
    EXPECT_EQ(renderer.processorCount(), 64);
    renderer.detachProcessors();
    EXPECT_EQ(renderer.processorCount(), 0);
    EXPECT_EQ(pool.voicesInUse(), 0);
    renderer.attachProcessors();
    EXPECT_EQ(renderer.processorCount(), 64);
    renderer.removeAllSources(-1);
    EXPECT_EQ(pool.voicesInUse(), 0);
}

TEST(SpectrumRenderer, FadesAfterNoteOffAndAsksForTheDisconnectInTheTwelfthCycle)
{
    CycleHarness harness(48000.0);
    ZeOscillatorPool pool(2, 2048);
    FrameSource source(1, 4, 100.0);
    for (int j = 0; j < 4; ++j)
        *source.frame(0).partialAt(j) = {1.0f, 100.0f};
    CountingRenderer renderer; // no graph: it fades all the same
    renderer.attachProcessors();
    renderer.addSource(&source, false, 0);
    renderer.noteOff(0.0);
    EXPECT_DOUBLE_EQ(renderer.fadeRemaining(), 0.125);

    // 512 frames at 48 kHz are 1/93.75 s: each cycle takes 0.085333 of the fade.
    const double step = (512.0 / 48000.0) / 0.125;
    for (int cycle = 1; cycle <= 14; ++cycle) {
        harness.tick();
        renderer.process();
        const float a = renderer.findProcessor(&source)->block(0)->voices[2]->slot->amplitude;
        const double expected = cycle <= 12 ? 1.0 - (cycle - 1) * step : 0.0;
        EXPECT_NEAR(a, expected, 1e-6) << cycle;
    }
    EXPECT_NEAR(1.0 - step, 1.0 - 0.0853, 1e-4);
    ASSERT_EQ(renderer.asked.size(), 1u);
    EXPECT_EQ(renderer.asked[0], 12);

    // A note-on lifts the silence.
    renderer.noteOn(440.0, 1.0, 0);
    harness.tick();
    renderer.process();
    EXPECT_EQ(renderer.findProcessor(&source)->block(0)->voices[2]->slot->amplitude, 1.0f);
    renderer.removeAllSources(-1);
}

TEST(SpectrumRenderer, TheGraphDisconnectsAfterTheFade)
{
    CycleHarness harness(48000.0);
    ZeOscillatorPool pool(2, 2048);
    auto *destination = new ZeAudioProcess(nullptr, nullptr);
    destination->setBusType(ZeBusStereo);
    ZeAudioGraph::setOutputDestinationProcess(destination);
    auto *graph = new ZeAudioGraph;
    graph->clear(true);
    ASSERT_TRUE(graph->connectOutput());
    FrameSource source(1, 4, 100.0);
    auto *renderer = new ZeSpectrumRenderer;
    graph->addProcess(renderer, false);
    graph->connect(&source, renderer, 0, false);
    renderer->attachProcessors();
    graph->broadcastNoteOff(0.0);
    QCoreApplication::sendPostedEvents(graph);
    EXPECT_TRUE(graph->isConnected()); // kept for the fade
    for (int cycle = 0; cycle < 12; ++cycle) {
        harness.tick();
        renderer->process();
    }
    EXPECT_EQ(renderer->fadeRemaining(), 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(!graph->isConnected(), 10000);
    renderer->removeAllSources(-1);
    graph->release();
    ZeAudioGraph::setOutputDestinationProcess(nullptr);
    destination->release();
}

namespace {
FakeAudioBackend *g_waitedBackend = nullptr;
}

TEST(SpectrumRenderer, SourcesComeAndGoWhileTheAudioThreadRenders)
{
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        configureWorkingFake(b);
        b->setRate(48000.0);
    });
    fake.sys->setBlockSize(512);
    // The change bracket waits for a running step in 20 ms sleeps: instead,
    // wait exactly until the step is over, so a thousand changes stay quick
    // and the bracket still never lets a change overlap a step, however slow
    // the step runs (a loaded machine, a sanitizer).
    g_waitedBackend = fake.backend;
    setSleepHook([](int) {
        while (g_waitedBackend && g_waitedBackend->busyCount() > 0)
            std::this_thread::yield();
    });
    {
        ZeOscillatorPool pool(2, 2048);
        FrameSource steady(2, 256, 100.0);
        FrameSource coming(2, 128, 100.0);
        fillFrame(steady.frame(0), 1.0f);
        fillFrame(coming.frame(1), 1.0f);
        ZeSpectrumRenderer renderer;
        renderer.attachProcessors();
        renderer.addSource(&steady, false, 0);

        std::atomic<bool> stop{false};
        fake.backend->render = [&] {
            fake.sys->tick();
            renderer.process();
        };
        std::thread audio([&] {
            while (!stop.load()) {
                fake.backend->processOnce();
                std::this_thread::yield();
            }
        });
        // Every few changes, wait for the audio thread to render in between.
        auto waitForRenders = [&](int atLeast) {
            QElapsedTimer waited;
            waited.start();
            while (fake.backend->renders.load() < atLeast && waited.elapsed() < 10000)
                std::this_thread::yield();
            return fake.backend->renders.load() >= atLeast;
        };
        for (int i = 0; i < 1000; ++i) {
            if (i % 50 == 0) {
                ASSERT_TRUE(waitForRenders(fake.backend->renders.load() + 1));
            }
            renderer.addSource(&coming, false, 0);
            ASSERT_EQ(renderer.processorCount(), 2);
            if (i % 50 == 25) {
                ASSERT_TRUE(waitForRenders(fake.backend->renders.load() + 1)); // with both sources in
            }
            renderer.removeSource(&coming, 0);
        }
        EXPECT_TRUE(waitForRenders(fake.backend->renders.load() + 3));
        stop = true;
        audio.join();
        fake.backend->render = nullptr;
        EXPECT_EQ(renderer.processorCount(), 1);
        EXPECT_EQ(pool.voicesInUse(), 512);
        const ZeOscillatorVoiceBlock *b = renderer.findProcessor(&steady)->block(0);
        EXPECT_FLOAT_EQ(b->voices[9]->slot->frequency, 1000.0f);
        renderer.removeAllSources(-1);
    }
    setSleepHook(nullptr);
    g_waitedBackend = nullptr;
}

namespace {
// Holds the audio thread at its first look at a frame once armed: after
// the renderer took the source's processor.
class HeldFrameSource : public FrameSource
{
public:
    using FrameSource::FrameSource;
    std::atomic<bool> armed{false}, inside{false}, open{false};
    ZeSpectrum *outputSpectrum(int channel, int index) override
    {
        if (armed.exchange(false)) {
            inside = true;
            while (!open.load())
                std::this_thread::yield();
        }
        return FrameSource::outputSpectrum(channel, index);
    }
};

std::atomic<int> g_bracketSleeps{0};
} // namespace

// A driver step held past the change bracket's bound inside the renderer
// while the window takes a source away: the bracket gives up once, and
// again at once while that step runs; the processor the step still uses
// is deleted only after it. The sanitizer build reports any use of it freed.
TEST(SpectrumRenderer, AStepTheBracketGaveUpOnUsesNoProcessorFreed)
{
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        configureWorkingFake(b);
        b->setRate(48000.0);
    });
    fake.sys->setBlockSize(512);
    ZeOscillatorPool pool(2, 2048);
    HeldFrameSource source(2, 16, 100.0);
    fillFrame(source.frame(0), 1.0f);
    auto *renderer = new ZeSpectrumRenderer;
    renderer->attachProcessors();
    renderer->addSource(&source, false, 0);
    ASSERT_EQ(renderer->processorCount(), 1);
    fake.backend->render = [&] {
        fake.sys->tick();
        renderer->process();
    };
    source.armed = true;
    std::thread audio([&] { fake.backend->processOnce(); });
    while (!source.inside.load())
        std::this_thread::yield();

    // The bracket's waits pass at once: it gives up after its last one.
    g_bracketSleeps = 0;
    setSleepHook([](int) { g_bracketSleeps.fetch_add(1); });
    renderer->removeSource(&source, 0);
    // One wait of the bracket's, and none of the lock's or the gate's after it.
    const int sleeps = g_bracketSleeps.load();
    EXPECT_GT(sleeps, 100);
    EXPECT_LE(sleeps, 201);
    fake.sys->beginChange();
    fake.sys->endChange();
    EXPECT_EQ(g_bracketSleeps.load(), sleeps);
    setSleepHook(nullptr);
    EXPECT_EQ(renderer->processorCount(), 0);
    EXPECT_EQ(renderer->retiredCount(), 1);

    source.open = true;
    audio.join();
    fake.backend->render = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([renderer] { return renderer->retiredCount() == 0; }, 10000));
    EXPECT_EQ(pool.voicesInUse(), 0);
    renderer->release();
}

namespace {
// Holds the audio thread once, in the middle of the renderer's lookup of
// the source it is armed for, after the first processor it passed.
struct LookupHold
{
    static std::atomic<const ZeAudioProcess *> wanted;
    static std::atomic<bool> inside, open;
    static void hold(const ZeAudioProcess *source, int passed)
    {
        const ZeAudioProcess *expected = source;
        if (passed != 1 || !wanted.compare_exchange_strong(expected, nullptr))
            return;
        inside = true;
        while (!open.load())
            std::this_thread::yield();
    }
    explicit LookupHold(const ZeAudioProcess *source)
    {
        inside = false;
        open = false;
        wanted = source;
        ZeSpectrumRenderer::setLookupHook(hold);
    }
    ~LookupHold()
    {
        open = true;
        ZeSpectrumRenderer::setLookupHook(nullptr);
    }
};
std::atomic<const ZeAudioProcess *> LookupHold::wanted{nullptr};
std::atomic<bool> LookupHold::inside{false};
std::atomic<bool> LookupHold::open{false};
} // namespace

// A driver step held past the change bracket's bound in the middle of the
// renderer's lookup of the second source's processor, while the window
// takes the first source away: the step goes on over the processors as it
// found them, finds the second one and copies its frame; what the change
// took out goes after the step.
TEST(SpectrumRenderer, AStepHeldInsideALookupFindsTheProcessorItLooksFor)
{
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        configureWorkingFake(b);
        b->setRate(48000.0);
    });
    fake.sys->setBlockSize(512);
    ZeOscillatorPool pool(2, 2048);
    FrameSource first(2, 16, 100.0);
    FrameSource second(2, 16, 100.0);
    fillFrame(first.frame(0), 1.0f);
    fillFrame(second.frame(0), 2.0f);
    auto *renderer = new ZeSpectrumRenderer;
    renderer->attachProcessors();
    renderer->addSource(&first, false, 0);
    renderer->addSource(&second, false, 0);
    ZeSpectrumProcessor *const served = renderer->findProcessor(&second);
    ASSERT_NE(served, nullptr);
    ASSERT_NE(served->block(0), nullptr);
    fake.backend->render = [&] {
        fake.sys->tick();
        renderer->process();
    };

    LookupHold hold(&second);
    std::thread audio([&] { fake.backend->processOnce(); });
    while (!LookupHold::inside.load())
        std::this_thread::yield();
    g_bracketSleeps = 0;
    setSleepHook([](int) { g_bracketSleeps.fetch_add(1); }); // the bracket gives up at once
    renderer->removeSource(&first, 0);
    setSleepHook(nullptr);
    EXPECT_GT(g_bracketSleeps.load(), 100);
    EXPECT_EQ(renderer->processorCount(), 1);
    EXPECT_EQ(renderer->findProcessor(&second), served);
    LookupHold::open = true;
    audio.join();
    fake.backend->render = nullptr;

    // The held cycle copied the second source's partials into its voices.
    const ZeOscillatorVoiceBlock *b = served->block(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->count, 16);
    EXPECT_FLOAT_EQ(b->voices[9]->slot->frequency, 1000.0f);
    EXPECT_FLOAT_EQ(b->voices[9]->slot->amplitude, 0.2f);
    EXPECT_TRUE(QTest::qWaitFor([renderer] { return renderer->retiredCount() == 0; }, 10000));
    EXPECT_EQ(pool.voicesInUse(), 32); // the second source's two channels
    renderer->release();
    EXPECT_EQ(pool.voicesInUse(), 0);
}

namespace {
// A spectrum source whose frames change size every cycle, so that the
// renderer's processor takes a fresh block of voices from the pool in
// each of its cycles, on the audio thread.
class ResizingFrameSource : public ZeAudioProcess
{
public:
    ResizingFrameSource() : ZeAudioProcess(nullptr, nullptr)
    {
        setProducesSpectrum(true);
        setBusType(1, 0);
        fillFrame(m_frames[0], 1.0f);
        fillFrame(m_frames[1], 1.0f);
    }
    ~ResizingFrameSource() override { prepareDestroy(); }
    bool process() override
    {
        if (!beginCycle())
            return hasOutput();
        m_current.store(1 - m_current.load());
        return endCycle(true);
    }
    ZeSpectrum *outputSpectrum(int channel, int) override
    {
        return channel == 0 ? &m_frames[m_current.load()] : nullptr;
    }

private:
    ZeSpectrum m_frames[2] = {ZeSpectrum(16, 0.0, 100.0), ZeSpectrum(24, 0.0, 100.0)};
    std::atomic<int> m_current{0};
};
} // namespace

// A processor taken out while a driver step runs is deleted later, from
// the event loop, and hands its voices back to the pool then, while the
// driver renders again and another source's processor takes voices of a
// new size in each cycle. The pool is shared without a lock, so the hand
// back waits for a moment when no cycle runs; the thread sanitizer build
// reports one made while a cycle may use the pool.
TEST(SpectrumRenderer, AProcessorDeletedAfterTheStepGivesItsVoicesBackWhileNoCycleRuns)
{
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        configureWorkingFake(b);
        b->setRate(48000.0);
    });
    fake.sys->setBlockSize(512);
    ZeOscillatorPool pool(2, 2048);
    ResizingFrameSource resizing;
    FrameSource leaving(2, 16, 100.0);
    ZeSpectrumRenderer renderer;
    renderer.attachProcessors();
    renderer.addSource(&resizing, false, 0);
    renderer.addSource(&leaving, false, 0);
    fake.backend->render = [&] {
        fake.sys->tick();
        renderer.process();
    };
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load())
            fake.backend->processOnce();
    });
    auto rendersPass = [&](int n) {
        const int target = fake.backend->renders.load() + n;
        return QTest::qWaitFor([&] { return fake.backend->renders.load() >= target; }, 10000);
    };
    ASSERT_TRUE(rendersPass(3));

    // A step of another driver runs through the removal, so the processor
    // cannot go at once.
    std::atomic<bool> inside{false}, letGo{false};
    std::thread other([&] {
        ZeDriverStep::open();
        inside = true;
        while (!letGo.load())
            std::this_thread::yield();
        ZeDriverStep::close();
    });
    while (!inside.load())
        std::this_thread::yield();
    renderer.removeSource(&leaving, 0);
    EXPECT_EQ(renderer.retiredCount(), 1);
    letGo = true;
    other.join();
    ASSERT_TRUE(rendersPass(3)); // the driver renders again
    EXPECT_TRUE(QTest::qWaitFor([&renderer] { return renderer.retiredCount() == 0; }, 10000));
    ASSERT_TRUE(rendersPass(3));
    stop = true;
    audio.join();
    fake.backend->render = nullptr;
    EXPECT_EQ(renderer.processorCount(), 1);
    const int held = renderer.findProcessor(&resizing)->block(0)->count;
    EXPECT_EQ(pool.voicesInUse(), held);
    renderer.removeAllSources(-1);
    EXPECT_EQ(pool.voicesInUse(), 0);
}
