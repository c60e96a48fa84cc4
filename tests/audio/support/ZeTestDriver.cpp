/*
 * Simulates an ASIO driver that a test steers and observes through a shared rig. Calls from the
 * host pass through enter(), which logs them, runs the test's hook and may answer with an injected
 * error before the base driver does the work. For the blocks, the driver's overrides run further
 * hooks and store positions, stamps and output bytes in the rig. The driver holds the rig by
 * shared_ptr, so the recordings can still be read after the host has dropped the driver. One mutex
 * in the rig guards the log, the failures and the recordings.
 */
#include "audio/support/ZeTestDriver.h"

#include <chrono>
#include <cstring>

#include "audio/asio/host/ZeAsioSamples.h"

const char *zeAsioCallName(ZeAsioCall call)
{
    // Without a default, a compiler that checks enum switches can point out a call that has no
    // name yet.
    switch (call) {
    case ZeAsioCall::Init: return "ASIOInit";
    case ZeAsioCall::Exit: return "ASIOExit";
    case ZeAsioCall::Start: return "ASIOStart";
    case ZeAsioCall::Stop: return "ASIOStop";
    case ZeAsioCall::GetChannels: return "ASIOGetChannels";
    case ZeAsioCall::GetLatencies: return "ASIOGetLatencies";
    case ZeAsioCall::GetBufferSize: return "ASIOGetBufferSize";
    case ZeAsioCall::CanSampleRate: return "ASIOCanSampleRate";
    case ZeAsioCall::GetSampleRate: return "ASIOGetSampleRate";
    case ZeAsioCall::SetSampleRate: return "ASIOSetSampleRate";
    case ZeAsioCall::GetClockSources: return "ASIOGetClockSources";
    case ZeAsioCall::SetClockSource: return "ASIOSetClockSource";
    case ZeAsioCall::GetSamplePosition: return "ASIOGetSamplePosition";
    case ZeAsioCall::GetChannelInfo: return "ASIOGetChannelInfo";
    case ZeAsioCall::CreateBuffers: return "ASIOCreateBuffers";
    case ZeAsioCall::DisposeBuffers: return "ASIODisposeBuffers";
    case ZeAsioCall::ControlPanel: return "ASIOControlPanel";
    case ZeAsioCall::OutputReady: return "ASIOOutputReady";
    }
    return "?";
}

// ---- rig ----

std::shared_ptr<ZeTestDriverRig> ZeTestDriverRig::create(const ZeTestDriverConfig &config)
{
    auto rig = std::make_shared<ZeTestDriverRig>();
    rig->config = config;
    return rig;
}

ZeAsioDriverEntry ZeTestDriverRig::entry(const std::string &name, const std::string &path)
{
    // The entry keeps the rig alive, the rig knows no entry: no cycle.
    ZeAsioDriverEntry e;
    e.name = name;
    e.path = path;
    // This needs a rig that a shared_ptr already owns, which is what create() returns.
    std::shared_ptr<ZeTestDriverRig> self = shared_from_this();
    // Each call builds a new driver on the same rig, so logs and recordings run on across drivers.
    // factoryFails is read at the time of the call, so a test can change it after the entry was
    // handed out.
    e.factory = [self, name]() -> std::unique_ptr<ZeAsioDriver> {
        if (self->config.factoryFails)
            return nullptr;
        return std::make_unique<ZeTestDriver>(self, name);
    };
    return e;
}

void ZeTestDriverRig::failCall(ZeAsioCall call, ASIOError code, int times)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A second failure set for the same call replaces the first. With times at 0 or below it lasts
    // until clearFailures().
    m_failures[call] = Failure{code, times};
}

void ZeTestDriverRig::clearFailures()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures.clear();
}

ASIOError ZeTestDriverRig::injected(ZeAsioCall call)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_failures.find(call);
    if (it == m_failures.end())
        return kAsioOk;
    const ASIOError code = it->second.code;
    // With times at 2, the first call takes it to 1, the second to 0 and removes the entry, and
    // the third call gets kAsioOk.
    if (it->second.times > 0 && --it->second.times == 0)
        m_failures.erase(it);
    return code;
}

int ZeTestDriverRig::log(ZeAsioCall call, std::function<void(ZeAsioCall, int)> *hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.emplace_back(zeAsioCallName(call));
    // The hook is copied out under the lock so that the caller can run it after the lock is
    // released.
    if (hook)
        *hook = m_onCall;
    return ++m_counts[call];
}

void ZeTestDriverRig::setOnCall(std::function<void(ZeAsioCall, int)> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_onCall = std::move(hook);
}

std::vector<std::string> ZeTestDriverRig::calls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

int ZeTestDriverRig::callCount(ZeAsioCall call) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_counts.find(call);
    return it == m_counts.end() ? 0 : it->second;
}

void ZeTestDriverRig::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The counts go too, so the next call of each kind reaches the hook as number 1 again.
    m_calls.clear();
    m_counts.clear();
}

void ZeTestDriverRig::record(ZeTestDriver &driver, int half, bool bytes)
{
    // The size of one channel's half: 256 frames of a 4-byte type make 1024 bytes.
    const size_t halfBytes =
        static_cast<size_t>(driver.bufferSize()) * static_cast<size_t>(asioSampleBytes(driver.format().type));
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The list only grows here, so channels recorded from an earlier driver with more outputs
        // are kept.
        if (m_outputs.size() < static_cast<size_t>(driver.format().outputs))
            m_outputs.resize(static_cast<size_t>(driver.format().outputs));
        // Without bytes the half is still noted below, so switches() and waitForSwitches() work
        // when outputs are not recorded.
        for (int ch = 0; bytes && ch < driver.format().outputs; ++ch) {
            const unsigned char *p = driver.outputHalf(ch, half);
            auto &out = m_outputs[static_cast<size_t>(ch)];
            // A channel without a buffer adds nothing, so its recording can be shorter than the
            // others and need not line up with them.
            if (p)
                out.insert(out.end(), p, p + halfBytes);
        }
        m_halves.push_back(half);
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    m_recorded.notify_all();
}

std::vector<unsigned char> ZeTestDriverRig::outputBytes(int channel) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The channel list is sized by the first recorded block; before that every channel gives an
    // empty result.
    if (channel < 0 || channel >= static_cast<int>(m_outputs.size()))
        return {};
    return m_outputs[static_cast<size_t>(channel)];
}

namespace {
template <class T>
std::vector<T> decode(const std::vector<unsigned char> &bytes)
{
    // An incomplete last sample is dropped: 10 bytes read as int32_t give 2 values. Copying the
    // bytes avoids reading them through a pointer of the wrong type.
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty())
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}
} // namespace

std::vector<float> ZeTestDriverRig::outputFloats(int channel) const
{
    // The bytes are taken as they are, not converted, so the driver's sample type must be the one
    // asked for. The same holds for the two integer readers below.
    return decode<float>(outputBytes(channel));
}

std::vector<int32_t> ZeTestDriverRig::outputInt32(int channel) const
{
    return decode<int32_t>(outputBytes(channel));
}

std::vector<int16_t> ZeTestDriverRig::outputInt16(int channel) const
{
    return decode<int16_t>(outputBytes(channel));
}

std::vector<int> ZeTestDriverRig::halves() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_halves;
}

std::vector<int64_t> ZeTestDriverRig::positions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_positions;
}

std::vector<int64_t> ZeTestDriverRig::stampsNs() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stamps;
}

int ZeTestDriverRig::switches() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_halves.size());
}

void ZeTestDriverRig::clearRecording()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_outputs.clear();
    m_halves.clear();
    m_positions.clear();
    m_stamps.clear();
}

bool ZeTestDriverRig::waitForSwitches(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // n is the total since the last clearRecording(), not a number of further blocks: with 10
    // recorded, waiting for 10 returns at once. The wait releases the mutex, so record() can get
    // in, and a timeout gives false.
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return static_cast<int>(m_halves.size()) >= n; });
}

// ---- driver ----

ZeAsioDriverBase::Format ZeTestDriver::formatFrom(const ZeTestDriverConfig &c, const std::string &name)
{
    Format f;
    f.name = name;
    f.inputs = c.inputs;
    f.outputs = c.outputs;
    f.type = c.type;
    f.preferredSize = c.bufferSize;
    // A limit that is not set falls back to the buffer size; with neither set, minimum, maximum
    // and preferred size are the same.
    f.minSize = c.minSize > 0 ? c.minSize : c.bufferSize;
    f.maxSize = c.maxSize > 0 ? c.maxSize : c.bufferSize;
    f.granularity = c.granularity;
    f.rate = c.rate;
    f.rates = c.rates;
    f.inputLatency = c.inputLatency;
    f.outputLatency = c.outputLatency;
    f.clocks = c.clocks;
    f.outputReadySupported = c.outputReadySupported;
    return f;
}

ZeTestDriver::ZeTestDriver(std::shared_ptr<ZeTestDriverRig> rig, const std::string &name)
    : ZeAsioDriverBase(formatFrom(rig->config, name)),
      m_rig(std::move(rig)),
      m_threaded(m_rig->config.threaded),
      m_realTime(m_rig->config.realTime),
      m_useTimeInfo(m_rig->config.useTimeInfo),
      m_record(m_rig->config.recordOutputs)
{
    // The base and the flags have taken their values from the config by now, so later changes to
    // it do not reach them in this driver. The flags read through m_rig because the parameter has
    // been moved from, which needs m_rig declared before them.
    m_rig->m_driver.store(this);
    m_rig->m_created.fetch_add(1);
}

ZeTestDriver::~ZeTestDriver()
{
    // Called on the base directly, so the clean-up is not logged as a host's ASIOExit and does not
    // run the hook.
    ZeAsioDriverBase::exit();
    ZeTestDriver *self = this;
    // Cleared only if the rig still points here. When a second driver was built before this one
    // went, the rig already names the newer one and must keep it.
    m_rig->m_driver.compare_exchange_strong(self, nullptr);
    m_rig->m_destroyed.fetch_add(1);
}

ASIOError ZeTestDriver::enter(ZeAsioCall call)
{
    std::function<void(ZeAsioCall, int)> hook;
    const int count = m_rig->log(call, &hook);
    // The hook runs without the rig's lock, so it may call the rig itself. Failures are looked up
    // after it, so a failCall() made in the hook already applies to this very call.
    if (hook)
        hook(call, count);
    return m_rig->injected(call);
}

// This returns from the method that uses it. The body is an expression evaluated only when no
// error was injected, so a failed call leaves the base driver untouched.
#define ZE_TEST_CALL(call, body)                                                                                  \
    do {                                                                                                          \
        const ASIOError injectedError = enter(call);                                                              \
        if (injectedError != kAsioOk)                                                                             \
            return injectedError;                                                                                 \
        return body;                                                                                              \
    } while (0)

ASIOError ZeTestDriver::init(ASIODriverInfo *info)
{
    const ASIOError e = enter(ZeAsioCall::Init);
    if (e != kAsioOk) {
        // The host gets a text along with the code, so info must not be null even when the call is
        // set to fail.
        copyText(info->errorMessage, "injected failure");
        return e;
    }
    return ZeAsioDriverBase::init(info);
}

ASIOError ZeTestDriver::exit()
{
    // Exit never fails: a host must be able to leave a broken driver.
    enter(ZeAsioCall::Exit);
    // An injected code is dropped here, but the call was logged, the hook ran and one of the
    // failure's times was used up.
    return ZeAsioDriverBase::exit();
}

ASIOError ZeTestDriver::start() { ZE_TEST_CALL(ZeAsioCall::Start, ZeAsioDriverBase::start()); }

ASIOError ZeTestDriver::stop()
{
    // Stop always stops, even when it reports a failure.
    const ASIOError e = enter(ZeAsioCall::Stop);
    // The base stops before either result is chosen; the injected code then takes precedence over
    // the base's own.
    const ASIOError r = ZeAsioDriverBase::stop();
    return e != kAsioOk ? e : r;
}

ASIOError ZeTestDriver::getChannels(int32_t *inputs, int32_t *outputs)
{
    ZE_TEST_CALL(ZeAsioCall::GetChannels, ZeAsioDriverBase::getChannels(inputs, outputs));
}

ASIOError ZeTestDriver::getLatencies(int32_t *input, int32_t *output)
{
    ZE_TEST_CALL(ZeAsioCall::GetLatencies, ZeAsioDriverBase::getLatencies(input, output));
}

ASIOError ZeTestDriver::getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferred, int32_t *granularity)
{
    ZE_TEST_CALL(ZeAsioCall::GetBufferSize, ZeAsioDriverBase::getBufferSize(minSize, maxSize, preferred, granularity));
}

ASIOError ZeTestDriver::canSampleRate(ASIOSampleRate rate)
{
    ZE_TEST_CALL(ZeAsioCall::CanSampleRate, ZeAsioDriverBase::canSampleRate(rate));
}

ASIOError ZeTestDriver::getSampleRate(ASIOSampleRate *rate)
{
    ZE_TEST_CALL(ZeAsioCall::GetSampleRate, ZeAsioDriverBase::getSampleRate(rate));
}

ASIOError ZeTestDriver::setSampleRate(ASIOSampleRate rate)
{
    ZE_TEST_CALL(ZeAsioCall::SetSampleRate, ZeAsioDriverBase::setSampleRate(rate));
}

ASIOError ZeTestDriver::getClockSources(ASIOClockSource *clocks, int32_t *count)
{
    ZE_TEST_CALL(ZeAsioCall::GetClockSources, ZeAsioDriverBase::getClockSources(clocks, count));
}

ASIOError ZeTestDriver::setClockSource(int32_t index)
{
    ZE_TEST_CALL(ZeAsioCall::SetClockSource, ZeAsioDriverBase::setClockSource(index));
}

ASIOError ZeTestDriver::getSamplePosition(ASIOSamples *position, ASIOTimeStamp *stamp)
{
    ZE_TEST_CALL(ZeAsioCall::GetSamplePosition, ZeAsioDriverBase::getSamplePosition(position, stamp));
}

ASIOError ZeTestDriver::getChannelInfo(ASIOChannelInfo *info)
{
    ZE_TEST_CALL(ZeAsioCall::GetChannelInfo, ZeAsioDriverBase::getChannelInfo(info));
}

ASIOError ZeTestDriver::createBuffers(ASIOBufferInfo *infos, int32_t count, int32_t bufferSize,
                                      const ASIOCallbacks *callbacks)
{
    const ASIOError e = enter(ZeAsioCall::CreateBuffers);
    if (e != kAsioOk)
        return e;
    if (m_useTimeInfo)
        return ZeAsioDriverBase::createBuffers(infos, count, bufferSize, callbacks);
    // The entry is cleared in a copy, which leaves the host's struct as it was. The base then sees
    // a host that offers no bufferSwitchTimeInfo. callbacks must not be null on this path.
    ASIOCallbacks plain = *callbacks;
    plain.bufferSwitchTimeInfo = nullptr;
    return ZeAsioDriverBase::createBuffers(infos, count, bufferSize, &plain);
}

ASIOError ZeTestDriver::disposeBuffers()
{
    ZE_TEST_CALL(ZeAsioCall::DisposeBuffers, ZeAsioDriverBase::disposeBuffers());
}

ASIOError ZeTestDriver::controlPanel()
{
    const ASIOError e = enter(ZeAsioCall::ControlPanel);
    if (e != kAsioOk)
        return e;
    // Counts the requests that got through; the base is not asked.
    ++m_panels;
    return kAsioOk;
}

ASIOError ZeTestDriver::outputReady()
{
    ZE_TEST_CALL(ZeAsioCall::OutputReady, ZeAsioDriverBase::outputReady());
}

#undef ZE_TEST_CALL

ASIOError ZeTestDriver::startDevice()
{
    // Unthreaded, the start succeeds without a device thread, and the test makes the blocks itself
    // with pump().
    return m_threaded ? ZeAsioDriverBase::startDevice() : kAsioOk;
}

void ZeTestDriver::stopDevice()
{
    // Mirrors startDevice(): there is no device to stop when none was started.
    if (m_threaded)
        ZeAsioDriverBase::stopDevice();
}

int ZeTestDriver::pump(int n)
{
    int done = 0;
    // Running is checked before each block, as the host may stop from inside one: if it does so in
    // the second, pump(5) returns 2. A threaded driver gives 0, so that blocks do not come from
    // two threads.
    while (done < n && !m_threaded && isRunning()) {
        runSwitch();
        ++done;
    }
    return done;
}

void ZeTestDriver::requestReset()
{
    // While the device thread runs, the request is posted instead of sent from here; otherwise it
    // goes out on the caller's thread. changeRate() makes the same choice.
    if (m_threaded && isRunning())
        postResetRequest();
    else
        sendMessage(kAsioResetRequest, 0);
}

void ZeTestDriver::changeRate(double rate)
{
    if (m_threaded && isRunning())
        postRateChange(rate);
    else
        announceRateChange(rate);
}

void ZeTestDriver::beforeSwitch(int half)
{
    // The hook is read without the lock, so set it before the blocks begin.
    if (m_rig->beforeSwitch)
        m_rig->beforeSwitch(*this, half);
}

void ZeTestDriver::adjustStamps(int64_t &position, int64_t &ns)
{
    // The hook comes first, so the rig records the values as the hook left them, and the caller
    // gets the same ones back through the references. It runs before the lock is taken, so it may
    // query the rig.
    if (m_rig->stampHook)
        m_rig->stampHook(position, ns);
    std::lock_guard<std::mutex> lock(m_rig->m_lock);
    m_rig->m_positions.push_back(position);
    m_rig->m_stamps.push_back(ns);
}

void ZeTestDriver::deliverHalf(int half)
{
    m_rig->record(*this, half, m_record);
}
