/*
 * Timers here follow no clock: startTimer() files the callback in m_running, and it runs only when
 * a test calls fire() or fireAll(). The starts and stops lists keep the history after a timer is
 * gone. Constructors swap the fakes in and destructors put the previous ones back, so nested fakes
 * must go in reverse order.
 */
#include "support/platform_fakes.h"

namespace ulmitest {

FakeTimerService::FakeTimerService() : m_previous(setTimerService(this)) {}

FakeTimerService::~FakeTimerService()
{
    setTimerService(m_previous);
}

ZeTimerId FakeTimerService::startTimer(int milliseconds, ZeTimerProc proc)
{
    // A null proc is refused just as failStarts refuses: logged under id 0, never put in
    // m_running.
    if (failStarts || !proc) {
        starts.append({0, milliseconds});
        return 0;
    }
    const ZeTimerId id = newTimerId();
    m_running.append({id, milliseconds, proc});
    starts.append({id, milliseconds});
    return id;
}

bool FakeTimerService::stopTimer(ZeTimerId id)
{
    for (int i = 0; i < m_running.size(); ++i) {
        if (m_running.at(i).id == id) {
            m_running.remove(i);
            stops.append(id);
            return true;
        }
    }
    return false;
}

bool FakeTimerService::fire(ZeTimerId id)
{
    for (const Running &r : m_running) {
        if (r.id == id) {
            const ZeTimerProc proc = r.proc; // the tick may stop or start timers
            // Nothing may use r or go on looping after this call: a tick that starts or stops a
            // timer changes m_running under the loop.
            proc(id);
            return true;
        }
    }
    return false;
}

void FakeTimerService::fireAll()
{
    // The ids are copied first, so a timer started by a tick waits for the next fireAll().
    QVector<ZeTimerId> ids;
    for (const Running &r : m_running)
        ids.append(r.id);
    for (ZeTimerId id : ids)
        fire(id); // skips timers that an earlier tick stopped
}

bool FakeTimerService::isRunning(ZeTimerId id) const
{
    // Unknown ids give -1, so a timer of 0 ms still counts as running.
    return intervalOf(id) >= 0;
}

int FakeTimerService::intervalOf(ZeTimerId id) const
{
    for (const Running &r : m_running) {
        if (r.id == id)
            return r.milliseconds;
    }
    return -1;
}

WarningRecorder::WarningRecorder(int answer) : m_answer(answer)
{
    // The lambda reads m_answer at each warning, so setAnswer() applies from the next one on.
    m_previous = setWarningPresenter([this](QWidget *parent, const QString &title, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
        warnings.append({parent, title, text, buttons, defaultButton});
        return m_answer;
    });
}

WarningRecorder::~WarningRecorder()
{
    setWarningPresenter(std::move(m_previous));
}

} // namespace ulmitest
