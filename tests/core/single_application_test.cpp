#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ZeSingleApplication.h"
#include "support/platform_fakes.h"
#include "support/stale_lock.h"

namespace {

struct Notice
{
    ZeObject *sender;
    QByteArray message;
};

class RecordingListener : public ZeListener
{
public:
    void notify(ZeObject *sender, const char *message) override { notices.push_back({sender, message}); }
    std::vector<Notice> notices;
};

int g_made = 0;
int g_inits = 0;
int g_endChanges = 0;
bool g_audioOpen = true;
ZeListener *g_initListener = nullptr;

class CountingModules : public ZeObject, public IZeEngineModules
{
public:
    explicit CountingModules(ZeObject *owner) : ZeObject(QStringLiteral("ZeBaseModules"), owner) { ++g_made; }
    void init(ZeListener *listener) override
    {
        ++g_inits;
        g_initListener = listener;
    }
    bool isAudioOpen() const override { return g_audioOpen; }
    void endAudioChange() override { ++g_endChanges; }
};

IZeEngineModules *makeModules(ZeObject *owner)
{
    return new CountingModules(owner);
}

class SingleApplication : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_made = g_inits = g_endChanges = 0;
        g_audioOpen = true;
        g_initListener = nullptr;
        ZeSingleApplication::setModulesFactory(&makeModules);
    }
    void TearDown() override
    {
        ZeSingleApplication::setModulesFactory(nullptr);
        QCoreApplication::setApplicationName(QStringLiteral("Ulmisynth"));
    }
    ZeSingleApplication *make(const QString &name)
    {
        static int argc = 1;
        static char arg0[] = "test";
        static char *argv[] = {arg0, nullptr};
        return new ZeSingleApplication(argc, argv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
                                       name);
    }
};

TEST_F(SingleApplication, FirstStartHoldsTheMarkerUntilItEnds)
{
    const QString marker = ZeSingleApplication::markerPath(QStringLiteral("UlmiFirst"));
    ASSERT_FALSE(marker.isEmpty());
    ZeSingleApplication *first = make(QStringLiteral("UlmiFirst"));
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(first->windowFlag());
    EXPECT_EQ(first->typeName(), "ZeSingleApplication");
    EXPECT_EQ(first->state(), QByteArray("UlmiFirst"));
    EXPECT_EQ(QCoreApplication::organizationName(), "Kestrova");
    EXPECT_EQ(QCoreApplication::organizationDomain(), "kestrova.example");
    EXPECT_EQ(QCoreApplication::applicationName(), "UlmiFirst");
    EXPECT_EQ(ZeSingleApplication::instance(), first);
    EXPECT_EQ(g_made, 1);
    EXPECT_NE(first->modules(), nullptr);
    // The test's own application object is used, never a second one.
    EXPECT_EQ(first->application(), nullptr);
    EXPECT_TRUE(QFileInfo::exists(marker));

    ZeSingleApplication *second = make(QStringLiteral("UlmiFirst"));
    EXPECT_TRUE(second->isRunning());
    EXPECT_EQ(second->modules(), nullptr);
    EXPECT_EQ(g_made, 1) << "a second instance makes no modules";
    EXPECT_EQ(ZeSingleApplication::instance(), first);
    EXPECT_EQ(second->exec(), -1);
    RecordingListener listener;
    second->initModules(&listener);
    EXPECT_TRUE(listener.notices.empty());
    EXPECT_EQ(g_inits, 0);
    EXPECT_FALSE(second->isAudioOpen());
    delete second;
    EXPECT_TRUE(QFileInfo::exists(marker)) << "the second start leaves the first one's marker";
    EXPECT_EQ(ZeSingleApplication::instance(), first);

    // Another application name is another program.
    ZeSingleApplication *other = make(QStringLiteral("UlmiOther"));
    EXPECT_FALSE(other->isRunning());
    delete other;

    delete first;
    EXPECT_EQ(ZeSingleApplication::instance(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(marker));

    ZeSingleApplication *later = make(QStringLiteral("UlmiFirst"));
    EXPECT_FALSE(later->isRunning());
    EXPECT_EQ(g_made, 3);
    delete later;
}

TEST_F(SingleApplication, MarkerNameStaysInTheRuntimeFolder)
{
    const QString plain = ZeSingleApplication::markerPath(QStringLiteral("Ulmisynth"));
    const QString folder = QFileInfo(plain).absolutePath();
    for (const char *name : {"../../x", "a/b", "", "..", "/etc/passwd"}) {
        const QString path = ZeSingleApplication::markerPath(QString::fromUtf8(name));
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << name;
        EXPECT_TRUE(path.endsWith(".lock")) << name;
    }
}

TEST_F(SingleApplication, StartsModulesAndReportsAMissingDriver)
{
    ulmitest::WarningRecorder warnings;
    ZeSingleApplication *app = make(QStringLiteral("Ulmisynth"));
    ASSERT_FALSE(app->isRunning());
    RecordingListener listener;
    g_audioOpen = false;
    app->initModules(&listener);
    ASSERT_EQ(listener.notices.size(), 1u);
    EXPECT_EQ(listener.notices[0].sender, app);
    EXPECT_EQ(listener.notices[0].message, "Initialising core modules...");
    EXPECT_EQ(g_inits, 1);
    EXPECT_EQ(g_initListener, &listener);
    EXPECT_FALSE(app->isAudioOpen());
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.warnings[0].title, "Failed");
    EXPECT_EQ(warnings.warnings[0].text,
              "Ulmisynth could not load an ASIO audio driver. Please make sure that an audio device is connected. "
              "The software will be closed now.\rIf you still can not run the software, please get in contact with "
              "the support group.");
    EXPECT_EQ(warnings.warnings[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(g_endChanges, 1) << "the bracket is closed even without a driver";

    // With a driver: no box, and no listener is fine.
    g_audioOpen = true;
    app->initModules(nullptr);
    EXPECT_TRUE(app->isAudioOpen());
    EXPECT_EQ(warnings.count(), 1);
    EXPECT_EQ(g_endChanges, 2);
    delete app;
}

TEST_F(SingleApplication, WithoutModulesFactoryNothingStarts)
{
    ZeSingleApplication::setModulesFactory(nullptr);
    ulmitest::WarningRecorder warnings;
    ZeSingleApplication *app = make(QStringLiteral("Ulmisynth"));
    EXPECT_FALSE(app->isRunning());
    app->initModules(nullptr);
    EXPECT_FALSE(app->isAudioOpen());
    EXPECT_EQ(warnings.count(), 0);
    delete app;
}

// Starts of the helper program, each a separate process like a real start.
class Helper
{
public:
    explicit Helper(const QStringList &args, const QString &runtimeFolder = QString())
    {
        if (!runtimeFolder.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_RUNTIME_DIR", runtimeFolder);
            proc.setProcessEnvironment(env);
        }
        proc.setProgram(QCoreApplication::applicationDirPath() + "/single_instance_helper");
        proc.setArguments(args);
        proc.start();
    }
    ~Helper()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // waitMs bounds only a start that never answers.
    QByteArray line(int waitMs = 10000)
    {
        while (!proc.canReadLine() && proc.waitForReadyRead(waitMs)) {
        }
        return proc.readLine().trimmed();
    }
    int finish()
    {
        proc.closeWriteChannel();
        if (!proc.waitForFinished(10000))
            return -100;
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -200;
    }
    QProcess proc;
};

TEST(SingleInstanceProcesses, SecondLiveStartEndsAtOnce)
{
    Helper first({"UlmiHelper"});
    ASSERT_TRUE(first.proc.waitForStarted(10000));
    EXPECT_EQ(first.line(), "first gui=1 modules=1");

    Helper second({"UlmiHelper"});
    EXPECT_EQ(second.line(), "second gui=0 modules=0 exec=-1");
    EXPECT_EQ(second.finish(), 0);

    EXPECT_EQ(first.finish(), 3);

    Helper third({"UlmiHelper"});
    EXPECT_EQ(third.line(), "first gui=1 modules=1") << "a start after the first ended runs";
    EXPECT_EQ(third.finish(), 3);
}

TEST(SingleInstanceProcesses, StartAfterAKilledInstanceRuns)
{
    Helper first({"UlmiKilled"});
    ASSERT_EQ(first.line(), "first gui=1 modules=1");
    first.proc.kill(); // SIGKILL: nothing of the program runs on the way out
    ASSERT_TRUE(first.proc.waitForFinished(10000));
    EXPECT_EQ(first.proc.exitStatus(), QProcess::CrashExit);

    Helper next({"UlmiKilled"});
    EXPECT_EQ(next.line(), "first gui=1 modules=1");
    EXPECT_EQ(next.finish(), 3);
}

TEST(SingleInstanceProcesses, InstanceInThisProcessBlocksAnotherProcess)
{
    static int argc = 1;
    static char arg0[] = "test";
    static char *argv[] = {arg0, nullptr};
    {
        ZeSingleApplication here(argc, argv, "Kestrova", "kestrova.example", "UlmiShared");
        ASSERT_FALSE(here.isRunning());
        Helper other({"UlmiShared"});
        EXPECT_EQ(other.line(), "second gui=0 modules=0 exec=-1");
        EXPECT_EQ(other.finish(), 0);
    }
    Helper after({"UlmiShared"});
    EXPECT_EQ(after.line(), "first gui=1 modules=1");
    EXPECT_EQ(after.finish(), 3);
    QCoreApplication::setApplicationName(QStringLiteral("Ulmisynth"));
}

TEST(SingleInstanceProcesses, NoDriverShowsFailedAndEndsWithOne)
{
    Helper start({"UlmiNoAudio", "noaudio"});
    EXPECT_EQ(start.line(), "box Failed");
    EXPECT_EQ(start.finish(), 1);
    // Its marker went with it.
    Helper next({"UlmiNoAudio"});
    EXPECT_EQ(next.line(), "first gui=1 modules=1");
    EXPECT_EQ(next.finish(), 3);
}

// What may be found at the marker's path instead of a marker of a live
// copy. None of it may stop a start or hold it up: a regular file is a
// stale marker and replaced; anything else is left alone, the start runs
// without a marker and says so in one line on stderr. (A link to a device
// is judged as a link, before anything is opened, like the link to a FIFO.)
// A hard link is another name of a file of the user's, so it is no marker
// either.
enum class AtMarker { EmptyFile, JunkFile, Folder, Fifo, DanglingLink, LinkToFile, LinkToFifo, HardLinkToFile };

const char *atMarkerName(AtMarker kind)
{
    static const char *const names[] = {"EmptyFile",    "JunkFile",   "Folder",     "Fifo",
                                        "DanglingLink", "LinkToFile", "LinkToFifo", "HardLinkToFile"};
    return names[int(kind)];
}

void PrintTo(AtMarker kind, std::ostream *os)
{
    *os << atMarkerName(kind);
}

// A runtime folder of the test's own, where the helper's marker lies.
class PlantedFolder : public ::testing::Test
{
protected:
    // The helper's marker in a runtime folder of the test's own.
    QString marker() const { return runtime.path() + "/UlmiPlanted.lock"; }
    void plant(AtMarker kind)
    {
        ASSERT_TRUE(runtime.isValid());
        const QByteArray path = QFile::encodeName(marker());
        const QByteArray outside = QFile::encodeName(runtime.path() + "/outside");
        auto write = [](const QByteArray &at, const QByteArray &bytes) {
            QFile f(QFile::decodeName(at));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        switch (kind) {
        case AtMarker::EmptyFile: write(path, QByteArray()); break;
        case AtMarker::JunkFile: write(path, QByteArray("\x01junk\nno pid here\n\xff", 20)); break;
        case AtMarker::Folder: ASSERT_TRUE(QDir().mkdir(marker())); break;
        case AtMarker::Fifo: ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); break;
        case AtMarker::DanglingLink: ASSERT_EQ(::symlink(outside.constData(), path.constData()), 0); break;
        case AtMarker::LinkToFile:
            write(outside, "the user's own text\n");
            ASSERT_EQ(::symlink(outside.constData(), path.constData()), 0);
            break;
        case AtMarker::LinkToFifo:
            ASSERT_EQ(::mkfifo(outside.constData(), 0600), 0);
            ASSERT_EQ(::symlink(outside.constData(), path.constData()), 0);
            break;
        case AtMarker::HardLinkToFile:
            write(outside, "the user's own text\n");
            ASSERT_EQ(::link(outside.constData(), path.constData()), 0);
            break;
        }
    }
    mode_t typeAt(const QString &path) const
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }
    QTemporaryDir runtime;
};

class MarkerPlanted : public PlantedFolder, public ::testing::WithParamInterface<AtMarker>
{
};

TEST_P(MarkerPlanted, StartRunsNormally)
{
    const AtMarker kind = GetParam();
    plant(kind);
    const bool regular = kind == AtMarker::EmptyFile || kind == AtMarker::JunkFile;
    const mode_t before = typeAt(marker());
    // Each start is bounded by the helper's waits; a start that hangs in
    // open() prints nothing and is killed when its helper goes.
    Helper first({"UlmiPlanted"}, runtime.path());
    EXPECT_EQ(first.line(), "first gui=1 modules=1");
    Helper second({"UlmiPlanted"}, runtime.path());
    if (regular) {
        // The stale file became this start's marker, which a second start sees.
        EXPECT_EQ(second.line(), "second gui=0 modules=0 exec=-1");
        EXPECT_EQ(second.finish(), 0);
    } else {
        EXPECT_EQ(second.line(), "first gui=1 modules=1") << "without a marker every start runs";
        EXPECT_EQ(second.finish(), 3);
    }
    EXPECT_EQ(first.finish(), 3);
    const QByteArray told = first.proc.readAllStandardError();
    if (regular) {
        EXPECT_EQ(told, QByteArray());
        EXPECT_FALSE(QFileInfo::exists(marker())) << "the marker goes with its copy";
    } else {
        EXPECT_EQ(told.count('\n'), 1) << told.constData();
        EXPECT_TRUE(told.contains("running without one")) << told.constData();
        EXPECT_TRUE(told.contains(QFile::encodeName(marker()))) << told.constData();
        EXPECT_EQ(typeAt(marker()), before) << "what is there is left alone";
    }
    if (kind == AtMarker::LinkToFile || kind == AtMarker::HardLinkToFile) {
        QFile outside(runtime.path() + "/outside");
        ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
        EXPECT_EQ(outside.readAll(), QByteArray("the user's own text\n"));
    }
    if (kind == AtMarker::HardLinkToFile) {
        EXPECT_TRUE(told.contains("hard link")) << told.constData();
        struct stat link = {}, target = {};
        EXPECT_EQ(::lstat(QFile::encodeName(marker()).constData(), &link), 0);
        EXPECT_EQ(::lstat(QFile::encodeName(runtime.path() + "/outside").constData(), &target), 0);
        EXPECT_EQ(link.st_ino, target.st_ino) << "the link stays, as a symbolic one does";
    }
}

INSTANTIATE_TEST_SUITE_P(SingleInstanceProcesses, MarkerPlanted,
                         ::testing::Values(AtMarker::EmptyFile, AtMarker::JunkFile, AtMarker::Folder, AtMarker::Fifo,
                                           AtMarker::DanglingLink, AtMarker::LinkToFile, AtMarker::LinkToFifo,
                                           AtMarker::HardLinkToFile),
                         [](const ::testing::TestParamInfo<AtMarker> &info) { return atMarkerName(info.param); });

// A start holds its marker's lock from the moment it made the file, before
// it has written a byte into it: a start that meets it then is a second
// instance, though the file says nothing yet.
TEST_F(PlantedFolder, AnEmptyMarkerThatALiveProcessHoldsIsALiveCopy)
{
    ASSERT_TRUE(runtime.isValid());
    const int fd = ::open(QFile::encodeName(marker()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Helper start({"UlmiPlanted"}, runtime.path());
    EXPECT_EQ(start.line(), "second gui=0 modules=0 exec=-1");
    EXPECT_EQ(start.finish(), 0);
    EXPECT_EQ(start.proc.readAllStandardError(), QByteArray());
    EXPECT_TRUE(QFileInfo(marker()).isFile()) << "the holder's marker stays";
    ::close(fd);
}

// Two starts at the same moment (a double click on a launcher): exactly one
// of them runs. 50 pairs, ten at a time, each pair in a folder of its own.
TEST(SingleInstanceProcesses, TwoStartsAtOnceGiveOneRunningCopy)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    int bothRan = 0, noneRan = 0;
    std::set<QByteArray> odd;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<Helper>> starts;
        for (int pair = 0; pair < 10; ++pair) {
            const QString folder = runtime.path() + QStringLiteral("/%1-%2").arg(round).arg(pair);
            ASSERT_TRUE(QDir().mkpath(folder));
            // Qt uses a runtime folder only when it is private.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            starts.push_back(std::make_unique<Helper>(QStringList{"UlmiPair"}, folder));
            starts.push_back(std::make_unique<Helper>(QStringList{"UlmiPair"}, folder));
        }
        for (size_t pair = 0; pair < starts.size(); pair += 2) {
            int ran = 0;
            // Twenty starts at once may take a while on two loaded cores.
            for (const QByteArray &line : {starts[pair]->line(60000), starts[pair + 1]->line(60000)}) {
                if (line == "first gui=1 modules=1")
                    ++ran;
                else if (line != "second gui=0 modules=0 exec=-1")
                    odd.insert(line);
            }
            bothRan += ran == 2;
            noneRan += ran == 0;
        }
        for (auto &start : starts)
            start->finish();
    }
    EXPECT_EQ(bothRan, 0) << "pairs of 50 where both ran";
    EXPECT_EQ(noneRan, 0) << "pairs of 50 where none ran";
    EXPECT_TRUE(odd.empty()) << odd.begin()->constData();
}

// Stale markers that once stopped every start or held it up: whatever a
// marker says (a dead copy of another host, of another machine, a live
// process that is no copy of ours, a size of its own) and whatever lies
// beside it, a start runs and takes it, quickly and in little memory.
enum class Stale {
    DeadPidOtherHost,
    DeadPidOtherMachine,
    LivePidNotHolding,
    Sparse1GB,
    FolderBeside,
    FileBeside,
    FifoBeside,
    LinkToFifoBeside
};

const char *staleName(Stale kind)
{
    static const char *const names[] = {"DeadPidOtherHost", "DeadPidOtherMachine", "LivePidNotHolding", "Sparse1GB",
                                        "FolderBeside",     "FileBeside",          "FifoBeside",        "LinkToFifoBeside"};
    return names[int(kind)];
}

void PrintTo(Stale kind, std::ostream *os)
{
    *os << staleName(kind);
}

class StaleMarker : public PlantedFolder, public ::testing::WithParamInterface<Stale>
{
};

TEST_P(StaleMarker, StartRunsAndTakesIt)
{
    const Stale kind = GetParam();
    ASSERT_TRUE(runtime.isValid());
    const QString host = QSysInfo::machineHostName();
    const QByteArray machine = QSysInfo::machineUniqueId();
    const QByteArray beside = QFile::encodeName(marker() + ".rmlock");
    QByteArray text = staleLockText(deadPid(), "UlmiPlanted", host, machine);
    switch (kind) {
    case Stale::DeadPidOtherHost: text = staleLockText(deadPid(), "UlmiPlanted", host + "-renamed", QByteArray()); break;
    case Stale::DeadPidOtherMachine: text = staleLockText(deadPid(), "UlmiPlanted", host, machine + "0"); break;
    case Stale::LivePidNotHolding:
        // Alive, and of the program it names: only nobody holds the lock.
        text = staleLockText(QCoreApplication::applicationPid(),
                        QFileInfo(QCoreApplication::applicationFilePath()).fileName(), host, machine);
        break;
    case Stale::Sparse1GB: text.clear(); break;
    case Stale::FolderBeside: ASSERT_EQ(::mkdir(beside.constData(), 0700), 0); break;
    case Stale::FileBeside: {
        QFile f(QFile::decodeName(beside));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        break;
    }
    case Stale::FifoBeside: ASSERT_EQ(::mkfifo(beside.constData(), 0600), 0); break;
    case Stale::LinkToFifoBeside: {
        const QByteArray fifo = QFile::encodeName(runtime.path() + "/fifo");
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        ASSERT_EQ(::symlink(fifo.constData(), beside.constData()), 0);
        break;
    }
    }
    {
        QFile f(marker());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    if (kind == Stale::Sparse1GB) {
        ASSERT_EQ(::truncate(QFile::encodeName(marker()).constData(), off_t(1) << 30), 0);
    }
    const mode_t besideBefore = typeAt(QFile::decodeName(beside));

    // Each wait is bounded by the helper's: a start that hangs says nothing
    // and is killed when its helper goes.
    Helper first({"UlmiPlanted", "rss"}, runtime.path());
    ASSERT_EQ(first.line(), "first gui=1 modules=1");
    const QByteArray rss = first.line();
    ASSERT_TRUE(rss.startsWith("rss ")) << rss.constData();
    // A helper start takes some 50 MB; one that read the marker took more
    // than the marker's size.
    EXPECT_LT(rss.mid(4).toLongLong(), 256 * 1024) << "kB";
    EXPECT_LT(QFileInfo(marker()).size(), 1024) << "the marker was written anew";
    Helper second({"UlmiPlanted"}, runtime.path());
    EXPECT_EQ(second.line(), "second gui=0 modules=0 exec=-1") << "the marker is the first start's now";
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(first.finish(), 3);
    EXPECT_EQ(first.proc.readAllStandardError(), QByteArray());
    EXPECT_FALSE(QFileInfo::exists(marker())) << "the marker goes with its copy";
    EXPECT_EQ(typeAt(QFile::decodeName(beside)), besideBefore) << "what lies beside is left alone";
}

INSTANTIATE_TEST_SUITE_P(SingleInstanceProcesses, StaleMarker,
                         ::testing::Values(Stale::DeadPidOtherHost, Stale::DeadPidOtherMachine,
                                           Stale::LivePidNotHolding, Stale::Sparse1GB, Stale::FolderBeside,
                                           Stale::FileBeside, Stale::FifoBeside, Stale::LinkToFifoBeside),
                         [](const ::testing::TestParamInfo<Stale> &info) { return staleName(info.param); });

} // namespace
