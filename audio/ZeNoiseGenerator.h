#pragma once

#include "audio/ZeAudioValueContainer.h"
#include "audio/ZeGainRamp.h"

#include <array>
#include <atomic>
#include <cstdint>

// White or pink noise from our own 32-bit congruential generator, whose
// state carries on across channels and across blocks (repeatable output).
// Each channel has its own pink filter, so every channel's noise runs on
// smoothly from block to block. A change of the volume is ramped.
class ZeNoiseGenerator : public ZeAudioValueContainer
{
    Q_OBJECT

public:
    ZeNoiseGenerator();
    ~ZeNoiseGenerator() override;

    bool process() override;
    // At volume 0 with its fade done it gives silence (of either sign),
    // and goes on so until the volume changes.
    bool staysSilent() const override;
    uint32_t generatorState() const { return m_state; }
    static constexpr int MaxChannels = 16;

private:
    struct PinkFilter
    {
        float b0 = 0.0f;
        float b1 = 0.0f;
        float b2 = 0.0f;
    };

    QGuiValue *m_volume = nullptr;
    QGuiValue *m_pink = nullptr;
    std::array<PinkFilter, MaxChannels> m_filters{};
    ZeGainRamp m_gain; // audio thread only
    uint32_t m_state = 22222;
};

// Scales what it pulls by "volume"; while its editor is open, "vu" shows the
// output's peak and lets it fall.
class ZeGainVu : public ZeAudioValueContainer
{
    Q_OBJECT

public:
    ZeGainVu();
    ~ZeGainVu() override;

    void openEditor() override;
    void closeEditor() override;
    // One step of the falling display (every 40 ms while the editor is open).
    void meterTick();
    float peak() const { return m_peak.load(std::memory_order_relaxed); }
    bool meterRunning() const { return m_timerId != 0; }

protected:
    bool render(bool pulled) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QGuiValue *m_volumeValue = nullptr;
    QGuiValue *m_vuValue = nullptr;
    double m_decay = 0.025;
    // Raised by the audio thread, lowered by the GUI thread.
    std::atomic<float> m_peak{0.0f};
    int m_timerId = 0;
};
