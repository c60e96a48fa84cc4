#pragma once

// Scripted stand-ins for the file choosers and progress dialogs. Each
// installs itself on construction and puts the previous one back when it
// goes out of scope, so no test ever waits on a dialog.
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "core/platform/ZeDialogs.h"

namespace ulmitest {

class ScriptedFileChooser
{
public:
    struct Request
    {
        ZeFileDialogKind kind;
        QString title;
        QString folder;
        QString filter;
    };

    // Every request is answered with the next of the answers (empty once
    // they run out: the user cancelled).
    explicit ScriptedFileChooser(QStringList answers = {});
    ~ScriptedFileChooser();
    ScriptedFileChooser(const ScriptedFileChooser &) = delete;
    ScriptedFileChooser &operator=(const ScriptedFileChooser &) = delete;

    QStringList answers;
    QVector<Request> requests;

private:
    ZeFileChooser m_previous;
};

class ScriptedProgress
{
public:
    struct Dialog
    {
        QString label;
        QString cancelText;
        int minimum = 0;
        int maximum = 0;
        QVector<int> values;
        bool canceled = false;
    };

    ScriptedProgress();
    ~ScriptedProgress();
    ScriptedProgress(const ScriptedProgress &) = delete;
    ScriptedProgress &operator=(const ScriptedProgress &) = delete;

    // The dialog with this label reports a cancel once it has been given
    // `steps` values (0: at the first check). A negative count never cancels.
    void cancelAfter(const QString &label, int steps)
    {
        cancelLabel = label;
        cancelSteps = steps;
    }

    QString cancelLabel;
    int cancelSteps = -1;
    // Called with the dialog's label and the value after every step: lets a
    // test act in the middle of an operation, as a user could.
    std::function<void(const QString &label, int value)> onStep;
    QVector<Dialog> dialogs;

private:
    ZeProgressDialogFactory m_previous;
};

} // namespace ulmitest
