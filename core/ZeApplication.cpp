/*
 * Turns progress reports into an observable value and a text, and keeps the window alive during
 * long work. A report from progress() is packed into an event and passed to handleProgressEvent(),
 * which updates both, runs pending GUI events and answers whether to stop. The newest application
 * object is also reachable through a file-wide pointer.
 */
#include "core/ZeApplication.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QTextCursor>

#include "core/QGuiValue.h"
#include "core/ZeGarbageCollector.h"
#include "core/platform/ZeSystemRegistry.h"

namespace {
ZeApplication *g_application = nullptr;
}

ZeApplication::ZeApplication(ZeObject *owner)
    : ZeObject(owner), m_progressValue(new QGuiValue(0, nullptr)), m_garbageCollector(nullptr)
{
    g_application = this;
    m_garbageCollector = new ZeGarbageCollector(nullptr);
    // Queued signals can carry a QTextCursor argument only once the type is registered.
    qRegisterMetaType<QTextCursor>("QTextCursor");
    QCoreApplication::setApplicationName(QStringLiteral("Ulmisynth"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
}

ZeApplication::~ZeApplication()
{
    delete m_garbageCollector;
    m_garbageCollector = nullptr;
    // A later object may have taken over the pointer, so only its current holder clears it.
    if (g_application == this)
        g_application = nullptr;
    // Created without a parent, so no QObject parent would free it.
    m_progressValue->release();
    m_progressValue = nullptr;
}

ZeApplication *ZeApplication::instance()
{
    return g_application;
}

bool ZeApplication::progress(double fraction, const QString &text)
{
    ZeProgressEvent event(this);
    event.setProgress(progressSteps, progressStep(fraction), text);
    handleProgressEvent(&event);
    return isCancelled();
}

bool ZeApplication::handleProgressEvent(ZeProgressEvent *event)
{
    if (event) {
        const double f = event->fraction();
        // Receivers connected directly run inside setValue, while progressText() still holds the
        // previous report's text.
        if (f != m_progressValue->value())
            m_progressValue->setValue(f);
        // An empty text keeps the last one showing.
        if (!event->text().isEmpty())
            setProgressText(event->text());
    }
    // Re-enters the event loop: callers must expect any GUI event here.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Asked after the events have run, so that a cancel made during them counts at once.
    return isCancelled();
}

double ZeApplication::progressValue()
{
    return m_progressValue->value();
}

QString ZeApplication::systemFolderPath(const QString &name)
{
    if (name != QLatin1String("Program Files"))
        return QString();
    QString path = machineRegistryValue(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
        QStringLiteral("ProgramFilesDir"));
    // "C:\Program Files" becomes "C:/Program Files"; an empty answer stays empty and selects the
    // fallback.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.isEmpty() ? QStringLiteral("c:/program files") : path;
}
