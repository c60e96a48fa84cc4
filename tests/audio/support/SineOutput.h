#pragma once

// What the output tests through real servers share: a client that hears
// nothing, a stand-in device that plays sines of its own into the host's
// outputs, and the event loop run as the window's thread runs it.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "audio/IAudioClient.h"
#include "audio/ZeAbstractAudio.h"

namespace ulmitest {

struct QuietClient : IAudioClient {
    void changed() override {}
    void aboutToChange() override {}
};

// While it lives, the host's device plays one sine per output, each of its
// own (amplitude, frequency), in the host's sample rate of the moment; the
// device hooks it replaced come back at its end. The phases belong to the
// driver's thread.
class SineDevice
{
public:
    explicit SineDevice(std::vector<std::pair<double, double>> sines);
    ~SineDevice();
    SineDevice(const SineDevice &) = delete;
    SineDevice &operator=(const SineDevice &) = delete;

    // Whether the calling thread is the one that rendered the last block
    // (the output's own thread).
    static bool onRenderThread();

private:
    ZeAudioDeviceHooks m_saved;
};

// How long the calling thread has taken since start(), in ms, less the time
// it stood ready for a core that other processes held: on a loaded machine
// that is the machine's delay, not the code's. A wait on a lock, a pipe or a
// child still counts in full.
class OwnClock
{
public:
    OwnClock() { start(); }
    void start();
    int64_t elapsedMs() const;

private:
    int64_t m_wallNs = 0;
    int64_t m_queuedNs = 0;
};

// Runs the event loop for ms (or until done), calling each() between its
// steps; answers the longest single step, in ms, as OwnClock counts it.
int64_t runEventsTimed(int ms, const std::function<bool()> &done = {}, const std::function<void()> &each = {});

} // namespace ulmitest
