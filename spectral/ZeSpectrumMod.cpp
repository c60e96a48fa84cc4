/*
 * Mixes the audio sources into the node's own output buffer, then uses that mix to modulate the
 * partials of each spectrum frame. The mix must be finished before forEachInputFrame() runs, since
 * its callback reads the samples. The read position is a member shared by the channels and kept
 * between cycles; a whole frame moves it by one block length, so it comes back to about where it
 * began.
 */
#include "spectral/ZeSpectrumMod.h"

#include <cmath>

#include "audio/ZeAudioBuffer.h"
#include "core/QGuiValue.h"

ZeSpectrumMod::ZeSpectrumMod(ZeMediaDevice *device, ZeObject *owner) : ZeSpectrumFrameNode(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumMod"));
    setProcessName(QStringLiteral("Spectrum Modulator"));
    m_frequencyModulation = addValue(QStringLiteral("frequencyModulation"), FrequencyModulationId, 0.0, true, false);
    m_amplitudeModulation = addValue(QStringLiteral("amplitudeModulation"), AmplitudeModulationId, 1.0, true, false);
    m_amount = addValue(QStringLiteral("amount"), AmountId, 1.0, true, false);
}

ZeSpectrumMod::~ZeSpectrumMod()
{
    prepareDestroy();
}

bool ZeSpectrumMod::process()
{
    if (!beginCycle())
        return hasOutput();

    // The modulating audio: the mix of the sources that make audio.
    ZeAudioBuffer *audio = outputBuffer();
    // Without an audio source the samples stay 0, so both factors are 1 and the partials pass
    // unchanged.
    if (audio)
        audio->clear();
    bool haveAudio = false;
    const QList<ZeAudioProcess *> list = sources(0);
    for (ZeAudioProcess *source : list) {
        // The order of the tests matters: spectrum sources are left for forEachInputFrame() to
        // run, while audio sources are run even when there is no buffer to mix into.
        if (!source || source->producesSpectrum() || !source->process() || !audio)
            continue;
        if (!haveAudio)
            audio->copyFrom(source->outputBuffer());
        else
            audio->mixFrom(source->outputBuffer());
        haveAudio = true;
    }

    const bool fm = number(m_frequencyModulation, 0.0) > 0.0;
    const bool am = number(m_amplitudeModulation, 1.0) > 0.0;
    const double k = number(m_amount, 1.0);
    const int L = audio ? audio->frameCount() : 0;

    forEachInputFrame([&](const ZeSpectrum &in, ZeSpectrum &out, int c) {
        const ZeSpectrum::Partial *src = in.partials();
        ZeSpectrum::Partial *dst = out.partials();
        const int N = in.count();
        const float *samples = audio ? audio->channel(c) : nullptr;
        if (L <= 0 || !samples) {
            std::copy(src, src + N, dst);
            return;
        }
        // 512 samples over 128 partials give a step of 4; over 1024 partials the step is 0.5 and
        // each sample serves two partials.
        const double step = double(L) / N;
        for (int i = 0; i < N; ++i) {
            if (m_modulationPosition >= 2.0 * L) // the block shrank: one step, not thousands
                m_modulationPosition = std::fmod(m_modulationPosition, double(L));
            while (m_modulationPosition >= L)
                m_modulationPosition -= L;
            // Written as a negation so that NaN also restarts at 0; the index below then stays
            // within 0 .. L - 1.
            if (!(m_modulationPosition >= 0.0))
                m_modulationPosition = 0.0;
            // An amount of 0.5 and a sample of -1 give m = -0.5: the amplitude is halved and the
            // frequency multiplied by 0.75.
            double m = float(k * samples[int(m_modulationPosition)]);
            if (!std::isfinite(m))
                m = 0.0; // a broken sample must not turn the partial into NaN
            m_modulationPosition += step;
            const double a = am ? (m + 1.0) * src[i].amplitude : src[i].amplitude;
            const double f = fm ? src[i].frequency * frequencyFactor(m) : src[i].frequency;
            dst[i] = ZeSpectrum::Partial{float(a), float(f)};
        }
    });
    return endCycle(true);
}
