#pragma once

#include <QList>

#include <cstdint>

#include "core/ZeNode.h"
#include "core/ZeValueContainer.h"

class QGuiValue;
class QTimerEvent;

// Told about every change of a transport, in the order listeners were added.
class ZeTransportListener
{
public:
    virtual ~ZeTransportListener() = default;
    virtual void transportStarted() {}
    virtual void transportPositionChanged(double seconds) { (void)seconds; }
    virtual void transportLoopChanged(double loopStart, double loopEnd, bool active)
    {
        (void)loopStart, (void)loopEnd, (void)active;
    }
    virtual void transportTempoChanged(double bpm) { (void)bpm; }
    virtual void transportTimeSignatureChanged(int numerator, int denominator) { (void)numerator, (void)denominator; }
    virtual void transportRecordChanged(bool on) { (void)on; }
    // Any listener answering false keeps the transport from starting.
    virtual bool transportMayStartPlaying() { return true; }
    virtual bool transportMayRecord() { return true; }
};

// What actually plays: it reports and takes a position and starts at a time.
class ZePlayClock
{
public:
    virtual ~ZePlayClock() = default;
    virtual double position() const = 0;
    virtual void setPosition(double seconds) = 0;
    virtual void startAt(double seconds) = 0;
    virtual void stop() = 0;
};

// Turns transport values (play, stop, record, wind, loop, markers, tempo,
// time signature, position) into a play position and start/stop requests,
// and tells its listeners and its optional play clock about every change.
// GUI thread only.
class ZeTransport : public ZeNode, public ZeValueContainer
{
    Q_OBJECT
public:
    enum ValueId {
        PlayId = 1,
        StopId = 2,
        RecordId = 3,
        ForwardId = 4,
        RewindId = 5,
        PositionTimeId = 6,
        PositionDisplayId = 7,
        PositionFractionId = 8,
        LoopId = 9,
        ReturnToZeroId = 10,
        Marker1Id = 11,
        Marker2Id = 12,
        Marker3Id = 13,
        Marker4Id = 14,
        GoToMarker1Id = 15,
        GoToMarker4Id = 18,
        TempoId = 19,
        NumeratorId = 22,
        DenominatorId = 23,
        ExclusiveSwitch1Id = 26,
        ExclusiveSwitch2Id = 27,
    };
    static constexpr double WindStep = 0.5;          // seconds per wind step
    static constexpr int WindRepeatDelayMs = 500;    // until winding repeats by itself
    static constexpr int WindRepeatIntervalMs = 100; // between repeated steps
    static constexpr int TimerIntervalMs = 50;

    explicit ZeTransport(ZeObject *owner = nullptr);
    ~ZeTransport() override;

    // Stops playing; the stop, return-to-start and position paths call it
    // before they seek, and restart play afterwards when it was playing.
    virtual void stop();
    // Starts playing after the pre-roll (0.1 s when negative).
    void startPlaying(double preRoll = -1.0);
    void seek(double time, bool force = false);
    void setTempo(double bpm);
    void setTimeSignature(double numerator, double denominator);
    void setProjectEnd(double seconds);

    void addListener(ZeTransportListener *listener);
    void removeListener(ZeTransportListener *listener);
    void setClock(ZePlayClock *clock) { m_clock = clock; }
    ZePlayClock *clock() const { return m_clock; }

    double position() const { return m_position; }
    double startPosition() const { return m_startPosition; }
    double adjustTime() const { return m_adjustTime; }
    double projectEnd() const { return m_projectEnd; }
    double tempo() const { return m_tempo; }
    double beatsPerSecond() const { return m_beatsPerSecond; }
    double secondsPerBeat() const { return m_secondsPerBeat; }
    double tickFactor() const { return m_tickFactor; }
    double numerator() const { return m_numerator; }
    double denominator() const { return m_denominator; }
    double sixteenthsPerBeat() const { return m_sixteenthsPerBeat; }
    double marker(int i) const { return i >= 1 && i <= 4 ? m_markers[i - 1] : 0.0; }
    bool isPlaying() const { return m_playing; }
    bool isWinding() const { return m_winding; }
    bool isRecording() const { return m_recording; }
    bool isLoopActive() const { return m_loopActive; }
    bool isAdjusting() const { return m_adjusting; }
    double windStep() const { return m_windStep; }

    // Sixteenths per beat for a time-signature denominator.
    static double sixteenthsFor(double denominator);

signals:
    void projectEndTimeChanged();

public slots:
    void valueChanged(QGuiValue *value);
    void startAdjustTime(QGuiValue *value);
    void endAdjustTime(QGuiValue *value);

protected:
    void timerEvent(QTimerEvent *event) override;
    // Seams for tests: the millisecond clock and the Control key.
    virtual int64_t currentTimeMs() const;
    virtual bool controlKeyHeld() const;

private:
    double value(int id) const;
    // Writes a value without running this transport's handler for it.
    void writeValue(int id, double v);
    void handle(int id, double v);
    void wind(bool forward);
    void stopWinding();
    void loopUpdate();
    void recordSwitch(bool on);
    void updateDisplays(double seconds);
    // Stop, seek, and play on again when it was playing.
    void relocate(double time, bool force);
    void ensureTimer();
    void stopTimerWhenIdle();
    double clockPosition() const;

    double m_position = 0.0;
    double m_startPosition = 0.0;
    double m_adjustTime = 0.0;
    double m_projectEnd = 300.0;
    double m_tempo = 120.0;
    double m_beatsPerSecond = 2.0;
    double m_secondsPerBeat = 0.5;
    double m_tickFactor = 0.25 / (2.0 * 120.0);
    double m_numerator = 4.0;
    double m_denominator = 4.0;
    double m_sixteenthsPerBeat = 4.0;
    double m_markers[4] = {0.0, 0.0, 0.0, 0.0};
    double m_windStep = WindStep;
    int64_t m_clockTime = 0;
    int64_t m_windRepeatAt = 0;
    int64_t m_windNextAt = 0;
    double m_loopPassPosition = 0.0;
    bool m_loopActive = false;
    bool m_playing = false;
    bool m_playingBeforeWind = false;
    bool m_winding = false;
    bool m_recording = false;
    bool m_writingPositionValue = false;
    bool m_notifying = false;
    bool m_adjusting = false;
    int m_timerId = 0;
    QList<ZeTransportListener *> m_listeners;
    ZePlayClock *m_clock = nullptr;
};
