#pragma once

#include "spectral/ZeSpectrumFrameNode.h"

// Keeps the loudest partial of each band of a harmonic band series: band i
// has its centre at F + i x G and spans the centre +- G, where G is the
// band step (F or D, times the relative width W). Bands that find no
// partial hand out {0, centre}. The input partials are taken to ascend in
// frequency, as analysis and harmonic frames do.
class ZeSpectrumFilter : public ZeSpectrumFrameNode
{
    Q_OBJECT
public:
    static constexpr int BaseFrequencyId = 100000;
    static constexpr int HarmonicsDeltaId = 100001;
    static constexpr int NumHarmonicsId = 100002;
    static constexpr int NaturalHarmonicsId = 100003;
    static constexpr int BandwidthId = 100004;
    static constexpr int MaxBands = 2050;

    explicit ZeSpectrumFilter(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumFilter() override;

    bool process() override;

private:
    QGuiValue *m_baseFrequency = nullptr;
    QGuiValue *m_harmonicsDelta = nullptr;
    QGuiValue *m_numHarmonics = nullptr;
    QGuiValue *m_naturalHarmonics = nullptr;
    QGuiValue *m_bandwidth = nullptr;
};
