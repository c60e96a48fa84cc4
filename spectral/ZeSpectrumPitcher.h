#pragma once

#include "spectral/ZeSpectrumFrameNode.h"

// Scales the partial frequencies of its spectrum sources by p = 2 x "pitch"
// (and the frame's base frequency with them), or, with "add" on, shifts
// them by 1000 x p Hz.
class ZeSpectrumPitcher : public ZeSpectrumFrameNode
{
    Q_OBJECT
public:
    static constexpr int PitchId = 100000;
    static constexpr int AddId = 100001;

    explicit ZeSpectrumPitcher(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumPitcher() override;

    bool process() override;

private:
    QGuiValue *m_pitch = nullptr;
    QGuiValue *m_add = nullptr;
};
