// The built-in drivers: table order, the silent driver's pacing, and the
// wave-file driver's files read back by libsndfile.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sndfile.h>
#include <sys/resource.h>

#include "audio/ZeAbstractAudio.h"
#include "audio/asio/drivers/ZeBuiltInDrivers.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "audio/asio/drivers/ZeWaveFileWriter.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "audio/support/WaveHeader.h"
#include "audio/support/ZeTestHost.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"
#include "support/planted_links.h"
#include "support/file_size_limit.h"
#include "support/test_env.h"

namespace {

class BuiltInDriverTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        host.close();
        list.reset();
        ZeAsioDriverList::clearInjectedTable();
        ZeSettings().remove("waveOutput");
    }
    void loadOnly(const ZeAsioDriverEntry &entry)
    {
        ZeAsioDriverList::injectTable({entry});
        list = std::make_unique<ZeAsioDriverList>();
        ASSERT_TRUE(list->loadDriver(entry.name));
    }
    ZeAsioDriverEntry silentEntry()
    {
        return {ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""};
    }
    ZeAsioDriverEntry waveEntry()
    {
        return {ZeWaveFileDriver::kName, [] { return std::make_unique<ZeWaveFileDriver>(); }, ""};
    }
    ZeWaveFileDriver *wave() { return dynamic_cast<ZeWaveFileDriver *>(zeAsioCurrentDriver()); }

    std::unique_ptr<ZeAsioDriverList> list;
    ZeTestHost host;
};

TEST_F(BuiltInDriverTest, TableEndsWithSilentThenWave)
{
    ZeAsioDriverList all;
    const std::vector<std::string> names = all.driverNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "Silent Output");
    EXPECT_EQ(names.back(), "Wave File Output");
    const std::string exe = zeAsioExecutablePath();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(exe)));
    EXPECT_EQ(all.driverPath(all.count() - 1), exe);
}

TEST_F(BuiltInDriverTest, SilentDriverKeepsTheRealRate)
{
    loadOnly(silentEntry());
    ASSERT_EQ(host.open(), kAsioOk);
    EXPECT_EQ(host.sampleType(), ASIOSTInt32LSB);
    EXPECT_EQ(host.bufferSize(), 512);
    int32_t in = -1, out = -1;
    ASSERT_EQ(ASIOGetChannels(&in, &out), kAsioOk);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 2);
    double rate = 0;
    ASSERT_EQ(ASIOGetSampleRate(&rate), kAsioOk);
    ASSERT_EQ(rate, 48000.0);

    // The pace can only be judged while the machine gives the process real
    // time. A run in which this thread overslept its 800 ms, or the
    // driver's thread was kept from running for 50 ms (five periods: far
    // beyond any wait the pacer makes), measured the machine and is run
    // again. A pacer that waits too long or stops gives short gaps or none,
    // so such a run still counts.
    const double period = 512.0 / 48000.0;
    constexpr int64_t kStallNs = 50000000;
    int64_t t0 = 0, t1 = 0;
    int runs = 0;
    bool clean = false;
    for (; runs < 10 && !clean; ++runs) {
        if (runs > 0)
            host.clearRecord();
        t0 = nanoseconds();
        ASSERT_EQ(host.start(), kAsioOk);
        sleepMs(800);
        t1 = nanoseconds();
        ASSERT_EQ(ASIOStop(), kAsioOk);
        const std::vector<int64_t> stamps = host.stamps();
        clean = t1 - t0 < 800000000 + kStallNs;
        for (size_t k = 1; clean && k < stamps.size(); ++k)
            clean = stamps[k] - stamps[k - 1] < kStallNs;
    }
    if (!clean)
        GTEST_SKIP() << "the machine stalled this process in each of " << runs << " runs";

    const int n = host.switches.load();
    ASSERT_GT(n, 0);
    // Counted over the time the driver ran: from its first buffer to the
    // stop request. How long the thread took to start, or to join after
    // the stop, is the machine's, not the driver's pace.
    const double running = (t1 - host.stamps().front()) * 1e-9;
    EXPECT_LE(n, (t1 - t0) * 1e-9 / period + 2.0);
    EXPECT_GE(n, running / period - 8.0);
    EXPECT_EQ(host.overlaps.load(), 0);
    EXPECT_EQ(host.badHalves.load(), 0);

    // Absolute deadlines: the k-th buffer is due k periods after the first,
    // so lateness never adds up. A pacer that sleeps one period after each
    // buffer falls behind by every wake-up's delay. The least late of the
    // last buffers ignores a single stall.
    const std::vector<int64_t> stamps = host.stamps();
    const std::vector<int64_t> positions = host.positions();
    ASSERT_EQ(static_cast<int>(stamps.size()), n);
    ASSERT_GT(n, 50);
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(positions[static_cast<size_t>(k)], int64_t(k) * 512);
    double leastLate = 1e9;
    for (int k = n - 10; k < n; ++k)
        leastLate = std::min(leastLate, (stamps[static_cast<size_t>(k)] - stamps[0]) * 1e-9 - k * period);
    EXPECT_LT(std::fabs(leastLate), 0.02);
}

TEST_F(BuiltInDriverTest, SilentDriverOffersTheStandardRates)
{
    loadOnly(silentEntry());
    ASIODriverInfo info{};
    ASSERT_EQ(ASIOInit(&info), kAsioOk);
    int offered = 0;
    for (const int *rate = ZeAbstractAudio::standardSampleRates; *rate; ++rate, ++offered)
        EXPECT_EQ(ASIOCanSampleRate(*rate), kAsioOk) << *rate;
    EXPECT_EQ(offered, 13);
    EXPECT_EQ(ASIOCanSampleRate(12000.0), kAsioNoClock);
    EXPECT_EQ(ASIOExit(), kAsioOk);
}

// Frame f (counted from the start) of channel c.
int16_t rampValue(int64_t f, int c)
{
    return static_cast<int16_t>(((f * 7 + c * 5003) % 60000) - 30000);
}

void fillInt16Ramp(ZeTestHost &host, int half, int channels, int64_t first)
{
    for (int c = 0; c < channels; ++c) {
        auto *p = static_cast<int16_t *>(host.buffer(false, c, half));
        for (int i = 0; i < host.bufferSize(); ++i)
            p[i] = rampValue(first + i, c);
    }
}

struct ReadBack {
    SF_INFO info{};
    std::vector<int16_t> shorts;
    std::vector<float> floats;
    bool ok = false;
};

ReadBack readWave(const std::string &path, bool asFloat)
{
    ReadBack r;
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &r.info);
    if (!f)
        return r;
    const size_t n = static_cast<size_t>(r.info.frames) * static_cast<size_t>(r.info.channels);
    if (asFloat) {
        r.floats.resize(n);
        r.ok = sf_readf_float(f, r.floats.data(), r.info.frames) == r.info.frames;
    } else {
        r.shorts.resize(n);
        r.ok = sf_readf_short(f, r.shorts.data(), r.info.frames) == r.info.frames;
    }
    sf_close(f);
    return r;
}

QString waveFolder(const char *name)
{
    return ulmitest::tempRoot() + "/" + name;
}

TEST_F(BuiltInDriverTest, WaveDriverWrites16BitFileUpToItsCap)
{
    {
        ZeSettings s;
        s.setValue("waveOutput/folder", waveFolder("wave16"));
        s.setValue("waveOutput/format", "int16");
        s.setValue("waveOutput/realTime", false);
        s.setValue("waveOutput/maxSeconds", 0.5);
    }
    loadOnly(waveEntry());
    std::atomic<int64_t> frame{0};
    host.fill = [&](int half) {
        fillInt16Ramp(host, half, 2, frame.load());
        frame += host.bufferSize();
    };
    ASSERT_EQ(host.open(), kAsioOk);
    EXPECT_EQ(host.sampleType(), ASIOSTInt16LSB);
    ASSERT_EQ(host.start(), kAsioOk);
    const std::string path = wave()->currentPath();
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absolutePath(), waveFolder("wave16"));
    // As fast as possible until the cap; then it keeps real time.
    const int64_t until = milliseconds() + 30000;
    while (frame.load() < 24000 + 512 && milliseconds() < until)
        sleepMs(2);
    host.close();

    const ReadBack r = readWave(path, false);
    ASSERT_TRUE(r.ok) << path;
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(r.info.frames, 24000);
    int mismatches = 0;
    for (int64_t f = 0; f < 24000; ++f)
        for (int c = 0; c < 2; ++c)
            mismatches += r.shorts[static_cast<size_t>(f * 2 + c)] != rampValue(f, c);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(BuiltInDriverTest, WaveDriverWritesFloatFileAtTheChosenRate)
{
    {
        ZeSettings s;
        s.setValue("waveOutput/folder", waveFolder("wavefloat"));
        s.setValue("waveOutput/format", "float");
        s.setValue("waveOutput/realTime", false);
        s.setValue("waveOutput/maxSeconds", 0.25);
        s.setValue("waveOutput/channels", 3);
    }
    loadOnly(waveEntry());
    std::atomic<int64_t> frame{0};
    host.fill = [&](int half) {
        for (int c = 0; c < 3; ++c) {
            auto *p = static_cast<float *>(host.buffer(false, c, half));
            if (!p)
                continue;
            for (int i = 0; i < host.bufferSize(); ++i)
                p[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(frame.load() + i) + c));
            if (frame.load() == 0) {
                p[5] = std::numeric_limits<float>::quiet_NaN();
                p[6] = 3.0f;
                p[7] = -1e30f;
            }
        }
        frame += host.bufferSize();
    };
    ASIODriverInfo info{};
    ASSERT_EQ(ASIOInit(&info), kAsioOk);
    ASSERT_EQ(ASIOSetSampleRate(44100.0), kAsioOk);
    ASSERT_EQ(host.open(0, 2), kAsioOk); // channel 3 has no buffer: written as silence
    ASSERT_EQ(host.start(), kAsioOk);
    const std::string path = wave()->currentPath();
    const int64_t until = milliseconds() + 30000;
    while (frame.load() < 11025 + 512 && milliseconds() < until)
        sleepMs(2);
    host.close();

    const ReadBack r = readWave(path, true);
    ASSERT_TRUE(r.ok) << path;
    EXPECT_EQ(r.info.samplerate, 44100);
    EXPECT_EQ(r.info.channels, 3);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(r.info.frames, 11025);
    int mismatches = 0;
    for (int64_t f = 0; f < 11025; ++f) {
        for (int c = 0; c < 2; ++c) {
            // NaN is silence and nothing lies beyond full scale.
            const float expect = f == 5   ? 0.0f
                                 : f == 6 ? 1.0f
                                 : f == 7 ? -1.0f
                                          : static_cast<float>(std::sin(0.01 * static_cast<double>(f) + c));
            mismatches += r.floats[static_cast<size_t>(f * 3 + c)] != expect;
        }
        mismatches += r.floats[static_cast<size_t>(f * 3 + 2)] != 0.0f;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(BuiltInDriverTest, WaveDriverTakesAHugeCapAsTheFileLimit)
{
    // 1e300 seconds: the cast of its frame count was undefined and came
    // out as 0, so nothing was recorded.
    {
        ZeSettings s;
        s.setValue("waveOutput/folder", waveFolder("wavehuge"));
        s.setValue("waveOutput/realTime", false);
        s.setValue("waveOutput/maxSeconds", 1e300);
    }
    loadOnly(waveEntry());
    std::atomic<int64_t> frame{0};
    host.fill = [&](int half) {
        fillInt16Ramp(host, half, 2, frame.load());
        frame += host.bufferSize();
    };
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(host.start(), kAsioOk);
    const std::string path = wave()->currentPath();
    const int64_t until = milliseconds() + 30000;
    while (frame.load() < 24000 && milliseconds() < until)
        sleepMs(2);
    host.close();
    const ReadBack r = readWave(path, false);
    ASSERT_TRUE(r.ok) << path;
    EXPECT_GE(r.info.frames, 24000);
    EXPECT_EQ(r.info.frames, frame.load());
}

TEST_F(BuiltInDriverTest, WaveFileIsValidWhileStillBeingWritten)
{
    {
        ZeSettings s;
        s.setValue("waveOutput/folder", waveFolder("waveearly"));
    }
    loadOnly(waveEntry());
    std::atomic<int64_t> frame{0};
    host.fill = [&](int half) {
        fillInt16Ramp(host, half, 2, frame.load());
        frame += host.bufferSize();
    };
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(host.start(), kAsioOk);
    const std::string path = wave()->currentPath();

    // As a crash would leave it: the driver still runs, nothing was closed.
    ReadBack early;
    const int64_t until = milliseconds() + 30000;
    while (milliseconds() < until) {
        sleepMs(50);
        early = readWave(path, false);
        if (early.ok && early.info.frames > 0)
            break;
    }
    ASSERT_TRUE(early.ok);
    EXPECT_EQ(early.info.samplerate, 48000);
    EXPECT_EQ(early.info.channels, 2);
    EXPECT_GE(early.info.frames, 40000); // about a second, the header interval
    int mismatches = 0;
    for (int64_t f = 0; f < early.info.frames; ++f)
        mismatches += early.shorts[static_cast<size_t>(f * 2 + 1)] != rampValue(f, 1);
    EXPECT_EQ(mismatches, 0);

    // A stop leaves every frame in the header.
    ASSERT_EQ(ASIOStop(), kAsioOk);
    const ReadBack stopped = readWave(path, false);
    ASSERT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.info.frames, frame.load());
}

TEST_F(BuiltInDriverTest, ALateFirstBufferStillGetsAFullHeaderInterval)
{
    // The host holds its first buffer until more than the header interval
    // has passed since the file was opened, as a loaded machine may. The
    // interval counts from the first frames: the header written after that
    // buffer would hold a few milliseconds and stay so for a second.
    {
        ZeSettings s;
        s.setValue("waveOutput/folder", waveFolder("wavelate"));
    }
    loadOnly(waveEntry());
    std::atomic<bool> released{false};
    std::atomic<int> calls{0};
    std::atomic<int64_t> seenDataBytes{-1};
    std::string path;
    host.fill = [&](int) {
        const int call = ++calls;
        if (call == 1) {
            const int64_t until = milliseconds() + 30000;
            while (!released.load() && milliseconds() < until)
                sleepMs(1);
        } else if (call == 2) {
            // Read on the callback thread, one buffer after the late one.
            seenDataBytes = ulmitest::readWaveHeader(QString::fromStdString(path)).dataBytes;
        }
    };
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(host.start(), kAsioOk); // the file is open once this returns
    const int64_t opened = nanoseconds();
    path = wave()->currentPath();
    while (nanoseconds() - opened < 1100000000)
        sleepMs(10);
    released = true;
    const int64_t until = milliseconds() + 30000;
    while (calls.load() < 2 && milliseconds() < until)
        sleepMs(2);
    host.close();
    ASSERT_GE(calls.load(), 2);
    EXPECT_EQ(seenDataBytes.load(), 0) << "the header was written at once after the late first buffer";
}

TEST_F(BuiltInDriverTest, WaveDriverFailsWhenItsFolderCannotBeMade)
{
    QFile blocker(ulmitest::tempRoot() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ZeSettings().setValue("waveOutput/folder", blocker.fileName() + "/sub");
    loadOnly(waveEntry());
    ASIODriverInfo info{};
    EXPECT_EQ(ASIOInit(&info), kAsioHardwareFailure);
    EXPECT_NE(std::strlen(info.errorMessage), 0u);
}

// What the code under test writes to stderr, also when a test stops early.
class StderrCapture
{
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrCapture() { take(); }
    std::string take()
    {
        if (m_active)
            m_text = ::testing::internal::GetCapturedStderr();
        m_active = false;
        return m_text;
    }

private:
    bool m_active = true;
    std::string m_text;
};

// A disk of a fixed size holding nothing but the folder's files, so its free
// space falls as the recording grows; it notes the threads that ask.
class FakeDisk
{
public:
    FakeDisk(const QString &folder, int64_t reserve, int64_t budget) : m_folder(folder)
    {
        ZeWaveFileDriver::setDiskReserve(reserve);
        const int64_t size = reserve + budget;
        ZeWaveFileDriver::setFreeSpaceProbe([this, size](const std::string &asked) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_threads.push_back(std::this_thread::get_id());
                m_asked.push_back(asked);
            }
            int64_t used = 0;
            for (const QFileInfo &f : QDir(m_folder).entryInfoList(QDir::Files))
                used += f.size();
            return size - used;
        });
    }
    ~FakeDisk()
    {
        ZeWaveFileDriver::setFreeSpaceProbe({});
        ZeWaveFileDriver::setDiskReserve(-1);
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads;
    }
    std::vector<std::string> asked() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }

private:
    QString m_folder;
    mutable std::mutex m_lock;
    std::vector<std::thread::id> m_threads;
    std::vector<std::string> m_asked;
};

TEST_F(BuiltInDriverTest, RecordingEndsWhileTheReserveIsStillFree)
{
    // As fast as the machine goes, so the recording would pass any check
    // that came only now and then.
    const QString folder = waveFolder("wavereserve");
    QDir(folder).removeRecursively();
    {
        ZeSettings s;
        s.setValue("waveOutput/folder", folder);
        s.setValue("waveOutput/realTime", false);
        s.setValue("waveOutput/maxSeconds", 30);
    }
    const int64_t reserve = 256 * 1024, budget = 200000;
    FakeDisk disk(folder, reserve, budget);
    loadOnly(waveEntry());
    std::atomic<int64_t> frame{0};
    host.fill = [&](int half) {
        fillInt16Ramp(host, half, 2, frame.load());
        frame += host.bufferSize();
    };
    StderrCapture capture;
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(host.start(), kAsioOk);
    const std::string path = wave()->currentPath();
    const int64_t until = milliseconds() + 30000;
    while (!wave()->stoppedForRoom() && milliseconds() < until)
        sleepMs(2);
    ASSERT_TRUE(wave()->stoppedForRoom());
    // It runs on, in real time, writing nothing more. Half a second
    // measured from now: as fast as possible it would make thousands of
    // buffers; in real time no more than the periods that passed, and the
    // half second a pacer may lag behind before it gives up catching up.
    // A loaded machine only makes fewer.
    const int switches = host.switches.load();
    const int64_t from = nanoseconds();
    const int64_t runOn = milliseconds() + 30000;
    while ((host.switches.load() < switches + 3 || nanoseconds() - from < 500000000) && milliseconds() < runOn)
        sleepMs(2);
    const int64_t to = nanoseconds();
    EXPECT_GE(host.switches.load(), switches + 3);
    int inWindow = 0;
    for (const int64_t stamp : host.stamps())
        inWindow += stamp > from && stamp <= to;
    const double periodNs = 512.0 * 1e9 / 48000.0;
    EXPECT_LE(inWindow, (double(to - from) + 5e8) / periodNs + 2.0) << "buffers in " << (to - from) / 1000000 << " ms";
    const std::thread::id callbackThread = host.lastCallbackThread();
    host.close();
    const std::string told = capture.take();

    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(host.resetRequests.load(), 0);
    const ulmitest::WaveHeader h = ulmitest::readWaveHeader(QString::fromStdString(path));
    EXPECT_LE(h.fileBytes, budget + 44) << "the reserve is left free";
    EXPECT_GE(h.fileBytes, budget - 44 - 4) << "what the budget allowed was used";
    EXPECT_EQ(h.dataAt, 44);
    EXPECT_EQ(h.dataBytes, h.fileBytes - 44);
    EXPECT_EQ(h.riffBytes, h.fileBytes - 8);
    const ReadBack r = readWave(path, false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.frames, (h.fileBytes - 44) / 4);
    int mismatches = 0;
    for (int64_t f = 0; f < r.info.frames; ++f)
        mismatches += r.shorts[static_cast<size_t>(f * 2)] != rampValue(f, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(told, "Ulmisynth: recording into " + path + " stopped: less than 256 KB would be left on its disk.\n");

    // Measured at the start and by the watch, never by the callback thread.
    const std::vector<std::thread::id> threads = disk.threads();
    EXPECT_FALSE(threads.empty());
    for (const std::thread::id &t : threads)
        EXPECT_NE(t, callbackThread);
    for (const std::string &asked : disk.asked())
        EXPECT_EQ(QDir(QString::fromStdString(asked)).absolutePath(), folder);
}

TEST_F(BuiltInDriverTest, NoFileIsMadeWhenTheReserveIsAlreadyTaken)
{
    const QString folder = waveFolder("wavenoroom");
    QDir(folder).removeRecursively();
    ZeSettings().setValue("waveOutput/folder", folder);
    FakeDisk disk(folder, 1024 * 1024, -1);
    loadOnly(waveEntry());
    StderrCapture capture;
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(host.start(), kAsioOk) << "the driver runs without recording";
    const int64_t until = milliseconds() + 30000;
    while (host.switches.load() < 3 && milliseconds() < until)
        sleepMs(2);
    EXPECT_GE(host.switches.load(), 3);
    host.close();
    const std::string told = capture.take();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(host.resetRequests.load(), 0);
    EXPECT_EQ(told, "Ulmisynth: nothing is recorded into " + folder.toStdString()
                        + ": less than 1 MB would be left on its disk.\n");
}

TEST_F(BuiltInDriverTest, AFileSizeLimitEndsTheRecordingAsAFullDiskDoes)
{
    // EFBIG as ulimit -f gives it. A reset made a new file at every limit,
    // one after the other.
    const QString folder = waveFolder("wavelimit");
    QDir(folder).removeRecursively();
    {
        ZeSettings s;
        s.setValue("waveOutput/folder", folder);
        s.setValue("waveOutput/format", "float");
        s.setValue("waveOutput/realTime", false);
        s.setValue("waveOutput/maxSeconds", 30);
    }
    loadOnly(waveEntry());
    std::atomic<int64_t> frame{0};
    host.fill = [&](int half) {
        for (int c = 0; c < 2; ++c) {
            auto *p = static_cast<float *>(host.buffer(false, c, half));
            for (int i = 0; i < host.bufferSize(); ++i)
                p[i] = static_cast<float>(frame.load() + i) / 1e6f;
        }
        frame += host.bufferSize();
    };
    ASSERT_EQ(host.open(), kAsioOk);
    const int64_t limit = 100000 + 5; // no whole number of frames
    std::string path, told;
    {
        // SIGXFSZ ignored, as the program does.
        FileSizeLimit small(limit);
        ASSERT_TRUE(small.ok());
        StderrCapture capture;
        ASSERT_EQ(host.start(), kAsioOk);
        path = wave()->currentPath();
        const int64_t until = milliseconds() + 30000;
        while (!wave()->stoppedForRoom() && host.resetRequests.load() == 0 && milliseconds() < until)
            sleepMs(2);
        host.close();
        told = capture.take();
    }

    EXPECT_EQ(host.resetRequests.load(), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    const int64_t frames = (limit - 58) / 8;
    const ulmitest::WaveHeader h = ulmitest::readWaveHeader(QString::fromStdString(path));
    EXPECT_EQ(h.fileBytes, 58 + frames * 8);
    EXPECT_EQ(h.dataAt, 58);
    EXPECT_EQ(h.dataBytes, frames * 8);
    EXPECT_EQ(h.factFrames, frames);
    EXPECT_EQ(h.riffBytes, h.fileBytes - 8);
    const ReadBack r = readWave(path, true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.frames, frames);
    EXPECT_EQ(told, "Ulmisynth: recording into " + path
                        + " stopped: the file-size limit of this session (ulimit -f) was reached.\n");
}

TEST(WaveFileWriter, NeverReplacesAFile)
{
    // An empty folder each run: the file names it expects depend on it.
    const QString folder = waveFolder("writer");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile existing(folder + "/take.wav");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    ZeWaveFileWriter w;
    std::string error;
    ASSERT_TRUE(w.create(folder.toStdString(), "take", 1, 8000, false, error)) << error;
    EXPECT_EQ(w.path(), (folder + "/take (2).wav").toStdString());
    const int16_t samples[4] = {1, -2, 3, -4};
    ASSERT_TRUE(w.write(samples, 4));
    w.close();
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep me"));
    const ReadBack r = readWave(w.path(), false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.shorts, (std::vector<int16_t>{1, -2, 3, -4}));

    EXPECT_FALSE(w.create((folder + "/missing").toStdString(), "x", 2, 8000, false, error));
    EXPECT_FALSE(error.empty());
}

TEST(WaveFileWriter, ALinkAtTheNewNameIsNeverFollowed)
{
    // A link planted at the name a recording would take counts as taken:
    // the next name is used, and what the link points at stays as it was.
    const QString folder = waveFolder("writerlinks");
    QDir(folder).removeRecursively();
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        const QString inside = folder + QString("/rec%1").arg(++row);
        ASSERT_TRUE(QDir().mkpath(inside));
        const ulmitest::PlantedLink link =
            ulmitest::plantLink(kind, inside + "/take.wav", folder + QString("/outside%1").arg(row));
        SCOPED_TRACE(link.name());
        ulmitest::FifoWatch watch(link.target);
        ZeWaveFileWriter w;
        std::string error;
        ASSERT_TRUE(w.create(inside.toStdString(), "take", 1, 8000, false, error)) << error;
        EXPECT_EQ(w.path(), (inside + "/take (2).wav").toStdString());
        const int16_t samples[2] = {1, -1};
        EXPECT_TRUE(w.write(samples, 2));
        w.close();
        EXPECT_TRUE(QFileInfo(inside + "/take (2).wav").isFile());
        EXPECT_FALSE(watch.fired());
        EXPECT_TRUE(ulmitest::leftAlone(link));
    }
}

TEST(WaveFileWriter, FullDiskLeavesAHeaderThatMatchesTheFile)
{
    // The file size limit stands in for a full disk: writes past it are cut
    // short. Not a whole number of frames fits, so the last one is partial.
    const QString folder = waveFolder("writerfull");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct
    {
        bool isFloat;
        int channels;
        int64_t header;
    } cases[] = {{false, 1, 44}, {true, 2, 58}};
    const int64_t limit = 4096 + 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.isFloat ? "float" : "int16");
        const int64_t frameBytes = c.channels * (c.isFloat ? 4 : 2);
        ZeWaveFileWriter w;
        std::string error;
        ASSERT_TRUE(w.create(folder.toStdString(), c.isFloat ? "float" : "int16", c.channels, 8000, c.isFloat, error))
            << error;
        std::vector<unsigned char> block(static_cast<size_t>(100 * frameBytes));
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>(i % 61);

        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int blocks = 0;
        bool failed = false;
        for (; blocks < 100 && !failed; ++blocks)
            failed = !w.write(block.data(), 100);
        w.close();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        ASSERT_TRUE(failed) << "the limit was reached";
        const int64_t frames = (limit - c.header) / frameBytes;
        EXPECT_EQ(w.frames(), frames);
        QFile file(QString::fromStdString(w.path()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_EQ(bytes.size(), c.header + frames * frameBytes) << "no partial frame behind the data";
        const ulmitest::WaveHeader h = ulmitest::readWaveHeader(QString::fromStdString(w.path()));
        EXPECT_EQ(h.riffBytes, bytes.size() - 8) << "RIFF size";
        EXPECT_EQ(h.dataAt, c.header);
        EXPECT_EQ(h.dataBytes, frames * frameBytes) << "data size";
        QByteArray written;
        const QByteArray one(reinterpret_cast<const char *>(block.data()), int(block.size()));
        while (written.size() < frames * frameBytes)
            written += one;
        EXPECT_EQ(bytes.mid(int(c.header)), written.left(int(frames * frameBytes)));
        const ReadBack r = readWave(w.path(), c.isFloat);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.frames, frames);
    }
}

} // namespace
