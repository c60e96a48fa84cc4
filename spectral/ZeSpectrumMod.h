#pragma once

#include "spectral/ZeSpectrumFrameNode.h"

// Modulates the amplitudes and/or frequencies of its spectrum sources'
// partials with the audio of its other sources: the N partials of a frame
// read N evenly spaced samples across the block. A sample m scales the
// amplitude by m + 1 and the frequency by m + 1 (m >= 0) or (m + 2) / 2
// (m < 0), so -1 halves and +1 doubles it.
class ZeSpectrumMod : public ZeSpectrumFrameNode
{
    Q_OBJECT
public:
    static constexpr int FrequencyModulationId = 100000;
    static constexpr int AmplitudeModulationId = 100001;
    static constexpr int AmountId = 100002;

    explicit ZeSpectrumMod(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumMod() override;

    bool process() override;
    double modulationPosition() const { return m_modulationPosition; }

    static double frequencyFactor(double m) { return m >= 0.0 ? m + 1.0 : (m + 2.0) * 0.5; }

private:
    double m_modulationPosition = 0.0;
    QGuiValue *m_frequencyModulation = nullptr;
    QGuiValue *m_amplitudeModulation = nullptr;
    QGuiValue *m_amount = nullptr;
};
