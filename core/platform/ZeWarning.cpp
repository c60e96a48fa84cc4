#include "core/platform/ZeWarning.h"

#include <QApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

int toolkitWarning(QWidget *parent, const QString &title, const QString &text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // Widgets exist only on the GUI thread of a widget application.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())
        || QThread::currentThread() != QCoreApplication::instance()->thread())
        return -1;
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    box.exec();
    // Every way of answering a box presses one of its buttons (Escape and
    // the window's close press the escape button). None pressed: its event
    // loop ended at once, as one does when a quit is still pending, and
    // nobody saw the box.
    if (!box.clickedButton())
        return -1;
    return box.standardButton(box.clickedButton());
}

QMutex g_lock;
ZeWarningPresenter g_presenter;

} // namespace

ZeWarningPresenter setWarningPresenter(ZeWarningPresenter presenter)
{
    QMutexLocker lock(&g_lock);
    ZeWarningPresenter previous = std::move(g_presenter);
    g_presenter = std::move(presenter);
    return previous;
}

int showWarning(QWidget *parent, const QString &title, const QString &text,
                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    ZeWarningPresenter presenter;
    {
        QMutexLocker lock(&g_lock);
        presenter = g_presenter; // called unlocked: the box runs an event loop
    }
    if (presenter)
        return presenter(parent, title, text, buttons, defaultButton);
    return toolkitWarning(parent, title, text, buttons, defaultButton);
}

int showWarningOrCancel(QWidget *parent, const QString &title, const QString &text,
                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    const int answer = showWarning(parent, title, text, buttons, defaultButton);
    return answer < 0 ? int(QMessageBox::Cancel) : answer;
}
