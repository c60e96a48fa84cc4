#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/host/ZeAsioDriverBase.h"
#include "audio/asio/host/ZeAsioHost.h"

class ZeOutputHelper;

// Output through PortAudio (ALSA, JACK, PulseAudio/PipeWire through ALSA's
// plug-ins). PortAudio itself runs in a helper process (ZeOutputHelper):
// nothing here waits for the sound library, on any thread.
//
// An open answers kAsioPending until the helper has opened the device, and
// tells the host when it settled. Once started, a thread of ours fills the
// helper's ring with one 512-frame block per switch, 32-bit float, every
// sample clamped to [-1, 1] and NaN as 0 (the program is used on
// headphones). While the host says its output rests, the thread makes no
// switch until a wake; the helper plays silence of its own and then stops
// the stream, which starts again with the first block after the wake. A stream
// whose callbacks stop coming, that ends, or whose helper ends asks the
// host for a reset saying the output stopped.
class ZePortAudioDriver : public ZeAsioDriverBase
{
public:
    explicit ZePortAudioDriver(const std::string &entryName);
    ~ZePortAudioDriver() override;

    static constexpr int kBufferFrames = 512;
    static constexpr const char *kDefaultName = "PortAudio Default Output";
    // The helper's time to open a device, and to list the devices without
    // JACK, then with it.
    static constexpr int kOpenBoundMs = 10000;
    static constexpr int kListBoundMs = 15000;
    static constexpr int kJackListBoundMs = 60000;
    // A stream that should play and brings no callback for this long has
    // stopped; a new one gets longer until it plays. Its first callbacks
    // fill the device's buffer at once, and a server may take its time to
    // start on them: it plays once more came than twice what the device's
    // buffer holds (its latency is what PortAudio says, a little less than
    // the buffer).
    static constexpr int kStallMs = 1000;
    static constexpr int kFirstCallbackMs = 3000;

    // The entries of the last device list: the default output first, then
    // one per output-capable device; nothing before a list arrived or when
    // PortAudio finds no output device.
    static std::vector<ZeAsioDriverEntry> entries();
    // Whether the last device list of the latest refreshEntries() arrived
    // (or could not come): with a JACK server, the one with its ports.
    static bool entriesComplete();
    // Asks for a new device list; the host hears of it when it arrives.
    static void refreshEntries();
    // Ends what is left of the sessions (a stopped stream kept in case it
    // comes back, a list on its way): the host's end.
    static void endAll();

    static int streamChannels(const std::string &hostApi, const std::string &name, int reported);

    // Driver buffers to the device's interleaved output: clamped to [-1, 1],
    // NaN as 0, absent channels as silence; a mono device gets the mean of
    // the first two channels.
    static void copyToDevice(const float *const *channels, int channelCount, int frames, float *out,
                             int outChannels);

    // A running stream is reopened at a new rate by the helper; a rate the
    // device does not take is refused.
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    std::string lastProblem() const override;

protected:
    ASIOError openDevice(ASIODriverInfo *info) override;
    void closeDevice() override;
    ASIOError startDevice() override;
    void stopDevice() override;

private:
    enum Problem { None, Stalled, NeverPlayed, Ended };

    void produce();
    void helperEnded();
    void tellStopped(Problem why);

    std::string m_entry;
    std::unique_ptr<ZeOutputHelper> m_helper;
    int m_deviceChannels = 0;
    int m_deviceBlocks = 0; // the device's latency in callbacks
    std::vector<const float *> m_sources;

    std::thread m_producer;
    std::atomic<bool> m_producing{false};
    int m_stopFd = -1;
    // The output thread's own way to the helper: while the host rests, the
    // helper may stop its stream, and is asked to start it at the wake.
    int m_restControl = -1;
    std::atomic<bool> m_told{false};
    std::atomic<int> m_problem{None};
    std::string m_helperProblem;
};
