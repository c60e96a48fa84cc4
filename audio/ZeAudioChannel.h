#pragma once

#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/IAudioSoloClient.h"
#include "audio/ZeAudioValueContainer.h"
#include "audio/ZeGainRamp.h"
#include "audio/ZePeakLimiter.h"
#include "core/QGuiValue.h"

// A mixer strip: mixes what it pulls, scales it by volume and a square-law
// pan, takes part in mute and solo, and holds a peak meter per channel that
// falls on the GUI's timer. Kind 1 is an input strip, kind 2 an output strip;
// solo is only for the other kinds.
//
// Every gain change is ramped over about 20 ms on the audio thread, so a
// click on the volume never steps the sound. An output strip ends in a peak
// limiter after its volume: whatever it pulls, nothing leaves it above the
// limiter's ceiling.
//
// Gains, peaks and the metering flag cross between the GUI and the audio
// thread and are relaxed atomics; the first 16 output channels have gains
// and meters, further channels pass through unscaled (and, in an output
// strip, through the limiter like the others).
class ZeAudioChannel : public ZeAudioValueContainer, public IAudioSoloClient, public IValueTextProvider
{
    Q_OBJECT
public:
    static constexpr int MaxChannels = 16;

    ZeAudioChannel(int kind, ZeObject *owner);
    ~ZeAudioChannel() override;

    virtual void setMeteringEnabled(bool enabled);
    virtual bool isMeteringEnabled() const;
    // Meter tick (GUI thread): a new peak shows at once, then falls by step.
    virtual void decayMeters(float step);
    virtual void setKind(int kind);
    virtual int kind() const { return m_kind; }
    virtual void linkValuesTo(ZeAudioChannel *other);
    virtual void unlinkValuesFrom(ZeAudioChannel *other);
    // Makes the mixer's default output channel pull this channel.
    virtual void connectToDefaultOutput();
    virtual int32_t *userData() { return m_userData.data(); }

    // The meter of an output channel; null outside the channels.
    QGuiValue *meterValue(int index) const;
    // Gain of one output channel as the audio thread applies it.
    double channelGain(int index) const;
    float peak(int index) const;
    // Whether this strip limits its output (the output strips do).
    bool limitsOutput() const { return m_limits.load(std::memory_order_relaxed); }
    // Gains, the limiter and the meters leave silence as it is (muted or
    // not: its sources play on meanwhile).
    bool staysSilent() const override { return sourcesStaySilent(); }
    // Whether some meter is above 0 or has a new peak to show.
    bool metersMove() const;

    // The channel's own values, never a proxy's.
    QGuiValue *valueById(int id) override { return ZeValueContainer::valueById(id); }

    // IGuiPanelItemHandler
    QGuiValue *guiValue(const QString &name) override;
    QList<QGuiValue *> guiValueList(const QString &name, int count) override;

    void setName(const QString &name) override;
    void setSelected(bool selected) override;
    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;

    // IValueTextProvider
    QString valueToText(QGuiValue *value) override;
    void textToValue(QGuiValue *value, const QString &text) override;
    QString editedText(QGuiValue *value, const QString &text) override;

    // IAudioSoloClient
    void setMuted(bool muted) override;
    void setSoloed(bool soloed) override;

public slots:
    void valueChanged(QGuiValue *value) override;
    void editorClosed();

protected:
    // Volume, pan and metering over the pulled block; a muted channel
    // answers no output.
    bool render(bool pulled) override;

private:
    template <class Operation>
    void pairValues(ZeAudioChannel *other, Operation operation);
    void addSoloValue();
    int meteredChannels() const;
    static void setQuietly(QGuiValue *value, double v);

    std::array<int32_t, 6> m_userData{};
    std::array<std::atomic<double>, MaxChannels> m_volumeGains;
    std::array<std::atomic<double>, MaxChannels> m_panGains;
    std::array<std::atomic<float>, MaxChannels> m_peaks;
    std::array<QGuiValue *, MaxChannels> m_meters{};
    int m_kind;
    std::array<std::atomic<bool>, MaxChannels> m_peakRaised;
    std::atomic<bool> m_meteringEnabled{false};
    std::atomic<bool> m_limits{false};
    // Audio thread only: the gains as applied, and the output limiter.
    std::array<ZeGainRamp, MaxChannels> m_appliedGains;
    ZePeakLimiter m_limiter;
    bool m_inSelect = false;
    bool m_inName = false;
    QGuiValue *m_mute = nullptr;
    QGuiValue *m_solo = nullptr;
    QGuiValue *m_name = nullptr;
    QGuiValue *m_select = nullptr;
    QGuiValue *m_vst = nullptr;
};
