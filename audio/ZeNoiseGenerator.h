#pragma once

#include "audio/ZeAudioValueContainer.h"

#include <atomic>
#include <cstdint>

// White or pink noise from a fixed 32-bit congruential generator; the state
// runs on from channel to channel and from block to block.
class ZeNoiseGenerator : public ZeAudioValueContainer
{
    Q_OBJECT

public:
    ZeNoiseGenerator();
    ~ZeNoiseGenerator() override;

    bool process() override;
    uint32_t generatorState() const { return m_state; }

private:
    QGuiValue *m_volume = nullptr;
    QGuiValue *m_pink = nullptr;
    float m_b0 = 0.0f;
    float m_b1 = 0.0f;
    float m_b2 = 0.0f;
    uint32_t m_state = 22222;
};

// Multiplies its pulled input by "volume" and shows the output peak on a
// falling "vu" value while its editor is open.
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
