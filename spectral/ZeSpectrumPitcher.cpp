/*
 * Reads both knobs once per cycle and rewrites the frequencies of each input frame, leaving
 * amplitudes and the order of partials as they were.
 */
#include "spectral/ZeSpectrumPitcher.h"

#include "core/QGuiValue.h"

ZeSpectrumPitcher::ZeSpectrumPitcher(ZeMediaDevice *device, ZeObject *owner) : ZeSpectrumFrameNode(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumPitcher"));
    setProcessName(QStringLiteral("Spectrum Pitcher"));
    m_pitch = addValue(QStringLiteral("pitch"), PitchId, 0.5, true, false);
    m_add = addValue(QStringLiteral("add"), AddId, 0.0, true, false);
}

ZeSpectrumPitcher::~ZeSpectrumPitcher()
{
    prepareDestroy();
}

bool ZeSpectrumPitcher::process()
{
    if (!beginCycle())
        return hasOutput();

    // The middle setting 0.5 gives p = 1: no change when scaling, but 1000 Hz up when adding.
    const double p = 2.0 * number(m_pitch, 0.5);
    const bool add = number(m_add, 0.0) > 0.0;
    forEachInputFrame([&](const ZeSpectrum &in, ZeSpectrum &out, int) {
        const ZeSpectrum::Partial *src = in.partials();
        ZeSpectrum::Partial *dst = out.partials();
        const double shift = 1000.0 * p;
        for (int i = 0; i < in.count(); ++i) {
            const double f = add ? src[i].frequency + shift : src[i].frequency * p;
            dst[i] = ZeSpectrum::Partial{src[i].amplitude, float(f)};
        }
        // A shift has no matching base: 110 and 220 Hz become 1110 and 1220 Hz, no longer 1:2.
        if (!add)
            out.setBaseFrequency(in.baseFrequency() * p);
    });
    return endCycle(true);
}
