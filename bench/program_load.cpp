// The whole program's load in each state a listener meets: the real main
// window and sound chain on the silent driver (real time, no sound card),
// settings in a temporary folder, on the display of the environment (run it
// under Xvfb for the X server's share). For every state it sets the source,
// the noise and the window's visibility, lets it settle, and then reports
// the CPU time of every thread of the program per second of wall time, that
// of the output's helper processes (children of ours, a part of the
// program), and the X server's and a sound server's when their process ids
// are given. --driver plays through another output than "Silent Output"
// (e.g. "PortAudio Default Output" on a sound server of one's own).
//
//   bench_program_load [--seconds S] [--settle S] [--xserver PID] [--server PID]
//                      [--driver NAME] [--timers] [STATE...]
//
// States: idle, generate, generate-noise, player, player-noise, synth,
// synth-noise, noise; each with "-min" for the window minimised (default:
// all of them). The Player plays the build's music folder in a loop; the
// Synth plays its first preset at the ear's frequency. With --timers, each
// state also lists the timer events the window's thread took per second,
// by the class of the object that took them.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/TinnitusProcess.h"
#include "app/TinnitusToolView.h"
#include "app/TinnitusView.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiProgram.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBaseModules.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "views/ZeDynamicSpectrumView.h"

namespace {

struct ThreadTime
{
    std::string name;
    double seconds = 0; // on a core, as the scheduler counts it
    double runs = 0;    // times it was put on a core: its wake-ups, about
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The thread's name from its stat line, its run time from schedstat (in
// nanoseconds, finer than stat's ticks).
bool readThread(const QString &folder, ThreadTime &out)
{
    const QByteArray stat = readFile(folder + QStringLiteral("/stat"));
    const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
    const QList<QByteArray> sched = readFile(folder + QStringLiteral("/schedstat")).split(' ');
    if (open < 0 || close < open || sched.isEmpty())
        return false;
    out.name = stat.mid(open + 1, close - open - 1).toStdString();
    bool ok = false;
    out.seconds = double(sched[0].toLongLong(&ok)) * 1e-9;
    out.runs = sched.size() > 2 ? sched[2].trimmed().toDouble() : 0.0;
    return ok;
}

std::map<int, ThreadTime> threadTimes(const QString &process)
{
    std::map<int, ThreadTime> times;
    const QDir tasks(process + QStringLiteral("/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadTime t;
        if (readThread(tasks.absoluteFilePath(tid), t))
            times[tid.toInt()] = t;
    }
    return times;
}

// The CPU time of our children: the output's helpers.
double childrenSeconds()
{
    double s = 0;
    const QByteArray self = QByteArray::number(qint64(getpid()));
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toInt(&number);
        if (!number)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        // After the name: state, then the parent's id.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (close < 0 || fields.size() < 2 || fields[1] != self)
            continue;
        for (const auto &[tid, t] : threadTimes(QStringLiteral("/proc/") + pid))
            s += t.seconds;
    }
    return s;
}

double processSeconds(int pid)
{
    double s = 0;
    if (pid > 0)
        for (const auto &[tid, t] : threadTimes(QStringLiteral("/proc/%1").arg(pid)))
            s += t.seconds;
    return s;
}

// Counts the timer events of the window's thread by the receiver's class.
class TimerCount : public QObject
{
public:
    std::map<std::string, int> counts;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && watched)
            ++counts[watched->metaObject()->className()];
        return false;
    }
};

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct State
{
    std::string source; // idle, generate, player, synth, noise
    bool noise = false;
    bool minimised = false;
};

bool parseState(const std::string &text, State &state)
{
    std::string s = text;
    state = State{};
    const auto cut = [&s](const char *suffix) {
        const size_t n = std::strlen(suffix);
        if (s.size() > n && s.compare(s.size() - n, n, suffix) == 0) {
            s.resize(s.size() - n);
            return true;
        }
        return false;
    };
    state.minimised = cut("-min");
    state.noise = cut("-noise");
    state.source = s;
    if (s == "noise")
        state.noise = true;
    return s == "idle" || s == "generate" || s == "player" || s == "synth" || s == "noise";
}

void setValue(ZeValueContainer *container, int id, double v)
{
    if (container)
        if (QGuiValue *value = container->valueById(id))
            value->setValue(v);
}

void setValue(ZeValueContainer *container, const char *name, double v)
{
    if (container)
        if (QGuiValue *value = container->guiValue(QString::fromLatin1(name)))
            value->setValue(v);
}

// Everything stopped, the Generate page, the noise off.
void stopAll(TinnitusWindow *window)
{
    TinnitusProcess *process = window->process();
    setValue(process->generator(), UlmiGenerator::StartId, 0.0);
    setValue(process->synth(), "Start", 0.0);
    setValue(process->player(), ZeAudioFilePlayer::PlayId, 0.0);
    setValue(process, TinnitusProcess::NoiseVolumeId, 0.0);
}

void enter(TinnitusWindow *window, const State &state, const QString &music)
{
    TinnitusProcess *process = window->process();
    stopAll(window);
    int page = 0;
    if (state.source == "player")
        page = 1;
    else if (state.source == "synth")
        page = 2;
    if (window->view() && window->view()->tabs())
        window->view()->tabs()->setCurrentIndex(page);
    setValue(process, TinnitusProcess::SourceId, page);
    if (state.source == "generate") {
        setValue(process->generator(), UlmiGenerator::StartId, 1.0);
    } else if (state.source == "synth") {
        setValue(process->synth(), "Start", 1.0);
    } else if (state.source == "player" && process->player()) {
        ZeAudioFilePlayer *player = process->player();
        setValue(player, ZeAudioFilePlayer::LoopId, 1.0);
        if (!player->file())
            player->loadFile(music);
        setValue(player, ZeAudioFilePlayer::PlayId, 1.0);
    }
    setValue(process, TinnitusProcess::NoiseVolumeId, state.noise ? 0.25 : 0.0);
    if (state.minimised) {
        window->showMinimized();
    } else {
        window->showNormal();
        window->raise();
    }
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 20.0, settle = 3.0;
    int xserver = 0, soundServer = 0;
    bool timers = false;
    QString driver = QStringLiteral("Silent Output");
    std::vector<State> states;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--settle" && i + 1 < argc) {
            settle = std::atof(argv[++i]);
        } else if (a == "--xserver" && i + 1 < argc) {
            xserver = std::atoi(argv[++i]);
        } else if (a == "--server" && i + 1 < argc) {
            soundServer = std::atoi(argv[++i]);
        } else if (a == "--driver" && i + 1 < argc) {
            driver = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--timers") {
            timers = true;
        } else {
            State s;
            if (!parseState(a, s)) {
                std::fprintf(stderr, "unknown state %s\n", a.c_str());
                return 2;
            }
            states.push_back(s);
            names.push_back(a);
        }
    }
    if (states.empty()) {
        for (const char *s : {"idle", "idle-min", "noise", "generate", "generate-min", "generate-noise", "player",
                              "player-min", "player-noise", "synth", "synth-min", "synth-noise"}) {
            State st;
            parseState(s, st);
            states.push_back(st);
            names.push_back(s);
        }
    }

    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    QGuiApplication::setDesktopSettingsAware(false);
    ZeBaseModules::install();
    int qtArgc = 1;
    char name[] = "bench_program_load";
    char *qtArgv[] = {name, nullptr};
    ZeSingleApplication app(qtArgc, qtArgv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
                            QStringLiteral("UlmisynthLoad"));
    ZeSettings().setValue(QStringLiteral("audio/driver"), driver);
    ZeSettings().setValue(QStringLiteral("language/language"), QStringLiteral("en"));
    // The bench lives in build/bench; the build copies the music and the
    // tones beside it.
    const QDir sound(QCoreApplication::applicationDirPath() + QStringLiteral("/../sound"));
    const QString musicFolder = sound.absoluteFilePath(QStringLiteral("music"));
    ZeSettings().setValue(QStringLiteral("audioFileBrowser/root"), musicFolder);
    const QStringList songs = QDir(musicFolder).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    const QString music = songs.isEmpty() ? QString() : musicFolder + QLatin1Char('/') + songs.first();
    if (!ulmiStartForTool(app, sound.absoluteFilePath(QStringLiteral("tones"))))
        return 1;
    TinnitusWindow *window = createTinnitusWindow(&app);
    window->start();
    window->show();
    runEvents(1000);
    // An output of PortAudio's opens in its helper, a moment later.
    ZeAudioSys *sys = ZeAudioSys::instance();
    for (int i = 0; i < 200 && !(sys->isOpen() && sys->driverName() == driver); ++i)
        runEvents(100);
    if (!sys->isOpen() || sys->driverName() != driver) {
        std::fprintf(stderr, "the output \"%s\" did not open\n", driver.toLocal8Bit().constData());
        return 1;
    }

    const int mainTid = int(getpid());
    TimerCount timerCount;
    if (timers)
        app.application()->installEventFilter(&timerCount);
    std::printf("%.0f s per state after %.0f s to settle; %% of one core\n", seconds, settle);
    std::printf("%-16s %7s %7s %7s %7s %7s %7s %7s %6s\n", "state", "total", "gui", "audio", "other", "helper",
                "xserver", "server", "drawn");
    for (size_t i = 0; i < states.size(); ++i) {
        enter(window, states[i], music);
        runEvents(int(settle * 1000));
        // Frames the two live views drew during the state.
        const auto drawn = [window] {
            int n = 0;
            if (TinnitusView *view = window->view())
                for (TinnitusToolView *ear : {view->leftView(), view->rightView()})
                    if (ear && ear->liveView())
                        n += ear->liveView()->ticks();
            return n;
        };
        const int drawnBefore = drawn();
        const auto before = threadTimes(QStringLiteral("/proc/self"));
        const double xBefore = processSeconds(xserver);
        const double serverBefore = processSeconds(soundServer);
        const double helperBefore = childrenSeconds();
        timerCount.counts.clear();
        QElapsedTimer wall;
        wall.start();
        runEvents(int(seconds * 1000));
        const double elapsed = wall.elapsed() / 1000.0;
        const auto after = threadTimes(QStringLiteral("/proc/self"));
        const double xAfter = processSeconds(xserver);
        const double serverAfter = processSeconds(soundServer);
        const double helper = 100.0 * (childrenSeconds() - helperBefore) / elapsed;
        double total = 0, gui = 0, audio = 0, other = 0;
        double guiRuns = 0, audioRuns = 0, otherRuns = 0;
        std::string others;
        for (const auto &[tid, t] : after) {
            const auto b = before.find(tid);
            const double share = 100.0 * (t.seconds - (b != before.end() ? b->second.seconds : 0.0)) / elapsed;
            const double runs = (t.runs - (b != before.end() ? b->second.runs : 0.0)) / elapsed;
            total += share;
            // The driver's thread is the one that renders the chain.
            if (tid == mainTid) {
                gui += share;
                guiRuns += runs;
            } else if (t.name == name || t.name.rfind("bench_program", 0) == 0) {
                audio += share;
                audioRuns += runs;
            } else {
                other += share;
                otherRuns += runs;
                if (share > 0.0)
                    others += " " + t.name + "=" + QString::number(share, 'f', 2).toStdString();
            }
        }
        total += helper;
        std::printf("%-16s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %6d %s\n", names[i].c_str(), total, gui, audio,
                    other, helper, 100.0 * (xAfter - xBefore) / elapsed,
                    100.0 * (serverAfter - serverBefore) / elapsed, drawn() - drawnBefore, others.c_str());
        if (timers) {
            std::string line;
            for (const auto &[cls, n] : timerCount.counts)
                line += " " + cls + "=" + QString::number(n / elapsed, 'f', 1).toStdString();
            std::printf("%-16s wake-ups/s: gui %.1f audio %.1f other %.1f; timers/s:%s\n", "", guiRuns, audioRuns,
                        otherRuns, line.c_str());
        }
        std::fflush(stdout);
    }
    stopAll(window);
    window->close();
    runEvents(200);
    delete window;
    return 0;
}
