#include "audio/support/PulseServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/ZeClock.h"
#include "support/test_env.h"

extern char **environ;

namespace {

// How long a server may take to answer, and to go: generous for a loaded
// machine, still bounded.
constexpr int kStartMs = 15000;
constexpr int kStopMs = 3000;

// The system's ALSA configuration, read first so our file can override it.
const char *const kAlsaConf = "/usr/share/alsa/alsa.conf";

bool alsaPulsePluginPresent()
{
    const QStringList roots = {QStringLiteral("/usr/lib"), QStringLiteral("/usr/lib64"),
                               QStringLiteral("/usr/local/lib")};
    for (const QString &root : roots) {
        if (QFileInfo::exists(root + "/alsa-lib/libasound_module_pcm_pulse.so"))
            return true;
        const QStringList arches = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &a : arches)
            if (QFileInfo::exists(root + "/" + a + "/alsa-lib/libasound_module_pcm_pulse.so"))
                return true;
    }
    return false;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
}

} // namespace

PulseServer::PulseServer(int channels, int rate) : m_channels(channels), m_rate(rate) {}

PulseServer::~PulseServer()
{
    stop();
    restoreClientEnvironment();
}

bool PulseServer::fail(const QString &reason)
{
    m_reason = reason;
    return false;
}

QString PulseServer::address() const
{
    return m_dir ? QStringLiteral("unix:") + m_dir->path() + QStringLiteral("/run/native") : QString();
}

QString PulseServer::serverLog() const
{
    if (!m_dir)
        return QString();
    QFile f(m_dir->path() + "/server.log");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.read(64 * 1024));
}

bool PulseServer::start()
{
    if (running())
        return true;
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty())
        return fail(QStringLiteral("no pulseaudio program here (package pulseaudio)"));
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
        return fail(QStringLiteral("no pactl or parec here (package pulseaudio-utils)"));
    if (!alsaPulsePluginPresent())
        return fail(QStringLiteral("ALSA's PulseAudio plug-in is not installed (package libasound2-plugins)"));
    if (!QFileInfo::exists(kAlsaConf))
        return fail(QStringLiteral("no ALSA configuration at %1").arg(kAlsaConf));

    if (!m_dir) {
        const QString base = ulmitest::tempRoot().isEmpty() ? QDir::tempPath() : ulmitest::tempRoot();
        m_dir = std::make_unique<QTemporaryDir>(base + "/pulse-XXXXXX");
        if (!m_dir->isValid())
            return fail(QStringLiteral("cannot make a folder for the server"));
        const QString d = m_dir->path();
        // A socket path longer than this does not fit a sockaddr_un.
        if ((d + "/run/native").toLocal8Bit().size() > 100)
            return fail(QStringLiteral("the temporary folder's path is too long for a socket"));
        for (const char *sub : {"run", "run/pulse", "state", "home"}) {
            QDir().mkpath(d + "/" + sub);
            QFile::setPermissions(d + "/" + sub,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // Never start a server of the user's on our behalf, not even while
        // ours is stopped.
        if (!writeFile(d + "/client.conf", "autospawn = no\n")
            || !writeFile(d + "/asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n"))
            return fail(QStringLiteral("cannot write the client configuration"));
        setClientEnvironment();
    }

    const QString sink = QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=%3 format=float32le")
                             .arg(sinkName())
                             .arg(m_rate)
                             .arg(m_channels);
    const QString socket = QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1/run/native")
                               .arg(m_dir->path());
    // -n: none of the system's modules; no CPU limiter, which would kill
    // the server on a busy machine.
    const QStringList argv = {pulseaudio,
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
    m_server = spawn(argv, m_dir->path() + "/server.log", true, true);
    if (m_server <= 0)
        return fail(QStringLiteral("cannot start pulseaudio"));
    const int64_t until = milliseconds() + kStartMs;
    while (milliseconds() < until) {
        int status = 0;
        if (waitpid(m_server, &status, WNOHANG) == m_server) {
            m_server = -1;
            return fail(QStringLiteral("pulseaudio ended at its start: ") + serverLog().right(600));
        }
        if (answers()) {
            if (!startMonitor()) {
                stop();
                return fail(QStringLiteral("the sink's monitor cannot be recorded: ") + serverLog().right(600));
            }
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
    const QString sinks = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &ok);
    return ok && sinks.contains(sinkName());
}

void PulseServer::stop()
{
    end(m_monitor, kStopMs);
    end(m_server, kStopMs);
}

bool PulseServer::restart()
{
    stop();
    return start();
}

void PulseServer::end(pid_t &pid, int graceMs)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const int64_t until = milliseconds() + graceMs;
    for (;;) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (milliseconds() >= until) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        sleepMs(10);
    }
    pid = -1;
}

pid_t PulseServer::spawn(const QStringList &argv, const QString &output, bool serverEnvironment, bool append)
{
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<QByteArray> args;
    for (const QString &a : argv)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argp;
    for (QByteArray &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    std::vector<QByteArray> env;
    const QString d = m_dir->path();
    const std::vector<std::pair<QByteArray, QByteArray>> own = {
        {"HOME", (d + "/home").toLocal8Bit()},
        {"XDG_RUNTIME_DIR", (d + "/run").toLocal8Bit()},
        {"PULSE_RUNTIME_PATH", (d + "/run/pulse").toLocal8Bit()},
        {"PULSE_STATE_PATH", (d + "/state").toLocal8Bit()},
        {"LC_ALL", "C"}};
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('='));
        bool replaced = false;
        for (const auto &o : own)
            replaced = replaced || (serverEnvironment && name == o.first);
        if (!replaced)
            env.push_back(entry);
    }
    if (serverEnvironment)
        for (const auto &o : own)
            env.push_back(o.first + "=" + o.second);
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray out = output.toLocal8Bit();
    const int outFd = open(out.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    const int inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || inFd < 0) {
        if (outFd >= 0)
            close(outFd);
        if (inFd >= 0)
            close(inFd);
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Dies with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(outFd);
    close(inFd);
    return pid;
}

void PulseServer::setClientEnvironment()
{
    const QString d = m_dir->path();
    const std::vector<std::pair<QByteArray, QByteArray>> vars = {
        {"PULSE_SERVER", address().toLocal8Bit()},
        {"PULSE_CLIENTCONFIG", (d + "/client.conf").toLocal8Bit()},
        // A changed path makes ALSA read its configuration again.
        {"ALSA_CONFIG_PATH", QByteArray(kAlsaConf) + ":" + (d + "/asoundrc").toLocal8Bit()}};
    for (const auto &v : vars) {
        Saved s;
        s.name = v.first;
        const char *old = getenv(v.first.constData());
        s.set = old != nullptr;
        s.value = old ? QByteArray(old) : QByteArray();
        m_saved.push_back(s);
        setenv(v.first.constData(), v.second.constData(), 1);
    }
}

void PulseServer::restoreClientEnvironment()
{
    for (const Saved &s : m_saved) {
        if (s.set)
            setenv(s.name.constData(), s.value.constData(), 1);
        else
            unsetenv(s.name.constData());
    }
    m_saved.clear();
}

QString PulseServer::monitorFile() const
{
    return m_dir->path() + "/monitor.raw";
}

bool PulseServer::startMonitor()
{
    // The monitor is read as long as the server runs: a null sink with no
    // one asking for a short latency renders in blocks of seconds.
    const QStringList argv = {QStandardPaths::findExecutable(QStringLiteral("parec")),
                              QStringLiteral("--raw"),
                              QStringLiteral("--format=float32le"),
                              QStringLiteral("--rate=%1").arg(m_rate),
                              QStringLiteral("--channels=%1").arg(m_channels),
                              QStringLiteral("--latency-msec=20"),
                              QStringLiteral("--device=%1.monitor").arg(sinkName())};
    // A recorder ended in the middle of a frame would shift every later
    // one: the next begins where the last whole frame ended.
    const qint64 frameBytes = static_cast<qint64>(sizeof(float)) * m_channels;
    const qint64 before = QFileInfo(monitorFile()).size() / frameBytes * frameBytes;
    if (QFileInfo::exists(monitorFile()) && !QFile::resize(monitorFile(), before))
        return false;
    m_monitor = spawn(argv, monitorFile(), false, true);
    if (m_monitor <= 0)
        return false;
    const int64_t until = milliseconds() + kStartMs;
    bool connected = false;
    while (milliseconds() < until) {
        if (waitpid(m_monitor, nullptr, WNOHANG) == m_monitor) {
            m_monitor = -1;
            return false;
        }
        if (!connected) {
            bool ok = false;
            connected = !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &ok)
                             .trimmed()
                             .isEmpty();
            // The sink keeps the block it began before the recorder came;
            // a suspend and resume starts it again at the recorder's latency.
            if (connected) {
                const QStringList suspend = {QStringLiteral("suspend-sink"), sinkName()};
                pactl(suspend + QStringList{QStringLiteral("1")});
                pactl(suspend + QStringList{QStringLiteral("0")});
            }
        } else if (QFileInfo(monitorFile()).size() > before) {
            return true;
        }
        sleepMs(10);
    }
    end(m_monitor, kStopMs);
    return false;
}

bool PulseServer::startRecording()
{
    if (!running())
        return false;
    m_recordingFrom = QFileInfo(monitorFile()).size();
    return true;
}

std::vector<float> PulseServer::recorded() const
{
    std::vector<float> samples;
    if (m_recordingFrom < 0)
        return samples;
    QFile f(monitorFile());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(m_recordingFrom))
        return samples;
    const QByteArray bytes = f.readAll();
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(m_channels);
    // Whole frames only: the last may still be on its way.
    const size_t frames = static_cast<size_t>(bytes.size()) / frameBytes;
    if (frames == 0)
        return samples;
    samples.resize(frames * static_cast<size_t>(m_channels));
    std::memcpy(samples.data(), bytes.constData(), frames * frameBytes);
    return samples;
}

std::vector<float> PulseServer::stopRecording()
{
    // What the sink played just now is still on its way to the file.
    if (m_recordingFrom >= 0 && running())
        sleepMs(60);
    std::vector<float> samples = recorded();
    m_recordingFrom = -1;
    return samples;
}

QString PulseServer::pactl(const QStringList &args, bool *ok) const
{
    if (ok)
        *ok = false;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // the labels we parse
    p.setProcessEnvironment(env);
    p.start(QStandardPaths::findExecutable(QStringLiteral("pactl")), args);
    if (!p.waitForStarted(3000))
        return QString();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    if (ok)
        *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

std::vector<PulseServer::Stream> PulseServer::streams() const
{
    std::vector<Stream> list;
    bool ok = false;
    const QString text = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &ok);
    if (!ok)
        return list;
    // The stream's format ("float32le 2ch 48000Hz"), whatever the words before it.
    static const QRegularExpression format(QStringLiteral("(\\S+ (\\d+)ch \\d+Hz)"));
    static const QRegularExpression app(QStringLiteral("application\\.name = \"(.*)\""));
    for (const QString &raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Sink Input #"))) {
            list.emplace_back();
        } else if (!list.empty()) {
            const QRegularExpressionMatch f = format.match(line);
            if (f.hasMatch() && list.back().format.isEmpty()) {
                list.back().format = f.captured(1);
                list.back().channels = f.captured(2).toInt();
            }
            const QRegularExpressionMatch m = app.match(line);
            if (m.hasMatch())
                list.back().application = m.captured(1);
        }
    }
    return list;
}
