#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

// File choosers and progress dialogs behind replaceable seams, like the
// warning presenter: the default is the toolkit's dialog, tests install a
// scripted stand-in so that nothing waits for a click.

enum class ZeFileDialogKind { OpenFile, SaveFile, Folder };

// Answers the chosen path, or an empty text when nothing was chosen.
using ZeFileChooser = std::function<QString(ZeFileDialogKind kind, QWidget *parent, const QString &title,
                                            const QString &folder, const QString &filter)>;

// Replaces the chooser and returns the previous one; an empty chooser
// restores the toolkit's dialogs.
ZeFileChooser setFileChooser(ZeFileChooser chooser);

// The toolkit's dialogs need the GUI thread of a widget application;
// elsewhere (and when the user cancels) the answer is empty.
QString chooseOpenFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter);
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter);
QString chooseFolder(QWidget *parent, const QString &title, const QString &folder);

// A modal progress dialog of a long operation on the GUI thread. The
// operation sets the value after each step, lets pending events run and
// stops when the user cancelled.
class ZeProgressDialog
{
public:
    virtual ~ZeProgressDialog() = default;
    virtual void setValue(int value) = 0;
    virtual bool wasCanceled() const = 0;
};

using ZeProgressDialogFactory = std::function<std::unique_ptr<ZeProgressDialog>(
    const QString &label, const QString &cancelText, int minimum, int maximum)>;

// Replaces how progress dialogs are made and returns the previous maker;
// an empty one restores the toolkit's dialog.
ZeProgressDialogFactory setProgressDialogFactory(ZeProgressDialogFactory factory);

// Never null: without a widget application (or off the GUI thread) the
// dialog shows nothing and is never cancelled.
std::unique_ptr<ZeProgressDialog> openProgressDialog(const QString &label, const QString &cancelText, int minimum,
                                                     int maximum);
