#pragma once

#include <QString>

#include "core/ZeObject.h"
#include "core/ZeProgressHandler.h"

class QGuiValue;
class ZeGarbageCollector;

// The application's progress handler, a mix-in of the main window: each
// report becomes a progress value (displays bind to it) and a progress
// text, and pending GUI events are processed so the window stays
// responsive and the user can still cancel.
class ZeApplication : public ZeProgressHandler, public ZeObject
{
public:
    explicit ZeApplication(ZeObject *owner = nullptr);
    ~ZeApplication() override;

    bool progress(double fraction, const QString &text) override;
    bool handleProgressEvent(ZeProgressEvent *event) override;

    virtual ZeGarbageCollector *garbageCollector() { return m_garbageCollector; }
    virtual double progressValue();
    virtual void setProgressText(const QString &text) { m_progressText = text; }
    // Folders the system names: "Program Files" from the machine registry,
    // "c:/program files" when it has no answer; empty for other names.
    virtual QString systemFolderPath(const QString &name);

    const QString &progressText() const { return m_progressText; }
    QGuiValue *progressValueObject() const { return m_progressValue; }

    // The living application object, or null.
    static ZeApplication *instance();

private:
    QString m_progressText;
    QGuiValue *m_progressValue;
    ZeGarbageCollector *m_garbageCollector;
};
