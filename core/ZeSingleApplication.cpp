#include "core/ZeSingleApplication.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include "core/ZeSaveReport.h"
#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeClock.h"
#include "core/platform/ZeFileLock.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
ZeSingleApplication *g_instance = nullptr;
// How long a start waits for a copy that holds the marker to end.
constexpr int kEndingCopyWaitMs = 1500;
ZeEngineModulesFactory g_modulesFactory = nullptr;

// What keeps a marker from the path, told by the entry itself (lstat):
// nothing there is ever opened to find out, since a FIFO would block the
// open and a device could be read for ever. Empty when a regular file or
// nothing is there; a link is not followed, not even to a file.
QString markerObstacle(const QString &path)
{
    int error = 0;
    return pathKindReason(pathKind(path, &error), ZeLinks::Refuse, error);
}

void tellNoMarker(const QString &path, const QString &why)
{
    std::fprintf(stderr, "%s: no start marker at %s: %s; running without one.\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(path), qPrintable(why));
    std::fflush(stderr);
}
} // namespace

ZeSingleApplication *ZeSingleApplication::instance()
{
    return g_instance;
}

void ZeSingleApplication::setModulesFactory(ZeEngineModulesFactory factory)
{
    g_modulesFactory = factory;
}

QString ZeSingleApplication::markerPath(const QString &applicationName)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return QString();
    QString name = applicationName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return folder + QLatin1Char('/') + sanitizeFileName(name) + QStringLiteral(".lock");
}

ZeSingleApplication::ZeSingleApplication(int &argc, char **argv, const QString &organisationName,
                                         const QString &organisationDomain, const QString &applicationName)
    : ZeObject(QStringLiteral("ZeSingleApplication"), nullptr), m_applicationName(applicationName)
{
    setState(applicationName.toUtf8());
    QCoreApplication::setOrganizationName(organisationName);
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);

    const QString path = markerPath(applicationName);
    if (!path.isEmpty())
        takeMarker(path);
    if (m_running)
        return;
    // This run opens its settings from here on (the modules read them).
    m_settingsRun = std::make_unique<ZeSettingsRun>();

    if (!QCoreApplication::instance())
        m_application = new QApplication(argc, argv);
    QCoreApplication::processEvents();
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    if (g_modulesFactory)
        m_modules = g_modulesFactory(this);
    g_instance = this;
}

void ZeSingleApplication::endSettingsRun()
{
    m_settingsRun.reset();
}

void ZeSingleApplication::takeMarker(const QString &path)
{
    // Only a regular file of no other name can be a marker: anything else
    // in its place is left as it is, and this start runs without one.
    const QString obstacle = markerObstacle(path);
    if (!obstacle.isEmpty()) {
        tellNoMarker(path, obstacle);
        return;
    }
    // A live copy holds the marker's lock from the moment it made the file,
    // before it has written anything; nothing the file says counts, so a
    // stale one of any content or size is simply taken over.
    auto marker = std::make_unique<ZeFileLock>();
    // A copy that is ending lets go of its marker within a second: a start
    // made just after its window closed waits that moment and then runs.
    const int64_t waitUntil = milliseconds() + kEndingCopyWaitMs;
    // A copy that ends removes its marker while holding it: the file this
    // start locked may then be gone, and the next try makes a new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        switch (marker->take(path, ZeFileLock::Make::Create)) {
        case ZeFileLock::Outcome::Held:
            if (milliseconds() < waitUntil) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                --attempt;
                continue;
            }
            m_running = true;
            return;
        case ZeFileLock::Outcome::NotRegular: {
            // Swapped in since the look above.
            const QString why = markerObstacle(path);
            tellNoMarker(path, why.isEmpty() ? pathKindReason(ZePathKind::Other, ZeLinks::Refuse) : why);
            return;
        }
        case ZeFileLock::Outcome::HardLinked:
            // Another name of some file, maybe of the user's: its bytes are
            // not ours to write, nor its name ours to remove.
            tellNoMarker(path, hardLinkReason());
            return;
        case ZeFileLock::Outcome::Taken:
            if (!marker->isStillAtPath())
                continue;
            // For people only; never read to decide anything.
            marker->write(QByteArray::number(qint64(QCoreApplication::applicationPid())) + '\n'
                          + m_applicationName.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
            m_marker = std::move(marker);
            return;
        case ZeFileLock::Outcome::Missing:
            continue;
        case ZeFileLock::Outcome::Failed:
            break;
        }
        break;
    }
    // A marker that cannot be made (no rights, a full disk) must not stop
    // every start either.
    tellNoMarker(path, QStringLiteral("it cannot be made"));
}

ZeSingleApplication::~ZeSingleApplication()
{
    {
        // A failed save of the shut-down is told once the modules are gone.
        ZeSaveReportHold hold;
        delete m_modules; // shuts the engine down in reverse order
        m_modules = nullptr;
    }
    delete m_application;
    m_application = nullptr;
    m_settingsRun.reset();
    if (g_instance == this)
        g_instance = nullptr;
    // Removed while still held, so no start takes it for a live copy's.
    if (m_marker)
        m_marker->removeAndRelease();
    m_marker.reset();
}

void ZeSingleApplication::initModules(ZeListener *progressListener)
{
    if (!m_modules)
        return;
    if (progressListener)
        progressListener->notify(this, "Initialising core modules...");
    m_modules->init(progressListener);
    if (!m_modules->isAudioOpen()) {
        showWarning(nullptr, QStringLiteral("Failed"),
                    m_applicationName
                        + QStringLiteral(" could not load an ASIO audio driver. Please make sure that an audio device")
                        + QStringLiteral(" is connected. The software will be closed now.\r")
                        + QStringLiteral("If you still can not run the software, please get in contact with the "
                                         "support group."),
                    QMessageBox::Ok);
    }
    m_modules->endAudioChange();
}

int ZeSingleApplication::exec()
{
    if (m_running || !QCoreApplication::instance())
        return -1;
    return QApplication::exec();
}

bool ZeSingleApplication::isAudioOpen() const
{
    return m_modules && m_modules->isAudioOpen();
}
