/*
 * Reduces each input frame to one partial per frequency band, with band i going to output slot i.
 * process() turns the settings into a band count, a first centre and a step once per cycle, then
 * forEachInputFrame() supplies each input frame with an output frame of the same size. Bands and
 * partials are walked upwards together, so the search relies on partials that ascend in frequency.
 */
#include "spectral/ZeSpectrumFilter.h"

#include <algorithm>
#include <cmath>

#include "core/QGuiValue.h"

ZeSpectrumFilter::ZeSpectrumFilter(ZeMediaDevice *device, ZeObject *owner) : ZeSpectrumFrameNode(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumFilter"));
    setProcessName(QStringLiteral("Spectrum Filter"));
    // 0.0275 x 16000 Hz = 440 Hz; 24 bands.
    m_baseFrequency = addValue(QStringLiteral("baseFrequency"), BaseFrequencyId, 0.0275, true, false);
    m_harmonicsDelta = addValue(QStringLiteral("harmonicsDelta"), HarmonicsDeltaId, 0.0275, true, false);
    m_numHarmonics = addValue(QStringLiteral("numHarmonics"), NumHarmonicsId, 24.0 / 2050.0, true, false);
    m_naturalHarmonics = addValue(QStringLiteral("naturalHarmonics"), NaturalHarmonicsId, 1.0, true, false);
    m_bandwidth = addValue(QStringLiteral("bandwidth"), BandwidthId, 0.5, true, false);
}

ZeSpectrumFilter::~ZeSpectrumFilter()
{
    prepareDestroy();
}

bool ZeSpectrumFilter::process()
{
    if (!beginCycle())
        return hasOutput();

    // A NaN fails the >= 1.0 test below as well, so it never reaches the int conversion.
    const double bandValue = number(m_numHarmonics, 24.0 / 2050.0) * MaxBands;
    // Compared before truncating: a huge value must not overflow the int.
    if (!(bandValue >= 1.0))
        return endCycle(false);
    const int n = bandValue >= MaxBands ? MaxBands : int(bandValue);

    const double F = number(m_baseFrequency, 0.0275) * 16000.0;
    // The default 0.5 gives W = 0.45 and G = 440 x 0.45 = 198 Hz. The floor keeps a bandwidth of 0
    // from stacking the bands on one centre.
    const double W = std::max(number(m_bandwidth, 0.5) * 0.9, 0.001);
    const double D = number(m_harmonicsDelta, 0.0275) * 16000.0;
    const double G = (number(m_naturalHarmonics, 1.0) > 0.0 ? F : D) * W;

    forEachInputFrame([&](const ZeSpectrum &in, ZeSpectrum &out, int) {
        const ZeSpectrum::Partial *src = in.partials();
        ZeSpectrum::Partial *dst = out.partials();
        const int count = in.count();
        // The output frame has the input's size: bands beyond it have no slot.
        const int bands = std::min(n, out.count());
        double centre = F;
        int first = 0; // partials before it lie below every band still to come
        for (int i = 0; i < bands; ++i) {
            const double lo = centre - G;
            const double hi = centre + G;
            // The next band starts at this band's centre, so only partials below lo can be dropped
            // for good. By default band 0 spans 242 to 638 Hz and band 1 spans 440 to 836 Hz: a
            // 500 Hz partial may win both.
            while (first < count && src[first].frequency < lo)
                ++first;
            int best = -1;
            for (int j = first; j < count && src[j].frequency < hi; ++j) {
                // The strict > lets the earlier partial win a tie.
                if (src[j].frequency >= lo && (best < 0 || src[j].amplitude > src[best].amplitude))
                    best = j;
            }
            dst[i] = best >= 0 ? src[best] : ZeSpectrum::Partial{0.0f, float(centre)};
            centre = hi;
        }
        // Slots past the last band stay silent, not last cycle's bands.
        for (int i = bands; i < out.count(); ++i)
            dst[i] = ZeSpectrum::Partial{0.0f, 0.0f};
    });
    return endCycle(true);
}
