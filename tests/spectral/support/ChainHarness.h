#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/ZeAudioProcess.h"
#include "spectral/ZeSpectrum.h"

struct FakeAudioSystem;
class FakeAudioBackend;

// Drives audio cycles without a driver: an audio system over the fake
// backend at the given rate and a block size of 512 frames. Processes built
// while it lives take that rate and block size.
class CycleHarness
{
public:
    explicit CycleHarness(double sampleRate, int blockSize = 512);
    ~CycleHarness();

    // Advances the cycle counter; the next process() calls render afresh.
    void tick();
    double sampleRate() const { return m_rate; }
    int blockSize() const { return m_blockSize; }
    FakeAudioBackend *backend() const;

private:
    std::unique_ptr<FakeAudioSystem> m_system;
    double m_rate;
    int m_blockSize;
};

// An audio source whose samples come from a function of (frame index since
// start, channel). Stereo unless told otherwise.
class SignalSource : public ZeAudioProcess
{
public:
    using Signal = std::function<float(long long frame, int channel)>;
    explicit SignalSource(Signal signal, int busType = 2);

    bool process() override;
    void setSilent(bool silent) { m_silent = silent; }
    int renders = 0;

private:
    Signal m_signal;
    long long m_position = 0;
    bool m_silent = false;
};

// A spectrum source handing out frames the test fills.
class FrameSource : public ZeAudioProcess
{
public:
    explicit FrameSource(int channels = 2, int partials = 1024, double base = 44100.0 / 2048.0);

    bool process() override;
    ZeSpectrum *outputSpectrum(int channel, int index) override;
    ZeSpectrum &frame(int channel) { return *m_frames[size_t(channel)]; }
    int renders = 0;

private:
    std::vector<std::unique_ptr<ZeSpectrum>> m_frames;
};

// Pulls its port-0 source, takes the partials of the source's first frame,
// waits at the gate (asking for the source's frame again meanwhile, when it
// looks again), then reads them: a consumer still reading a source's
// frames in the driver step after the source's cycle has ended.
class GatedSpectrumReader : public ZeAudioProcess
{
public:
    explicit GatedSpectrumReader(ZeAudioProcess *source, bool looksAgain = false);
    ~GatedSpectrumReader() override;
    void waitInside() const;
    void letGo() { m_open = true; }
    int partialsRead() const { return m_read; }

protected:
    bool render(bool pulled) override;

private:
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_open{false};
    int m_read = -1;
    float m_sum = 0.0f;
    const bool m_looksAgain;
    int64_t m_looked = 0;
};

// One cycle of node run on a thread of its own and held past the lock's
// bound while change runs here: inside node's own cycle at its read of the
// rate after `passing` reads, or (passing < 0) in a consumer that still
// reads node's frames (and, when it looks again, keeps asking for them
// while the change runs). Then the cycle goes on, and what the change took
// out of use must be freed once that step has ended.
void changeInAHeldStep(CycleHarness &harness, ZeAudioProcess *node, int passing,
                       const std::function<void(ZeAudioProcess *)> &change, bool looksAgain = false);

// Amplitude of a sinusoid at hz in x (rectangular window, a whole number of
// periods assumed), by a plain DFT sum: independent of the code under test.
double toneAmplitude(const std::vector<float> &x, double hz, double sampleRate);
