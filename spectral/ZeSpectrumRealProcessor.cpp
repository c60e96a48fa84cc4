/*
 * Analyses the mixed input into one frame of partials per channel, for at most two channels. Each
 * cycle pulls the sources, then runs each channel's analyser over the output buffer into its frame
 * in m_spectra. Other nodes reach those frames through the atomic pointers in m_published, without
 * taking the lock. Changes of size or oversampling do take it, because they alter analysers that
 * the cycle uses.
 */
#include "spectral/ZeSpectrumRealProcessor.h"

#include <algorithm>

#include "audio/ZeAudioBuffer.h"
#include "spectral/ZeSpectrum.h"

ZeSpectrumRealProcessor::ZeSpectrumRealProcessor(ZeMediaDevice *device, ZeObject *owner)
    : ZeAudioValueContainer(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumRealProcessor"));
    setProcessName(QStringLiteral("Spectrum Real Processor"));
    for (size_t c = 0; c < m_spectra.size(); ++c) {
        m_spectra[c] = std::make_unique<ZeSpectrum>(m_fftSize / 2, 0.0, 0.0);
        // Published from the start, so a reader finds a frame before any call to setFftSize.
        m_published[c].store(m_spectra[c].get(), std::memory_order_release);
    }
    for (auto &analyser : m_analysers)
        analyser = std::make_unique<ZeSpectrumAnalyse>();
    setProducesSpectrum(true);
    setBusType(2, 0);
    addValue(QStringLiteral("pitch"), PitchId, 0.5, true, false);
}

ZeSpectrumRealProcessor::~ZeSpectrumRealProcessor()
{
    // Taken before the frames and analysers are destroyed, since a cycle may be using them.
    lock();
}

bool ZeSpectrumRealProcessor::setFftSize(int N)
{
    if (!ZeSpectrumAnalyse::isValidFrameSize(N))
        return false;
    // New frames, and analysers of a new size, are made beside the ones in
    // use, which a cycle the lock gave up on may still run.
    const double rate = sampleRate();
    std::array<std::unique_ptr<ZeSpectrum>, 2> spectra;
    std::array<std::unique_ptr<ZeSpectrumAnalyse>, 2> analysers;
    for (size_t c = 0; c < spectra.size(); ++c) {
        // N / 2 partials, with rate / N as the bin width: 2048 at 48000 Hz gives 1024 partials
        // spaced 23.4375 Hz apart.
        spectra[c] = std::make_unique<ZeSpectrum>(N / 2, 0.0, rate / N);
        // An analyser already allocated for N stays in place; its empty slot here tells the locked
        // part below to initialise it again instead of swapping.
        if (m_analysers[c]->allocatedSize() != N) {
            analysers[c] = std::make_unique<ZeSpectrumAnalyse>();
            analysers[c]->init(N, m_oversampling, rate);
        }
    }
    lock();
    m_fftSize = N;
    for (size_t c = 0; c < m_spectra.size(); ++c) {
        m_spectra[c].swap(spectra[c]);
        // The release store pairs with the acquire load in outputSpectrum, so a reader that sees
        // the new pointer also sees a fully built frame.
        m_published[c].store(m_spectra[c].get(), std::memory_order_release);
        if (analysers[c])
            m_analysers[c].swap(analysers[c]);
        else
            m_analysers[c]->init(N, m_oversampling, rate);
    }
    unlock();
    // After the swaps these arrays own the old objects. A reader may have loaded an old frame
    // pointer just before, so they are retired rather than deleted here.
    retire([spectra = std::move(spectra), analysers = std::move(analysers)] {});
    return true;
}

void ZeSpectrumRealProcessor::setOversampling(int osamp)
{
    if (osamp < 1 || osamp > 64)
        return;
    lock();
    m_oversampling = osamp;
    for (auto &analyser : m_analysers)
        analyser->init(m_fftSize, m_oversampling, sampleRate());
    unlock();
}

ZeSpectrum *ZeSpectrumRealProcessor::outputSpectrum(int channel, int)
{
    // Only channels that exist and are analysed.
    if (channel < 0 || channel >= std::min(channelCount(), 2))
        return nullptr;
    return m_published[size_t(channel)].load(std::memory_order_acquire);
}

bool ZeSpectrumRealProcessor::process()
{
    if (!beginCycle())
        return hasOutput();

    if (!pullInputs()) {
        // A source that stopped leaves silence, not its last frame droning on.
        for (auto &frame : m_spectra)
            frame->zero();
        // This return comes before the reset request is cleared, so a request made during silence
        // waits for the next cycle with input.
        return endCycle(false);
    }

    const int channels = std::min(channelCount(), 2);
    const ZeAudioBuffer *buffer = outputBuffer();
    const int frames = buffer ? buffer->frameCount() : 0;
    // Read once before the loop, so both channels are reset in the same cycle or neither is.
    const bool reset = m_resetRequested.load(std::memory_order_relaxed) > 0;
    const float rate = float(sampleRate());
    for (int c = 0; c < channels; ++c) {
        ZeSpectrumAnalyse &analyser = *m_analysers[size_t(c)];
        ZeSpectrum *frame = m_spectra[size_t(c)].get();
        if (reset)
            analyser.reset();
        if (const float *input = channelData(c))
            analyser.analyse(frames, m_fftSize, m_oversampling, rate, input, frame);
        // Marks the frame as changed after a reset, whether or not the analyser had input to work
        // on.
        if (reset)
            frame->setChanged(true);
    }
    m_resetRequested.store(0, std::memory_order_relaxed);
    return endCycle(true);
}
