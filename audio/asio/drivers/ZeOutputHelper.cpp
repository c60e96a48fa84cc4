#include "audio/asio/drivers/ZeOutputHelper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "audio/asio/drivers/ZePortAudioNames.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/platform/ZeClock.h"

extern char **environ;

namespace P = ZeOutputProtocol;

namespace {

// Set by tests; otherwise the helper beside the program.
std::mutex g_settingsLock;
QString *g_program = nullptr;
QString *g_logFile = nullptr;

// How long a helper that was told to end may take to play out and go
// before it is killed.
constexpr int kEndGraceMs = 2000;

// Processes that were ended and are not reaped yet, with the time they
// were let go. The window's thread reaps them on a timer of its own;
// they are killed when they take too long.
struct Ending {
    pid_t pid;
    int64_t since;
    bool killed;
};

class Reaper : public QObject
{
public:
    static Reaper *instance()
    {
        static Reaper *reaper = nullptr;
        if (!reaper && QCoreApplication::instance()) {
            reaper = new Reaper;
            reaper->setParent(QCoreApplication::instance());
        }
        return reaper;
    }

    void add(pid_t pid, bool killNow)
    {
        if (killNow)
            kill(pid, SIGKILL);
        m_ending.push_back(Ending{pid, milliseconds(), killNow});
        if (!m_timer.isActive())
            m_timer.start();
    }

    int count() const { return static_cast<int>(m_ending.size()); }

private:
    Reaper()
    {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] { reap(); });
    }

    void reap()
    {
        const int64_t now = milliseconds();
        for (auto it = m_ending.begin(); it != m_ending.end();) {
            int status = 0;
            const pid_t r = waitpid(it->pid, &status, WNOHANG);
            if (r == it->pid || (r < 0 && errno == ECHILD)) {
                it = m_ending.erase(it);
                continue;
            }
            // Ours until reaped, so the number cannot belong to another.
            if (!it->killed && now - it->since > kEndGraceMs) {
                kill(it->pid, SIGKILL);
                it->killed = true;
            }
            ++it;
        }
        if (m_ending.empty())
            m_timer.stop();
    }

    std::vector<Ending> m_ending;
    QTimer m_timer;
};

// Helpers being started or started and not handed to the reaper.
std::atomic<int> g_started{0};

void letGo(pid_t pid, bool killNow)
{
    if (pid <= 0)
        return;
    g_started.fetch_sub(1);
    if (Reaper *reaper = Reaper::instance()) {
        reaper->add(pid, killNow);
        return;
    }
    // No event loop to reap on (a program's last moments): killed now and
    // reaped at once, which a killed process allows.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// posix_spawn returns only once the new process runs its program, which
// on a busy machine can take a good part of a second: a thread of its own
// starts each helper, never the window's. The object and that thread
// share only this.
} // namespace

struct ZeOutputSpawn {
    enum State { Spawning, Spawned, Failed, Abandoned };
    std::atomic<int> state{Spawning};
    std::atomic<pid_t> pid{-1};
};

namespace {

using Spawn = ZeOutputSpawn;

// What one start needs, owned by its thread: the program, the environment
// as it was when the start was asked for, and the descriptors the helper
// gets (the thread's own copies, closed when it is done).
struct SpawnJob {
    std::shared_ptr<Spawn> spawn;
    QByteArray path;
    QByteArray log;
    std::vector<QByteArray> environment;
    int control = -1; // the helper's end of the control socket
    int ring = -1;
    int wake = -1;

    SpawnJob() = default;
    SpawnJob(SpawnJob &&o) noexcept
        : spawn(std::move(o.spawn)), path(std::move(o.path)), log(std::move(o.log)),
          environment(std::move(o.environment)), control(o.control), ring(o.ring), wake(o.wake)
    {
        o.control = o.ring = o.wake = -1;
    }
    SpawnJob(const SpawnJob &) = delete;
    SpawnJob &operator=(const SpawnJob &) = delete;
    ~SpawnJob()
    {
        for (int fd : {control, ring, wake})
            if (fd >= 0)
                close(fd);
    }
};

void sendFailure(int fd, const QString &reason)
{
    P::Message m;
    m.kind = P::Kind::Failed;
    const QByteArray text = reason.toUtf8();
    const size_t n = std::min(static_cast<size_t>(text.size()), sizeof m.reason - 1);
    std::memcpy(m.reason, text.constData(), n);
    m.reason[n] = '\0';
    const ssize_t sent = send(fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
}

void runSpawn(SpawnJob job)
{
    // Named, so that one still on its way can be told from the others.
    pthread_setname_np(pthread_self(), "ulmi-spawn");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (job.log.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, job.log.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW,
                                         0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, job.control, P::kControlFd);
    // A list has no ring: the two places stay closed.
    if (job.ring >= 0)
        posix_spawn_file_actions_adddup2(&actions, job.ring, P::kRingFd);
    if (job.wake >= 0)
        posix_spawn_file_actions_adddup2(&actions, job.wake, P::kWakeFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, P::kWakeFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char name[] = "ulmisynth-output";
    char *argv[] = {name, nullptr};
    std::vector<char *> env;
    for (QByteArray &v : job.environment)
        env.push_back(v.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int e = posix_spawn(&pid, job.path.constData(), &actions, &attributes, argv, env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    Spawn &spawn = *job.spawn;
    if (e != 0) {
        // Told as the helper itself would tell it.
        sendFailure(job.control, QStringLiteral("the output helper %1 does not start (%2)")
                                     .arg(QFile::decodeName(job.path), QString::fromLocal8Bit(std::strerror(e))));
        spawn.state.store(Spawn::Failed);
        g_started.fetch_sub(1);
    } else {
        spawn.pid.store(pid);
        int expected = Spawn::Spawning;
        if (!spawn.state.compare_exchange_strong(expected, Spawn::Spawned)) {
            // Nobody wants it any more: it goes, here.
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            g_started.fetch_sub(1);
        }
    }
}

// A descriptor moved above the three the helper gets, so that placing
// those never overwrites another of them.
int highDescriptor(int fd)
{
    if (fd < 0)
        return -1;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

template <size_t N>
QString textOf(const char (&text)[N])
{
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, N)));
}

template <size_t N>
void putText(char (&dst)[N], const std::string &text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

ZeOutputHelper::Device deviceOf(const P::Message &m)
{
    ZeOutputHelper::Device d;
    d.name = std::string(m.name, strnlen(m.name, sizeof m.name));
    d.channels = std::clamp<int32_t>(m.channels, 0, P::kMaxChannels);
    d.reportedChannels = std::max<int32_t>(m.reportedChannels, 0);
    const int32_t n = std::clamp<int32_t>(m.rateCount, 0, P::kMaxRates);
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(m.rates[i]) && m.rates[i] > 0.0)
            d.rates.push_back(m.rates[i]);
    d.rate = std::isfinite(m.rate) && m.rate > 0.0 ? m.rate : 0.0;
    d.latencyFrames = std::max<int32_t>(m.latencyFrames, 0);
    d.isDefault = m.isDefault != 0;
    return d;
}

} // namespace

void ZeOutputHelper::setProgram(const QString &path)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    delete g_program;
    g_program = path.isEmpty() ? nullptr : new QString(path);
}

QString ZeOutputHelper::program()
{
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        if (g_program)
            return *g_program;
    }
    // Beside the program; a build keeps its test programs one folder down.
    const QString folder = QFileInfo(QString::fromStdString(zeAsioExecutablePath())).absolutePath();
    const QString beside = folder + QStringLiteral("/ulmisynth-output");
    const QString above = folder + QStringLiteral("/../ulmisynth-output");
    return QFileInfo::exists(beside) || !QFileInfo::exists(above) ? beside : QFileInfo(above).absoluteFilePath();
}

void ZeOutputHelper::setLogFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    delete g_logFile;
    g_logFile = path.isEmpty() ? nullptr : new QString(path);
}

int ZeOutputHelper::liveProcesses()
{
    Reaper *reaper = Reaper::instance();
    return g_started.load() + (reaper ? reaper->count() : 0);
}

std::unique_ptr<ZeOutputHelper> ZeOutputHelper::play(const std::string &entry, double rate, int boundMs)
{
    std::unique_ptr<ZeOutputHelper> helper(new ZeOutputHelper(entry, false));
    P::Message request;
    request.kind = P::Kind::Play;
    putText(request.name, entry);
    request.rate = rate;
    // Only an output that plays through JACK may wait on the JACK library.
    request.allowJack = zePortAudioUsesJack(entry) ? 1u : 0u;
    helper->launch(request, boundMs);
    return helper;
}

std::unique_ptr<ZeOutputHelper> ZeOutputHelper::list(int firstBoundMs, int restBoundMs)
{
    std::unique_ptr<ZeOutputHelper> helper(new ZeOutputHelper(std::string(), true));
    P::Message request;
    request.kind = P::Kind::List;
    helper->m_restBoundMs = restBoundMs;
    helper->launch(request, firstBoundMs);
    return helper;
}

ZeOutputHelper::ZeOutputHelper(const std::string &entry, bool listing) : m_entry(entry), m_listing(listing)
{
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("the sound library did not answer within %1 s")
                 .arg(QString::number(m_deadline->interval() / 1000.0, 'g', 2)));
    });
}

ZeOutputHelper::~ZeOutputHelper()
{
    // Closing the socket is the helper's sign to end; it plays out and goes.
    const bool answered = m_phase == Phase::Ready && m_control >= 0;
    closeControl();
    if (m_ring)
        munmap(m_ring, P::kRingBytes);
    m_ring = nullptr;
    if (m_ringFd >= 0)
        close(m_ringFd);
    if (m_wake >= 0)
        close(m_wake);
    endProcess(!answered || m_killAtEnd);
}

void ZeOutputHelper::endProcess(bool killNow)
{
    if (!m_spawn)
        return;
    const std::shared_ptr<Spawn> spawn = std::move(m_spawn);
    int expected = Spawn::Spawning;
    // Still being started: its thread ends it.
    if (spawn->state.compare_exchange_strong(expected, Spawn::Abandoned))
        return;
    if (expected == Spawn::Spawned)
        letGo(spawn->pid.load(), killNow);
}

bool ZeOutputHelper::launch(const P::Message &request, int boundMs)
{
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        fail(QStringLiteral("no socket for the output helper (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    int control = highDescriptor(pair[0]);
    int theirs = highDescriptor(pair[1]);
    int ringFd = -1;
    int wake = -1;
    if (!m_listing) {
        ringFd = highDescriptor(memfd_create("ulmisynth-output", MFD_CLOEXEC));
        wake = highDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        void *area = MAP_FAILED;
        if (ringFd >= 0 && ftruncate(ringFd, static_cast<off_t>(P::kRingBytes)) == 0)
            area = mmap(nullptr, P::kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ringFd, 0);
        if (area == MAP_FAILED || wake < 0) {
            for (int fd : {control, theirs, ringFd, wake})
                if (fd >= 0)
                    close(fd);
            fail(QStringLiteral("no memory for the output's ring"));
            return false;
        }
        m_ring = new (area) P::Ring;
    }
    if (control < 0 || theirs < 0) {
        for (int fd : {control, theirs, ringFd, wake})
            if (fd >= 0)
                close(fd);
        fail(QStringLiteral("no socket for the output helper"));
        return false;
    }
    m_control = control;
    m_ringFd = ringFd;
    m_wake = wake;

    SpawnJob job;
    job.spawn = std::make_shared<Spawn>();
    job.path = QFile::encodeName(program());
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        if (g_logFile)
            job.log = QFile::encodeName(*g_logFile);
    }
    for (char **v = environ; v && *v; ++v)
        job.environment.emplace_back(*v);
    job.control = theirs;
    job.ring = ringFd >= 0 ? fcntl(ringFd, F_DUPFD_CLOEXEC, 10) : -1;
    job.wake = wake >= 0 ? fcntl(wake, F_DUPFD_CLOEXEC, 10) : -1;
    if ((ringFd >= 0 && job.ring < 0) || (wake >= 0 && job.wake < 0)) {
        fail(QStringLiteral("no descriptors for the output helper"));
        return false;
    }
    m_spawn = job.spawn;
    g_started.fetch_add(1);
    try {
        std::thread(&runSpawn, std::move(job)).detach();
    } catch (...) {
        // The job, and its descriptors, went with the thread that could not be made.
        m_spawn.reset();
        g_started.fetch_sub(1);
        fail(QStringLiteral("no thread to start the output helper"));
        return false;
    }

    // The request waits in the socket until the helper reads it.
    if (send(m_control, &request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT)
        != static_cast<ssize_t>(sizeof request)) {
        fail(QStringLiteral("the output helper cannot be reached"));
        return false;
    }
    fcntl(m_control, F_SETFL, fcntl(m_control, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_control, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readMessages(); });
    m_deadline->start(std::max(boundMs, 1));
    return true;
}

bool ZeOutputHelper::start()
{
    if (m_phase != Phase::Ready || m_control < 0)
        return false;
    P::Message m;
    m.kind = P::Kind::Start;
    return send(m_control, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof m);
}

int ZeOutputHelper::controlCopy() const
{
    return m_control < 0 ? -1 : fcntl(m_control, F_DUPFD_CLOEXEC, 0);
}

bool ZeOutputHelper::setRate(double rate, int boundMs)
{
    if (m_phase != Phase::Ready || m_control < 0)
        return false;
    P::Message m;
    m.kind = P::Kind::Rate;
    m.rate = rate;
    if (send(m_control, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof m))
        return false;
    m_phase = Phase::Opening;
    m_deadline->start(std::max(boundMs, 1));
    return true;
}

void ZeOutputHelper::readMessages()
{
    for (;;) {
        if (m_control < 0)
            return;
        P::Message m;
        const ssize_t n = recv(m_control, &m, sizeof m, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            lost();
            return;
        }
        // Anything that is not a whole message of ours ends the talk.
        if (n != static_cast<ssize_t>(sizeof m) || m.magic != P::kMagic) {
            lost();
            return;
        }
        handle(m);
    }
}

void ZeOutputHelper::handle(const P::Message &m)
{
    switch (m.kind) {
    case P::Kind::Entry:
        if (m_listing && m_arriving.size() < static_cast<size_t>(P::kMaxEntries))
            m_arriving.push_back(deviceOf(m));
        break;
    case P::Kind::ListDone:
        if (!m_listing)
            break;
        m_listed = std::move(m_arriving);
        m_arriving.clear();
        if (m.last != 0) {
            m_deadline->stop();
            m_phase = Phase::Ready;
        } else {
            // The rest (JACK's ports) may take long: it has a bound of its own.
            m_deadline->start(std::max(m_restBoundMs, 1));
        }
        emit listed(m.last != 0);
        break;
    case P::Kind::Ready:
        if (m_listing || m_phase != Phase::Opening)
            break;
        m_device = deviceOf(m);
        m_device.name = m_entry;
        m_deadline->stop();
        if (m_device.channels < 1 || m_device.rates.empty() || m_device.rate <= 0.0) {
            fail(QStringLiteral("the device answered nothing usable"));
            break;
        }
        m_phase = Phase::Ready;
        emit settled();
        break;
    case P::Kind::Failed:
        fail(textOf(m.reason));
        break;
    case P::Kind::Playing:
        if (!m_played) {
            m_played = true;
            emit playing();
        }
        break;
    case P::Kind::Resumed:
        emit resumed();
        break;
    case P::Kind::Ended:
        emit ended();
        break;
    default:
        break;
    }
}

void ZeOutputHelper::fail(const QString &reason)
{
    m_deadline->stop();
    const Phase was = m_phase;
    if (m_failure.isEmpty())
        m_failure = reason.isEmpty() ? QStringLiteral("the output helper failed") : reason;
    m_phase = Phase::Failed;
    // A helper that failed is of no more use: it goes now.
    closeControl();
    endProcess(true);
    if (m_listing)
        emit listed(true);
    else if (was == Phase::Opening)
        emit settled();
    else
        emit ended();
}

void ZeOutputHelper::lost()
{
    // The process ended (or talks nonsense): what it did not answer failed.
    if (m_phase == Phase::Opening || m_listing) {
        fail(QStringLiteral("the output helper ended"));
        return;
    }
    closeControl();
    m_phase = Phase::Failed;
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("the output helper ended");
    emit ended();
}

void ZeOutputHelper::closeControl()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_control >= 0) {
        close(m_control);
        m_control = -1;
    }
}
