#pragma once

#include <QEvent>
#include <QString>

#include <atomic>
#include <cstdint>

class ZeProgressHandler;

// One progress report: current out of total, with an optional text. It is
// handed straight to its handler and never posted to an event queue.
class ZeProgressEvent : public QEvent
{
public:
    static constexpr QEvent::Type progressEventType = QEvent::Type(QEvent::User + 1);

    explicit ZeProgressEvent(ZeProgressHandler *handler) : QEvent(progressEventType), m_handler(handler) {}

    void setProgress(int64_t total, int64_t current, const QString &text)
    {
        m_total = total;
        m_current = current;
        m_text = text;
    }
    const QString &text() const { return m_text; }
    int64_t total() const { return m_total; }
    int64_t current() const { return m_current; }
    ZeProgressHandler *handler() const { return m_handler; }
    // current / total, 0 when there is no total.
    double fraction() const { return m_total > 0 ? double(m_current) / double(m_total) : 0.0; }

private:
    QString m_text;
    int64_t m_total = 0;
    int64_t m_current = 0;
    ZeProgressHandler *m_handler;
};

// Sink of a long operation's progress. The operation calls progress
// regularly and stops when it answers true (cancelled).
class ZeProgressHandler
{
public:
    // Reports are made in steps of 1/1000.
    static constexpr int64_t progressSteps = 1000;

    virtual ~ZeProgressHandler() = default;

    // Reports how far the operation is (0..1; values outside are clamped, a
    // NaN or infinity counts as 0) and answers whether it should stop.
    virtual bool progress(double fraction, const QString &text);
    // Handles one report. The event belongs to the caller and lives for the
    // duration of the call: handlers neither keep nor delete it.
    virtual bool handleProgressEvent(ZeProgressEvent *event) = 0;
    virtual void setCancelled(bool cancelled) { m_cancelled.store(cancelled); }
    virtual bool isCancelled() const { return m_cancelled.load(); }

    // The step count of a fraction: clamped, non-finite as 0, truncated.
    static int64_t progressStep(double fraction);

private:
    // A cancel button may be pressed while a report processes events; kept
    // atomic so a cancel from another thread is safe as well.
    std::atomic<bool> m_cancelled{false};
};
