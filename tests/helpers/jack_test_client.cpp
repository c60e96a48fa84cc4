// The JACK tests' own client, of the server JACK_DEFAULT_SERVER names; it
// never starts one. Two uses:
//
//   jack_test_client record <client name pattern> <channels>
//     One input port per channel ("ulmitest_recorder:in_1" ...), connected
//     to every output port of the clients whose name matches the pattern
//     (POSIX extended) as they appear: a client's n-th output port to input
//     n, modulo the channels. What it hears goes to standard output as
//     interleaved float32 frames at the server's rate from its activation
//     on, silence included.
//
//   jack_test_client play <client name> <amplitude> <frequency> [<amplitude> <frequency> ...]
//     One output port per pair ("<name>:out_1" ...), each a sine of that
//     amplitude and frequency, connected to nothing.
//
// Either runs until SIGTERM or until the server goes (exit code 3).
#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMaxPorts = 64;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_serverGone{false};
std::atomic<bool> g_portsChanged{true};
std::atomic<unsigned long> g_dropped{0};

jack_client_t *g_client = nullptr;
std::vector<jack_port_t *> g_ports;
jack_ringbuffer_t *g_ring = nullptr;

struct Sine {
    double amplitude = 0.0;
    double step = 0.0; // radians per frame
    double phase = 0.0;
};
std::vector<Sine> g_sines;

void onSignal(int)
{
    g_stop = true;
}

void onShutdown(void *)
{
    g_serverGone = true;
}

void onPortRegistration(jack_port_id_t, int, void *)
{
    g_portsChanged = true;
}

int record(jack_nframes_t frames, void *)
{
    const size_t channels = g_ports.size();
    const float *in[kMaxPorts];
    for (size_t c = 0; c < channels; ++c)
        in[c] = static_cast<const float *>(jack_port_get_buffer(g_ports[c], frames));
    const size_t frameBytes = channels * sizeof(float);
    for (jack_nframes_t i = 0; i < frames; ++i) {
        if (jack_ringbuffer_write_space(g_ring) < frameBytes) {
            g_dropped += frames - i;
            break;
        }
        for (size_t c = 0; c < channels; ++c)
            jack_ringbuffer_write(g_ring, reinterpret_cast<const char *>(&in[c][i]), sizeof(float));
    }
    return 0;
}

int play(jack_nframes_t frames, void *)
{
    for (size_t c = 0; c < g_ports.size(); ++c) {
        float *out = static_cast<float *>(jack_port_get_buffer(g_ports[c], frames));
        Sine &s = g_sines[c];
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = static_cast<float>(s.amplitude * std::sin(s.phase));
            s.phase = std::fmod(s.phase + s.step, 2.0 * M_PI);
        }
    }
    return 0;
}

// Connects each output port of a matching client that is not yet connected.
void connectMatching(const regex_t &pattern)
{
    const char **ports = jack_get_ports(g_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports)
        return;
    const std::string self = jack_get_client_name(g_client);
    std::map<std::string, size_t> perClient;
    for (const char **p = ports; *p; ++p) {
        const std::string name = *p;
        const std::string client = name.substr(0, name.find(':'));
        if (client == self || regexec(&pattern, client.c_str(), 0, nullptr, 0) != 0)
            continue;
        const size_t channel = perClient[client]++ % g_ports.size();
        if (!jack_port_connected_to(g_ports[channel], name.c_str())) {
            const int e = jack_connect(g_client, name.c_str(), jack_port_name(g_ports[channel]));
            if (e != 0 && e != EEXIST)
                std::fprintf(stderr, "jack_test_client: cannot connect %s (%d)\n", name.c_str(), e);
        }
    }
    jack_free(ports);
}

void drain()
{
    char block[16384];
    for (;;) {
        const size_t n = jack_ringbuffer_read(g_ring, block, sizeof block);
        if (n == 0)
            return;
        size_t done = 0;
        while (done < n) {
            const ssize_t w = write(1, block + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                g_stop = true;
                return;
            }
            done += static_cast<size_t>(w);
        }
    }
}

int usage()
{
    std::fprintf(stderr, "usage: jack_test_client record <client name pattern> <channels>\n"
                         "       jack_test_client play <client name> <amplitude> <frequency> ...\n");
    return 2;
}

bool open(const char *name)
{
    jack_status_t status{};
    g_client = jack_client_open(name, JackNoStartServer, &status);
    if (!g_client)
        std::fprintf(stderr, "jack_test_client: no server (status 0x%x)\n", static_cast<unsigned>(status));
    return g_client != nullptr;
}

bool registerPorts(size_t count, const char *prefix, unsigned long flags)
{
    for (size_t c = 0; c < count; ++c) {
        const std::string name = prefix + std::to_string(c + 1);
        jack_port_t *port = jack_port_register(g_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        if (!port) {
            std::fprintf(stderr, "jack_test_client: cannot register %s\n", name.c_str());
            return false;
        }
        g_ports.push_back(port);
    }
    return true;
}

int finish()
{
    if (g_dropped)
        std::fprintf(stderr, "jack_test_client: %lu frames dropped\n", g_dropped.load());
    if (!g_serverGone)
        jack_client_close(g_client);
    return g_serverGone ? 3 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argv[1];

    if (mode == "play") {
        if (argc < 5 || (argc - 3) % 2 != 0 || static_cast<size_t>(argc - 3) / 2 > kMaxPorts)
            return usage();
        if (!open(argv[2]))
            return 1;
        const double rate = jack_get_sample_rate(g_client);
        for (int a = 3; a + 1 < argc; a += 2) {
            Sine s;
            s.amplitude = std::atof(argv[a]);
            s.step = 2.0 * M_PI * std::atof(argv[a + 1]) / rate;
            g_sines.push_back(s);
        }
        if (!registerPorts(g_sines.size(), "out_", JackPortIsOutput))
            return 1;
        jack_set_process_callback(g_client, play, nullptr);
        jack_on_shutdown(g_client, onShutdown, nullptr);
        if (jack_activate(g_client) != 0) {
            std::fprintf(stderr, "jack_test_client: cannot activate\n");
            return 1;
        }
        while (!g_stop && !g_serverGone)
            usleep(10000);
        return finish();
    }

    if (mode != "record" || argc != 4 || std::atoi(argv[3]) < 1 || static_cast<size_t>(std::atoi(argv[3])) > kMaxPorts)
        return usage();
    regex_t pattern;
    if (regcomp(&pattern, argv[2], REG_EXTENDED | REG_NOSUB) != 0) {
        std::fprintf(stderr, "jack_test_client: not a pattern: %s\n", argv[2]);
        return 2;
    }
    if (!open("ulmitest_recorder") || !registerPorts(static_cast<size_t>(std::atoi(argv[3])), "in_", JackPortIsInput))
        return 1;
    // Four seconds of frames: the loop below drains it every few ms.
    g_ring = jack_ringbuffer_create(static_cast<size_t>(jack_get_sample_rate(g_client)) * 4 * g_ports.size()
                                    * sizeof(float));
    jack_set_process_callback(g_client, record, nullptr);
    jack_on_shutdown(g_client, onShutdown, nullptr);
    jack_set_port_registration_callback(g_client, onPortRegistration, nullptr);
    if (jack_activate(g_client) != 0) {
        std::fprintf(stderr, "jack_test_client: cannot activate\n");
        return 1;
    }
    int sinceScan = 0;
    while (!g_stop && !g_serverGone) {
        // A port registered just now may not be connectable at once: look
        // again now and then.
        if (g_portsChanged.exchange(false) || ++sinceScan >= 20) {
            connectMatching(pattern);
            sinceScan = 0;
        }
        drain();
        usleep(10000);
    }
    drain();
    regfree(&pattern);
    return finish();
}
