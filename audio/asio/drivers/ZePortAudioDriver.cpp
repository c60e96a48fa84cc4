#include "audio/asio/drivers/ZePortAudioDriver.h"

#include <cmath>
#include <cstring>

#include <portaudio.h>

#include "audio/asio/ZeAsioConversion.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeSoundLibraries.h"

namespace {

std::string hostApiName(const PaDeviceInfo *info)
{
    const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
    return (api && api->name) ? api->name : "";
}

constexpr int kMaxChannels = 8;

inline float safeSample(float v)
{
    return zeAsioClampSample(v);
}

int streamCallback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                   PaStreamCallbackFlags, void *self)
{
    return static_cast<ZePortAudioDriver *>(self)->onStream(static_cast<float *>(output), frames);
}

void streamFinished(void *self)
{
    static_cast<ZePortAudioDriver *>(self)->onStreamFinished();
}

} // namespace

std::vector<ZeAsioDriverEntry> ZePortAudioDriver::entries()
{
    std::vector<ZeAsioDriverEntry> list;
    zeSilenceSoundLibraries();
    if (Pa_Initialize() != paNoError) {
        Pa_Terminate();
        return list;
    }
    const std::string path = zeAsioExecutablePath();
    const int count = Pa_GetDeviceCount();
    std::vector<ZeAsioDriverEntry> devices;
    std::vector<Device> seen;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels < 1 || !info->name)
            continue;
        Device d{hostApiName(info), info->name, 0};
        for (const Device &s : seen)
            if (s.hostApi == d.hostApi && s.name == d.name)
                ++d.occurrence;
        seen.push_back(d);
        std::string name = zeAsioMakeDriverName(d.hostApi.empty() ? d.name : d.hostApi + " - " + d.name);
        // Equal names would make all but the first unreachable.
        for (int n = 2;; ++n) {
            bool taken = name == kDefaultName;
            for (const ZeAsioDriverEntry &e : devices)
                taken = taken || e.name == name;
            if (!taken)
                break;
            const std::string suffix = " #" + std::to_string(n);
            std::string base = zeAsioMakeDriverName(d.hostApi + " - " + d.name);
            if (base.size() + suffix.size() > static_cast<size_t>(ZeAsioDriverList::kMaxNameBytes))
                base = zeAsioMakeDriverName(base.substr(0, ZeAsioDriverList::kMaxNameBytes - suffix.size()));
            name = base + suffix;
        }
        ZeAsioDriverEntry e;
        e.name = name;
        e.path = path;
        e.factory = [name, d]() -> std::unique_ptr<ZeAsioDriver> {
            return std::make_unique<ZePortAudioDriver>(name, d);
        };
        devices.push_back(std::move(e));
    }
    const bool hasDefault = Pa_GetDefaultOutputDevice() != paNoDevice;
    Pa_Terminate();
    if (devices.empty())
        return list;
    if (hasDefault) {
        ZeAsioDriverEntry e;
        e.name = kDefaultName;
        e.path = path;
        e.factory = []() -> std::unique_ptr<ZeAsioDriver> {
            return std::make_unique<ZePortAudioDriver>(kDefaultName, Device{});
        };
        list.push_back(std::move(e));
    }
    for (ZeAsioDriverEntry &e : devices)
        list.push_back(std::move(e));
    return list;
}

int ZePortAudioDriver::streamChannels(const std::string &hostApi, const std::string &name, int reported)
{
    if (reported < 1)
        return 0;
    // A card (ALSA names it "... (hw:card,device)"), its surround plug-ins
    // and JACK's ports report the channels that are there.
    const bool alsa = hostApi == "ALSA";
    if ((alsa && (name.find("(hw:") != std::string::npos || name.compare(0, 8, "surround") == 0))
        || hostApi == "JACK Audio Connection Kit")
        return std::min(reported, kMaxChannels);
    // Anything else ("default", "pulse", "pipewire", "sysdefault", dmix,
    // OSS) takes whatever count it is given and mixes it down to what it
    // really has, turning the front pair down for the others: a stereo
    // stream plays at its true level on any of them.
    return std::min(reported, 2);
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

ZePortAudioDriver::ZePortAudioDriver(const std::string &entryName, Device device)
    : ZeAsioDriverBase(Format{}), m_device(std::move(device))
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
}

ASIOError ZePortAudioDriver::openDevice(ASIODriverInfo *info)
{
    zeSilenceSoundLibraries();
    const PaError e = Pa_Initialize();
    if (e != paNoError) {
        Pa_Terminate();
        copyText(info->errorMessage, Pa_GetErrorText(e));
        return kAsioNotPresent;
    }
    m_initialised = true;
    m_deviceIndex = -1;
    if (m_device.name.empty()) {
        m_deviceIndex = Pa_GetDefaultOutputDevice();
    } else {
        int occurrence = 0;
        for (int i = 0; i < Pa_GetDeviceCount() && m_deviceIndex < 0; ++i) {
            const PaDeviceInfo *d = Pa_GetDeviceInfo(i);
            if (!d || d->maxOutputChannels < 1 || !d->name || m_device.name != d->name
                || m_device.hostApi != hostApiName(d))
                continue;
            if (occurrence++ == m_device.occurrence)
                m_deviceIndex = i;
        }
    }
    const PaDeviceInfo *d = m_deviceIndex >= 0 ? Pa_GetDeviceInfo(m_deviceIndex) : nullptr;
    if (!d || d->maxOutputChannels < 1) {
        closeDevice();
        copyText(info->errorMessage, "output device not found");
        return kAsioNotPresent;
    }

    Format &f = mutableFormat();
    m_deviceChannels = streamChannels(hostApiName(d), d->name ? d->name : "", d->maxOutputChannels);
    f.outputs = std::max(2, m_deviceChannels);
    m_suggestedLatency = d->defaultLowOutputLatency;

    PaStreamParameters out{};
    out.device = m_deviceIndex;
    out.channelCount = m_deviceChannels;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = m_suggestedLatency;
    f.rates.clear();
    for (double r : ZeSilentDriver::standardRates())
        if (Pa_IsFormatSupported(nullptr, &out, r) == paFormatIsSupported)
            f.rates.push_back(r);
    if (f.rates.empty()) {
        closeDevice();
        copyText(info->errorMessage, "no usable sample rate");
        return kAsioNoClock;
    }
    // The device's own rate when we offer it, else 48000, else the lowest.
    f.rate = f.rates.front();
    for (double r : f.rates)
        if (std::fabs(r - 48000.0) < 0.5)
            f.rate = r;
    for (double r : f.rates)
        if (std::fabs(r - d->defaultSampleRate) < 0.5)
            f.rate = r;
    f.outputLatency = kBufferFrames + static_cast<int32_t>(std::lround(m_suggestedLatency * f.rate));
    f.inputLatency = 0;
    m_sources.assign(static_cast<size_t>(f.outputs), nullptr);
    return kAsioOk;
}

void ZePortAudioDriver::closeDevice()
{
    if (m_initialised) {
        Pa_Terminate();
        m_initialised = false;
    }
    m_deviceIndex = -1;
}

ASIOError ZePortAudioDriver::setSampleRate(ASIOSampleRate rate)
{
    const double old = currentRate();
    if (!isRunning() || rate == old || canSampleRate(rate) != kAsioOk)
        return ZeAsioDriverBase::setSampleRate(rate);
    closeStream();
    if (ZeAsioDriverBase::setSampleRate(rate) == kAsioOk && openStream(rate) == kAsioOk)
        return kAsioOk;
    // The device would not run at that rate: back to the old one.
    ZeAsioDriverBase::setSampleRate(old);
    if (openStream(old) != kAsioOk)
        sendMessage(kAsioResetRequest, 0); // nothing runs now: the host starts over
    return kAsioNoClock;
}

ASIOError ZePortAudioDriver::startDevice()
{
    return openStream(currentRate());
}

void ZePortAudioDriver::stopDevice()
{
    closeStream();
}

ASIOError ZePortAudioDriver::openStream(double rate)
{
    if (!m_initialised || m_deviceIndex < 0)
        return kAsioNotPresent;
    PaStreamParameters out{};
    out.device = m_deviceIndex;
    out.channelCount = m_deviceChannels;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = m_suggestedLatency;
    PaStream *stream = nullptr;
    m_stopping.store(false);
    // We clamp ourselves, so PortAudio's clipping stays off.
    PaError e = Pa_OpenStream(&stream, nullptr, &out, rate, kBufferFrames, paClipOff,
                              &streamCallback, this);
    if (e != paNoError)
        return kAsioHardwareFailure;
    Pa_SetStreamFinishedCallback(stream, &streamFinished);
    m_stream = stream;
    e = Pa_StartStream(stream);
    if (e != paNoError) {
        m_stopping.store(true);
        Pa_CloseStream(stream);
        m_stream = nullptr;
        return kAsioHardwareFailure;
    }
    return kAsioOk;
}

void ZePortAudioDriver::closeStream()
{
    if (!m_stream)
        return;
    m_stopping.store(true);
    auto *stream = static_cast<PaStream *>(m_stream);
    // Stop waits until the callback has returned for the last time.
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    m_stream = nullptr;
}

void ZePortAudioDriver::onStreamFinished()
{
    // A stream that ends without being asked to: the device failed.
    if (!m_stopping.load())
        sendMessage(kAsioResetRequest, 0);
}

int ZePortAudioDriver::onStream(float *output, unsigned long frames)
{
    if (static_cast<long>(frames) != bufferSize()) {
        std::memset(output, 0, frames * static_cast<unsigned long>(m_deviceChannels) * sizeof(float));
        return paContinue;
    }
    const int half = runSwitch();
    for (size_t c = 0; c < m_sources.size(); ++c)
        m_sources[c] = reinterpret_cast<const float *>(channelHalf(false, static_cast<int>(c), half));
    copyToDevice(m_sources.data(), static_cast<int>(m_sources.size()), static_cast<int>(frames), output,
                 m_deviceChannels);
    return paContinue;
}
