// Test entry point: every test program runs headless, with the user's
// settings, documents and runtime folders redirected into a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <vector>

#include "core/platform/ZeDialogs.h"
#include "core/platform/ZeWarning.h"
#include "support/private_shm.h"
#include "support/test_env.h"

namespace {
QString g_root;

// The processes still running under this one: its children, and the
// orphans of its children, which come to it as their subreaper. Also
// whether an output helper's start is still on its way.
std::vector<pid_t> descendants(bool *starting)
{
    std::vector<pid_t> found;
    *starting = false;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "ulmi-spawn")
            *starting = true;
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &id : list.readAll().split(' '))
            if (const pid_t pid = id.trimmed().toInt(); pid > 0)
                found.push_back(pid);
    }
    return found;
}

// Whatever a test left running (an output helper playing out, or one
// whose start is on its way) ends before the folder goes: a process that
// outlives it would make its files again where no test looks.
void endDescendants()
{
    for (int round = 0; round < 150; ++round) {
        bool starting = false;
        const std::vector<pid_t> left = descendants(&starting);
        for (pid_t pid : left)
            kill(pid, SIGKILL);
        // Reaped with them: the ones that had already ended, too.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (left.empty() && !starting)
            return;
        usleep(20000);
    }
}
} // namespace

namespace ulmitest {
QString tempRoot() { return g_root; }
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    // What libjack (every PortAudio start), the sound servers and the
    // program's runs keep in /dev/shm stays in one of the test program's
    // own and goes with it (private_shm.h). The process has one thread
    // here, so every thread and child it starts shares it. As root only
    // (as CI runs): a user namespace would change what a user's own files
    // allow it.
    if (geteuid() == 0)
        ulmitest::usePrivateShm();
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    // A test program started by a test (a child scenario, a death test)
    // makes its folder inside its parent's, so one that ends by exit() or a
    // signal leaves nothing once the parent's folder goes.
    const QString parent = qEnvironmentVariable("ULMITEST_ROOT");
    QTemporaryDir root((!parent.isEmpty() && QFileInfo(parent).isDir() ? parent : QDir::tempPath())
                       + "/ulmitest-XXXXXX");
    if (!root.isValid())
        return 2;
    g_root = root.path();
    const QByteArray base = root.path().toLocal8Bit();
    setenv("ULMITEST_ROOT", base.constData(), 1);
    // Before the application object exists, so Qt sees only the sandbox.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", base.constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    QDir().mkpath(root.path() + "/runtime");
    QFile::setPermissions(root.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    QDir().mkpath(root.path() + "/Documents");

    QApplication app(argc, argv);
    // Figures are written in the default locale, which the main window sets
    // to its language. Without a window the default would be the machine's
    // own locale, so every run starts from the English window's: a test
    // that checks German, or the effect of the system's language, sets
    // that itself.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path() + "/settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.path() + "/settings");
    // No test may wait for a click: a warning that no recorder catches is
    // answered as a box that could not be shown.
    setWarningPresenter([](QWidget *, const QString &title, const QString &text, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton) {
        fprintf(stderr, "warning box not shown: %s: %s\n", qPrintable(title), qPrintable(text));
        return -1;
    });
    // Nor for a file dialog (answered as cancelled) or a progress dialog
    // (shown nowhere, never cancelled).
    setFileChooser([](ZeFileDialogKind, QWidget *, const QString &, const QString &, const QString &) {
        return QString();
    });
    setProgressDialogFactory([](const QString &, const QString &, int, int) {
        return std::unique_ptr<ZeProgressDialog>();
    });

    const int result = RUN_ALL_TESTS();
    endDescendants();
    return result;
}
