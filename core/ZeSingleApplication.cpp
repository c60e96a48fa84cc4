#include "core/ZeSingleApplication.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"

namespace {
ZeSingleApplication *g_instance = nullptr;
ZeEngineModulesFactory g_modulesFactory = nullptr;
}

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
    if (!path.isEmpty()) {
        m_marker = std::make_unique<QLockFile>(path);
        // Only a live holder counts, however long it has been running.
        m_marker->setStaleLockTime(0);
        if (!m_marker->tryLock(0)) {
            // Held by a live copy: a second instance. A marker that cannot
            // be written at all (no runtime folder, no rights) must not stop
            // every start, so the program then runs without one.
            m_running = m_marker->error() == QLockFile::LockFailedError;
            m_marker.reset();
        }
    }
    if (m_running)
        return;

    if (!QCoreApplication::instance())
        m_application = new QApplication(argc, argv);
    QCoreApplication::processEvents();
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    if (g_modulesFactory)
        m_modules = g_modulesFactory(this);
    g_instance = this;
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
    if (g_instance == this)
        g_instance = nullptr;
    m_marker.reset(); // unlocks and removes the marker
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
