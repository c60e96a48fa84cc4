#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "audio/asio/host/ZeAsioDriverBase.h"
#include "audio/asio/host/ZeAsioHost.h"

// Output through PortAudio (ALSA, JACK, PulseAudio/PipeWire through ALSA):
// 32-bit float samples, a fixed buffer of 512 frames. Every sample is
// clamped to [-1, 1] and NaN becomes 0 before it reaches the device: the
// program is used on headphones.
class ZePortAudioDriver : public ZeAsioDriverBase
{
public:
    // Which device an entry stands for; an empty device name means the
    // default output.
    struct Device {
        std::string hostApi;
        std::string name;
        int occurrence = 0; // among devices of equal host API and name
    };

    ZePortAudioDriver(const std::string &entryName, Device device);
    ~ZePortAudioDriver() override;

    static constexpr int kBufferFrames = 512;
    static constexpr const char *kDefaultName = "PortAudio Default Output";

    // One entry per output-capable device PortAudio reports, the default
    // output first; nothing when PortAudio finds no output device.
    static std::vector<ZeAsioDriverEntry> entries();

    // The channels a stream on a device carries, from the count PortAudio
    // reports for it: all (up to 8) where that is what the device has, at
    // most two where the device is a plug-in or a sound server that
    // reports as many as it would accept.
    static int streamChannels(const std::string &hostApi, const std::string &name, int reported);

    // Driver buffers to the device's interleaved output: clamped to [-1, 1],
    // NaN as 0, absent channels as silence; a mono device gets the mean of
    // the first two channels.
    static void copyToDevice(const float *const *channels, int channelCount, int frames, float *out,
                             int outChannels);

    // A running stream keeps the rate it was opened with, so a new rate
    // reopens it; a rate the device refuses is refused, and the stream goes
    // on at the old one.
    ASIOError setSampleRate(ASIOSampleRate rate) override;

protected:
    ASIOError openDevice(ASIODriverInfo *info) override;
    void closeDevice() override;
    ASIOError startDevice() override;
    void stopDevice() override;
    // The PortAudio stream at a rate: opened and started, or stopped and
    // closed (returns when no callback runs). Tests replace them.
    virtual ASIOError openStream(double rate);
    virtual void closeStream();

public:
    // PortAudio's thread: one buffer of the stream; the stream ended.
    int onStream(float *output, unsigned long frames);
    void onStreamFinished();

private:

    Device m_device;
    bool m_initialised = false;
    int m_deviceIndex = -1;
    int m_deviceChannels = 0;
    double m_suggestedLatency = 0.0;
    void *m_stream = nullptr;
    std::atomic<bool> m_stopping{false};
    std::vector<const float *> m_sources;
};
