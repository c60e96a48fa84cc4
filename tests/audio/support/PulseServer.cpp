/*
 * Runs a private pulseaudio as a child process and points this process's ALSA and PulseAudio
 * clients at it through environment variables. The first start() makes the folder, the client
 * files and the variables; later starts reuse them, so the socket path outlives stop(), kill() and
 * restart(). Each start then launches the server, polls it with pactl until the null sink is
 * listed, and only then attaches the recorder to the sink's monitor. The pid in m_server is the
 * state all of them share: above 0 means running, and ending the child sets it back to -1.
 */
#include "audio/support/PulseServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/platform/ZeClock.h"
#include "support/private_shm.h"

PulseServer::PulseServer(int channels, int rate) : TestSoundServer(channels, rate) {}

PulseServer::~PulseServer()
{
    // Has to happen in this destructor: once the base class's runs, m_server and this class's
    // stop() are gone.
    stop();
}

QString PulseServer::address() const
{
    // Must name the same run/native socket that start() hands to the protocol module. It is empty
    // while there is no folder.
    return m_dir ? QStringLiteral("unix:") + path(QStringLiteral("run/native")) : QString();
}

QString PulseServer::serverLog() const
{
    return ulmitest::fileTail(path(QStringLiteral("server.log")), 64 * 1024);
}

bool PulseServer::start()
{
    if (running())
        return true;
    const QString pulseaudio = ulmitest::findProgram(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty())
        return fail(QStringLiteral("no pulseaudio program here (package pulseaudio)"));
    if (ulmitest::findProgram(QStringLiteral("pactl")).isEmpty()
        || ulmitest::findProgram(QStringLiteral("parec")).isEmpty())
        return fail(QStringLiteral("no pactl or parec here (package pulseaudio-utils)"));
    if (!ulmitest::alsaPulsePluginPresent())
        return fail(QStringLiteral("ALSA's PulseAudio plug-in is not installed (package libasound2-plugins)"));
    if (!QFileInfo::exists(ulmitest::kAlsaConf))
        return fail(QStringLiteral("no ALSA configuration at %1").arg(ulmitest::kAlsaConf));

    if (!m_dir) {
        // Segments a killed server leaves go with the test's own /dev/shm.
        m_privateShm = ulmitest::usePrivateShm();
        if (!makeFolder(QStringLiteral("pulse")))
            return false;
        for (const char *sub : {"run", "run/pulse", "state", "home"}) {
            QDir().mkpath(path(sub));
            // Mode 0700 whatever the umask gave mkpath, as runtime folders are expected to be
            // private to their owner.
            QFile::setPermissions(path(sub), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // Never start a server of the user's on our behalf, not even while
        // ours is stopped.
        if (!ulmitest::writeTextFile(path("client.conf"), "autospawn = no\n")
            || !ulmitest::writeTextFile(path("asoundrc"),
                                        "pcm.!default { type pulse }\nctl.!default { type pulse }\n"))
            return fail(QStringLiteral("cannot write the client configuration"));
        m_environment.set("PULSE_SERVER", address().toLocal8Bit());
        m_environment.set("PULSE_CLIENTCONFIG", path("client.conf").toLocal8Bit());
        // A changed path makes ALSA read its configuration again.
        m_environment.set("ALSA_CONFIG_PATH", QByteArray(ulmitest::kAlsaConf) + ":" + path("asoundrc").toLocal8Bit());
    }

    // With the defaults this reads "module-null-sink sink_name=ulmitest_sink rate=48000 channels=2
    // format=float32le".
    const QString sink = QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=%3 format=float32le")
                             .arg(sinkName())
                             .arg(m_rate)
                             .arg(m_channels);
    // Anonymous access is needed because the server gets a HOME of its own, so its clients would
    // not find a matching cookie.
    const QString socket = QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1")
                               .arg(path(QStringLiteral("run/native")));
    // -n: none of the system's modules; no CPU limiter, which would kill
    // the server on a busy machine.
    QStringList argv = {pulseaudio,
                        QStringLiteral("-n"),
                        QStringLiteral("--daemonize=no"),
                        QStringLiteral("--system=no"),
                        QStringLiteral("--fail=yes"),
                        QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--no-cpu-limit=yes"),
                        QStringLiteral("--disallow-exit=yes"),
                        QStringLiteral("--log-target=stderr"),
                        QStringLiteral("-L"),
                        sink,
                        QStringLiteral("-L"),
                        socket};
    // Decided by the first start and kept in m_privateShm, so a restarted server follows the same
    // choice.
    if (!m_privateShm)
        argv << QStringLiteral("--disable-shm=yes");
    // These reach the server alone, unlike the variables in m_environment, which this process and
    // its later children see too.
    const ulmitest::EnvironmentList env = {{"HOME", path("home").toLocal8Bit()},
                                           {"XDG_RUNTIME_DIR", path("run").toLocal8Bit()},
                                           {"PULSE_RUNTIME_PATH", path("run/pulse").toLocal8Bit()},
                                           {"PULSE_STATE_PATH", path("state").toLocal8Bit()},
                                           {"LC_ALL", "C"}};
    m_server = ulmitest::startChild(argv, path(QStringLiteral("server.log")), true, env);
    if (m_server <= 0)
        return fail(QStringLiteral("cannot start pulseaudio"));
    // The deadline is tested between polls, so a slow pactl call can carry the wait past it.
    const int64_t until = milliseconds() + kStartMs;
    while (milliseconds() < until) {
        // childEnded() has already reaped the process and set m_server to -1, so this way out
        // needs no stop().
        if (ulmitest::childEnded(m_server))
            return fail(QStringLiteral("pulseaudio ended at its start: ") + serverLog().right(600));
        if (answers()) {
            if (!startPulseMonitor(sinkName())) {
                // Without this a failed start would leave the server alive, and the next start()
                // would return true at once without a recorder.
                stop();
                return fail(QStringLiteral("the sink's monitor cannot be recorded: ") + serverLog().right(600));
            }
            // Drops the reason an earlier failed start may have left.
            m_reason.clear();
            return true;
        }
        sleepMs(50);
    }
    stop();
    return fail(QStringLiteral("pulseaudio did not answer within %1 s").arg(kStartMs / 1000));
}

bool PulseServer::answers() const
{
    bool ok = false;
    // pactl finds this server through the PULSE_SERVER that start() set. Finding the sink's name
    // proves that the module is loaded, not just that the socket accepts connections.
    const QString sinks = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &ok);
    return ok && sinks.contains(sinkName());
}

void PulseServer::stop()
{
    // The recorder goes first here, while its server still runs; kill() does it the other way
    // round, so that the server vanishes under its clients as in a crash.
    endRecorder();
    ulmitest::endChild(m_server, kStopMs);
}

void PulseServer::kill()
{
    ulmitest::killChildren({&m_server});
    endRecorder();
}

bool PulseServer::restart()
{
    // start() does nothing while m_server is above 0, so the old server must be gone first.
    stop();
    return start();
}
