/*
 * Drives a play position from a set of named values. A changed value reaches valueChanged, handle
 * picks the action for its id, and the action shows its result through writeValue, whose
 * m_notifying flag keeps that write from being handled as a new request. Jumps during play go
 * through relocate, which wraps seek in a stop and a fresh start. One timer serves held wind
 * buttons as well as the polling of the clock during play. seek moves both m_position and
 * m_startPosition while the timer advances m_position alone, so a stop can return to where play
 * last began.
 */
#include "spectral/ZeTransport.h"

#include <QGuiApplication>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/QGuiValue.h"
#include "core/platform/ZeClock.h"

namespace {
// Process-wide re-entrance guards: a listener or clock that calls back into
// a transport while it seeks, starts or switches recording is ignored.
bool g_seeking = false;
bool g_starting = false;
bool g_recordSwitching = false;

// Raises a flag for one scope. A nested Guard on the same flag finds it already raised, reports
// entered() as false, and leaves the flag up for the outer one.
class Guard
{
public:
    // m_entered takes the old state in the initialiser list, before the body raises the flag; the
    // other order would make every guard look nested.
    explicit Guard(bool &flag) : m_flag(flag), m_entered(!flag) { m_flag = true; }
    ~Guard()
    {
        if (m_entered)
            m_flag = false;
    }
    bool entered() const { return m_entered; }

private:
    bool &m_flag;
    const bool m_entered;
};

// A double from a value as an int, without overflowing the conversion.
int toInt(double v)
{
    // NaN is the one value unequal to itself. std::clamp would let it through, and converting it
    // to int is undefined.
    if (!(v == v))
        return 0;
    // Both int limits are exact as doubles, so 1e12 becomes 2147483647. Within the limits the
    // fraction is cut off: 4.9 gives 4.
    const double lo = double(std::numeric_limits<int>::min());
    const double hi = double(std::numeric_limits<int>::max());
    return int(std::clamp(v, lo, hi));
}
} // namespace

ZeTransport::ZeTransport(ZeObject *owner) : ZeNode(QStringLiteral("ZeTransport"), nullptr, owner), ZeValueContainer(this)
{
    ZeNode::setName(QStringLiteral("Transport"));
    addValue(QStringLiteral("Play"), PlayId, 0.0);
    addValue(QStringLiteral("Stop"), StopId, 1.0); // lit while stopped
    addValue(QStringLiteral("Record"), RecordId, 0.0);
    addValue(QStringLiteral("Forward"), ForwardId, 0.0);
    addValue(QStringLiteral("Rewind"), RewindId, 0.0);
    addValue(QStringLiteral("PositionTime"), PositionTimeId, 0.0);
    addValue(QStringLiteral("PositionDisplay"), PositionDisplayId, 0.0);
    QGuiValue *fraction = addValue(QStringLiteral("PositionFraction"), PositionFractionId, 0.0);
    addValue(QStringLiteral("Loop"), LoopId, 0.0);
    addValue(QStringLiteral("ReturnToZero"), ReturnToZeroId, 0.0);
    // The ids must stay consecutive: this fills 11 to 14, the next loop 15 to 18, and handle turns
    // an id back into an array index by subtraction.
    for (int i = 0; i < 4; ++i)
        addValue(QStringLiteral("Marker%1").arg(i + 1), Marker1Id + i, 0.0);
    for (int i = 0; i < 4; ++i)
        addValue(QStringLiteral("GoToMarker%1").arg(i + 1), GoToMarker1Id + i, 0.0);
    // These three defaults repeat the member initialisers in the header. The derived fields are
    // not computed here, so a new default tempo or denominator needs its derived fields changed as
    // well.
    addValue(QStringLiteral("Tempo"), TempoId, 120.0);
    addValue(QStringLiteral("Numerator"), NumeratorId, 4.0);
    addValue(QStringLiteral("Denominator"), DenominatorId, 4.0);
    addValue(QStringLiteral("ExclusiveSwitch1"), ExclusiveSwitch1Id, 0.0);
    addValue(QStringLiteral("ExclusiveSwitch2"), ExclusiveSwitch2Id, 0.0);
    // Dragging the position slider: the displays follow, the seek waits for the release.
    QObject::connect(fraction, &QGuiValue::startEditSignal, this, &ZeTransport::startAdjustTime);
    QObject::connect(fraction, &QGuiValue::endEditSignal, this, &ZeTransport::endAdjustTime);
}

ZeTransport::~ZeTransport()
{
    if (m_timerId)
        killTimer(m_timerId);
    m_listeners.clear();
}

int64_t ZeTransport::currentTimeMs() const
{
    return milliseconds();
}

bool ZeTransport::controlKeyHeld() const
{
    // Asks for the modifiers held at this moment, not those of the last event Qt delivered.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

double ZeTransport::value(int id) const
{
    const QGuiValue *v = const_cast<ZeTransport *>(this)->valueById(id);
    return v ? v->value() : 0.0;
}

void ZeTransport::writeValue(int id, double v)
{
    QGuiValue *value = valueById(id);
    if (!value)
        return;
    // The old flag is put back rather than cleared, so a write made inside seek does not end the
    // suppression that seek still needs.
    const bool was = m_notifying;
    m_notifying = true;
    value->setValue(v);
    m_notifying = was;
}

void ZeTransport::addListener(ZeTransportListener *listener)
{
    // Listeners are borrowed, not owned. A null or an already added one is ignored, so one
    // removeListener is always enough.
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void ZeTransport::removeListener(ZeTransportListener *listener)
{
    m_listeners.removeAll(listener);
}

double ZeTransport::clockPosition() const
{
    return m_clock ? m_clock->position() : m_position;
}

double ZeTransport::sixteenthsFor(double denominator)
{
    // A denominator of 0 or below counts as 1; its logarithm is 0.
    const double d = denominator > 1.0 ? denominator : 1.0;
    // Rounds down to a power of two and uses its exponent as a table position: 4 gives k = 2 and
    // 4.0 sixteenths, 6 gives 2.58, cut to 2, and so also 4.0. The clamp keeps the index inside
    // the five entries.
    const int k = std::clamp(toInt(std::log(d) / std::log(2.0)), 1, 5);
    static const double table[] = {8.0, 4.0, 2.0, 1.0, 0.5};
    return table[k - 1];
}

void ZeTransport::setProjectEnd(double seconds)
{
    // Written as a negated comparison so that NaN is refused along with negative ends. Zero is
    // accepted, and updateDisplays then leaves the fraction alone instead of dividing by it.
    if (!(seconds >= 0.0) || seconds == m_projectEnd)
        return;
    m_projectEnd = seconds;
    emit projectEndTimeChanged();
}

// ---------------------------------------------------------------- moving

void ZeTransport::updateDisplays(double seconds)
{
    const bool was = m_writingPositionValue;
    m_writingPositionValue = true;
    writeValue(PositionTimeId, seconds);
    writeValue(PositionDisplayId, seconds);
    // With an end of 300 s, 75 s shows as 0.25; a position past the end is held at 1.0.
    if (m_projectEnd > 0.0)
        writeValue(PositionFractionId, std::min(1.0, value(PositionTimeId) / m_projectEnd));
    m_writingPositionValue = was;
}

void ZeTransport::seek(double time, bool force)
{
    Guard guard(g_seeking);
    if (!guard.entered() || !std::isfinite(time))
        return;
    // Cleared before the early return below, so even a seek to the current place drops the loop
    // state. startPlaying works it out again.
    m_loopActive = false;
    m_loopPassPosition = 0.0;
    // Both positions must match, because a running clock can be ahead of m_position until the next
    // timer tick.
    if (!force && clockPosition() == time && m_position == time)
        return;
    const bool was = m_notifying;
    m_notifying = true;
    updateDisplays(time);
    if (m_clock)
        m_clock->setPosition(time);
    m_position = m_startPosition = time;
    // Iterates over a copy, so a callback may add or remove listeners. One removed during the
    // round is still called and must stay alive until it ends.
    const QList<ZeTransportListener *> listeners = m_listeners;
    for (ZeTransportListener *l : listeners)
        l->transportPositionChanged(time);
    m_notifying = was;
}

void ZeTransport::stop()
{
    m_playing = false;
    if (m_clock)
        m_clock->stop();
    writeValue(PlayId, 0.0);
    writeValue(StopId, 1.0);
    stopTimerWhenIdle();
}

void ZeTransport::startPlaying(double preRoll)
{
    Guard guard(g_starting);
    if (!guard.entered() || m_playing)
        return;
    // All listeners are asked before any state changes, so a refusal only has to put the Play
    // value back to 0.
    const QList<ZeTransportListener *> listeners = m_listeners;
    for (ZeTransportListener *l : listeners) {
        if (!l->transportMayStartPlaying()) {
            writeValue(PlayId, 0.0);
            return;
        }
    }
    m_winding = false;
    writeValue(ForwardId, 0.0);
    writeValue(RewindId, 0.0);
    m_playing = true;
    writeValue(PlayId, 1.0);
    writeValue(StopId, 0.0);
    m_loopPassPosition = 0.0;
    // Looping applies only when play starts before the second marker; from behind it, play runs on
    // without jumping back.
    m_loopActive = value(LoopId) > 0.0 && m_markers[1] > m_position;
    for (ZeTransportListener *l : listeners)
        l->transportStarted();
    // The start time is counted from the clock's own position: at 3.0 s a negative pre-roll starts
    // it at 3.1 s, and a pre-roll of 0 at 3.0 s.
    if (m_clock)
        m_clock->startAt(m_clock->position() + (preRoll < 0.0 ? 0.1 : preRoll));
    ensureTimer();
}

void ZeTransport::relocate(double time, bool force)
{
    const bool wasPlaying = m_playing;
    if (wasPlaying)
        stop();
    // The seek has to come between stop and start, since startPlaying judges the loop from the new
    // m_position and ignores the call while m_playing is set.
    seek(time, force);
    if (wasPlaying)
        startPlaying();
}

void ZeTransport::wind(bool forward)
{
    // Play is remembered on the first press only. Changing direction during a wind would otherwise
    // record the already stopped state, and play would not resume.
    if (!m_winding) {
        m_playingBeforeWind = m_playing;
        if (m_playing)
            stop();
    }
    m_windStep = forward ? WindStep : -WindStep;
    m_clockTime = currentTimeMs();
    // The first step is taken at once. Repeats need both deadlines passed, so the 500 ms delay
    // governs the first repeat and the 100 ms interval the later ones.
    m_windRepeatAt = m_clockTime + WindRepeatDelayMs;
    m_windNextAt = m_clockTime + WindRepeatIntervalMs;
    seek(std::max(0.0, m_position + m_windStep));
    m_winding = true;
    writeValue(forward ? ForwardId : RewindId, 1.0);
    ensureTimer();
}

void ZeTransport::stopWinding()
{
    if (!m_winding)
        return;
    m_winding = false;
    writeValue(ForwardId, 0.0);
    writeValue(RewindId, 0.0);
    if (m_playingBeforeWind)
        startPlaying();
    m_playingBeforeWind = false;
    stopTimerWhenIdle();
}

void ZeTransport::loopUpdate()
{
    if (value(ExclusiveSwitch1Id) > 0.0)
        writeValue(LoopId, 0.0);
    if (value(LoopId) > 0.0) {
        m_loopActive = m_markers[1] > m_position;
    } else {
        m_loopActive = false;
        // A positive m_loopPassPosition means play has jumped back at least once. Switching the
        // loop off then returns to the start position, so this test must run before the reset
        // below.
        if (m_playing && m_loopPassPosition > 0.0)
            relocate(m_startPosition, true);
    }
    m_loopPassPosition = 0.0;
    const QList<ZeTransportListener *> listeners = m_listeners;
    for (ZeTransportListener *l : listeners)
        l->transportLoopChanged(m_markers[0], m_markers[1], m_loopActive);
}

void ZeTransport::recordSwitch(bool on)
{
    Guard guard(g_recordSwitching);
    if (!guard.entered())
        return;
    const QList<ZeTransportListener *> listeners = m_listeners;
    // Only switching on can be refused; switching off goes ahead without asking.
    if (on) {
        for (ZeTransportListener *l : listeners) {
            if (!l->transportMayRecord()) {
                writeValue(RecordId, 0.0);
                return;
            }
        }
    }
    m_winding = false;
    writeValue(ForwardId, 0.0);
    writeValue(RewindId, 0.0);
    m_recording = on;
    writeValue(RecordId, on ? 1.0 : 0.0);
    for (ZeTransportListener *l : listeners)
        l->transportRecordChanged(on);
}

void ZeTransport::setTempo(double bpm)
{
    stopWinding();
    if (!(bpm >= 1.0))
        bpm = 1.0; // also NaN
    bpm = std::min(bpm, 300.0);
    m_tempo = bpm;
    // At 90 bpm this gives 1.5 beats per second, 0.667 s per beat and a tick factor of 0.25 / 180,
    // about 0.00139. The clamp to 1..300 above keeps the divisions away from zero.
    m_beatsPerSecond = bpm / 60.0;
    m_secondsPerBeat = 60.0 / bpm;
    m_tickFactor = 0.25 / (m_beatsPerSecond * 120.0);
    writeValue(TempoId, bpm);
    const QList<ZeTransportListener *> listeners = m_listeners;
    for (ZeTransportListener *l : listeners)
        l->transportTempoChanged(bpm);
}

void ZeTransport::setTimeSignature(double numerator, double denominator)
{
    m_numerator = numerator;
    m_denominator = denominator;
    m_sixteenthsPerBeat = sixteenthsFor(denominator);
    const QList<ZeTransportListener *> listeners = m_listeners;
    for (ZeTransportListener *l : listeners)
        l->transportTimeSignatureChanged(toInt(numerator), toInt(denominator));
}

// ---------------------------------------------------------------- values

void ZeTransport::valueChanged(QGuiValue *v)
{
    if (!v || m_notifying)
        return;
    handle(v->id(), v->value());
}

void ZeTransport::handle(int id, double v)
{
    switch (id) {
    // Releasing Play ends a wind if one is on; otherwise it stops and returns to the start
    // position.
    case PlayId:
        if (v > 0.0)
            startPlaying();
        else if (m_winding)
            stopWinding();
        else {
            stop();
            seek(m_startPosition);
        }
        break;
    case StopId:
        // Stop acts in stages: the first press returns to where play began, and a press while
        // stopped goes to 0. During a wind it only ends the wind.
        if (v > 0.0) {
            if (m_playing) {
                stop();
                seek(m_startPosition);
            } else if (!m_winding) {
                seek(0.0);
            } else {
                stopWinding();
            }
        } else if (!m_playing) {
            writeValue(StopId, 1.0); // stays lit while stopped
        }
        break;
    case RecordId:
        recordSwitch(v > 0.0);
        break;
    case ForwardId:
    case RewindId:
        if (v > 0.0)
            wind(id == ForwardId);
        else
            stopWinding();
        break;
    case PositionFractionId:
        if (m_writingPositionValue)
            break;
        // A fraction of 0.5 with an end of 300 s means 150 s. While the slider is held only the
        // displays move; a change from elsewhere relocates at once.
        m_adjustTime = m_projectEnd * v;
        if (m_adjusting)
            updateDisplays(m_adjustTime);
        else
            relocate(m_adjustTime, false);
        break;
    case LoopId:
        loopUpdate();
        break;
    case ReturnToZeroId:
        if (v != 0.0 && m_position != 0.0)
            relocate(0.0, false);
        break;
    case Marker1Id:
        // Compared before the marker is stored: with markers at 4 and 8, moving the first to 9
        // switches the loop off, and loopUpdate then sees the new value.
        if (v >= m_markers[1])
            writeValue(LoopId, 0.0);
        m_markers[0] = v;
        loopUpdate();
        break;
    case Marker2Id:
        if (v <= m_markers[0])
            writeValue(LoopId, 0.0);
        m_markers[1] = v;
        loopUpdate();
        break;
    case Marker3Id:
    case Marker4Id:
        m_markers[id - Marker1Id] = v;
        break;
    case TempoId:
        setTempo(v);
        break;
    case NumeratorId:
    case DenominatorId:
        setTimeSignature(value(NumeratorId), value(DenominatorId));
        break;
    case ExclusiveSwitch1Id:
    case ExclusiveSwitch2Id:
        if (v != 0.0)
            writeValue(id == ExclusiveSwitch1Id ? ExclusiveSwitch2Id : ExclusiveSwitch1Id, 0.0);
        break;
    default:
        if (id >= GoToMarker1Id && id <= GoToMarker4Id && v != 0.0) {
            const int i = id - GoToMarker1Id;
            if (controlKeyHeld()) {
                if (QGuiValue *marker = valueById(Marker1Id + i))
                    marker->setValue(m_position); // through its own handler: the loop follows
            } else if (m_position != m_markers[i]) {
                relocate(m_markers[i], false);
            }
        }
        break;
    }
}

void ZeTransport::startAdjustTime(QGuiValue *)
{
    // Preset so that a press and release without a drag goes to the position held at the press,
    // not to the target of an earlier drag.
    m_adjustTime = m_position;
    m_adjusting = true;
}

void ZeTransport::endAdjustTime(QGuiValue *)
{
    if (!m_adjusting)
        return;
    m_adjusting = false;
    relocate(m_adjustTime, false);
}

// ---------------------------------------------------------------- timer

void ZeTransport::ensureTimer()
{
    if (!m_timerId)
        m_timerId = startTimer(TimerIntervalMs);
}

void ZeTransport::stopTimerWhenIdle()
{
    if (m_timerId && !m_playing && !m_winding) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void ZeTransport::timerEvent(QTimerEvent *event)
{
    if (event && event->timerId() != m_timerId) {
        ZeNode::timerEvent(event);
        return;
    }
    m_clockTime = currentTimeMs();
    if (m_winding) {
        // Held wind buttons repeat after a delay, one step per interval.
        if (m_clockTime >= m_windRepeatAt && m_clockTime >= m_windNextAt) {
            m_windNextAt = m_clockTime + WindRepeatIntervalMs;
            seek(std::max(0.0, m_position + m_windStep));
        }
        return;
    }
    if (!m_playing || !m_clock)
        return;
    double now = m_clock->position();
    // The wrap writes to the clock directly because seek would end the loop and move
    // m_startPosition. With markers at 4 and 8, a reading of 8.03 is kept in m_loopPassPosition
    // and play goes on from 4.0. Markers in the wrong order never wrap.
    if (m_loopActive && now >= m_markers[1] && m_markers[1] > m_markers[0]) {
        m_loopPassPosition = now;
        now = m_markers[0];
        m_clock->setPosition(now);
        const QList<ZeTransportListener *> listeners = m_listeners;
        for (ZeTransportListener *l : listeners)
            l->transportPositionChanged(now);
    }
    m_position = now;
    // During a drag the displays belong to the slider, so the running position must not overwrite
    // them.
    if (!m_adjusting)
        updateDisplays(now);
}
