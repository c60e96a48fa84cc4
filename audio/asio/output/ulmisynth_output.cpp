// ulmisynth-output: the program's output helper, and the only process of
// ours that calls PortAudio. It lists the devices or plays one entry from
// the shared ring the program fills (ZeOutputProtocol.h). The program never
// waits for it: a sound library that hangs, spins or aborts takes only this
// process with it, and the program starts another.
//
// It ends by itself when the program closes the control socket (after the
// ring and the device have played what they hold, at most about a second),
// when it spins without callbacks, and on any failure of its own.

#include <portaudio.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/drivers/ZeLoopGuard.h"
#include "audio/asio/drivers/ZeOutputProtocol.h"
#include "audio/asio/drivers/ZePortAudioNames.h"
#include "audio/asio/drivers/ZeSoundLibraries.h"
#include "audio/asio/drivers/ZeSoundServers.h"

namespace P = ZeOutputProtocol;

namespace {

// Whether the JACK library may be used in this process. PortAudio's JACK
// host and ALSA's jack plug-in both open a JACK client while they probe,
// and libjack can take many seconds there (a metadata store it cannot
// join); an output that does not play through JACK never waits on it.
std::atomic<bool> g_allowJack{false};

int64_t nowNs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleepMsHere(int ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

template <size_t N>
void putText(char (&dst)[N], const std::string &text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

template <size_t N>
std::string textOf(const char (&src)[N])
{
    return std::string(src, strnlen(src, N));
}

bool sendMessage(const P::Message &m)
{
    const ssize_t n = send(P::kControlFd, &m, sizeof m, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(sizeof m);
}

void sendFailed(const std::string &reason)
{
    P::Message m;
    m.kind = P::Kind::Failed;
    putText(m.reason, reason);
    sendMessage(m);
}

// One message from the program; false at its end or on anything malformed.
bool receiveMessage(P::Message &m)
{
    for (;;) {
        const ssize_t n = recv(P::kControlFd, &m, sizeof m, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof m) || m.magic != P::kMagic)
            return false;
        m.name[sizeof m.name - 1] = '\0';
        m.reason[sizeof m.reason - 1] = '\0';
        return true;
    }
}

// ---- the device list ----

struct Device {
    int index = -1;
    std::string hostApi;
    std::string name;
    std::string entry;
    int reported = 0;
    double defaultRate = 0.0;
    double highLatency = 0.0;
    bool isDefault = false;
};

std::vector<Device> listDevices()
{
    std::vector<Device> devices;
    std::vector<ZePortAudioDevice> named;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels < 1 || !info->name)
            continue;
        const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
        Device d;
        d.index = i;
        d.hostApi = (api && api->name) ? api->name : "";
        d.name = info->name;
        d.reported = info->maxOutputChannels;
        d.defaultRate = info->defaultSampleRate;
        d.highLatency = info->defaultHighOutputLatency;
        devices.push_back(d);
        named.push_back(ZePortAudioDevice{d.hostApi, d.name});
    }
    const std::vector<std::string> names = zePortAudioEntryNames(named);
    for (size_t i = 0; i < devices.size(); ++i)
        devices[i].entry = names[i];
    const int defaultIndex = Pa_GetDefaultOutputDevice();
    for (Device &d : devices)
        d.isDefault = d.index == defaultIndex;
    return devices;
}

// The latency asked of the device: steady sound matters here, not a
// quick answer to a key, so a tenth of a second at least.
double suggestedLatency(const Device &d)
{
    return std::clamp(std::max(d.highLatency, 0.1), 0.1, 0.5);
}

int streamChannels(const Device &d)
{
    return zePortAudioStreamChannels(d.hostApi, d.name, d.reported);
}

PaStreamParameters outputParameters(const Device &d)
{
    PaStreamParameters out{};
    out.device = d.index;
    out.channelCount = streamChannels(d);
    out.sampleFormat = paFloat32;
    out.suggestedLatency = suggestedLatency(d);
    return out;
}

// The standard rates the device takes.
std::vector<double> supportedRates(const Device &d)
{
    std::vector<double> rates;
    const PaStreamParameters out = outputParameters(d);
    for (double r : P::kStandardRates)
        if (Pa_IsFormatSupported(nullptr, &out, r) == paFormatIsSupported)
            rates.push_back(r);
    return rates;
}

void describe(P::Message &m, const Device &d, const std::vector<double> &rates)
{
    m.channels = streamChannels(d);
    m.reportedChannels = d.reported;
    m.rateCount = static_cast<int32_t>(std::min<size_t>(rates.size(), P::kMaxRates));
    for (int32_t i = 0; i < m.rateCount; ++i)
        m.rates[i] = rates[static_cast<size_t>(i)];
    m.rate = d.defaultRate;
    m.isDefault = d.isDefault ? 1u : 0u;
}

bool initialise(bool allowJack)
{
    g_allowJack.store(allowJack);
    zeSilenceSoundLibraries();
    if (Pa_Initialize() != paNoError) {
        Pa_Terminate();
        return false;
    }
    return true;
}

// Whether a JACK server of this user answers on the server name libjack
// would use. Only then is the JACK library worth asking for its ports.
bool jackServerRuns()
{
    return zeSocketAnswers(zeJackServerSocket());
}

void sendList(bool complete)
{
    int sent = 0;
    const std::vector<Device> devices = listDevices();
    for (const Device &d : devices) {
        if (sent++ >= P::kMaxEntries)
            break;
        P::Message m;
        m.kind = P::Kind::Entry;
        putText(m.name, d.entry);
        describe(m, d, supportedRates(d));
        sendMessage(m);
    }
    P::Message done;
    done.kind = P::Kind::ListDone;
    done.last = complete ? 1u : 0u;
    done.allowJack = g_allowJack.load() ? 1u : 0u;
    sendMessage(done);
}

// A list nobody waits for any more ends at once, also while the sound
// library is stuck in a probe.
void watchListing()
{
    for (;;) {
        pollfd p{P::kControlFd, POLLRDHUP, 0};
        const int r = poll(&p, 1, -1);
        if (r > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)))
            _exit(0);
        if (r < 0 && errno != EINTR)
            _exit(0);
    }
}

int listMode()
{
    std::thread(&watchListing).detach();
    // First without JACK, which answers quickly; then, where a JACK server
    // runs, once more with it, which may take long.
    const bool withJack = jackServerRuns();
    if (initialise(false))
        sendList(!withJack);
    else
        sendFailed("the sound library does not start");
    Pa_Terminate();
    if (!withJack)
        return 0;
    if (initialise(true))
        sendList(true);
    else
        sendFailed("the sound library does not start");
    Pa_Terminate();
    return 0;
}

// ---- playing ----

struct Player {
    P::Ring *ring = nullptr;
    int channels = 0;
    PaStream *stream = nullptr;
    Device device;
    double rate = 0.0;
    int latencyFrames = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> stopping{false};
    // Counts every start, so the watch judges a new stream from its own start.
    std::atomic<uint64_t> starts{0};
    // Stopped while the program rests: no callbacks are due.
    std::atomic<bool> resting{false};
    // Callbacks of silence before the ring's first block, after a rest.
    std::atomic<int> leadIn{0};
};

Player g_player;

int playCallback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                 PaStreamCallbackFlags, void *)
{
    P::Ring *ring = g_player.ring;
    float *out = static_cast<float *>(output);
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(g_player.channels);
    const uint64_t read = ring->read.load(std::memory_order_relaxed);
    const uint64_t written = ring->written.load(std::memory_order_acquire);
    const int leadIn = g_player.leadIn.load(std::memory_order_relaxed);
    // Nothing ready: silence, never an old block again.
    std::memset(out, 0, samples * sizeof(float));
    if (leadIn > 0) {
        g_player.leadIn.store(leadIn - 1, std::memory_order_relaxed);
    } else if (frames == static_cast<unsigned long>(P::kCallbackFrames) && written > read) {
        const uint64_t taken = std::min<uint64_t>(written - read, P::kCallbackBlocks);
        const size_t blockSamples = static_cast<size_t>(P::kFrames) * static_cast<size_t>(g_player.channels);
        for (uint64_t b = 0; b < taken; ++b)
            std::memcpy(out + b * blockSamples, ring->blocks[(read + b) % P::kSlots], blockSamples * sizeof(float));
        ring->read.store(read + taken, std::memory_order_release);
        const uint64_t one = 1;
        const ssize_t n = write(P::kWakeFd, &one, sizeof one);
        (void)n;
    }
    ring->callbacks.fetch_add(1, std::memory_order_release);
    return paContinue;
}

void streamFinished(void *)
{
    if (g_player.stopping.load())
        return;
    P::Message m;
    m.kind = P::Kind::Ended;
    sendMessage(m);
}

PaError openStream(double rate)
{
    const PaStreamParameters out = outputParameters(g_player.device);
    PaStream *stream = nullptr;
    // The program clamps every sample itself: PortAudio's clipping stays off.
    const PaError e = Pa_OpenStream(&stream, nullptr, &out, rate, P::kCallbackFrames, paClipOff, &playCallback, nullptr);
    if (e != paNoError)
        return e;
    Pa_SetStreamFinishedCallback(stream, &streamFinished);
    g_player.stream = stream;
    g_player.rate = rate;
    const PaStreamInfo *info = Pa_GetStreamInfo(stream);
    const double latency = info ? info->outputLatency : suggestedLatency(g_player.device);
    g_player.latencyFrames = static_cast<int>(std::lround(std::clamp(latency, 0.0, 2.0) * rate));
    return paNoError;
}

// Stops the stream at once; its end is ours, not one to tell.
void abortStream()
{
    g_player.stopping.store(true);
    Pa_AbortStream(g_player.stream);
    g_player.started.store(false);
    g_player.stopping.store(false);
}

void closeStream()
{
    if (!g_player.stream)
        return;
    abortStream();
    Pa_CloseStream(g_player.stream);
    g_player.stream = nullptr;
}

void sendReady(const std::vector<double> &rates)
{
    P::Message m;
    m.kind = P::Kind::Ready;
    putText(m.name, g_player.device.entry);
    describe(m, g_player.device, rates);
    m.rate = g_player.rate;
    m.latencyFrames = g_player.latencyFrames;
    sendMessage(m);
}

std::string errorText(PaError e)
{
    const char *text = Pa_GetErrorText(e);
    return text ? text : "the sound library failed";
}

// The program ends us: what the ring and the device hold plays out
// first, within a bound, so a fade at the end is heard to its end.
[[noreturn]] void endAfterPlayingOut()
{
    P::Ring *ring = g_player.ring;
    if (ring && g_player.started.load()) {
        const int64_t until = nowNs() + 400000000;
        uint64_t callbacks = ring->callbacks.load();
        int64_t moved = nowNs();
        while (ring->read.load() < ring->written.load() && nowNs() < until) {
            sleepMsHere(5);
            const uint64_t c = ring->callbacks.load();
            if (c != callbacks) {
                callbacks = c;
                moved = nowNs();
            } else if (nowNs() - moved > 100000000) {
                _exit(0); // nothing plays: nothing to wait for
            }
        }
        const double latency = std::min<double>(g_player.latencyFrames / std::max(g_player.rate, 1.0), 0.5);
        sleepMsHere(static_cast<int>(latency * 1000.0));
    }
    _exit(0);
}

// Watches the stream and the program, never calling into a library, so it
// runs on whatever the sound library's own threads do.
void watch()
{
    P::Ring *ring = g_player.ring;
    uint64_t callbacks = 0;
    int64_t lastMove = nowNs();
    bool playingTold = false;
    bool paused = false;
    uint64_t starts = 0;
    ZeLoopGuard guard;
    for (;;) {
        const bool resting = g_player.resting.load();
        pollfd p{P::kControlFd, POLLRDHUP, 0};
        const int r = poll(&p, 1, resting ? 250 : 50);
        if (r > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)))
            endAfterPlayingOut();
        if (!ring)
            continue;
        // A stopped stream brings no callbacks and wakes nobody; only a
        // library that loops all the same is looked for.
        if (resting) {
            if (guard.loops(nowNs(), nowNs(CLOCK_PROCESS_CPUTIME_ID)))
                _exit(3);
            continue;
        }
        if (!g_player.started.load())
            continue;
        const uint64_t c = ring->callbacks.load(std::memory_order_acquire);
        const int64_t now = nowNs();
        if (g_player.starts.load() != starts) {
            starts = g_player.starts.load();
            guard.started();
            callbacks = c;
            lastMove = now;
            paused = false;
            continue;
        }
        if (c != callbacks) {
            callbacks = c;
            lastMove = now;
            guard.callback(now);
            if (!playingTold) {
                playingTold = true;
                P::Message m;
                m.kind = P::Kind::Playing;
                sendMessage(m);
            }
            if (paused) {
                paused = false;
                P::Message m;
                m.kind = P::Kind::Resumed;
                sendMessage(m);
            }
            continue;
        }
        // The program's thread may rest on an empty ring while we play
        // silence: without callbacks it is woken all the same, to see
        // that the stream stopped.
        if (now - lastMove > 100000000) {
            const uint64_t one = 1;
            const ssize_t n = write(P::kWakeFd, &one, sizeof one);
            (void)n;
        }
        if (now - lastMove > ZeLoopGuard::kQuietNs)
            paused = true;
        if (guard.loops(now, nowNs(CLOCK_PROCESS_CPUTIME_ID)))
            _exit(3);
    }
}

// After a rest the stream starts with a callback of silence (two blocks)
// before what the program made: a PulseAudio sink that cannot rewind
// drops up to its own latency of a stream that starts again (one block
// was not enough for a sink at 20 ms), and then it drops only silence.
constexpr int kLeadIn = 1;

// A pause the program asked for while it rests. The stream stops once
// the ring is empty, the device has played what it held, and a while has
// passed, so a quick start again keeps it running; a block or a message
// first ends the wait. By then only silence is dropped.
struct Pause {
    static constexpr int64_t kAfterNs = 2000000000;
    bool asked = false;
    int64_t since = 0;
    uint64_t written = 0;
    bool empty = false;
    uint64_t emptyCallbacks = 0;

    void ask()
    {
        asked = true;
        since = nowNs();
        written = g_player.ring->written.load(std::memory_order_acquire);
        empty = false;
    }

    void look()
    {
        P::Ring *ring = g_player.ring;
        const uint64_t w = ring->written.load(std::memory_order_acquire);
        if (w != written) {
            asked = false; // the program plays again
            return;
        }
        const uint64_t callbacks = ring->callbacks.load(std::memory_order_acquire);
        if (!empty) {
            if (ring->read.load(std::memory_order_acquire) < w)
                return;
            empty = true;
            emptyCallbacks = callbacks;
        }
        const uint64_t held = static_cast<uint64_t>(g_player.latencyFrames / P::kCallbackFrames) + 2;
        if (callbacks - emptyCallbacks < held || nowNs() - since < kAfterNs)
            return;
        asked = false;
        g_player.resting.store(true);
        abortStream();
    }
};

// Starts the stream, after a rest with the lead-in first; the watch judges
// it from here.
PaError startStream()
{
    if (g_player.resting.load())
        g_player.leadIn.store(kLeadIn);
    const PaError e = Pa_StartStream(g_player.stream);
    if (e != paNoError)
        return e;
    g_player.starts.fetch_add(1);
    g_player.resting.store(false);
    g_player.started.store(true);
    return paNoError;
}

int playMode(const P::Message &request)
{
    struct stat st{};
    if (fstat(P::kRingFd, &st) != 0 || st.st_size < static_cast<off_t>(P::kRingBytes)) {
        sendFailed("no ring to play from");
        return 1;
    }
    void *area = mmap(nullptr, P::kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, P::kRingFd, 0);
    if (area == MAP_FAILED) {
        sendFailed("no ring to play from");
        return 1;
    }
    g_player.ring = static_cast<P::Ring *>(area);
    std::thread(&watch).detach();

    const std::string wanted = textOf(request.name);
    if (!initialise(request.allowJack != 0)) {
        sendFailed("the sound library does not start");
        return 1;
    }
    const std::vector<Device> devices = listDevices();
    const Device *found = nullptr;
    for (const Device &d : devices)
        if ((wanted == P::kDefaultName && d.isDefault) || d.entry == wanted)
            found = &d;
    if (!found) {
        sendFailed("output device not found");
        return 1;
    }
    g_player.device = *found;
    g_player.channels = streamChannels(*found);
    if (g_player.channels < 1 || g_player.channels > P::kMaxChannels) {
        sendFailed("output device without channels");
        return 1;
    }
    const std::vector<double> rates = supportedRates(*found);
    if (rates.empty()) {
        sendFailed("no usable sample rate");
        return 1;
    }
    // The rate asked for when the device takes it; else the device's own
    // rate, else 48000, else the lowest.
    auto offered = [&rates](double r) {
        return std::any_of(rates.begin(), rates.end(), [r](double x) { return std::fabs(x - r) < 0.5; });
    };
    double rate = rates.front();
    if (offered(48000.0))
        rate = 48000.0;
    if (offered(found->defaultRate))
        rate = found->defaultRate;
    if (request.rate > 0.0 && offered(request.rate))
        rate = request.rate;
    g_player.ring->channels.store(static_cast<uint32_t>(g_player.channels));
    const PaError e = openStream(rate);
    if (e != paNoError) {
        sendFailed(errorText(e));
        return 1;
    }
    sendReady(rates);

    // JACK wakes every client at each period whether it plays or not, and
    // its stream is slower to start again: it is never paused.
    const bool mayPause = g_player.device.hostApi != P::kJackHostApi;
    Pause pause;
    P::Message command;
    for (;;) {
        if (pause.asked) {
            pollfd p{P::kControlFd, POLLIN, 0};
            const int r = poll(&p, 1, 50);
            if (r < 0 && errno != EINTR)
                break;
            if (r == 0)
                pause.look();
            if (r <= 0)
                continue;
        }
        if (!receiveMessage(command))
            break;
        if (command.kind == P::Kind::Pause) {
            if (mayPause && g_player.started.load())
                pause.ask();
        } else if (command.kind == P::Kind::Start) {
            pause.asked = false;
            if (g_player.started.load())
                continue;
            const PaError s = startStream();
            if (s != paNoError)
                sendFailed(errorText(s));
        } else if (command.kind == P::Kind::Rate && std::isfinite(command.rate) && offered(command.rate)) {
            pause.asked = false;
            const bool wasStarted = g_player.started.load();
            closeStream();
            const PaError o = openStream(command.rate);
            if (o != paNoError) {
                sendFailed(errorText(o));
                continue;
            }
            if (wasStarted && startStream() != paNoError) {
                sendFailed("the stream does not start again");
                continue;
            }
            sendReady(rates);
        }
    }
    endAfterPlayingOut();
}

} // namespace

// PortAudio's JACK host and ALSA's jack plug-in find this before libjack's
// own: where JACK is not wanted, no client is opened and nothing waits.
// libjack's options and status are int-sized enums; the server name
// follows the status only when its option (0x04) is set.
extern "C" __attribute__((visibility("default"))) void *jack_client_open(const char *name, int options,
                                                                         int *status, ...)
{
    if (!g_allowJack.load()) {
        if (status)
            *status = 0x01 | 0x10; // a failure: the server could not be reached
        return nullptr;
    }
    using Open = void *(*)(const char *, int, int *, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "jack_client_open"));
    if (!real) {
        if (status)
            *status = 0x01;
        return nullptr;
    }
    if (options & 0x04) {
        va_list args;
        va_start(args, status);
        const char *server = va_arg(args, const char *);
        va_end(args);
        return real(name, options, status, server);
    }
    return real(name, options, status);
}

int main()
{
    // Only the program starts this, with its descriptors in place.
    struct stat st{};
    if (fstat(P::kControlFd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return 2;
    P::Message request;
    if (!receiveMessage(request))
        return 2;
    if (request.kind == P::Kind::List)
        return listMode();
    if (request.kind == P::Kind::Play)
        return playMode(request);
    return 2;
}
