/*
 * Runs a jackd of the test's own as a child process, with a recorder and an optional sine player
 * that are both the tests' client program in different modes. start() prepares folder, name and
 * environment once, launches the server, polls until its playback ports are listed and only then
 * starts the recorder. What the server holds is learnt by running jack_lsp and reading its text. A
 * positive process id in m_server is what counts as running.
 */
#include "audio/support/JackServer.h"

#include <QFileInfo>

#include <atomic>
#include <unistd.h>

#include "core/platform/ZeClock.h"
#include "support/private_shm.h"

#ifndef ULMI_JACK_TEST_CLIENT
#define ULMI_JACK_TEST_CLIENT ""
#endif

namespace {
// Numbers the servers within this process; joined to the process id it keeps names apart, as in
// ulmitest-4711-2 for the second one.
std::atomic<int> g_servers{0};
}

JackServer::JackServer(const QString &recordedClients, int playbackPorts, int rate, int period)
    : TestSoundServer(playbackPorts, rate), m_pattern(recordedClients), m_period(period)
{
}

JackServer::~JackServer()
{
    stop();
}

QString JackServer::serverLog() const
{
    return ulmitest::fileTail(path(QStringLiteral("server.log")), 32 * 1024) + QStringLiteral("\n-- recorder --\n")
           + ulmitest::fileTail(path(QStringLiteral("recorder.log")), 4096) + QStringLiteral("\n-- player --\n")
           + ulmitest::fileTail(path(QStringLiteral("player.log")), 4096);
}

bool JackServer::start()
{
    if (running())
        return true;
    // The programs are looked for before anything is created, so a machine without them gets a
    // reason to skip and leaves nothing to undo.
    const QString jackd = ulmitest::findProgram(QStringLiteral("jackd"));
    if (jackd.isEmpty())
        return fail(QStringLiteral("no jackd program here (package jackd2)"));
    if (ulmitest::findProgram(QStringLiteral("jack_lsp")).isEmpty())
        return fail(QStringLiteral("no jack_lsp here (package jackd2)"));
    const QString client = QStringLiteral(ULMI_JACK_TEST_CLIENT);
    if (client.isEmpty() || !QFileInfo(client).isExecutable())
        return fail(QStringLiteral("the tests' JACK client was not built (package libjack-jackd2-dev)"));

    // Done once per object: a later start finds m_dir set and keeps the folder, the name and the
    // environment.
    if (!m_dir) {
        QString why;
        if (!ulmitest::usePrivateShm(&why))
            return fail(QStringLiteral("no /dev/shm of the test's own for libjack's store: ") + why);
        if (!makeFolder(QStringLiteral("jack")))
            return false;
        m_name = QStringLiteral("ulmitest-%1-%2").arg(getpid()).arg(++g_servers);
        m_environment.set("JACK_DEFAULT_SERVER", m_name.toLocal8Bit());
        // A client finding no server must not start one of the user's.
        m_environment.set("JACK_NO_START_SERVER", "1");
    }

    // No real-time scheduling: the machine is shared, and the dummy back
    // end keeps time by sleeping. A client may answer late under a
    // sanitizer on a loaded machine before it counts as gone.
    const QStringList argv = {jackd,
                              QStringLiteral("--name"),
                              m_name,
                              QStringLiteral("--no-realtime"),
                              QStringLiteral("--timeout"),
                              QStringLiteral("5000"),
                              QStringLiteral("-d"),
                              QStringLiteral("dummy"),
                              QStringLiteral("-r"),
                              QString::number(m_rate),
                              QStringLiteral("-p"),
                              QString::number(m_period),
                              QStringLiteral("-P"),
                              QString::number(m_channels),
                              QStringLiteral("-C"),
                              QStringLiteral("0")};
    // No device to reserve through D-Bus.
    const ulmitest::EnvironmentList env = {{"JACK_NO_AUDIO_RESERVATION", "1"}, {"LC_ALL", "C"}};
    m_server = ulmitest::startChild(argv, path(QStringLiteral("server.log")), true, env);
    if (m_server <= 0)
        return fail(QStringLiteral("cannot start jackd"));
    const int64_t until = milliseconds() + kStartMs;
    while (milliseconds() < until) {
        // Looked at before the server is asked, so a jackd that dies at once fails the start now
        // and not when the time is up.
        if (ulmitest::childEnded(m_server))
            return fail(QStringLiteral("jackd ended at its start: ") + serverLog().right(800));
        if (answers()) {
            const QStringList recorderArgv = {client, QStringLiteral("record"), m_pattern,
                                              QString::number(m_channels)};
            if (!startRecorder(recorderArgv, {})) {
                // jackd is up at this point. Left alone, its process id would stay positive, and
                // the next start() would report success without a recorder.
                stop();
                return fail(QStringLiteral("the JACK recorder did not start: ") + serverLog().right(800));
            }
            m_reason.clear();
            return true;
        }
        sleepMs(50);
    }
    stop();
    return fail(QStringLiteral("jackd did not answer within %1 s").arg(kStartMs / 1000));
}

bool JackServer::answers() const
{
    bool ok = false;
    const QString list = jackLsp({}, &ok);
    if (!ok)
        return false;
    // The newline ends the name in the search: without it, "system:playback_1" would also be found
    // in "system:playback_10".
    for (int p = 1; p <= m_channels; ++p)
        if (!list.contains(QStringLiteral("system:playback_%1\n").arg(p)))
            return false;
    return true;
}

void JackServer::stop()
{
    // The clients end while the server still lives, so they can leave it in the normal way; kill()
    // takes the opposite order.
    endPlayer();
    endRecorder();
    ulmitest::endChild(m_server, kStopMs);
}

void JackServer::kill()
{
    // The server goes first, so that its clients lose it without notice; only then are the tests'
    // own ones cleared away.
    ulmitest::killChildren({&m_server});
    endPlayer();
    endRecorder();
}

bool JackServer::startPlayer(const QString &client, const std::vector<std::pair<double, double>> &sines)
{
    endPlayer();
    if (!running())
        return false;
    QStringList argv = {QStringLiteral(ULMI_JACK_TEST_CLIENT), QStringLiteral("play"), client};
    // Seventeen significant digits bring a double through text and back unchanged; the default of
    // six would round a frequency such as 440.00012.
    for (const auto &s : sines)
        argv << QString::number(s.first, 'g', 17) << QString::number(s.second, 'g', 17);
    m_player = ulmitest::startChild(argv, path(QStringLiteral("player.log")), true);
    // Up once its ports are listed.
    const int64_t until = milliseconds() + kStartMs;
    while (m_player > 0 && milliseconds() < until) {
        if (ulmitest::childEnded(m_player))
            return false;
        // Looks for the port with the highest number: three sines wait for "<client>:out_3".
        if (jackLsp({}).contains(client + QStringLiteral(":out_%1\n").arg(sines.size())))
            return true;
        sleepMs(20);
    }
    endPlayer();
    return false;
}

void JackServer::endPlayer()
{
    ulmitest::endChild(m_player, kStopMs);
}

bool JackServer::restart()
{
    // start() returns at once while the server runs, so it has to be stopped first.
    stop();
    return start();
}

QString JackServer::jackLsp(const QStringList &args, bool *ok) const
{
    return ulmitest::runTool(ulmitest::findProgram(QStringLiteral("jack_lsp")), args, 5000, ok);
}

std::vector<JackServer::Port> JackServer::ports() const
{
    std::vector<Port> list;
    bool ok = false;
    const QString text = jackLsp({QStringLiteral("-c")}, &ok);
    if (!ok)
        return list;
    // With -c, jack_lsp prints a port at the start of a line and its connections indented below
    // it. "system:playback_1" followed by an indented "PortAudio:out_0" becomes one Port with one
    // connection; an indented line before any port is dropped.
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(' ') || line.startsWith('\t')) {
            if (!list.empty())
                list.back().connections << line.trimmed();
        } else {
            list.push_back({line.trimmed(), {}});
        }
    }
    return list;
}

QStringList JackServer::clients() const
{
    QStringList names;
    for (const Port &p : ports()) {
        // A full port name is "client:port", so the part before the first colon is the client. A
        // name without a colon gives -1, for which left() returns the whole text. The search in
        // the list drops repeats and keeps the order of first appearance.
        const QString client = p.name.left(p.name.indexOf(':'));
        if (!names.contains(client))
            names << client;
    }
    return names;
}
