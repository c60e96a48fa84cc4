/*
 * Carries the common part of an ASIO driver: its states, the double buffers shared with the host,
 * the answers about format and rate, and a paced callback thread. Derived drivers plug in through
 * hooks such as openDevice, startDevice, rateChanged and deliverHalf. The calls build on each
 * other as init, createBuffers, start, and m_initialised, m_prepared and m_running turn away a
 * step taken too early. Once started, threadLoop calls runSwitch for each buffer: the host is
 * called for one half, then deliverHalf passes that half on. Other threads reach the callback
 * thread through atomic flags, which the next switch picks up.
 */
#include "audio/asio/host/ZeAsioDriverBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/asio/host/ZeAsioRest.h"
#include "audio/asio/host/ZeAsioSamples.h"
#include "core/platform/ZeClock.h"

namespace {

// After this much lag (a stalled machine) the deadlines start again from now
// instead of rushing through the missed buffers.
constexpr int64_t kResyncLagNs = 500000000;

} // namespace

ZeAsioDriverBase::ZeAsioDriverBase(Format format) : m_format(std::move(format)), m_rate(m_format.rate)
{
    // The rest's counter is made at its first use: here, never on the
    // driver's thread, which allocates nothing.
    (void)ZeAsioRest::wakes();
}

// By the time this runs the derived part is gone, so the hooks reached through exit() are the ones
// of this class, whatever a derived driver overrides.
ZeAsioDriverBase::~ZeAsioDriverBase()
{
    // Derived drivers call exit() in their own destructors; this only
    // catches a thread that the default hooks started.
    ZeAsioDriverBase::exit();
}

ASIOError ZeAsioDriverBase::openDevice(ASIODriverInfo *info)
{
    (void)info;
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::init(ASIODriverInfo *info)
{
    if (m_initialised)
        return kAsioOk;
    const ASIOError r = openDevice(info);
    if (r != kAsioOk)
        return r;
    // Checked only after openDevice, because a driver may settle its format there, as
    // ZeWaveFileDriver does with its channel count.
    if (m_format.outputs < 2) {
        // exit() skips closeDevice while m_initialised is false, so the device just opened has to
        // be closed here.
        closeDevice();
        copyText(info->errorMessage, "fewer than 2 outputs");
        return kAsioHardwareFailure;
    }
    m_initialised = true;
    // Each init starts again from the format's rate and the first clock; a rate set before it does
    // not survive.
    m_rate.store(m_format.rate);
    m_clock = 0;
    info->driverVersion = 1;
    copyText(info->name, m_format.name);
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::exit()
{
    stop();
    if (m_prepared)
        disposeBuffers();
    if (m_initialised) {
        // With both flags cleared on the way, a second exit() finds nothing to undo and still
        // answers kAsioOk.
        m_initialised = false;
        closeDevice();
    }
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::start()
{
    if (!m_initialised)
        return kAsioNotPresent;
    if (!m_prepared)
        return kAsioInvalidMode;
    if (m_running.load())
        return kAsioOk;
    // Reset before startDevice, since the new thread may run its first switch before that call
    // returns. With m_stamped false, getSamplePosition answers kAsioNotAdvancing until a switch
    // has left a stamp.
    m_nextHalf = 0;
    m_position = 0;
    m_stamped.store(false);
    const ASIOError r = startDevice();
    m_running.store(r == kAsioOk);
    return r;
}

ASIOError ZeAsioDriverBase::stop()
{
    if (!m_running.load())
        return kAsioOk;
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        return kAsioInvalidMode; // a callback cannot wait for itself
    stopDevice();
    m_running.store(false);
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::startDevice()
{
    m_threadRun.store(true);
    try {
        m_thread = std::thread([this] { threadLoop(); });
    } catch (...) {
        // std::thread throws when the system has no thread to give; the start then fails with an
        // error code instead of an exception reaching the host.
        m_threadRun.store(false);
        return kAsioHardwareFailure;
    }
    return kAsioOk;
}

void ZeAsioDriverBase::stopDevice()
{
    {
        // Cleared under the lock, so the change cannot fall between the thread's look at the flag
        // and its going to sleep. The notify would then be missed and the join would last until
        // the next deadline.
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_threadRun.store(false);
    }
    m_wake.notify_all();
    // The thread may be resting in ZeAsioRest::wait instead of waiting on m_wake, where the notify
    // does not reach it.
    ZeAsioRest::stir();
    if (m_thread.joinable())
        m_thread.join();
}

// The empty lock waits out a thread that has tested its condition but is not asleep yet, so the
// notify is not lost. The condition looks only at m_threadRun: while that is still true, a woken
// thread goes back to waiting for its deadline.
void ZeAsioDriverBase::wakeThread()
{
    { std::lock_guard<std::mutex> lock(m_waitLock); }
    m_wake.notify_all();
}

void ZeAsioDriverBase::threadLoop()
{
    double rate = m_rate.load();
    int64_t t0 = nanoseconds();
    // Counts the switches since t0; together they give the next deadline.
    int64_t k = 0;
    while (m_threadRun.load()) {
        // Read before the switch: a change made while it runs wakes.
        const uint64_t seen = ZeAsioRest::wakes();
        runSwitch();
        ++k;
        // The host is asked only when the driver itself may rest. If resting turns out to be
        // unavailable, the call answers false and the loop goes on with normal pacing.
        if (mayRest() && hostRests() && restUntilWoken(seen, m_threadRun)) {
            // The switch after the wake comes at once; the pacing goes on from it.
            t0 = nanoseconds();
            k = 0;
            continue;
        }
        if (!pacedRealTime()) {
            // Next pacing starts from now.
            t0 = nanoseconds();
            k = 0;
            continue;
        }
        const double r = m_rate.load();
        // The old count must not be multiplied by the new period. After 1000 buffers of 480 frames
        // at 48000 Hz, 10 s have passed, but at 96000 Hz the same count would give 5 s, a deadline
        // long gone. With k at 1, the next switch is due one new period from now.
        if (r != rate) {
            rate = r;
            t0 = nanoseconds();
            k = 1;
        }
        // Worked out from t0 each time, so rounding does not add up over a long run. With 480
        // frames at 48000 Hz and k at 3, the deadline is 30000000 ns after t0.
        int64_t deadline = t0 + static_cast<int64_t>(std::llround(static_cast<double>(k) * m_bufferSize * 1e9 / rate));
        const int64_t now = nanoseconds();
        // A smaller lag keeps t0, so the late switches follow each other without a wait until they
        // have caught up.
        if (now - deadline > kResyncLagNs) {
            t0 = now;
            k = 0;
            deadline = now;
        }
        std::unique_lock<std::mutex> lock(m_waitLock);
        // The deadline is read as a steady_clock time, so nanoseconds() has to count on that same
        // clock.
        const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
        m_wake.wait_until(lock, until, [this] { return !m_threadRun.load(); });
    }
}

int ZeAsioDriverBase::runSwitch()
{
    // Requests posted from other threads are sent here, ahead of the buffer callback. The exchange
    // clears the flag before the host is called, so a request posted during that call is kept for
    // the next switch.
    if (m_pendingReset.exchange(false))
        sendMessage(kAsioResetRequest, 0);
    if (m_pendingRate.exchange(false))
        announceRateChange(m_pendingRateValue.load());

    const int half = m_nextHalf;
    m_nextHalf ^= 1;
    int64_t position = m_position;
    int64_t ns = nanoseconds();
    // Works on local copies: a driver may correct what is reported, while m_position goes on
    // counting whole buffers.
    adjustStamps(position, ns);
    m_stampPosition.store(position);
    m_stampNs.store(ns);
    // Set after both values, so a reader that sees it true does not get the values from before the
    // first switch.
    m_stamped.store(true);

    beforeSwitch(half);
    if (m_useTimeInfo) {
        std::memset(&m_time, 0, sizeof m_time);
        m_time.timeInfo.speed = 1.0;
        m_time.timeInfo.systemTime = asioFromInt64(ns);
        m_time.timeInfo.samplePosition = asioFromInt64(position);
        m_time.timeInfo.sampleRate = m_rate.load();
        // The exchange makes a rate change show in the flags of one switch and not again in the
        // next.
        m_time.timeInfo.flags = kAsioTimeSystemTimeValid | kAsioTimePositionValid | kAsioTimeRateValid
                                | kAsioTimeSpeedValid | (m_rateFlag.exchange(false) ? kAsioTimeRateChanged : 0u);
        m_time.timeCode.speed = 1.0;
        m_time.timeCode.timeCodeSamples = asioFromInt64(position);
        m_time.timeCode.flags = kAsioCodeValid | kAsioCodeRunning | kAsioCodeOnSpeed;
        m_callbacks.bufferSwitchTimeInfo(&m_time, half, 1);
    } else if (m_callbacks.bufferSwitch) {
        m_callbacks.bufferSwitch(half, 1);
    }
    // Comes after the host's callback, which has filled this half by then. The position moves on
    // last, so with 512 frames the switches start at 0, 512 and 1024.
    deliverHalf(half);
    m_position += m_bufferSize;
    return half;
}

// Only an answer of 1 counts as consent. A host without asioMessage gives 0 through sendMessage
// and so is never rested.
bool ZeAsioDriverBase::hostRests()
{
    return sendMessage(kAsioOutputRests, 0) == 1;
}

// The caller must read seen before the switch it follows, so that a wake during that switch is
// noticed. Ending because run was cleared also answers true; the caller's loop then tests the flag
// itself.
bool ZeAsioDriverBase::restUntilWoken(uint64_t seen, const std::atomic<bool> &run, int other,
                                      bool *otherReady)
{
    m_rests.fetch_add(1);
    m_resting.store(true);
    const ZeAsioRest::Ended why = ZeAsioRest::wait(seen, run, other);
    m_resting.store(false);
    if (otherReady)
        *otherReady = why == ZeAsioRest::Ended::Other;
    return why != ZeAsioRest::Ended::Unavailable;
}

int32_t ZeAsioDriverBase::sendMessage(int32_t selector, int32_t value)
{
    if (!m_callbacks.asioMessage)
        return 0;
    return m_callbacks.asioMessage(selector, value, nullptr, nullptr);
}

// For changes that come from the device: the host is told, and rateChanged is not called. The new
// rate is stored first, so a host that asks for it inside the callback gets the new value.
void ZeAsioDriverBase::announceRateChange(double rate)
{
    m_rate.store(rate);
    m_rateFlag.store(true);
    if (m_callbacks.sampleRateDidChange)
        m_callbacks.sampleRateDidChange(rate);
}

void ZeAsioDriverBase::postResetRequest()
{
    // Set before the wake, so a resting thread finds the request in its next switch.
    m_pendingReset.store(true);
    ZeAsioRest::wake();
}

void ZeAsioDriverBase::postRateChange(double rate)
{
    // The value goes in before the flag, since runSwitch reads it as soon as it sees the flag.
    m_pendingRateValue.store(rate);
    m_pendingRate.store(true);
    ZeAsioRest::wake();
}

ASIOError ZeAsioDriverBase::getChannels(int32_t *inputs, int32_t *outputs)
{
    *inputs = m_format.inputs;
    *outputs = m_format.outputs;
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::getLatencies(int32_t *input, int32_t *output)
{
    // A negative latency in the format means one buffer: the size in use once buffers exist, the
    // preferred size until then.
    const int32_t size = m_prepared ? m_bufferSize : m_format.preferredSize;
    *input = m_format.inputLatency >= 0 ? m_format.inputLatency : size;
    *output = m_format.outputLatency >= 0 ? m_format.outputLatency : size;
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferred,
                                          int32_t *granularity)
{
    *minSize = m_format.minSize;
    *maxSize = m_format.maxSize;
    *preferred = m_format.preferredSize;
    *granularity = m_format.granularity;
    return kAsioOk;
}

bool ZeAsioDriverBase::rateAllowed(double rate) const
{
    // Without a list, only the format's own rate is accepted. The tolerance lets 44100.4 pass for
    // 44100, but not 44100.5.
    if (m_format.rates.empty())
        return std::fabs(rate - m_format.rate) < 0.5;
    for (double r : m_format.rates)
        if (std::fabs(rate - r) < 0.5)
            return true;
    return false;
}

ASIOError ZeAsioDriverBase::canSampleRate(ASIOSampleRate rate)
{
    return rateAllowed(rate) ? kAsioOk : kAsioNoClock;
}

ASIOError ZeAsioDriverBase::getSampleRate(ASIOSampleRate *rate)
{
    *rate = m_rate.load();
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::setSampleRate(ASIOSampleRate rate)
{
    if (!rateAllowed(rate))
        return kAsioNoClock;
    if (rate == m_rate.load())
        return kAsioOk;
    m_rate.store(rate);
    m_rateFlag.store(true);
    // Called with m_rate already changed, so the hook can use currentRate(). The host asked for
    // this change, so sampleRateDidChange is not called.
    rateChanged(rate);
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::getClockSources(ASIOClockSource *clocks, int32_t *count)
{
    const int32_t n = std::min(*count, static_cast<int32_t>(m_format.clocks.size()));
    for (int32_t i = 0; i < n; ++i) {
        ASIOClockSource &c = clocks[i];
        c.index = i;
        c.associatedChannel = -1;
        c.associatedGroup = -1;
        c.isCurrentSource = (i == m_clock) ? 1 : 0;
        copyText(c.name, m_format.clocks[static_cast<size_t>(i)]);
    }
    *count = n;
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::setClockSource(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(m_format.clocks.size()))
        return kAsioInvalidParameter;
    m_clock = index;
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::getSamplePosition(ASIOSamples *position, ASIOTimeStamp *stamp)
{
    if (!m_running.load() || !m_stamped.load())
        return kAsioNotAdvancing;
    *position = asioFromInt64(m_stampPosition.load());
    *stamp = asioFromInt64(m_stampNs.load());
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::getChannelInfo(ASIOChannelInfo *info)
{
    const bool input = info->isInput != 0;
    const int32_t n = input ? m_format.inputs : m_format.outputs;
    if (info->channel < 0 || info->channel >= n)
        return kAsioInvalidParameter;
    const auto &buffers = input ? m_inputs : m_outputs;
    const size_t ch = static_cast<size_t>(info->channel);
    info->isActive = (ch < buffers.size() && !buffers[ch].empty()) ? 1 : 0;
    info->channelGroup = 0;
    info->type = m_format.type;
    copyText(info->name, std::string(input ? "In " : "Out ") + std::to_string(info->channel + 1));
    return kAsioOk;
}

bool ZeAsioDriverBase::sizeAllowed(int32_t size) const
{
    // The preferred size passes even when it does not fit the steps below.
    if (size == m_format.preferredSize)
        return true;
    if (size < m_format.minSize || size > m_format.maxSize)
        return false;
    // Steps count from the smallest size: with a minimum of 64 and steps of 32, 160 passes and 170
    // does not.
    if (m_format.granularity > 0)
        return (size - m_format.minSize) % m_format.granularity == 0;
    // Here -1 stands for powers of two: 256 & 255 is 0, while 384 & 383 is 256.
    if (m_format.granularity == -1)
        return (size & (size - 1)) == 0;
    return false;
}

ASIOError ZeAsioDriverBase::createBuffers(ASIOBufferInfo *infos, int32_t count, int32_t bufferSize,
                                          const ASIOCallbacks *callbacks)
{
    if (!m_initialised)
        return kAsioNotPresent;
    if (m_running.load())
        return kAsioInvalidMode;
    if (!sizeAllowed(bufferSize))
        return kAsioInvalidMode;
    const int bytes = asioSampleBytes(m_format.type);
    if (bytes <= 0)
        return kAsioInvalidMode;
    // The whole list is checked before anything is released, so a bad or repeated channel leaves
    // the earlier buffers as they were.
    std::vector<bool> seenIn(static_cast<size_t>(std::max(0, m_format.inputs)));
    std::vector<bool> seenOut(static_cast<size_t>(std::max(0, m_format.outputs)));
    for (int32_t i = 0; i < count; ++i) {
        const bool input = infos[i].isInput != 0;
        std::vector<bool> &seen = input ? seenIn : seenOut;
        const int32_t ch = infos[i].channelNum;
        if (ch < 0 || ch >= static_cast<int32_t>(seen.size()) || seen[static_cast<size_t>(ch)])
            return kAsioInvalidParameter;
        seen[static_cast<size_t>(ch)] = true;
    }
    if (m_prepared)
        disposeBuffers();
    try {
        m_inputs.assign(seenIn.size(), {});
        m_outputs.assign(seenOut.size(), {});
        const size_t halfBytes = static_cast<size_t>(bufferSize) * static_cast<size_t>(bytes);
        for (int32_t i = 0; i < count; ++i) {
            auto &buffers = infos[i].isInput ? m_inputs : m_outputs;
            auto &b = buffers[static_cast<size_t>(infos[i].channelNum)];
            // One zeroed block holds both halves, so a half is silent until something is written
            // to it. With 512 frames of 2 bytes it has 2048 bytes, and half 1 starts at byte 1024.
            b.assign(2 * halfBytes, 0);
            infos[i].buffers[0] = b.data();
            infos[i].buffers[1] = b.data() + halfBytes;
        }
    } catch (const std::bad_alloc &) {
        // The earlier buffers are already gone here and m_prepared is false, so the host needs a
        // successful createBuffers before it can start.
        freeBuffers();
        for (int32_t i = 0; i < count; ++i)
            infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
        return kAsioNoMemory;
    }
    m_bufferSize = bufferSize;
    m_callbacks = *callbacks;
    // The fuller callback is used only when the host has it and also answers 1 to the question;
    // otherwise the plain bufferSwitch is required.
    m_useTimeInfo = m_callbacks.bufferSwitchTimeInfo && m_callbacks.asioMessage
                    && m_callbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    if (!m_useTimeInfo && !m_callbacks.bufferSwitch) {
        freeBuffers();
        return kAsioInvalidParameter;
    }
    m_prepared = true;
    // Last, because a hook may size its own storage from the new buffer size, as ZeWaveFileDriver
    // does.
    buffersCreated();
    return kAsioOk;
}

void ZeAsioDriverBase::freeBuffers()
{
    m_inputs.clear();
    m_outputs.clear();
}

ASIOError ZeAsioDriverBase::disposeBuffers()
{
    stop();
    if (!m_prepared)
        return kAsioInvalidMode;
    freeBuffers();
    m_prepared = false;
    // With no callbacks left, sendMessage answers 0 instead of calling a host that has let go of
    // its buffers.
    m_callbacks = ASIOCallbacks{};
    m_useTimeInfo = false;
    return kAsioOk;
}

ASIOError ZeAsioDriverBase::controlPanel()
{
    return kAsioUnsupported;
}

ASIOError ZeAsioDriverBase::outputReady()
{
    return m_format.outputReadySupported ? kAsioOk : kAsioUnsupported;
}

// Answers null for a channel the host made no buffer for, so callers must test it;
// ZeWaveFileDriver writes silence for such a channel.
unsigned char *ZeAsioDriverBase::channelHalf(bool input, int channel, int half)
{
    auto &buffers = input ? m_inputs : m_outputs;
    if (channel < 0 || channel >= static_cast<int>(buffers.size()) || buffers[static_cast<size_t>(channel)].empty())
        return nullptr;
    const size_t halfBytes = buffers[static_cast<size_t>(channel)].size() / 2;
    return buffers[static_cast<size_t>(channel)].data() + (half ? halfBytes : 0);
}
