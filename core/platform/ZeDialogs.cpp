/*
 * Asks the user for files and folders and shows progress, through replaceable functions or else
 * Qt's own dialogs. Each request copies the installed function under a lock and calls it after
 * unlocking. Qt's dialogs are used only where widgets can be shown; elsewhere a file request gives
 * an empty path and progress is silent, so callers need no case of their own.
 */
#include "core/platform/ZeDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>

namespace {

// Guards both functions below, which may be replaced on one thread while another opens a dialog.
QMutex g_lock;
ZeFileChooser g_chooser;
ZeProgressDialogFactory g_progressFactory;

bool canShowWidgets()
{
    // The cast also fails when there is no application object, so the thread comparison never runs
    // on null.
    return qobject_cast<QApplication *>(QCoreApplication::instance())
           && QThread::currentThread() == QCoreApplication::instance()->thread();
}

QString toolkitChooser(ZeFileDialogKind kind, QWidget *parent, const QString &title, const QString &folder,
                       const QString &filter)
{
    // The empty result is the same as for a dialog the user cancelled.
    if (!canShowWidgets())
        return QString();
    switch (kind) {
    case ZeFileDialogKind::OpenFile:
        return QFileDialog::getOpenFileName(parent, title, folder, filter);
    case ZeFileDialogKind::SaveFile:
        return QFileDialog::getSaveFileName(parent, title, folder, filter);
    case ZeFileDialogKind::Folder:
        return QFileDialog::getExistingDirectory(parent, title, folder);
    }
    return QString();
}

QString choose(ZeFileDialogKind kind, QWidget *parent, const QString &title, const QString &folder,
               const QString &filter)
{
    ZeFileChooser chooser;
    {
        QMutexLocker lock(&g_lock);
        chooser = g_chooser; // called unlocked: the dialog runs an event loop
    }
    // An installed chooser is asked even where widgets cannot be shown, so it also serves programs
    // without them and other threads.
    if (chooser)
        return chooser(kind, parent, title, folder, filter);
    return toolkitChooser(kind, parent, title, folder, filter);
}

// Shows nothing, never cancels: for programs without widgets.
class SilentProgress : public ZeProgressDialog
{
public:
    void setValue(int) override {}
    bool wasCanceled() const override { return false; }
};

class ToolkitProgress : public ZeProgressDialog
{
public:
    ToolkitProgress(const QString &label, const QString &cancelText, int minimum, int maximum)
        : m_dialog(new QProgressDialog(label, cancelText, minimum, maximum))
    {
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->setMinimumDuration(500);
        // Without these two, reaching the maximum would reset and hide the dialog; it is to stay
        // until this object is destroyed.
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setValue(minimum);
    }
    // The dialog may be closed while events run; the guard notices that.
    ~ToolkitProgress() override { delete m_dialog.data(); }
    void setValue(int value) override
    {
        if (m_dialog)
            m_dialog->setValue(value);
    }
    // A dialog that is gone counts as cancelled, so a loop that polls this stops.
    bool wasCanceled() const override { return !m_dialog || m_dialog->wasCanceled(); }

private:
    QPointer<QProgressDialog> m_dialog;
};

} // namespace

// The former chooser is handed back so that a caller can put it in place again later; an empty one
// brings back Qt's dialogs.
ZeFileChooser setFileChooser(ZeFileChooser chooser)
{
    QMutexLocker lock(&g_lock);
    ZeFileChooser previous = std::move(g_chooser);
    g_chooser = std::move(chooser);
    return previous;
}

QString chooseOpenFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    return choose(ZeFileDialogKind::OpenFile, parent, title, folder, filter);
}

QString chooseSaveFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    return choose(ZeFileDialogKind::SaveFile, parent, title, folder, filter);
}

QString chooseFolder(QWidget *parent, const QString &title, const QString &folder)
{
    return choose(ZeFileDialogKind::Folder, parent, title, folder, QString());
}

ZeProgressDialogFactory setProgressDialogFactory(ZeProgressDialogFactory factory)
{
    QMutexLocker lock(&g_lock);
    ZeProgressDialogFactory previous = std::move(g_progressFactory);
    g_progressFactory = std::move(factory);
    return previous;
}

// The result is never null. Only without a factory is Qt's dialog considered; a factory that
// returns null leads straight to the silent one.
std::unique_ptr<ZeProgressDialog> openProgressDialog(const QString &label, const QString &cancelText, int minimum,
                                                     int maximum)
{
    ZeProgressDialogFactory factory;
    {
        QMutexLocker lock(&g_lock);
        // Copied so that it runs unlocked: QMutex is not recursive, and a factory that called
        // setProgressDialogFactory under the lock would wait for itself.
        factory = g_progressFactory;
    }
    std::unique_ptr<ZeProgressDialog> dialog;
    if (factory)
        dialog = factory(label, cancelText, minimum, maximum);
    else if (canShowWidgets())
        dialog = std::make_unique<ToolkitProgress>(label, cancelText, minimum, maximum);
    if (!dialog)
        dialog = std::make_unique<SilentProgress>();
    return dialog;
}
