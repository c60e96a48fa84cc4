#pragma once

// Test stand-ins for the platform layer: a timer service that fires only on
// demand, and a warning recorder that answers instead of a modal box. Both
// install themselves on construction and restore the previous one when they
// go out of scope.
#include <QMessageBox>
#include <QString>
#include <QVector>

#include "core/platform/ZeTimerService.h"
#include "core/platform/ZeWarning.h"

namespace ulmitest {

class FakeTimerService : public ZeTimerService
{
public:
    struct Start
    {
        ZeTimerId id; // 0 for a start that was made to fail
        int milliseconds;
    };

    FakeTimerService();
    ~FakeTimerService() override;
    FakeTimerService(const FakeTimerService &) = delete;
    FakeTimerService &operator=(const FakeTimerService &) = delete;

    ZeTimerId startTimer(int milliseconds, ZeTimerProc proc) override;
    bool stopTimer(ZeTimerId id) override;

    // Delivers one tick of a running timer; false when it does not run.
    bool fire(ZeTimerId id);
    // One tick of every timer running now, in start order.
    void fireAll();
    bool isRunning(ZeTimerId id) const;
    int runningCount() const { return m_running.size(); }
    int intervalOf(ZeTimerId id) const;

    bool failStarts = false; // makes every start fail (answers 0)
    QVector<Start> starts;   // every start, in order
    QVector<ZeTimerId> stops; // every stop of a running timer, in order

private:
    struct Running
    {
        ZeTimerId id;
        int milliseconds;
        ZeTimerProc proc;
    };
    QVector<Running> m_running;
    ZeTimerService *m_previous;
};

class WarningRecorder
{
public:
    struct Warning
    {
        QWidget *parent;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };

    // Every warning is recorded and answered with `answer` (a negative answer
    // stands for a box that could not be shown).
    explicit WarningRecorder(int answer = QMessageBox::Ok);
    ~WarningRecorder();
    WarningRecorder(const WarningRecorder &) = delete;
    WarningRecorder &operator=(const WarningRecorder &) = delete;

    void setAnswer(int answer) { m_answer = answer; }
    int count() const { return warnings.size(); }

    QVector<Warning> warnings;

private:
    int m_answer;
    ZeWarningPresenter m_previous;
};

} // namespace ulmitest
