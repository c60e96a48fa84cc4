#pragma once

#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <memory>

#include "app/UlmiSynthPreset.h"
#include "app/UlmiSynthVoice.h"
#include "audio/ZeAudioValueContainer.h"
#include "spectral/ZeSpectrumSample.h"

class UlmiSynthPresets;
class ZeSpectrum;

// The "Synth" source: four voices playing slowly changing chords of
// harmonic notes whose harmonics meet the target frequency (the left ear's
// tinnitus frequency), as two frames of partials per cycle. Presets choose
// an instrument tone whose analysed partials colour the voices.
//
// Threads: process runs on the audio thread and reads values, voices and
// frames without a lock. Presets, the bin count and the Start and Frequency
// handlers change the voices with the process locked.
class UlmiSynth : public ZeAudioValueContainer
{
    Q_OBJECT
public:
    static constexpr int InstanceId = 1002;
    static constexpr int VoiceCount = 4;

    enum ValueId {
        StartId = 1,
        VolumeId = 2,
        SpeedId = 3,
        FrequencyId = 4,
        TransposeId = 5,
        ModAmountId = 6,
        ModSpeedId = 7,
        BoostId = 8,
        SampleId = 9,
    };

    // An empty tones folder means the application folder's "sound/tones".
    // The presets document of userDocument (empty: the documents folder's
    // "UlmiSynth/UlmiSynthPresets.xml") is read here and written back by
    // the destructor.
    explicit UlmiSynth(const QString &tonesFolder = QString(), const QString &userDocument = QString());
    ~UlmiSynth() override;

    static QString defaultTonesFolder();
    static QString defaultUserDocument();
    static QString builtInDocument() { return QStringLiteral(":/UlmiSynthPresets.xml"); }

    void setBinCount(int bins);
    int binCount() const { return m_binCount; }
    double binWidth() const { return m_binWidth; }
    double targetFrequency() const { return m_targetFrequency.load(); }

    ZeSpectrum *outputSpectrum(int channel, int index) override;
    bool process() override;

    void selectPreset(UlmiSynthPreset *preset);
    void selectPresetByName(const QString &displayName);
    UlmiSynthPreset *findPreset(const QString &displayName) const;
    void refreshSampleMenu();
    void loadPresets();
    void savePresets();

    UlmiSynthPresets *presets() const { return m_presets; }
    UlmiSynthPreset *currentPreset() const { return m_currentPreset.data(); }
    ZeSpectrumSample *currentSample() const { return m_currentSample.data(); }
    QString tonesFolder() const { return m_tonesFolder; }
    QString userDocument() const { return m_userDocument; }
    UlmiSynthVoice *voice(int i) const { return i >= 0 && i < VoiceCount ? m_voices[size_t(i)].get() : nullptr; }
    // The tone files of the tones folder that presets are made for, by name.
    QStringList listTones() const;

    // The bin width follows a new driver rate.
    void sampleRateChanged() override;

public slots:
    void valueChanged(QGuiValue *value) override;

private:
    void setBinCountLocked(int bins);
    ZeSpectrumSample *findSample(const QString &sampleName);
    // maxBytes, when not negative, bounds a sample file that is loaded.
    ZeSpectrumSample *acquire(const QString &path, double base, int partials, qint64 maxBytes = -1);
    static void giveBack(ZeSpectrumSample *sample);
    // Sets the user's document aside; when it stays, this run does not
    // write over it (m_staysBecause says why).
    void keepBadDocument();
    void applyVoiceSettings();
    void setSampleIndex(UlmiSynthPreset *preset);

    QString m_tonesFolder;
    QString m_userDocument;
    UlmiSynthPresets *m_presets = nullptr;
    // Guarded: the pool deletes what is left of its samples when it goes.
    QPointer<ZeSpectrumSample> m_currentSample;
    std::atomic<double> m_targetFrequency{4000.0};
    double m_binWidth = 0.0;
    std::array<std::unique_ptr<ZeSpectrum>, 2> m_spectra;
    std::array<std::unique_ptr<UlmiSynthVoice>, VoiceCount> m_voices;
    QPointer<UlmiSynthPreset> m_currentPreset;
    QPointer<UlmiSynthPreset> m_queuedPreset;
    int m_binCount = 64;
    int m_elapsed = 0;
    int m_interval = 0;
    std::atomic<bool> m_newChord{false};
    bool m_busy = false;
    bool m_settingSampleIndex = false;
    // Why an unreadable user document could not be set aside, else empty:
    // while it stays, the exit must not write over it.
    QString m_staysBecause;
    UlmiRandom15 m_random{12345u};

    QGuiValue *m_start = nullptr;
    QGuiValue *m_volume = nullptr;
    QGuiValue *m_frequency = nullptr;
    QGuiValue *m_speed = nullptr;
    QGuiValue *m_transpose = nullptr;
    QGuiValue *m_modAmount = nullptr;
    QGuiValue *m_modSpeed = nullptr;
    QGuiValue *m_boost = nullptr;
    QGuiValue *m_sample = nullptr;
};
