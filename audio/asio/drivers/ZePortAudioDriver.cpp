#include "audio/asio/drivers/ZePortAudioDriver.h"

#include <QObject>
#include <QTimer>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "audio/asio/ZeAsioConversion.h"
#include "audio/asio/drivers/ZeOutputHelper.h"
#include "audio/asio/drivers/ZePortAudioNames.h"
#include "audio/asio/drivers/ZeSoundServers.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "core/platform/ZeClock.h"

namespace P = ZeOutputProtocol;

namespace {

inline float safeSample(float v)
{
    return zeAsioClampSample(v);
}

// ---- the device list ----

// The window's thread's: the last list, and the helper bringing the next.
struct Catalog {
    std::vector<ZeOutputHelper::Device> devices;
    bool arrived = false;  // a list of the last refresh came
    bool complete = false; // its last list came, or none can come
    ZeOutputHelper *lister = nullptr;
};
Catalog *g_catalog = nullptr;

Catalog &catalog()
{
    if (!g_catalog)
        g_catalog = new Catalog;
    return *g_catalog;
}

// ---- a stopped stream kept a while ----

// A stream whose callbacks stopped is kept here (not for a card, which it
// would hold): a sound server that was only paused brings its callbacks
// back, and the output then plays again at once, without a new open. It
// goes when it ends, when a new stream of its entry plays, or after a
// minute.
constexpr int kParkedMs = 60000;

struct Parked {
    std::unique_ptr<ZeOutputHelper> helper;
    bool revived = false;
};
Parked *g_parked = nullptr;

// What it still holds is old sound, and a new stream may already play:
// it goes at once, without playing out. From inside one of its own signals
// (`later`), the object goes once that has returned.
void dropParked(bool later = false)
{
    if (!g_parked)
        return;
    Parked *parked = g_parked;
    g_parked = nullptr;
    if (parked->helper) {
        parked->helper->endWithoutPlayingOut();
        if (later)
            parked->helper.release()->deleteLater();
        else
            parked->helper.reset();
    }
    delete parked;
}

bool isCard(const std::string &entry)
{
    return entry.find("(hw:") != std::string::npos;
}

void park(std::unique_ptr<ZeOutputHelper> helper)
{
    dropParked();
    if (!helper || !helper->isAlive() || isCard(helper->entry()))
        return;
    // What it had not played yet is old by the time it goes on: silence
    // instead, and the output fades in again from there.
    if (P::Ring *ring = helper->ring())
        std::memset(ring->blocks, 0, sizeof ring->blocks);
    g_parked = new Parked;
    ZeOutputHelper *h = helper.get();
    // What its driver connected goes with the driver.
    QObject::disconnect(h, nullptr, h, nullptr);
    g_parked->helper = std::move(helper);
    QObject::connect(h, &ZeOutputHelper::resumed, h, [] {
        if (!g_parked)
            return;
        g_parked->revived = true;
        zeAsioNotifyHost(kZeAsioOutputRevived);
    });
    QObject::connect(h, &ZeOutputHelper::ended, h, [] { dropParked(true); });
    QTimer::singleShot(kParkedMs, h, [] { dropParked(true); });
}

// The kept stream of an entry when its callbacks came back.
std::unique_ptr<ZeOutputHelper> adoptParked(const std::string &entry)
{
    if (!g_parked || !g_parked->revived || !g_parked->helper || g_parked->helper->entry() != entry
        || !g_parked->helper->isAlive())
        return nullptr;
    std::unique_ptr<ZeOutputHelper> helper = std::move(g_parked->helper);
    QObject::disconnect(helper.get(), nullptr, helper.get(), nullptr);
    delete g_parked;
    g_parked = nullptr;
    return helper;
}

// ---- attempts while a server is away ----

// Each attempt starts the sound library anew in a helper, which takes a
// good part of a second of CPU time. An entry whose stream stopped while
// it played through sound servers is not tried while every socket they had
// then refuses: the server is still away. Now and then it is tried all the
// same, in case it came back elsewhere.
constexpr int kForcedAttemptMs = 10000;

struct Reach {
    std::vector<std::string> servers; // the sockets there when it last played
    bool stopped = false;             // its stream stopped and has not played since
    int64_t lastAttempt = 0;
};
std::map<std::string, Reach> *g_reach = nullptr; // the window's thread's

Reach &reachOf(const std::string &entry)
{
    if (!g_reach)
        g_reach = new std::map<std::string, Reach>;
    return (*g_reach)[entry];
}

void notePlaying(const std::string &entry)
{
    std::vector<std::string> servers;
    if (!isCard(entry)) {
        if (zePortAudioUsesJack(entry)) {
            servers.push_back(zeJackServerSocket());
        } else {
            servers = zeSoundServerSockets();
        }
        servers.erase(std::remove_if(servers.begin(), servers.end(),
                                     [](const std::string &path) { return !zeSocketExists(path); }),
                      servers.end());
    }
    Reach &r = reachOf(entry);
    r.servers = servers;
    r.stopped = false;
}

// Whether an attempt on the entry may get anywhere; counts it when so.
bool attemptWorthwhile(const std::string &entry)
{
    Reach &r = reachOf(entry);
    const int64_t now = milliseconds();
    bool worth = !r.stopped || r.servers.empty() || now - r.lastAttempt >= kForcedAttemptMs;
    for (size_t i = 0; !worth && i < r.servers.size(); ++i)
        worth = zeSocketAnswers(r.servers[i]);
    if (worth)
        r.lastAttempt = now;
    return worth;
}

} // namespace

// ---- list ----

std::vector<ZeAsioDriverEntry> ZePortAudioDriver::entries()
{
    std::vector<ZeAsioDriverEntry> list;
    const Catalog &c = catalog();
    const std::string path = zeAsioExecutablePath();
    auto entryFor = [&path](const std::string &name) {
        ZeAsioDriverEntry e;
        e.name = name;
        e.path = path;
        e.factory = [name]() -> std::unique_ptr<ZeAsioDriver> { return std::make_unique<ZePortAudioDriver>(name); };
        return e;
    };
    bool hasDefault = false;
    for (const ZeOutputHelper::Device &d : c.devices)
        hasDefault = hasDefault || d.isDefault;
    if (hasDefault)
        list.push_back(entryFor(kDefaultName));
    for (const ZeOutputHelper::Device &d : c.devices)
        if (zeAsioIsValidDriverName(d.name) && d.name != kDefaultName)
            list.push_back(entryFor(d.name));
    return list;
}

bool ZePortAudioDriver::entriesComplete()
{
    return catalog().complete;
}

void ZePortAudioDriver::refreshEntries()
{
    Catalog &c = catalog();
    if (c.lister)
        return;
    c.arrived = false;
    c.complete = false;
    std::unique_ptr<ZeOutputHelper> helper = ZeOutputHelper::list(kListBoundMs, kJackListBoundMs);
    c.lister = helper.release();
    ZeOutputHelper *lister = c.lister;
    QObject::connect(lister, &ZeOutputHelper::listed, lister, [lister](bool last) {
        Catalog &c = catalog();
        // A failed second list keeps what the first one brought.
        if (lister->phase() != ZeOutputHelper::Phase::Failed || !c.arrived)
            c.devices = lister->devices();
        c.arrived = true;
        // JACK's entries come only with the second list: a start that looks
        // for a saved one waits for it.
        c.complete = last;
        if (last) {
            c.lister = nullptr;
            lister->deleteLater();
        }
        zeAsioNotifyHost(kZeAsioDriversListed);
    });
    if (lister->phase() == ZeOutputHelper::Phase::Failed) {
        // It could not even start: the list stays as it is.
        c.lister = nullptr;
        c.arrived = true;
        c.complete = true;
        lister->deleteLater();
    }
}

void ZePortAudioDriver::endAll()
{
    dropParked();
    delete g_reach;
    g_reach = nullptr;
    if (g_catalog && g_catalog->lister) {
        delete g_catalog->lister;
        g_catalog->lister = nullptr;
    }
}

int ZePortAudioDriver::streamChannels(const std::string &hostApi, const std::string &name, int reported)
{
    return zePortAudioStreamChannels(hostApi, name, reported);
}

void ZePortAudioDriver::copyToDevice(const float *const *channels, int channelCount, int frames, float *out,
                                     int outChannels)
{
    if (outChannels == 1) {
        const float *l = channelCount > 0 ? channels[0] : nullptr;
        const float *r = channelCount > 1 ? channels[1] : nullptr;
        for (int i = 0; i < frames; ++i) {
            const float a = l ? safeSample(l[i]) : 0.0f;
            const float b = r ? safeSample(r[i]) : 0.0f;
            out[i] = 0.5f * (a + b);
        }
        return;
    }
    for (int c = 0; c < outChannels; ++c) {
        const float *src = c < channelCount ? channels[c] : nullptr;
        for (int i = 0; i < frames; ++i)
            out[static_cast<size_t>(i) * outChannels + c] = src ? safeSample(src[i]) : 0.0f;
    }
}

// ---- one output ----

ZePortAudioDriver::ZePortAudioDriver(const std::string &entryName)
    : ZeAsioDriverBase(Format{}), m_entry(entryName)
{
    Format &f = mutableFormat();
    f.name = entryName;
    f.inputs = 0;
    f.outputs = 2;
    f.type = ASIOSTFloat32LSB;
    f.minSize = f.maxSize = f.preferredSize = kBufferFrames;
    f.granularity = 0;
}

ZePortAudioDriver::~ZePortAudioDriver()
{
    exit();
    m_helper.reset();
}

ASIOError ZePortAudioDriver::openDevice(ASIODriverInfo *info)
{
    if (!m_helper) {
        m_helperProblem.clear();
        m_helper = adoptParked(m_entry);
        if (!m_helper) {
            if (!attemptWorthwhile(m_entry)) {
                copyText(info->errorMessage, "its sound server is not back");
                return kAsioStillAway;
            }
            m_helper = ZeOutputHelper::play(m_entry, 0.0, kOpenBoundMs);
            ZeOutputHelper *h = m_helper.get();
            QObject::connect(h, &ZeOutputHelper::settled, h, [] { zeAsioNotifyHost(kZeAsioDriverSettled); });
        }
        ZeOutputHelper *h = m_helper.get();
        QObject::connect(h, &ZeOutputHelper::ended, h, [this] { helperEnded(); });
        // A rate change the helper could not make stops the output too.
        QObject::connect(h, &ZeOutputHelper::settled, h, [this, h] {
            if (h->phase() == ZeOutputHelper::Phase::Failed)
                helperEnded();
        });
        const std::string entry = m_entry;
        // A new stream that plays makes a kept one of its entry useless.
        QObject::connect(h, &ZeOutputHelper::playing, h, [entry] {
            notePlaying(entry);
            if (g_parked && g_parked->helper && g_parked->helper->entry() == entry)
                dropParked();
        });
    }
    switch (m_helper->phase()) {
    case ZeOutputHelper::Phase::Opening:
        return kAsioPending;
    case ZeOutputHelper::Phase::Failed: {
        const QByteArray why = m_helper->failure().toUtf8();
        copyText(info->errorMessage, why.toStdString());
        m_helper.reset();
        return kAsioNotPresent;
    }
    case ZeOutputHelper::Phase::Ready:
        break;
    }
    const ZeOutputHelper::Device &d = m_helper->device();
    Format &f = mutableFormat();
    m_deviceChannels = d.channels;
    m_deviceBlocks = std::max(0, d.latencyFrames) / P::kCallbackFrames;
    f.outputs = std::max(2, m_deviceChannels);
    f.rates = d.rates;
    f.rate = d.rate;
    // What is queued before the device hears it: the ring and the device.
    f.outputLatency = kBufferFrames * P::kSlots + d.latencyFrames;
    f.inputLatency = 0;
    m_sources.assign(static_cast<size_t>(f.outputs), nullptr);
    return kAsioOk;
}

void ZePortAudioDriver::closeDevice()
{
    // Tried again only once its servers are back.
    if (m_told.load() && m_problem.load() != None)
        reachOf(m_entry).stopped = true;
    // A stream that stopped playing may only be paused with its server.
    if (m_helper && m_told.load() && m_problem.load() == Stalled)
        park(std::move(m_helper));
    m_helper.reset();
}

ASIOError ZePortAudioDriver::setSampleRate(ASIOSampleRate rate)
{
    const double old = currentRate();
    if (canSampleRate(rate) != kAsioOk)
        return kAsioNoClock;
    if (rate == old)
        return kAsioOk;
    if (isRunning() && m_helper && !m_helper->setRate(rate, kOpenBoundMs))
        return kAsioHardwareFailure;
    // The helper reopens the stream; a failure there is a stop like any other.
    return ZeAsioDriverBase::setSampleRate(rate);
}

ASIOError ZePortAudioDriver::startDevice()
{
    if (!m_helper || m_helper->phase() != ZeOutputHelper::Phase::Ready || !m_helper->ring())
        return kAsioHardwareFailure;
    if (!m_helper->start())
        return kAsioHardwareFailure;
    const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0)
        return kAsioHardwareFailure;
    m_stopFd = stop;
    m_restControl = m_helper->controlCopy();
    m_told.store(false);
    m_problem.store(None);
    m_producing.store(true);
    try {
        m_producer = std::thread([this] { produce(); });
    } catch (...) {
        m_producing.store(false);
        close(m_stopFd);
        m_stopFd = -1;
        if (m_restControl >= 0)
            close(m_restControl);
        m_restControl = -1;
        return kAsioHardwareFailure;
    }
    return kAsioOk;
}

void ZePortAudioDriver::stopDevice()
{
    if (!m_producer.joinable())
        return;
    m_producing.store(false);
    const uint64_t one = 1;
    const ssize_t n = write(m_stopFd, &one, sizeof one);
    (void)n;
    // A resting thread looks at its run flag again.
    ZeAsioRest::stir();
    // Our own thread: it waits for nothing but the ring, and not for long.
    m_producer.join();
    close(m_stopFd);
    m_stopFd = -1;
    // Held on, it would keep the helper from seeing the program go.
    if (m_restControl >= 0)
        close(m_restControl);
    m_restControl = -1;
}

void ZePortAudioDriver::helperEnded()
{
    if (m_helper)
        m_helperProblem = m_helper->failure().toStdString();
    if (m_producing.load())
        tellStopped(Ended);
}

void ZePortAudioDriver::tellStopped(Problem why)
{
    if (m_told.exchange(true))
        return;
    m_problem.store(why);
    sendMessage(kAsioResetRequest, kAsioResetStopped);
}

std::string ZePortAudioDriver::lastProblem() const
{
    switch (m_problem.load()) {
    case Stalled:
        return "no sound has come from it for a second";
    case NeverPlayed:
        return "it did not begin to play";
    case Ended:
        return m_helperProblem.empty() ? "its stream ended" : m_helperProblem;
    default:
        return std::string();
    }
}

void ZePortAudioDriver::produce()
{
    P::Ring *ring = m_helper->ring();
    const int wake = m_helper->wakeFd();
    const int channels = m_deviceChannels;
    const int sourceCount = static_cast<int>(m_sources.size());
    uint64_t callbacks = ring->callbacks.load(std::memory_order_acquire);
    int64_t lastMove = nanoseconds();
    // A start plays once more callbacks came than the device's first fill.
    const auto fillMark = [this](uint64_t at) { return at + 2 * static_cast<uint64_t>(m_deviceBlocks) + 2; };
    uint64_t filled = fillMark(callbacks);
    bool played = false;
    // After a switch whose silence stays: no switch until a wake. The
    // helper plays out the ring and then silence of its own; it bumps the
    // wake counter for each callback that took blocks, and while none comes,
    // so a stream that stops is noticed all the same. Asked to, it stops
    // the stream a while into the rest: a server's stream kept on silence
    // wakes the helper about two hundred times a second.
    bool rests = false;
    bool asked = false; // to pause, since the last start
    uint64_t seen = 0;
    const int control = m_restControl;
    const auto ask = [control](P::Kind kind) {
        P::Message m;
        m.kind = kind;
        return control >= 0 && send(control, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof m);
    };
    // Whether callbacks came since the last look; whether the stream plays.
    const auto seeCallbacks = [&](int64_t at) {
        const uint64_t now = ring->callbacks.load(std::memory_order_acquire);
        if (now == callbacks)
            return false;
        callbacks = now;
        lastMove = at;
        played = played || now > filled;
        return true;
    };
    const auto lookAtCallbacks = [&] {
        const int64_t at = nanoseconds();
        if (seeCallbacks(at))
            return;
        const int64_t limit = static_cast<int64_t>(played ? kStallMs : kFirstCallbackMs) * 1000000;
        if (at - lastMove > limit)
            tellStopped(played ? Stalled : NeverPlayed);
    };
    const auto drainWake = [wake] {
        uint64_t count = 0;
        const ssize_t n = ::read(wake, &count, sizeof count);
        (void)n;
    };
    while (m_producing.load(std::memory_order_acquire)) {
        if (rests) {
            bool helperWoke = false;
            if (!restUntilWoken(seen, m_producing, wake, &helperWoke) || !helperWoke) {
                rests = false;
                continue;
            }
            drainWake();
            lookAtCallbacks();
            continue;
        }
        const uint64_t written = ring->written.load(std::memory_order_relaxed);
        const uint64_t read = ring->read.load(std::memory_order_acquire);
        if (written - read < static_cast<uint64_t>(P::kSlots) && !m_told.load()) {
            // Read before the switch: a change made while it runs wakes.
            seen = ZeAsioRest::wakes();
            const int half = runSwitch();
            for (int c = 0; c < sourceCount; ++c)
                m_sources[static_cast<size_t>(c)] = reinterpret_cast<const float *>(channelHalf(false, c, half));
            copyToDevice(m_sources.data(), sourceCount, kBufferFrames, ring->blocks[written % P::kSlots], channels);
            ring->written.store(written + 1, std::memory_order_release);
            if (asked) {
                // The stream may have stopped: it starts with this block
                // next, and has a start's time to play again.
                asked = false;
                ask(P::Kind::Start);
                callbacks = ring->callbacks.load(std::memory_order_acquire);
                filled = fillMark(callbacks);
                played = false;
                lastMove = nanoseconds();
            }
            // Until it plays, a start is looked at with every block too,
            // not only while the ring is full.
            if (!played)
                seeCallbacks(nanoseconds());
            rests = hostRests();
            if (rests)
                asked = ask(P::Kind::Pause);
            continue;
        }
        pollfd fds[2] = {{wake, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        poll(fds, 2, 100);
        if (fds[0].revents & POLLIN)
            drainWake();
        lookAtCallbacks();
    }
}
