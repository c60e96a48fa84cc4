// Sound servers of the test's own going away under the playing output, as
// they do on desktops: stopped (TERM), killed whole (KILL), or hung (STOP),
// then back, or the program quits while they are away. PulseAudio, JACK,
// and PipeWire through its own ALSA plug-in and through pipewire-pulse.
//
// Whatever the server does: the stop is noticed within about a second and
// told in one line of ours; nothing else reaches the terminal; nothing
// spins; the window's thread never waits (no event step over 100 ms); the
// sound is back soon after the server, no louder; and a quit while it is
// away takes no time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeOutputHelper.h"
#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioDriverBase.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "audio/support/JackServer.h"
#include "audio/support/PipeWireServer.h"
#include "audio/support/PulseServer.h"
#include "audio/support/RecordedSignal.h"
#include "audio/support/SineOutput.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"
#include "support/malloc_counting.h"
#include "support/slow_build.h"

namespace {

using ulmitest::kSlowBuild;

constexpr float kToneLevel = 0.25f;

// The longest event step the window's thread may take. A driver call on
// it took 84 ms to 18 s; a sanitizer's build takes longer for our own steps
// on a loaded machine.
constexpr int64_t kStepMs = 100 * kSlowBuild;

// The longest event step so far, and in which phase of a case it came.
struct LongestStep
{
    int64_t ms = 0;
    const char *phase = "";
    void add(int64_t step, const char *where)
    {
        if (step > ms) {
            ms = step;
            phase = where;
        }
    }
};

enum class Kind { Pulse, Jack, PipeWirePlugin, PipeWirePulse };

const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Pulse:
        return "PulseAudio";
    case Kind::Jack:
        return "JACK";
    case Kind::PipeWirePlugin:
        return "PipeWireAlsa";
    case Kind::PipeWirePulse:
        return "PipeWirePulse";
    }
    return "";
}

void PrintTo(Kind kind, std::ostream *os)
{
    *os << nameOf(kind);
}

enum class Fault { Term, Kill, Pause };
enum class Then { Return, Quit };

struct FaultCase {
    const char *name;
    Kind kind;
    Fault fault;
    Then then;
    int awayMs;
    // While it is away, the user picks "Silent Output" in Setup.
    bool chooseSilent;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

// The server of the case, and its log as a failure message takes it.
struct Server {
    std::unique_ptr<TestSoundServer> server;
    bool start() { return server->start(); }
    void stop() { server->stop(); }
    void kill() { server->kill(); }
    std::string log() const { return server->serverLog().toStdString(); }
};

Server makeServer(Kind kind, int rate = 48000)
{
    Server s;
    if (kind == Kind::Pulse)
        s.server = std::make_unique<PulseServer>(2, rate);
    else if (kind == Kind::Jack)
        s.server = std::make_unique<JackServer>(QStringLiteral("^PortAudio"));
    else
        s.server = std::make_unique<PipeWireServer>(kind == Kind::PipeWirePlugin ? PipeWireServer::Route::PipeWirePlugin
                                                                                 : PipeWireServer::Route::PulsePlugin,
                                                    2, rate);
    return s;
}

// CPU time, in ms, of the output helpers among this process's children
// (the servers are children too), read from /proc while they live: each
// one's last reading is kept, so one that ends still counts.
class HelperCpu
{
public:
    void sample()
    {
        // Each child is listed under the thread that started it.
        QByteArray ids;
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
            if (list.open(QIODevice::ReadOnly))
                ids += list.readAll() + ' ';
        }
        for (const QByteArray &id : ids.split(' ')) {
            const pid_t pid = id.trimmed().toInt();
            if (pid <= 0)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const int open = text.indexOf('(');
            const int close = text.lastIndexOf(')');
            if (open < 0 || close < open || !text.mid(open + 1, close - open - 1).startsWith("ulmisynth-outp"))
                continue;
            // Fields after the name: state is the 3rd, utime the 14th, stime the 15th.
            const QList<QByteArray> fields = text.mid(close + 2).split(' ');
            if (fields.size() < 13)
                continue;
            const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
            m_last[pid] = 1000.0 * ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    double totalMs() const
    {
        double sum = 0.0;
        for (const auto &p : m_last)
            sum += p.second;
        return sum;
    }
    // The helpers seen so far, and the CPU time of those among them.
    std::vector<pid_t> seen() const
    {
        std::vector<pid_t> pids;
        for (const auto &p : m_last)
            pids.push_back(p.first);
        return pids;
    }
    double msOf(const std::vector<pid_t> &pids) const
    {
        double sum = 0.0;
        for (pid_t pid : pids) {
            const auto it = m_last.find(pid);
            if (it != m_last.end())
                sum += it->second;
        }
        return sum;
    }

private:
    std::map<pid_t, double> m_last;
};

double ownCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1000.0 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e6;
}

// The event loop for a while (or until done), as the window's thread runs
// it: the longest single step, in ms; the helpers' CPU sampled throughout.
int64_t runEvents(int ms, HelperCpu &cpu, const std::function<bool()> &done = {})
{
    int64_t nextSample = 0;
    return ulmitest::runEventsTimed(ms, done, [&] {
        if (milliseconds() >= nextSample) {
            cpu.sample();
            nextSample = milliseconds() + 20;
        }
    });
}

// Opens the entry as Setup's choice does, once the list has it; false when
// it does not open.
bool openEntry(ZeAsio &host, const QString &entry, HelperCpu &helpers, int64_t *longest = nullptr)
{
    int64_t l = runEvents(20000, helpers, [&] { return host.driverNames().contains(entry); });
    if (!host.driverNames().contains(entry))
        return false;
    host.setDriver(entry);
    l = std::max(l, runEvents(20000, helpers, [&] { return !host.isOpening(); }));
    if (longest)
        *longest = std::max(*longest, l);
    return host.isOpen();
}

// The first frame from `from` on whose left sample is above the threshold; -1 when none.
long firstSounding(const std::vector<float> &interleaved, int channels, size_t from, float threshold)
{
    for (size_t i = from * static_cast<size_t>(channels); i < interleaved.size(); i += static_cast<size_t>(channels))
        if (std::fabs(interleaved[i]) > threshold)
            return static_cast<long>(i / static_cast<size_t>(channels));
    return -1;
}

float peakFrom(const std::vector<float> &x, size_t from)
{
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

QStringList linesOf(const std::string &printed)
{
    return QString::fromLocal8Bit(printed.c_str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class ServerFault : public testing::TestWithParam<FaultCase>
{
};

TEST_P(ServerFault, IsToldQuietlyWithoutHoldingTheWindowAndTheSoundComesBack)
{
    const FaultCase c = GetParam();
    Server s = makeServer(c.kind);
    if (!s.start())
        GTEST_SKIP() << "no sound server for this test: " << s.server->skipReason().toStdString();
    TestSoundServer &server = *s.server;

    const ulmitest::SineDevice tone({{kToneLevel, 1000.0}, {kToneLevel, 1000.0}});
    ZeAsioDriverList::clearInjectedTable();
    ulmitest::QuietClient client;
    HelperCpu helpers;
    auto host = std::make_unique<ZeAsio>(&client, nullptr);

    // The server's entry, as Setup shows it once the list has come.
    const QString wanted = c.kind == Kind::Jack ? QStringLiteral("JACK Audio Connection Kit - system")
                                                : QString::fromLatin1(ZePortAudioDriver::kDefaultName);
    ASSERT_TRUE(server.startRecording()) << s.log();
    int64_t opening = 0;
    ASSERT_TRUE(openEntry(*host, wanted, helpers, &opening))
        << host->driverNames().join(QStringLiteral(" | ")).toStdString() << ": "
        << host->driverFailure().toStdString() << "\n" << s.log();
    opening = std::max(opening, runEvents(10000, helpers, [&] {
        return firstSounding(server.recorded(), server.channels(), 0, 0.5f * kToneLevel) >= 0;
    }));
    ASSERT_GE(firstSounding(server.recorded(), server.channels(), 0, 0.5f * kToneLevel), 0)
        << "the tone plays before the server goes\n" << s.log();
    EXPECT_LT(opening, kStepMs) << "longest event step while listing and opening";
    // Playing, past the start: a stream's first fill of the buffer is
    // judged as a start, which may take its time.
    opening = std::max(opening, runEvents(500, helpers));

    testing::internal::CaptureStderr();
    helpers.sample();
    // The helper that played: once its server is gone it has nothing to do.
    const std::vector<pid_t> playedBefore = helpers.seen();
    const int64_t gone = milliseconds();
    if (c.fault == Fault::Term)
        s.stop();
    else if (c.fault == Fault::Kill)
        s.kill();
    else
        server.pause();
    const int64_t afterFault = milliseconds();

    // Noticed, whatever the host API reports.
    LongestStep longest;
    longest.add(runEvents(5000, helpers, [&] { return host->isRetrying(); }), "noticing the stop");
    const int64_t noticed = milliseconds() - gone;
    EXPECT_TRUE(host->isRetrying()) << "the stop went unnoticed";
    EXPECT_LT(noticed, 2000) << "the stop was noticed after " << noticed << " ms";

    // Away: tried again all the while, nothing spinning. The stream that
    // stopped only waits (a sound library looping on the dead connection
    // gets at least a tenth of a core even on a busy machine); starting the
    // library anew for an attempt costs a good part of a second.
    const double helpersBefore = helpers.totalMs();
    const double playedBeforeMs = helpers.msOf(playedBefore);
    const double ownBefore = ownCpuMs();
    const int64_t quietFrom = milliseconds();
    const int awayLeft = std::max<int>(1000, c.awayMs - static_cast<int>(milliseconds() - gone));
    longest.add(runEvents(awayLeft, helpers), "retrying while the server is away");
    const double quietMs = static_cast<double>(milliseconds() - quietFrom);
    const double stoppedShare = (helpers.msOf(playedBefore) - playedBeforeMs) / quietMs;
    const double helperShare = (helpers.totalMs() - helpersBefore) / quietMs;
    const double ownShare = (ownCpuMs() - ownBefore) / quietMs;
    EXPECT_LT(stoppedShare, 0.05) << "the stopped stream's helper took this share of a core while the server was away";
    EXPECT_LT(helperShare, 0.4) << "the output helpers took this share of a core while the server was away";
    EXPECT_LT(ownShare, 0.3) << "the program took this share of a core while the server was away";
    EXPECT_FALSE(host->isOpen());
    std::printf("[ figures  ] %s: noticed after %lld ms (the fault itself %lld ms), CPU while away: the stopped "
                "stream %.1f %%, all helpers %.1f %%, program %.1f %% of a core\n",
                c.name, static_cast<long long>(noticed), static_cast<long long>(afterFault - gone),
                100.0 * stoppedShare, 100.0 * helperShare, 100.0 * ownShare);

    if (c.then == Then::Quit) {
        if (c.chooseSilent) {
            const ulmitest::OwnClock choice;
            host->setDriver(QString::fromLatin1(ZeSilentDriver::kName));
            EXPECT_LT(choice.elapsedMs(), 100) << "choosing another output waited";
            EXPECT_TRUE(host->isOpen());
            EXPECT_EQ(host->currentDriverName(), QLatin1String(ZeSilentDriver::kName));
            longest.add(runEvents(500, helpers), "after choosing the silent output");
        }
        const ulmitest::OwnClock quit;
        host.reset();
        const int64_t quitTook = quit.elapsedMs();
        EXPECT_LT(quitTook, 100) << "the output's end held the window's thread";
        // What is left of the helpers goes within the second.
        EXPECT_TRUE(ulmitest::runEventsUntil([] { return ZeOutputHelper::liveProcesses() == 0; }, 1000))
            << ZeOutputHelper::liveProcesses() << " helper processes left";
        std::printf("[ figures  ] %s: the output's end took %lld ms\n", c.name, static_cast<long long>(quitTook));
        if (c.fault == Fault::Pause)
            server.resume();
    } else {
        if (c.fault == Fault::Pause) {
            server.resume();
        } else {
            ASSERT_TRUE(s.start()) << s.server->skipReason().toStdString();
        }
        const int64_t back = milliseconds();
        // What a stream that only hung held plays when it goes on: the
        // sound counts from the output's return.
        longest.add(runEvents(8000, helpers, [&] { return host->isOpen(); }), "opening on the returned server");
        const size_t mark = server.recorded().size() / static_cast<size_t>(server.channels());
        long first = -1;
        longest.add(runEvents(8000, helpers, [&] {
            first = firstSounding(server.recorded(), server.channels(), mark, 0.5f * kToneLevel);
            return first >= 0;
        }), "waiting for the sound to come back");
        const int64_t soundAfter = milliseconds() - back;
        ASSERT_GE(first, 0) << "no sound " << soundAfter << " ms after the server returned (the output "
                            << (host->isOpen() ? "open" : host->isRetrying() ? "tried again" : "closed")
                            << ", its last failure \"" << host->driverFailure().toStdString() << "\"); it told:\n"
                            << testing::internal::GetCapturedStderr() << s.log();
        EXPECT_TRUE(host->isOpen());
        // A server that only hung gets its stream back at once (on a busy
        // machine the recorder's own delay is most of this).
        // A sanitizer's build runs the helper and its attempts several
        // times slower, while the servers' daemons come up one by one.
        EXPECT_LT(soundAfter, (c.fault == Fault::Pause ? 2500 : 5000) * kSlowBuild);
        runEvents(1500, helpers);
        // On a busy machine the recorder may lag behind what the server
        // played: its half second after the return is waited for.
        const size_t recordedChannels = static_cast<size_t>(server.channels());
        const size_t wanted = static_cast<size_t>(first) + static_cast<size_t>(server.rate() / 2);
        int64_t lookedAt = 0;
        runEvents(5000, helpers, [&] {
            if (milliseconds() - lookedAt < 100)
                return false;
            lookedAt = milliseconds();
            return server.recorded().size() / recordedChannels > wanted;
        });
        // No louder than it was: two streams at once would show as up to
        // twice the level. A gap in the sound (a busy machine) may overshoot
        // a little in a server's resampler, so the peak has some room. The
        // level is that of the last half second: a sink that hung makes up
        // for the time it lost at once, in silence.
        const std::vector<float> after = server.recorded();
        const size_t channels = static_cast<size_t>(server.channels());
        const size_t frames = after.size() / channels;
        const size_t half = static_cast<size_t>(server.rate() / 2);
        ASSERT_GT(frames, static_cast<size_t>(first) + half)
            << "the recorder did not get half a second after the sound came back\n" << s.log();
        const size_t window = static_cast<size_t>(server.rate() / 500);
        std::vector<size_t> lastHalf;
        for (size_t w = frames - half; w + window <= frames; w += window)
            lastHalf.push_back(w);
        const double rms = ulmitest::medianRms(after, server.channels(), lastHalf, window, 0);
        EXPECT_NEAR(ulmitest::sineLevelDb(rms, kToneLevel), 0.0, 0.5);
        EXPECT_LE(peakFrom(after, mark * channels), kToneLevel * 1.25f);
        std::printf("[ figures  ] %s: sound back %lld ms after the server\n", c.name,
                    static_cast<long long>(soundAfter));
    }
    EXPECT_LT(longest.ms, kStepMs) << "longest event step of the window's thread, " << longest.phase;

    const std::string printed = testing::internal::GetCapturedStderr();
    const QStringList lines = linesOf(printed);
    EXPECT_LE(lines.size(), 2) << printed;
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QLatin1String("Ulmisynth: "))) << "not ours: " << line.toStdString();
    EXPECT_NE(printed.find("has stopped"), std::string::npos) << printed;
    if (c.then == Then::Return) {
        EXPECT_NE(printed.find("plays again"), std::string::npos) << printed;
    }
    host.reset();
    server.stopRecording();
}

// The power of one frequency in the first channel of interleaved frames
// (Goertzel), over the last `count` frames.
double powerAt(const std::vector<float> &frames, int channels, size_t count, double frequency, double rate)
{
    const size_t total = frames.size() / static_cast<size_t>(channels);
    const size_t from = total > count ? total - count : 0;
    const double w = 2.0 * M_PI * frequency / rate;
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < total; ++i) {
        const double s = frames[i * static_cast<size_t>(channels)] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

// A 1 kHz tone through the default entry of a PulseAudio server of the
// test's own.
class ThroughPulse : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.start())
            GTEST_SKIP() << "no sound server for this test: " << server.skipReason().toStdString();
        ZeAsioDriverList::clearInjectedTable();
    }
    bool openDefault(ZeAsio &host) { return openEntry(host, QString::fromLatin1(ZePortAudioDriver::kDefaultName), helpers); }

    PulseServer server;
    const ulmitest::SineDevice tone{{{kToneLevel, 1000.0}, {kToneLevel, 1000.0}}};
    ulmitest::QuietClient client;
    HelperCpu helpers;
};

TEST_F(ThroughPulse, APlayingStreamTakesAnotherRateAndTheToneKeepsItsPitch)
{
    testing::internal::CaptureStderr();
    {
        ZeAsio host(&client, nullptr);
        ASSERT_TRUE(openDefault(host)) << host.driverFailure().toStdString();
        const double before = host.sampleRate();
        const double other = before == 48000.0 ? 44100.0 : 48000.0;
        ASSERT_TRUE(server.startRecording());
        runEvents(1000, helpers);
        EXPECT_TRUE(host.setSampleRate(other));
        EXPECT_EQ(host.sampleRate(), other);
        // The stream is opened again at the new rate and plays on.
        runEvents(2500, helpers);
        const std::vector<float> after = server.stopRecording();
        EXPECT_TRUE(host.isOpen());
        EXPECT_FALSE(host.isRetrying()) << "the rate change counted as a stop";
        // The tone is 1 kHz at the server's own rate; rendered at one rate
        // and played at the other, it would be 1000 * 44.1 / 48 Hz or
        // 1000 * 48 / 44.1 Hz.
        const size_t half = static_cast<size_t>(server.rate() / 2);
        ASSERT_GT(after.size() / static_cast<size_t>(server.channels()), half);
        const double rate = server.rate();
        const double right = powerAt(after, server.channels(), half, 1000.0, rate);
        for (const double wrong : {1000.0 * 44100.0 / 48000.0, 1000.0 * 48000.0 / 44100.0})
            EXPECT_GT(right, 100.0 * powerAt(after, server.channels(), half, wrong, rate)) << wrong << " Hz";
        std::printf("[ figures  ] rate %.0f -> %.0f Hz: the tone's power at 1 kHz is %.1f dB above the wrong pitches\n",
                    before, other,
                    10.0 * std::log10(right / std::max(powerAt(after, server.channels(), half, 918.75, rate),
                                                       powerAt(after, server.channels(), half, 1088.4, rate))));
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("has stopped"), std::string::npos) << printed;
}

TEST_F(ThroughPulse, PlayingThroughTheHelperAllocatesNothing)
{
    if (!ULMI_COUNT_MALLOC)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    {
        ZeAsio host(&client, nullptr);
        ASSERT_TRUE(openDefault(host)) << host.driverFailure().toStdString();
        runEvents(500, helpers);
        // The output's own thread over two seconds of blocks: rendering, the
        // copy into the ring, the waits for the helper.
        g_allocations = 0;
        g_frees = 0;
        g_countOnlyIf = &ulmitest::SineDevice::onRenderThread;
        g_counting = true;
        runEvents(2000, helpers);
        g_counting = false;
        g_countOnlyIf = nullptr;
        EXPECT_TRUE(host.isOpen());
        EXPECT_EQ(g_allocations.load(), 0);
        EXPECT_EQ(g_frees.load(), 0);
    }
}

TEST_F(ThroughPulse, TheServerHoldsAtLeastATenthOfASecondForTheStream)
{
    {
        ZeAsio host(&client, nullptr);
        ASSERT_TRUE(openDefault(host)) << host.driverFailure().toStdString();
        runEvents(1000, helpers);
        // What the server itself says of the stream: what its buffer holds
        // now, which is short of the whole by what it took since its last
        // request (more so on a busy machine), so the fullest of a few looks.
        double bufferMs = 0.0;
        for (int look = 0; look < 5; ++look) {
            bool ok = false;
            const QString listed = server.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &ok);
            ASSERT_TRUE(ok);
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("Buffer Latency: (\\d+) usec")).match(listed);
            ASSERT_TRUE(m.hasMatch()) << listed.toStdString();
            bufferMs = std::max(bufferMs, m.captured(1).toDouble() / 1000.0);
            runEvents(50, helpers);
        }
        // Steady sound, not a quick answer: a tenth of a second (what the
        // server rounds it to may fall a little short of that).
        EXPECT_GE(bufferMs, 90.0);
        EXPECT_LE(bufferMs, 600.0);
        // What the program counts from a block to the ear: its ring and that.
        EXPECT_GE(host.outputLatency(), static_cast<int>(0.09 * host.sampleRate()) + 8 * 512);
        std::printf("[ figures  ] the server holds %.1f ms for the stream; the output's latency is %d frames at %.0f Hz\n",
                    bufferMs, host.outputLatency(), host.sampleRate());
    }
}

// With nothing else on it, a null sink renders in blocks of up to 2 s, and a
// new stream's first fill of the buffer waits for the block to end. That is
// a slow start, not a stop.
TEST_F(ThroughPulse, AStartThatWaitsForTheServerToTakeItsFirstBufferIsNoStop)
{
    server.endMonitor();
    testing::internal::CaptureStderr();
    // Where in its block the sink is varies: a few starts.
    for (int round = 0; round < 3; ++round) {
        ZeAsio host(&client, nullptr);
        ASSERT_TRUE(openDefault(host)) << host.driverFailure().toStdString();
        runEvents(ZePortAudioDriver::kFirstCallbackMs, helpers, [&host] { return host.isRetrying(); });
        EXPECT_TRUE(host.isOpen()) << "round " << round;
        EXPECT_FALSE(host.isRetrying()) << "round " << round;
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("has stopped"), std::string::npos) << printed;
}

// A device silent until it is switched on, then a tone; while off it says
// its silence stays, so the output may rest.
struct RestingTone {
    static std::atomic<bool> on;
    static std::atomic<int> renders;
    static double phase;
    static char device;
    ZeAudioDeviceHooks saved = ZeAbstractAudio::audioDeviceHooks();
    RestingTone()
    {
        ZeAudioDeviceHooks hooks;
        hooks.create = [](ZeAbstractAudio *) { return reinterpret_cast<ZeAudioDevice *>(&device); };
        hooks.destroy = [](ZeAudioDevice *) {};
        hooks.processBuffer = [](ZeAudioDevice *) {
            renders.fetch_add(1);
            ZeAsio *host = ZeAsio::instance();
            if (!host)
                return;
            const bool sounds = on.load();
            const double step = 2.0 * M_PI * 1000.0 / host->sampleRate();
            for (int i = 0; i < host->bufferSize(); ++i) {
                const float v = sounds ? static_cast<float>(kToneLevel * std::sin(phase)) : 0.0f;
                if (sounds)
                    phase = std::fmod(phase + step, 2.0 * M_PI);
                for (int c = 0; c < 2; ++c)
                    if (float *out = host->outputBuffer(c))
                        out[i] = v;
            }
        };
        hooks.rests = [](ZeAudioDevice *) { return !on.load(); };
        ZeAbstractAudio::setAudioDeviceHooks(hooks);
    }
    ~RestingTone() { ZeAbstractAudio::setAudioDeviceHooks(saved); }
};
std::atomic<bool> RestingTone::on{false};
std::atomic<int> RestingTone::renders{0};
double RestingTone::phase = 0.0;
char RestingTone::device = 0;

const ZeAsioDriverBase *currentBase()
{
    return dynamic_cast<const ZeAsioDriverBase *>(zeAsioCurrentDriver());
}

// Wake-ups so far of every thread of these processes.
long wakeUpsOf(const std::vector<pid_t> &pids)
{
    long sum = 0;
    for (pid_t pid : pids) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks + QLatin1Char('/') + task + QStringLiteral("/status"));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                    sum += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return sum;
}

// The rate a stream through ALSA's sound-server plug-ins opens at.
constexpr int kStreamRate = 44100;

class OutputRestThroughServer : public testing::TestWithParam<Kind>
{
};

// Silence for certain: the output's thread makes no block, the helper
// plays out what it holds and then stops the server's stream, so nothing
// wakes many times a second; the rest is no stop. The wake plays the
// first block whole and soon, again and again; a server that hung during
// the rest is noticed at the start after it.
TEST_P(OutputRestThroughServer, StopsTheStreamWhileItRestsAndTheWakePlaysTheFirstBlockWhole)
{
    const Kind kind = GetParam();
    // At the stream's own rate, so the server plays every sample as made.
    Server s = makeServer(kind, kStreamRate);
    if (!s.start())
        GTEST_SKIP() << "no sound server for this test: " << s.server->skipReason().toStdString();
    TestSoundServer &server = *s.server;
    RestingTone::on.store(false);
    RestingTone::phase = 0.0;
    const RestingTone device;
    ZeAsioDriverList::clearInjectedTable();
    ulmitest::QuietClient client;
    HelperCpu helpers;
    testing::internal::CaptureStderr();
    {
        ZeAsio host(&client, nullptr);
        const QString wanted = kind == Kind::Jack ? QStringLiteral("JACK Audio Connection Kit - system")
                                                  : QString::fromLatin1(ZePortAudioDriver::kDefaultName);
        ASSERT_TRUE(openEntry(host, wanted, helpers)) << host.driverFailure().toStdString() << "\n" << s.log();
        const double rate = host.sampleRate();
        ASSERT_EQ(rate, static_cast<double>(server.rate())) << "the server would resample the stream";
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            runEvents(5000, helpers, [] { return currentBase() && currentBase()->isResting(); });
            ASSERT_TRUE(currentBase() && currentBase()->isResting()) << "the output never rested";
            const int before = RestingTone::renders.load();
            // The helper's stream stops a while into the rest.
            runEvents(3500, helpers);
            helpers.sample();
            const std::vector<pid_t> pids = helpers.seen();
            const long wakeUps = wakeUpsOf(pids);
            const int64_t from = milliseconds();
            runEvents(2000, helpers);
            const double perSecond = 1000.0 * static_cast<double>(wakeUpsOf(pids) - wakeUps)
                                     / static_cast<double>(milliseconds() - from);
            EXPECT_EQ(RestingTone::renders.load() - before, 0) << "blocks made while the output rested";
            EXPECT_FALSE(host.isRetrying()) << "the rest counted as a stopped stream";
            // JACK wakes every client at each period; its stream is kept.
            if (kind != Kind::Jack) {
                EXPECT_LT(perSecond, 20.0) << "wake-ups of the helper a second while the output rests";
            }

            // The first block after the wake is the tone from its first
            // sample on, as the device made it.
            ASSERT_TRUE(server.startRecording());
            const size_t atWake = server.recorded().size() / static_cast<size_t>(server.channels());
            RestingTone::phase = 0.0;
            RestingTone::on.store(true);
            ZeAsioRest::wake();
            const size_t channels = static_cast<size_t>(server.channels());
            long loud = -1;
            runEvents(5000, helpers, [&] {
                const std::vector<float> now = server.recorded();
                if (loud < 0)
                    loud = firstSounding(now, server.channels(), atWake, 0.5f * kToneLevel);
                return loud >= 0 && now.size() / channels > static_cast<size_t>(loud) + 2 * ZePortAudioDriver::kBufferFrames;
            });
            const std::vector<float> got = server.recorded();
            ASSERT_GE(loud, 0) << "the tone did not come after the wake\n" << s.log();
            size_t first = atWake;
            while (first < got.size() / channels && std::fabs(got[first * channels]) < 1e-6f)
                ++first;
            // Its first sample is sin(0): the one heard first is the second.
            first -= 1;
            ASSERT_GE(got.size() / channels, first + ZePortAudioDriver::kBufferFrames) << "the block is not recorded yet";
            double worst = 0.0;
            const double step = 2.0 * M_PI * 1000.0 / rate;
            for (int k = 0; k < ZePortAudioDriver::kBufferFrames; ++k)
                for (size_t c = 0; c < channels; ++c)
                    worst = std::max(worst, std::fabs(got[(first + static_cast<size_t>(k)) * channels + c]
                                                      - kToneLevel * std::sin(step * k)));
            EXPECT_LT(worst, 1e-3) << "the first block after the wake differs from the tone";
            const double lateMs = 1000.0 * static_cast<double>(first - atWake) / rate;
            EXPECT_LT(lateMs, 400.0 * kSlowBuild) << "the tone came late after the wake";
            // Playing, each callback takes more than one block.
            const long playingFrom = wakeUpsOf(pids);
            const int64_t playingAt = milliseconds();
            runEvents(1000, helpers);
            const double playing = 1000.0 * static_cast<double>(wakeUpsOf(pids) - playingFrom)
                                   / static_cast<double>(milliseconds() - playingAt);
            std::printf("[ figures  ] %s round %d: helper %.1f wake-ups a second while resting, %.1f while "
                        "playing, the tone %.1f ms after the wake\n",
                        nameOf(kind), round, perSecond, playing, lateMs);
            server.stopRecording();
            RestingTone::on.store(false);
            ZeAsioRest::wake();
        }

        // Hung while the stream is stopped: the start after it is told.
        runEvents(5000, helpers, [] { return currentBase() && currentBase()->isResting(); });
        runEvents(3500, helpers);
        server.pause();
        const int64_t woke = milliseconds();
        RestingTone::on.store(true);
        ZeAsioRest::wake();
        runEvents(6000, helpers, [&] { return host.isRetrying(); });
        const int64_t noticed = milliseconds() - woke;
        server.resume();
        EXPECT_TRUE(host.isRetrying()) << "a server that hung while the output rested went unnoticed";
        EXPECT_LT(noticed, 4500) << "noticed after " << noticed << " ms";
        std::printf("[ figures  ] hung during the rest: noticed %lld ms after the start\n",
                    static_cast<long long>(noticed));
        RestingTone::on.store(false);
    }
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Servers, OutputRestThroughServer, testing::Values(Kind::Pulse, Kind::PipeWirePlugin, Kind::Jack),
                         [](const testing::TestParamInfo<Kind> &info) { return std::string(nameOf(info.param)); });

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerFault,
    testing::Values(FaultCase{"JackStoppedAndBack", Kind::Jack, Fault::Term, Then::Return, 4000, false},
                    FaultCase{"JackKilledThenSilentAndQuit", Kind::Jack, Fault::Kill, Then::Quit, 3000, true},
                    FaultCase{"JackHungAndBack", Kind::Jack, Fault::Pause, Then::Return, 4000, false},
                    FaultCase{"PipeWireKilledAndBack", Kind::PipeWirePlugin, Fault::Kill, Then::Return, 4000, false},
                    FaultCase{"PipeWireStoppedAndQuit", Kind::PipeWirePlugin, Fault::Term, Then::Quit, 3000, false},
                    FaultCase{"PipeWirePulseKilledAndBack", Kind::PipeWirePulse, Fault::Kill, Then::Return, 4000,
                              false},
                    FaultCase{"PulseHungTwentySecondsAndBack", Kind::Pulse, Fault::Pause, Then::Return, 20000,
                              false},
                    FaultCase{"PulseHungAndQuit", Kind::Pulse, Fault::Pause, Then::Quit, 3000, false}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

} // namespace
