#include "app/UlmiProgram.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "app/TinnitusLook.h"
#include "app/TinnitusProcess.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "app/UlmiSynth.h"
#include "audio/ZeBaseModules.h"
#include "controls/ZeAudioFileBrowser.h"
#include "core/ZeSaveReport.h"
#include "core/ZeSingleApplication.h"
#include "views/ZeSpectralViews.h"

namespace {
int g_signalPipe[2] = {-1, -1};
// A termination signal came; during start-up it waits for the window.
bool g_terminationRequested = false;
// The main window is complete: a termination closes it at once.
bool g_windowComplete = false;

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only the write is safe here; the event loop does the closing.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void closeMainWindow()
{
    char buffer[16];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    g_terminationRequested = true;
    // Whoever sent the signal waits for the program to end, not for a
    // click: from here on a failed save is told on stderr.
    setSaveFailuresToStderr(true);
    // An open dialog goes first, so its own event loop ends too.
    if (QWidget *dialog = QApplication::activeModalWidget())
        dialog->close();
    // Still starting (a box of the start-up may have been open): a quit now
    // would come before the event loop and be lost, and a window under
    // construction cannot close. The start ends it once it is complete.
    if (!g_windowComplete)
        return;
    if (ZeGenericPlugView *window = ZeGenericPlugView::mainWindow())
        window->close();
    else
        QCoreApplication::quit();
}
// exit() while the window lives: Qt calls it when the display goes away,
// and neither the window nor the modules are taken down then, so nothing
// of the run would be kept. Registered once the window is complete (after
// the driver's own exit handler), this runs before the driver is removed
// and before the destructors of every static made until then, those of the
// settings store among them (the start reads the settings).
void saveAtSuddenExit()
{
    if (!g_windowComplete || !QCoreApplication::instance()
        || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    g_windowComplete = false;
    // No display, nobody to click: failures go to stderr.
    setSaveFailuresToStderr(true);
    if (auto *window = qobject_cast<TinnitusWindow *>(ZeGenericPlugView::mainWindow()))
        window->saveForSuddenEnd();
    if (ZeSingleApplication *single = ZeSingleApplication::instance())
        single->endSettingsRun();
}
} // namespace

void installTerminationHandlers()
{
    if (g_signalPipe[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { closeMainWindow(); });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // The terminal closed or the session ended: the run is kept as at any
    // other quit. Started under nohup, the program keeps ignoring it.
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
}

bool initGui(QObject *)
{
    setGuiKitColors(QColor(80, 90, 120), QColor(40, 45, 60), QColor(5, 6, 10), 0.8);
    QFile sheet(QStringLiteral(":/images/stylesheet.txt"));
    if (sheet.open(QIODevice::ReadOnly)) {
        QByteArray text = sheet.read(1024 * 1024);
        const int zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        qApp->setStyleSheet(QString::fromUtf8(text));
    }
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    return true;
}

bool ulmiStartForTool(ZeSingleApplication &app, const QString &tonesFolder)
{
    static QString tones;
    tones = tonesFolder;
    if (QDir(tones).exists())
        TinnitusProcess::setSynthFactory([]() -> ZeAudioValueContainer * { return new UlmiSynth(tones); });
    app.initModules(nullptr);
    if (app.isRunning() || !app.isAudioOpen())
        return false;
    const QString current = QDir::currentPath();
    initGui(app.application());
    QDir::setCurrent(current);
    installSpectralViews();
    installApplicationFactory();
    return true;
}

int ulmiMain(int argc, char **argv)
{
    g_terminationRequested = false;
    // Until a signal asks otherwise, failed saves are told in boxes.
    setSaveFailuresToStderr(false);
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which
    // every writer handles like a full disk, instead of ending the program
    // before it has saved anything.
    std::signal(SIGXFSZ, SIG_IGN);
    // Likewise a write to a peer that went (the X server, whose library
    // writes without asking for no signal): an error for its writer, which
    // then ends the program the way that saves the run, not a death.
    std::signal(SIGPIPE, SIG_IGN);
    QGuiApplication::setDesktopSettingsAware(false);
    ZeBaseModules::install();
    ZeSingleApplication app(argc, argv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
                            QStringLiteral("Ulmisynth"));
    // From here on a termination signal is never lost, whenever it comes.
    installTerminationHandlers();
    // The window's language and style come before any box of the start:
    // the first settings store (the modules read the driver) may set a
    // damaged file aside with one, and the modules may find no driver. The
    // window takes the look over; one it never takes goes with the start.
    struct StartLook
    {
        ~StartLook() { TinnitusLook::takeStartLook(); }
    } startLook;
    if (!app.isRunning() && QCoreApplication::instance())
        TinnitusLook::setStartLook(std::make_unique<TinnitusLook>(
            TinnitusLook::languageBeforeSettings(QLocale::system()), TinnitusLook::startTranslationFile()));
    app.initModules(nullptr);
    if (app.isRunning())
        return 0;
    if (!initGui(app.application()))
        return 0;
    // No driver: the modules have said "Failed"; starting without sound
    // would only mislead.
    if (!app.isAudioOpen())
        return 1;
    installSpectralViews();
    installApplicationFactory();

    int result = -1;
    QPointer<TinnitusWindow> window = createTinnitusWindow(&app);
    if (window) {
        window->start();
        window->show();
        static const bool savesAtExit = std::atexit(&saveAtSuddenExit) == 0;
        (void)savesAtExit;
        g_windowComplete = true;
        if (g_terminationRequested) {
            // Asked to end while starting: closed as its close button does.
            window->close();
            result = 0;
        } else {
            result = app.exec();
        }
        g_windowComplete = false;
        // Closing the last window queued one more quit, which the loop
        // left undelivered. Handled now (the window's base handles pending
        // events as it goes), it would end the loop of every box below at
        // once, unseen.
        QCoreApplication::removePostedEvents(nullptr, QEvent::Quit);
        {
            // A box's event loop must not reach the window and what it
            // owns while they are taken down: failed saves are told after.
            ZeSaveReportHold hold;
            delete window.data();
        }
    }
    return result;
}
