#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/ZeAudioValueContainer.h"
#include "audio/ZeGainRamp.h"
#include "core/QGuiValue.h"

class ZeSpectrum;

// A small generator of its own for the noise band: numbers 0..32767, the
// same on every platform, no shared state and no lock on the audio thread.
class UlmiRandom
{
public:
    static constexpr int Max = 32767;
    explicit UlmiRandom(uint32_t seed = 1) : m_state(seed) {}
    int next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return int((m_state >> 16) & 0x7fffu);
    }
    void seed(uint32_t s) { m_state = s; }

private:
    uint32_t m_state;
};

// The source of the "Generate" page: no audio, but two frames of partials a
// cycle, a band around a frequency of the tinnitus scale, either a noise
// that flickers from cycle to cycle or a steady tone on every bin.
class UlmiGenerator : public ZeAudioValueContainer, public IValueTextProvider
{
    Q_OBJECT

public:
    enum ValueId {
        StartId = 1,
        TypeId = 2,
        VolumeId = 3,
        FrequencyId = 4,
        WidthId = 5,
        Preset1kId = 6,
        Preset2kId = 7,
        Preset4kId = 8,
        Preset8kId = 9,
    };
    enum Type { NoiseType = 0, BeepHumType = 1 };
    static constexpr int InstanceId = 1003;
    static constexpr int DefaultBinCount = 1024;

    UlmiGenerator();
    ~UlmiGenerator() override;

    // GUI thread, under the node's lock: n bins (1..4096) of sample rate / 2n
    // Hz each; other counts are refused. Also the way to follow a new rate.
    void setBinCount(int n);
    int binCount() const { return m_binCount; }
    double binWidth() const { return m_binWidth; }

    ZeSpectrum *outputSpectrum(int channel, int index) override;
    bool process() override;
    void sampleRateChanged() override;

    QWidget *editor() override;

    QString valueToText(QGuiValue *value) override;
    void textToValue(QGuiValue *value, const QString &text) override;

    UlmiRandom &random() { return m_random; }

public slots:
    void valueChanged(QGuiValue *value) override;

private:
    void generateBand(int channel, double volume);
    void clearSpectra();
    // Start off asks the next cycle to silence the spectra: the nodes that
    // read them do so on the audio thread, without the generator's lock.
    std::atomic<bool> m_clearRequested{false};

    double m_binWidth = 20.0;
    std::array<std::unique_ptr<ZeSpectrum>, 2> m_spectra;
    int m_binCount = DefaultBinCount;
    UlmiRandom m_random;
    // The volume as the audio thread applies it: a change is ramped.
    ZeGainRamp m_appliedVolume;
    QGuiValue *m_start = nullptr;
    QGuiValue *m_type = nullptr;
    QGuiValue *m_volume = nullptr;
    QGuiValue *m_frequency = nullptr;
    QGuiValue *m_width = nullptr;
    // Set while our own text is read back, so a display never moves a value.
    bool m_readingBack = false;
};
