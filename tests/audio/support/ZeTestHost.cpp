/*
 * Drives the current ASIO driver through the global ASIO calls and turns its plain-function
 * callbacks into counters and records that a test can read. The static callbacks find their object
 * through one global pointer, which the constructor sets. Both kinds of buffer switch end in
 * onSwitch, which checks for overlap and half order, records position and stamp, then runs the
 * test's fill hook. A test opens, starts and closes in that order. The counters are atomics, while
 * the recorded vectors and thread id share a mutex.
 */
#include "audio/support/ZeTestHost.h"

#include <cstring>

namespace {
std::atomic<ZeTestHost *> g_host{nullptr};
}

ZeTestHost::ZeTestHost()
{
    m_callbacks.bufferSwitch = &ZeTestHost::bufferSwitch;
    m_callbacks.sampleRateDidChange = &ZeTestHost::sampleRateDidChange;
    m_callbacks.asioMessage = &ZeTestHost::asioMessage;
    m_callbacks.bufferSwitchTimeInfo = &ZeTestHost::bufferSwitchTimeInfo;
    g_host.store(this);
}

ZeTestHost::~ZeTestHost()
{
    // Closed while the global pointer is still set, so callbacks that arrive during the stop still
    // find their host.
    close();
    ZeTestHost *self = this;
    // Clears the pointer only if it still names this host; one constructed later keeps its
    // registration.
    g_host.compare_exchange_strong(self, nullptr);
}

ZeTestHost *ZeTestHost::instance()
{
    return g_host.load();
}

ASIOError ZeTestHost::open(int inputs, int outputs, int32_t bufferSize)
{
    ASIODriverInfo info;
    std::memset(&info, 0, sizeof info);
    info.asioVersion = 3;
    ASIOError e = ASIOInit(&info);
    if (e != kAsioOk)
        return e;
    // Set as soon as ASIOInit succeeds, so close() still tears the driver down when a later step
    // of open() fails.
    m_open = true;
    int32_t minSize, maxSize, preferred, granularity;
    e = ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity);
    if (e != kAsioOk)
        return e;
    m_bufferSize = bufferSize > 0 ? bufferSize : preferred;
    m_infos.clear();
    // The two null pointers are the buffer halves, which ASIOCreateBuffers fills in. With one
    // input and two outputs the list is input 0, output 0, output 1.
    for (int i = 0; i < inputs; ++i)
        m_infos.push_back(ASIOBufferInfo{1, i, {nullptr, nullptr}});
    for (int i = 0; i < outputs; ++i)
        m_infos.push_back(ASIOBufferInfo{0, i, {nullptr, nullptr}});
    m_expectedHalf = 0;
    e = ASIOCreateBuffers(m_infos.data(), static_cast<int32_t>(m_infos.size()), m_bufferSize, &m_callbacks);
    if (e != kAsioOk)
        return e;
    ASIOChannelInfo ci;
    std::memset(&ci, 0, sizeof ci);
    ci.channel = 0;
    ci.isInput = 0;
    if (ASIOGetChannelInfo(&ci) == kAsioOk)
        m_type = ci.type;
    return kAsioOk;
}

ASIOError ZeTestHost::start()
{
    m_expectedHalf = 0;
    return ASIOStart();
}

void ZeTestHost::clearRecord()
{
    std::lock_guard<std::mutex> guard(m_lock);
    switches = 0;
    timeInfoSwitches = 0;
    overlaps = 0;
    badHalves = 0;
    positionFailures = 0;
    m_positions.clear();
    m_stamps.clear();
}

void ZeTestHost::close()
{
    if (!m_open)
        return;
    ASIOStop();
    ASIODisposeBuffers();
    ASIOExit();
    m_open = false;
}

void *ZeTestHost::buffer(bool input, int ch, int half) const
{
    for (const ASIOBufferInfo &b : m_infos)
        if ((b.isInput != 0) == input && b.channelNum == ch)
            return b.buffers[half ? 1 : 0];
    return nullptr;
}

std::thread::id ZeTestHost::lastCallbackThread() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_thread;
}

std::vector<int64_t> ZeTestHost::positions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_positions;
}

std::vector<int64_t> ZeTestHost::stamps() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stamps;
}

void ZeTestHost::onSwitch(int32_t index, int64_t position, int64_t stamp)
{
    // exchange gives the old value: true means another callback is between this line and the store
    // at the end.
    if (m_inside.exchange(true))
        overlaps.fetch_add(1);
    if (index != m_expectedHalf)
        badHalves.fetch_add(1);
    // Derived from the half that came, not the one expected, so a single repeat counts once: 0, 0,
    // 1 gives one bad half.
    m_expectedHalf = index ^ 1;
    {
        // The lock ends before fill runs, so fill may call positions() or stamps() without
        // deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_thread = std::this_thread::get_id();
        m_positions.push_back(position);
        m_stamps.push_back(stamp);
    }
    if (fill)
        fill(index);
    // Counted after fill, so a test that sees the count rise knows that fill has returned.
    switches.fetch_add(1);
    m_inside.store(false);
}

void ZeTestHost::bufferSwitch(int32_t index, ASIOBool)
{
    ZeTestHost *h = instance();
    if (!h)
        return;
    ASIOSamples pos{0, 0};
    ASIOTimeStamp stamp{0, 0};
    if (ASIOGetSamplePosition(&pos, &stamp) != kAsioOk)
        h->positionFailures.fetch_add(1);
    h->onSwitch(index, asioToInt64(pos), asioToInt64(stamp));
}

ASIOTime *ZeTestHost::bufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool)
{
    ZeTestHost *h = instance();
    if (!h)
        return params;
    h->timeInfoSwitches.fetch_add(1);
    h->onSwitch(index, asioToInt64(params->timeCode.timeCodeSamples), asioToInt64(params->timeInfo.systemTime));
    return params;
}

void ZeTestHost::sampleRateDidChange(ASIOSampleRate rate)
{
    ZeTestHost *h = instance();
    if (!h)
        return;
    h->lastRate.store(rate);
    h->rateChanges.fetch_add(1);
}

int32_t ZeTestHost::asioMessage(int32_t selector, int32_t value, void *, double *)
{
    ZeTestHost *h = instance();
    if (!h)
        return 0;
    switch (selector) {
    case kAsioSelectorSupported:
        // Time info counts as a known selector even when supportsTimeInfo is false; the refusal
        // comes from its own case below.
        return (value == kAsioResetRequest || value == kAsioSupportsTimeInfo) ? 1 : 0;
    case kAsioResetRequest:
        h->resetRequests.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(h->m_lock);
            h->m_thread = std::this_thread::get_id();
        }
        return 1;
    case kAsioSupportsTimeInfo:
        return h->supportsTimeInfo ? 1 : 0;
    case kAsioOutputRests:
        return h->rests && h->rests() ? 1 : 0;
    default:
        return 0;
    }
}
