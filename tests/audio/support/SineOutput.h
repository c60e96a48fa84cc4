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

// Runs the event loop for ms (or until done), calling each() between its
// steps; answers the longest single step, in ms.
int64_t runEventsTimed(int ms, const std::function<bool()> &done = {}, const std::function<void()> &each = {});

} // namespace ulmitest
