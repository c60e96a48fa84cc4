// exit() with a driver running: Qt calls it when the display goes away, and
// it runs the exit handlers and static destructors but none of main's
// locals, so the engine and the driver's callback thread are still there.
// Each case starts the engine as the program does in a child process, lets
// the driver run a few buffers and calls exit(0): the child must end with
// code 0, not a crash (under AddressSanitizer also no use after free), and
// the driver must have been closed by the host on the way out, and only
// then deleted.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "audio/ZeAudioSys.h"
#include "audio/ZeBaseModules.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "audio/asio/host/ZeAsioDriverBase.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "audio/support/WaveHeader.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeClock.h"

namespace {

// Child exit codes for a start that went wrong before exit() was reached.
constexpr int kSecondInstance = 3;
constexpr int kNoAudio = 4;
constexpr int kNoBuffers = 5;

// Where the child notes what becomes of its driver once exit() is called
// (set before the fork, so the child has it too).
std::string g_exitNotes;
bool g_exiting = false;

void note(const char *what)
{
    if (!g_exiting)
        return;
    if (FILE *f = std::fopen(g_exitNotes.c_str(), "a")) {
        std::fputs(what, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// A driver that notes, during exit(), being closed and being deleted. The
// host's exit handler closes it, then deletes it; a static destructor that
// deleted it unclosed (the driver freed under the host, which then used
// it) leaves "deleted" alone. Only that note can show the silent driver's
// part of the old fault without AddressSanitizer: the silent driver
// leaves no file to read.
template <typename Driver>
class Noted : public Driver
{
public:
    ~Noted() override { note("deleted"); }
    ASIOError exit() override
    {
        if (!m_closed)
            note("closed");
        m_closed = true;
        return Driver::exit();
    }

private:
    bool m_closed = false;
};

std::string readNotes(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(no notes)");
}

// The program's start over one driver, then exit() while the driver runs.
// The application object is never deleted, like main's local.
[[noreturn]] void startThenExit(const ZeAsioDriverEntry &entry)
{
    ZeAsioDriverList::injectTable({entry});
    ZeBaseModules::install();
    static int argc = 1;
    static char name[] = "ulmisynth";
    static char *argv[] = {name, nullptr};
    auto *app = new ZeSingleApplication(argc, argv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
                                        QStringLiteral("UlmisynthExitTest"));
    if (app->isRunning())
        std::_Exit(kSecondInstance);
    app->initModules(nullptr);
    if (!app->isAudioOpen())
        std::_Exit(kNoAudio);
    // The driver's thread renders: the cycle counter moves, until the
    // output rests on its silence (a silent driver's thread then waits,
    // and the exit must end that wait too).
    const int64_t until = milliseconds() + 20000;
    const auto *base = dynamic_cast<const ZeAsioDriverBase *>(zeAsioCurrentDriver());
    while (ZeAudioSys::instance()->cycleCount() < 4
           && !(ZeAudioSys::instance()->cycleCount() >= 1 && base && base->isResting())) {
        if (milliseconds() > until)
            std::_Exit(kNoBuffers);
        sleepMs(2);
    }
    g_exiting = true;
    std::exit(0);
}

struct ExitCase {
    const char *name;
    std::function<std::unique_ptr<ZeAsioDriver>()> factory;
    bool records; // writes a wave file whose header must match its data
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExitWithDriverOpen : public ::testing::TestWithParam<ExitCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ZeSettings s;
        s.remove(QStringLiteral("audio/driver"));
        s.setValue(QStringLiteral("waveOutput/folder"), m_folder.path());
        s.save();
    }
    void TearDown() override
    {
        ZeSettings s;
        s.remove(QStringLiteral("waveOutput/folder"));
        s.remove(QStringLiteral("audio/driver"));
    }
    QTemporaryDir m_folder;
};

} // namespace

TEST_P(ExitWithDriverOpen, EndsWithCodeZeroAndTheDriverClosed)
{
    const ExitCase &c = GetParam();
    // "fast" forks this process: the child shares its sandbox, which only
    // this process removes when it ends.
    ::testing::FLAGS_gtest_death_test_style = "fast";
    g_exitNotes = m_folder.filePath(QStringLiteral("exit-notes.txt")).toStdString();
    EXPECT_EXIT(startThenExit({c.name, c.factory, ""}), ::testing::ExitedWithCode(0), "") << c.name;
    // Closed by the host on the way out, and only then deleted.
    EXPECT_EQ(readNotes(g_exitNotes), "closed\ndeleted\n");

    const QStringList waves = QDir(m_folder.path()).entryList({QStringLiteral("*.wav")}, QDir::Files);
    if (!c.records) {
        EXPECT_TRUE(waves.isEmpty());
        return;
    }
    // The driver was exited on the way out: its last header counts every
    // frame the file holds, where a driver left running keeps the header of
    // its last update (one a second).
    ASSERT_EQ(waves.size(), 1) << waves.join(QStringLiteral(", ")).toStdString();
    const ulmitest::WaveHeader s = ulmitest::readWaveHeader(m_folder.filePath(waves.first()));
    ASSERT_GT(s.dataAt, 0) << "no data chunk";
    EXPECT_GT(s.dataBytes, 0);
    EXPECT_EQ(s.dataAt + s.dataBytes, s.fileBytes);
    EXPECT_EQ(s.riffBytes + 8, s.fileBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ExitWithDriverOpen,
    ::testing::Values(
        ExitCase{ZeSilentDriver::kName, [] { return std::make_unique<Noted<ZeSilentDriver>>(); }, false},
        ExitCase{ZeWaveFileDriver::kName, [] { return std::make_unique<Noted<ZeWaveFileDriver>>(); }, true}),
    [](const ::testing::TestParamInfo<ExitCase> &info) { return info.param.records ? "WaveFile" : "Silent"; });
