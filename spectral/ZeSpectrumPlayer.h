#pragma once

#include <QPointer>

#include <array>
#include <atomic>
#include <memory>

#include "audio/ZeAudioValueContainer.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"

class QWidget;
class ZeSpectrumPlayer;
class ZeSpectrumSample;

// The editor's Load and Save round buttons come from the control kit, which
// lives above this library; it registers them here.
struct ZeSpectrumPlayerEditorHooks
{
    // Adds the two buttons, bound to the values, and their labels to the
    // player's open editor window.
    void (*addButtons)(ZeSpectrumPlayer *player, QWidget *editor, QGuiValue *loadValue,
                       QGuiValue *saveValue) = nullptr;
};

// Plays a spectrum sample as a stream of frames: every cycle the position
// moves on by the speed and around the loop, and each channel's frame at
// that position is handed out, blended between neighbours and pitched for
// the current note. Writes no audio.
//
// Threads: the cycle and the frame hand-out run on the audio thread. What
// the GUI thread changes for them is an atomic or a request the next cycle
// takes up; the sample and the output frames change hands under the node's
// lock, and output frames are sized on the GUI thread only.
class ZeSpectrumPlayer : public ZeAudioValueContainer
{
    Q_OBJECT
public:
    static constexpr int OutputCount = 16;
    static constexpr int DefaultPartialCount = 64;

    enum ValueId {
        SpeedId = 11000,
        OffsetId = 11001,
        LoopStartId = 11002,
        LoopEndId = 11003,
        LoopActiveId = 11004,
        SpeedEnabledId = 11005,
        LoadId = 11006,
        NumPartialsId = 11007,
        BaseFrequencyId = 11008,
        SaveId = 11009,
    };

    // Takes over the caller's use of the sample.
    explicit ZeSpectrumPlayer(ZeSpectrumSample *sample = nullptr, double defaultBaseFrequency = 220.0);
    ~ZeSpectrumPlayer() override;

    static void setEditorHooks(const ZeSpectrumPlayerEditorHooks &hooks);

    // GUI thread. Takes over the caller's use of the new sample and gives
    // the old one back; playback stops.
    void setSample(ZeSpectrumSample *sample);
    ZeSpectrumSample *sample() const { return m_guardedSample.data(); }

    // Requests for the next cycle.
    void restart();
    void stop();
    void noteOn(double frequency, double velocity, int channel) override;
    void startNote(double frequency);
    void pitchBend(double bend) override;

    bool hasSpectrum(int channel) const override;
    ZeSpectrum *outputSpectrum(int channel, int index) override;
    ZeSpectrum *currentSpectrum(int channel) { return outputSpectrum(channel, 0); }
    bool process() override;

    // Where a restart begins, in seconds.
    double restartPosition() const;
    // The position after one block of blockSeconds at rate, looped and
    // clamped to 0 .. duration.
    static double advance(double position, double rate, double blockSeconds, double duration, bool loop,
                          double loopStart, double loopEnd);

    void openEditor() override;
    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;
    void lock() override;

    // State, for the GUI and for tests (not for use while cycles run).
    double playPosition() const { return m_playPosition; }
    double framePosition() const { return m_framePosition; }
    double frameTime() const { return m_frameTime; }
    double pitchFactor() const { return m_pitchFactor.load(std::memory_order_relaxed); }
    double noteFrequency() const { return m_noteFrequency.load(std::memory_order_relaxed); }
    double defaultBaseFrequency() const { return m_defaultBaseFrequency; }
    int partialCount() const { return m_partialCount; }
    int channelsInUse() const { return m_channelsInUse; }
    bool isPlaying() const;
    QGuiValue *loadValue() { return &m_loadValue; }
    QGuiValue *saveValue() { return &m_saveValue; }

public slots:
    void valueChanged(QGuiValue *value) override;

private:
    using Outputs = std::array<std::unique_ptr<ZeSpectrum>, OutputCount>;

    void applyRestart();
    void onLoad();
    void onSave();
    // Output frames sized for the sample's channels, made on the GUI thread.
    Outputs buildOutputs(ZeSpectrumSample *sample, int channels, double *frameTime) const;
    // Swaps sample and frames in; answers the old sample.
    ZeSpectrumSample *install(ZeSpectrumSample *sample);
    void giveBack(ZeSpectrumSample *sample);
    void sampleGoing(ZeSpectrumSample *sample);
    void framesReplaced(ZeSpectrumSample *sample);
    ZeSpectrum *handOut(ZeSpectrum *out, const ZeSpectrum *frame);
    double value(QGuiValue *v, double fallback) const { return v ? v->value() : fallback; }

    std::atomic<double> m_noteFrequency{0.0};
    double m_playPosition = 0.0;
    double m_framePosition = 0.0;
    double m_frameTime = 0.0;
    std::atomic<double> m_pitchFactor{1.0};
    double m_defaultBaseFrequency;
    std::atomic<double> m_pendingNoteFrequency{0.0};
    QGuiValue m_loadValue{LoadId};
    QGuiValue m_saveValue{SaveId};
    // The audio thread's view of the sample; the guarded pointer is the
    // GUI thread's. Both change together under the lock.
    ZeSpectrumSample *m_sample = nullptr;
    QPointer<ZeSpectrumSample> m_guardedSample;
    Outputs m_outputs;
    int m_channelsInUse = 0;
    int m_partialCount = DefaultPartialCount;
    int m_changedCountdown = 0;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_notePending{false};
    std::atomic<bool> m_restartRequested{false};
    // Frame hand-outs running now; lock waits for them.
    std::atomic<int> m_handingOut{0};

    QGuiValue *m_speed = nullptr;
    QGuiValue *m_offset = nullptr;
    QGuiValue *m_loopStart = nullptr;
    QGuiValue *m_loopEnd = nullptr;
    QGuiValue *m_loopActive = nullptr;
    QGuiValue *m_speedEnabled = nullptr;
    QGuiValue *m_numPartials = nullptr;
    QGuiValue *m_baseFrequency = nullptr;
};
