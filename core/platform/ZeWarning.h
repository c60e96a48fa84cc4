#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Shows a modal warning and answers the button pressed (a
// QMessageBox::StandardButton), or a negative number when no box was shown.
using ZeWarningPresenter = std::function<int(QWidget *parent, const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)>;

// Replaces the presenter of all warnings and returns the previous one; an
// empty presenter restores the toolkit's box. Tests install a recorder here
// so that nothing ever waits for a click.
ZeWarningPresenter setWarningPresenter(ZeWarningPresenter presenter);

// A modal warning box (warning icon); answers the button pressed. Only the
// GUI thread of a running QApplication can show one: elsewhere nothing is
// shown and the answer is negative, as it is for a box that ended with no
// button pressed.
int showWarning(QWidget *parent, const QString &title, const QString &text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// As showWarning, but reports Cancel when no box could be shown.
int showWarningOrCancel(QWidget *parent, const QString &title, const QString &text,
                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
