// A sound server stopped and started again many times under the playing
// output, at moments chosen to land everywhere: while the output opens, while
// it plays, while it closes, while an attempt is on its way. Nothing may
// crash (the sanitizer builds run this too), every stop is survived, and
// descriptors, threads and memory stay where they were after the first round.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeOutputHelper.h"
#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/support/PulseServer.h"
#include "audio/support/SineOutput.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace {

int entriesIn(const char *folder)
{
    return static_cast<int>(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void runFor(int ms)
{
    ulmitest::runEventsUntil([] { return false; }, ms);
}

TEST(ServerCycles, ManyStopsAtEveryMomentAreSurvivedAndLeaveNothingBehind)
{
    PulseServer server;
    if (!server.start())
        GTEST_SKIP() << "no sound server for this test: " << server.skipReason().toStdString();
    const ulmitest::SineDevice sine({{0.1, 440.0}});
    ZeAsioDriverList::clearInjectedTable();
    ulmitest::QuietClient client;
    // The same moments in every run, so a failure can be run again.
    std::mt19937 random(20261217);
    int fds = 0;
    int threads = 0;
    long resident = 0;
    int survived = 0;
    testing::internal::CaptureStderr();
    {
        ZeAsio host(&client, nullptr);
        const QString entry = QString::fromLatin1(ZePortAudioDriver::kDefaultName);
        ASSERT_TRUE(ulmitest::runEventsUntil([&] { return host.driverNames().contains(entry); }, 30000));
        constexpr int kRounds = 12;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            if (!host.isOpen() && !host.isOpening() && !host.isRetrying())
                host.setDriver(entry);
            // Where the stop lands: in the open, in the play, or in a close.
            const int kind = round % 3;
            if (kind == 0) {
                runFor(std::uniform_int_distribution<int>(0, 400)(random));
            } else {
                ulmitest::runEventsUntil([&] { return host.isOpen(); }, 15000);
                runFor(std::uniform_int_distribution<int>(50, 600)(random));
            }
            if (kind == 2) {
                // The user leaves it as the server goes.
                host.setDriver(QString::fromLatin1(ZeSilentDriver::kName));
            }
            if (round % 2 == 0)
                server.kill();
            else
                server.stop();
            runFor(std::uniform_int_distribution<int>(0, 1500)(random));
            ASSERT_TRUE(server.start()) << server.skipReason().toStdString();
            // An open the stop cut short failed (and said so); the user
            // picks the entry again, as after leaving it.
            if (kind == 2 || (!host.isOpen() && !host.isOpening() && !host.isRetrying()))
                host.setDriver(entry);
            // Back and playing before the next round: every stop survived.
            if (ulmitest::runEventsUntil([&] { return host.isOpen() && host.currentDriverName() == entry; }, 15000))
                ++survived;
            runFor(300);
            if (round == 0) {
                fds = entriesIn("/proc/self/fd");
                threads = entriesIn("/proc/self/task");
                resident = residentKb();
            }
        }
        EXPECT_EQ(survived, kRounds);
        // What the rounds left: the same descriptors and threads (a helper
        // being started may hold two more for a moment), and no growth of
        // memory beyond noise.
        ulmitest::runEventsUntil([&] { return entriesIn("/proc/self/fd") <= fds; }, 3000);
        EXPECT_LE(entriesIn("/proc/self/fd"), fds + 2);
        EXPECT_LE(entriesIn("/proc/self/task"), threads + 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers keep freed memory and their own records a while.
        EXPECT_LT(residentKb() - resident, 8 * 1024);
#endif
        std::printf("[ figures  ] after %d rounds: %d descriptors (%d after the first), %d threads (%d), "
                    "%ld kB resident (%ld)\n",
                    kRounds, entriesIn("/proc/self/fd"), fds, entriesIn("/proc/self/task"), threads, residentKb(),
                    resident);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    for (const QString &line : QString::fromLocal8Bit(printed.c_str()).split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QLatin1String("Ulmisynth: "))) << "not ours: " << line.toStdString();
    EXPECT_TRUE(ulmitest::runEventsUntil([] { return ZeOutputHelper::liveProcesses() == 0; }, 3000))
        << ZeOutputHelper::liveProcesses() << " helper processes left";
}

} // namespace
