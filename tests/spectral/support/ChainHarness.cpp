/*
 * Lets tests run audio cycles by hand and change a process while one of its cycles is held open on
 * another thread. The sources render when beginCycle() grants a new cycle, which takes a harness
 * tick() first. The gated reader and the test thread meet through two atomic flags: one says the
 * reader holds its pointers, the other lets it go on. Both flags are set once and never cleared,
 * so a reader serves a single held step.
 */
#include "spectral/support/ChainHarness.h"

#include <cmath>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/support/FakeAudioBackend.h"
#include "audio/support/FakeAudioSystem.h"

CycleHarness::CycleHarness(double sampleRate, int blockSize) : m_rate(sampleRate), m_blockSize(blockSize)
{
    // The given rate is set after the general configuration, so it has the last word.
    m_system = std::make_unique<FakeAudioSystem>([sampleRate](FakeAudioBackend *backend) {
        configureWorkingFake(backend);
        backend->setRate(sampleRate);
    });
    m_system->sys->setBlockSize(blockSize);
}

// Defaulted here, where FakeAudioSystem is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
CycleHarness::~CycleHarness() = default;

FakeAudioBackend *CycleHarness::backend() const
{
    return m_system->backend;
}

GatedSpectrumReader::GatedSpectrumReader(ZeAudioProcess *source, bool looksAgain)
    : ZeAudioProcess(nullptr, nullptr), m_looksAgain(looksAgain)
{
    addSource(source);
}

GatedSpectrumReader::~GatedSpectrumReader()
{
    // Called here because the render() override and the members it uses are gone once the base
    // destructor runs.
    prepareDestroy();
}

void GatedSpectrumReader::waitInside() const
{
    while (!m_inside.load())
        std::this_thread::yield();
}

bool GatedSpectrumReader::render(bool pulled)
{
    ZeAudioProcess *source = sources(0).value(0);
    const ZeSpectrum *frame = source ? source->outputSpectrum(0, 0) : nullptr;
    const ZeSpectrum::Partial *p = frame ? frame->partials() : nullptr;
    const int n = p ? frame->count() : 0;
    // Set only after p and n are taken, so whoever returns from waitInside() knows that this
    // thread holds raw pointers into the source's frame.
    m_inside = true;
    while (!m_open.load()) {
        // As a consumer's next read in the same step would: the change must
        // publish what it makes whole.
        if (m_looksAgain) {
            if (const ZeSpectrum *now = source ? source->outputSpectrum(0, 0) : nullptr)
                m_looked += now->count();
        }
        std::this_thread::yield();
    }
    // Reads through the pointer taken before the gate, so the change must have kept that table
    // alive.
    float sum = 0.0f;
    for (int j = 0; j < n; ++j)
        sum += p[j].amplitude;
    m_sum = sum;
    m_read = n;
    return pulled;
}

void CycleHarness::tick()
{
    m_system->sys->tick();
}

SignalSource::SignalSource(Signal signal, int busType) : ZeAudioProcess(nullptr, nullptr), m_signal(std::move(signal))
{
    setBusType(busType, 0);
}

bool SignalSource::process()
{
    if (!beginCycle())
        return hasOutput();
    ++renders;
    ZeAudioBuffer *out = outputBuffer();
    const int frames = out->frameCount();
    if (m_silent) {
        // Silence moves the position on too: after two silent blocks of 512 the signal resumes at
        // frame 1024, not at 0.
        m_position += frames;
        return endCycle(false);
    }
    for (int c = 0; c < out->channelCount(); ++c) {
        float *d = out->channel(c);
        for (int i = 0; i < frames; ++i)
            d[i] = m_signal(m_position + i, c);
    }
    m_position += frames;
    return endCycle(true);
}

FrameSource::FrameSource(int channels, int partials, double base) : ZeAudioProcess(nullptr, nullptr)
{
    setProducesSpectrum(true);
    setBusType(channels == 1 ? 1 : 2, 0);
    for (int c = 0; c < channels; ++c)
        m_frames.push_back(std::make_unique<ZeSpectrum>(partials, 0.0, base));
}

bool FrameSource::process()
{
    if (!beginCycle())
        return hasOutput();
    ++renders;
    return endCycle(true);
}

ZeSpectrum *FrameSource::outputSpectrum(int channel, int)
{
    if (channel < 0 || channel >= int(m_frames.size()))
        return nullptr;
    return m_frames[size_t(channel)].get();
}

double toneAmplitude(const std::vector<float> &x, double hz, double sampleRate)
{
    double re = 0.0, im = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * double(i));
        im -= x[i] * std::sin(w * double(i));
    }
    // A sinusoid of amplitude A sums to A * N / 2, hence the factor 2: 0.5 over 480 samples gives
    // 120, and 2 * 120 / 480 is 0.5 again. An empty x gives NaN.
    return 2.0 * std::hypot(re, im) / double(x.size());
}

void changeInAHeldStep(CycleHarness &harness, ZeAudioProcess *node, int passing,
                       const std::function<void(ZeAudioProcess *)> &change, bool looksAgain)
{
    GatedSpectrumReader *reader = passing < 0 ? new GatedSpectrumReader(node, looksAgain) : nullptr;
    ZeAudioProcess *top = reader ? static_cast<ZeAudioProcess *>(reader) : node;
    std::unique_ptr<RateHold> rate;
    if (!reader)
        rate = std::make_unique<RateHold>(harness.backend(), passing);

    // Ticks before the thread starts, so that its process() call finds a new cycle to render.
    harness.tick();
    std::thread audio([top] { top->process(); });
    if (reader)
        reader->waitInside();
    else
        EXPECT_TRUE(rate->waitInside());
    change(node);
    EXPECT_GT(node->retiredCount(), 0);
    if (reader)
        reader->letGo();
    else
        rate->letGo();
    audio.join();
    rate.reset();
    QElapsedTimer waited;
    waited.start();
    // Handles this thread's events while it waits, for up to ten seconds, so queued work can run.
    while (node->retiredCount() != 0 && waited.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(node->retiredCount(), 0) << "what the change took out is freed after the step";
    if (reader) {
        // The count starts at -1 and is 0 without a frame, so this proves that real partials were
        // held across the change.
        EXPECT_GT(reader->partialsRead(), 0);
        reader->release();
    }
}
