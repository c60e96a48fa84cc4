#pragma once

#include <QString>

#include <memory>

#include "core/ZeApplicationBase.h"
#include "core/ZeObject.h"

class QApplication;
class ZeFileLock;
class ZeSettingsRun;

// The engine modules that the single application owns. The audio library
// builds them; it registers their factory with
// ZeSingleApplication::setModulesFactory before the application is made.
class IZeEngineModules
{
public:
    virtual ~IZeEngineModules() = default;
    // Creates the modules in their order, reporting each step.
    virtual void init(ZeListener *listener) = 0;
    virtual bool isAudioOpen() const = 0;
    // Closes the change bracket that the audio system opened at start-up,
    // so processing begins.
    virtual void endAudioChange() = 0;
};
using ZeEngineModulesFactory = IZeEngineModules *(*)(ZeObject *owner);

// The first object of the program: names the organisation and the
// application, makes sure only one copy runs for this user, owns the GUI
// application object and the engine modules and runs the event loop.
//
// The instance marker is a file in the user's runtime folder, keyed with
// the application name, that a running copy holds the kernel's lock on. The
// kernel drops the lock when the process ends however it ends, so a crashed
// or killed copy never blocks a later start, and one user never blocks
// another. Only a marker whose lock a live process holds makes a second
// instance: a regular file there that nobody holds is stale and taken over,
// whatever it says, and anything else there (a link, a folder, a FIFO, a
// device) is left alone while this start runs without a marker, saying so
// on stderr.
class ZeSingleApplication : public ZeObject, public ZeApplicationBase
{
public:
    ZeSingleApplication(int &argc, char **argv, const QString &organisationName,
                        const QString &organisationDomain, const QString &applicationName);
    ~ZeSingleApplication() override;

    // Starts the modules; shows the "Failed" box when no audio driver could
    // be opened. Does nothing for a second instance.
    void initModules(ZeListener *progressListener);
    // The event loop's result; -1 for a second instance.
    int exec();
    bool isAudioOpen() const;
    // True when another live copy of the program already runs.
    bool isRunning() const { return m_running; }

    bool windowFlag() const { return m_windowFlag; }
    void setWindowFlag(bool flag) { m_windowFlag = flag; }
    IZeEngineModules *modules() const { return m_modules; }
    // The GUI application object this start made; null for a second
    // instance, and when one existed already (it is then used, not owned).
    QApplication *application() const { return m_application; }
    // Ends the run's settings (what it holds in memory) at an exit that
    // never reaches this object's end, once their last save is made.
    void endSettingsRun();

    static ZeSingleApplication *instance();
    static void setModulesFactory(ZeEngineModulesFactory factory);
    // Path of the marker for an application name (in the runtime folder).
    static QString markerPath(const QString &applicationName);

private:
    // Holds the marker at path, or finds a live copy holding it (running).
    void takeMarker(const QString &path);

    bool m_windowFlag = true;
    std::unique_ptr<ZeFileLock> m_marker;
    // The run's judgement of its settings file, for as long as it runs.
    std::unique_ptr<ZeSettingsRun> m_settingsRun;
    IZeEngineModules *m_modules = nullptr;
    QApplication *m_application = nullptr;
    bool m_running = false;
    QString m_applicationName;
};
