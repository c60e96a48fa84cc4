#pragma once

#include <QList>
#include <QPointer>

#include <array>
#include <atomic>
#include <memory>

#include "audio/ZeAudioValueContainer.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSnapshot.h"

class QGuiValue;
class QWidget;
class ZeSpectrumTool;

// The editor window lives above this library; it registers itself here.
struct ZeSpectrumToolEditorHooks
{
    // Creates and shows the editor of the tool; it becomes the container's
    // editor, so it should delete itself when closed (WA_DeleteOnClose).
    QWidget *(*open)(ZeSpectrumTool *tool) = nullptr;
    void (*setFrequencyRange)(QWidget *editor, double low, double high) = nullptr;
};

// Shapes gain and frequency partial by partial in the spectral graph; in the
// application one per ear, its 1024 gains written from the ear's curve.
class ZeSpectrumTool : public ZeAudioValueContainer
{
    Q_OBJECT
public:
    static constexpr int MaxPartials = 1024;
    static constexpr int OutputCount = 16;

    enum ValueId {
        FirstAmplitudeId = 1,
        FirstFrequencyId = 1025,
        GenerateId = 2049,
        GenerateInverseId = 2050,
        GenerateVolumeId = 2051,
        PitchShiftId = 2052,
        AddGenerateVolumeId = 2053,
        RightToolId = 2054,
    };

    explicit ZeSpectrumTool(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumTool() override;

    static void setEditorHooks(const ZeSpectrumToolEditorHooks &hooks);
    // Tests only: called on the audio thread inside the shaping of a frame,
    // once its output array is taken, so that a test can hold a cycle there.
    static void setShapingHook(void (*hook)());

    // Rebuilds every value for n partials (1..1024); other counts are refused.
    // GUI thread; the node's lock is held only to swap the new values in.
    bool setPartialCount(int n);
    void setModes(bool editAmplitudes, bool editFrequencies);
    void setFrequencyRange(double low, double high);
    // GUI thread: gives every output frame room for frames of `count`
    // partials, so that the first cycle after the source's frame size
    // changed copies into frames that already fit instead of allocating on
    // the audio thread. The arrays are swapped in under the node's lock.
    // Counts below 1 are ignored.
    void setFrameCount(int count);

    void noteOn(double frequency, double velocity, int channel) override;
    void noteOff(double velocity) override;
    ZeSpectrum *outputSpectrum(int channel, int index) override;
    bool process() override;

    // Writes the shaped copy of one input frame to output frame `channel` (0..15).
    void applyToSpectrum(const ZeSpectrum *in, int channel);
    // Audio thread: whether shaping the input frame it shaped last, once
    // more, gives the frame it gave then as far as sound goes, when that
    // frame was silent: gains only (a silent partial stays silent), nothing
    // generated or added, the pitch it was shaped with.
    bool keepsSilence() const;
    void openEditor() override;

    // Output frame 0 as of the last cycle, for displays; published at the
    // end of every cycle and shared, so a display may outlive the tool.
    std::shared_ptr<const ZeSpectrumSnapshot> outputSnapshot() const { return m_snapshot; }

    // gain[i] / frequencyFactor[i] of the last tool along the value-proxy chain.
    float proxyAmplitude(int i) const;
    float proxyFrequency(int i) const;

    int partialCount() const { return m_partialCount; }
    int activeCount() const { return m_activeCount.load(std::memory_order_relaxed); }
    double baseFrequency() const { return m_baseFrequency.load(std::memory_order_relaxed); }
    double minFrequency() const { return m_minFrequency; }
    double maxFrequency() const { return m_maxFrequency; }
    bool editAmplitudes() const { return m_editAmplitudes; }
    bool editFrequencies() const { return m_editFrequencies; }
    bool noteActive() const { return m_noteActive.load(std::memory_order_relaxed); }
    float gain(int i) const;
    float frequencyFactor(int i) const;
    float modulation(int i) const;
    double pitchFactor() const;
    const QList<QGuiValue *> &amplitudeValues() const { return m_amplitudeValues; }
    const QList<QGuiValue *> &frequencyValues() const { return m_frequencyValues; }

    // M(x): the falling curve of the inverse and add-generate amplitudes.
    static double inverseCurve(double x) { return x >= 1.0 ? 1.0 - x : 2.0 - x; }
    // S(v): frequency value 0.5 keeps, 0 pulls onto the bin centre, 1 gives 33.
    static double frequencyCurve(double v) { return v < 0.5 ? 2.0 * v : 1.0 + 64.0 * (v - 0.5); }

public slots:
    void valueChanged(QGuiValue *value) override;

private:
    const ZeSpectrumTool *proxyTool() const;
    void generate(bool modulated);
    bool finishCycle(bool hasOutput);

    // Written by the GUI thread, read by the audio thread: relaxed atomics,
    // so a block may mix old and new gains but never reads a torn value.
    std::atomic<double> m_baseFrequency{0.0};
    double m_minFrequency = 20.0;
    double m_maxFrequency = 20000.0;
    double m_modulationPosition = 0.0;
    std::array<std::atomic<float>, MaxPartials> m_gain;
    std::array<std::atomic<float>, MaxPartials> m_frequencyFactor;
    std::array<std::atomic<float>, MaxPartials> m_modulation;
    QList<QGuiValue *> m_amplitudeValues;
    QList<QGuiValue *> m_frequencyValues;
    std::array<std::unique_ptr<ZeSpectrum>, OutputCount> m_outputs;
    // Made once and never replaced: the audio thread only writes into it.
    const std::shared_ptr<ZeSpectrumSnapshot> m_snapshot = std::make_shared<ZeSpectrumSnapshot>();
    int m_partialCount = 0;
    std::atomic<int> m_activeCount{0};
    std::atomic<bool> m_noteActive{false};
    // Audio thread: the pitch factor of the last shaping.
    float m_shapedPitch = 1.0f;
    bool m_editAmplitudes = true;
    bool m_editFrequencies = true;

    QGuiValue *m_generate = nullptr;
    QGuiValue *m_generateInverse = nullptr;
    QGuiValue *m_generateVolume = nullptr;
    QGuiValue *m_pitchShift = nullptr;
    QGuiValue *m_addGenerateVolume = nullptr;
    QGuiValue *m_rightTool = nullptr;
};
