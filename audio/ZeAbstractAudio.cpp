/*
 * Common ground of the audio backends: it swaps the device through replaceable hooks, answers
 * settings from lists, and guards rendering against changes. processOnce renders a step only while
 * the backend is neither suspended nor held. Suspending or holding sets a flag and waits for the
 * step in progress, up to a limit. When that wait gives up, the step serials kept by ZeDriverStep
 * tell later whether the late step has ended, so that whatever it may still use can be kept until
 * then.
 */
#include "audio/ZeAbstractAudio.h"

#include "audio/IAudioClient.h"
#include "core/platform/ZeClock.h"

namespace {
// Hooks may be unset; the code below tests each pointer before it calls it.
ZeAudioDeviceHooks g_deviceHooks;
const char *const kFallbackDriver = "ASIO Multimedia Driver";

// Each running step holds its serial in a slot; a step that finds every
// slot taken is only counted, and then no mark passes until it has ended.
constexpr int kStepSlots = 8;
// Serials start at 1, which leaves 0 to mean a free slot.
std::atomic<uint64_t> g_stepsBegun{0};
std::atomic<uint64_t> g_stepSlots[kStepSlots];
std::atomic<int> g_stepsUnslotted{0};
// The mark of the step a wait gave up on (0: none).
std::atomic<uint64_t> g_lateStep{0};
// This thread's step: its slot, or -1 uncounted; none while not open.
thread_local bool t_stepOpen = false;
thread_local int t_stepSlot = -1;
} // namespace

bool ZeDriverStep::open()
{
    // A nested step on the same thread belongs to the outer one. The false tells the caller not to
    // close it.
    if (t_stepOpen)
        return false;
    t_stepOpen = true;
    const uint64_t serial = g_stepsBegun.fetch_add(1) + 1;
    for (int i = 0; i < kStepSlots; ++i) {
        // Reset for each slot, because a failed exchange writes the serial it found into this
        // variable.
        uint64_t free = 0;
        if (g_stepSlots[i].compare_exchange_strong(free, serial)) {
            t_stepSlot = i;
            return true;
        }
    }
    t_stepSlot = -1;
    g_stepsUnslotted.fetch_add(1);
    return true;
}

void ZeDriverStep::close()
{
    if (!t_stepOpen)
        return;
    if (t_stepSlot >= 0)
        g_stepSlots[t_stepSlot].store(0);
    else
        g_stepsUnslotted.fetch_sub(1);
    t_stepOpen = false;
}

uint64_t ZeDriverStep::mark()
{
    return g_stepsBegun.load();
}

// With steps 5 and 7 in slots and none unslotted, mark 6 has not passed; once 5 ends it has,
// whatever 7 does.
bool ZeDriverStep::passed(uint64_t mark)
{
    if (g_stepsUnslotted.load() > 0)
        return false;
    for (const std::atomic<uint64_t> &slot : g_stepSlots) {
        const uint64_t serial = slot.load();
        if (serial != 0 && serial <= mark)
            return false;
    }
    return true;
}

void ZeDriverStep::giveUp()
{
    g_lateStep.store(mark());
}

// Answers the mark of a step that was given up on while it may still run, and 0 once that mark has
// passed.
uint64_t ZeDriverStep::lateStep()
{
    uint64_t late = g_lateStep.load();
    if (late != 0 && passed(late)) {
        // Cleared only if no newer give-up came meanwhile.
        g_lateStep.compare_exchange_strong(late, 0);
        return 0;
    }
    return late;
}

const int ZeAbstractAudio::standardSampleRates[] = {11025,  22050,  32000,  44100,  48000,  64000, 88200,
                                                    96000,  128000, 176400, 192000, 352800, 384000, 0};

void ZeAbstractAudio::setAudioDeviceHooks(const ZeAudioDeviceHooks &hooks)
{
    g_deviceHooks = hooks;
}

const ZeAudioDeviceHooks &ZeAbstractAudio::audioDeviceHooks()
{
    return g_deviceHooks;
}

ZeAbstractAudio::ZeAbstractAudio(IAudioClient *client) : m_client(client) {}

ZeAbstractAudio::~ZeAbstractAudio()
{
    destroyDevice();
}

void ZeAbstractAudio::destroyDevice()
{
    // Taken out in one exchange, so a second call finds null and cannot destroy the same device
    // again.
    ZeAudioDevice *device = m_device.exchange(nullptr);
    if (device && g_deviceHooks.destroy)
        g_deviceHooks.destroy(device);
}

bool ZeAbstractAudio::openFallbackDriver()
{
    return setDriver(QString::fromLatin1(kFallbackDriver));
}

QString ZeAbstractAudio::currentDriverName() const
{
    const int index = currentDriverIndex();
    const QStringList names = driverNames();
    return index >= 0 && index < names.size() ? names.at(index) : QString();
}

bool ZeAbstractAudio::setDriver(const QString &name)
{
    const int index = m_driverNames.indexOf(name);
    return index >= 0 && setDriver(index);
}

bool ZeAbstractAudio::setDriver(int index)
{
    if (index < 0 || index >= m_driverNames.size())
        return false;
    const QString name = m_driverNames.at(index);
    if (name.isEmpty())
        return false;
    // Choosing the driver already in use succeeds without touching the device. Otherwise rendering
    // is suspended first, the client hears of the change while the old device still exists, and
    // changed follows even when create gave no device.
    if (name != currentDriverName()) {
        setSuspended(true);
        if (device()) {
            notifyAboutToChange();
            destroyDevice();
        }
        setDevice(g_deviceHooks.create ? g_deviceHooks.create(this) : nullptr);
        if (m_client)
            m_client->changed();
        setSuspended(false);
    }
    return true;
}

bool ZeAbstractAudio::openFallbackInputDriver()
{
    return setDriver(QString::fromLatin1(kFallbackDriver));
}

QString ZeAbstractAudio::currentInputDriverName() const
{
    const int index = currentInputDriverIndex();
    const QStringList names = inputDriverNames();
    return index >= 0 && index < names.size() ? names.at(index) : QString();
}

bool ZeAbstractAudio::setInputDriver(const QString &name)
{
    const int index = m_inputDriverNames.indexOf(name);
    return index >= 0 && setInputDriver(index);
}

bool ZeAbstractAudio::setInputDriver(int index)
{
    (void)index;
    return false;
}

bool ZeAbstractAudio::isInputActive(int channel) const
{
    (void)channel;
    return true;
}

bool ZeAbstractAudio::setInputActive(int channel, bool on)
{
    (void)channel;
    (void)on;
    return true;
}

float *ZeAbstractAudio::inputBuffer(int channel) const
{
    (void)channel;
    return nullptr;
}

bool ZeAbstractAudio::isOutputActive(int channel) const
{
    (void)channel;
    return true;
}

bool ZeAbstractAudio::setOutputActive(int channel, bool on)
{
    (void)channel;
    (void)on;
    return true;
}

float *ZeAbstractAudio::outputBuffer(int channel) const
{
    (void)channel;
    return nullptr;
}

bool ZeAbstractAudio::setClockSource(int index)
{
    (void)index;
    return false;
}

int ZeAbstractAudio::sampleRateCount()
{
    // Rebuilt on each call; the other rate methods call this first so that their indices refer to
    // a filled list.
    m_sampleRates.clear();
    for (const int *rate = standardSampleRates; *rate; ++rate)
        m_sampleRates.append(*rate);
    return m_sampleRates.size();
}

QStringList ZeAbstractAudio::sampleRateNames()
{
    const int n = sampleRateCount();
    QStringList names;
    // Six significant digits keep 384000 in plain figures; two would turn it into 3.8e+05.
    for (int i = 0; i < n && i < m_sampleRates.size(); ++i)
        names.append(QString::number(double(m_sampleRates.at(i)), 'g', 6));
    return names;
}

bool ZeAbstractAudio::setSampleRate(double rate)
{
    m_sampleRate.store(rate);
    return false;
}

int ZeAbstractAudio::sampleRateIndex()
{
    const int n = sampleRateCount();
    const double rate = sampleRate();
    for (int i = 0; i < n && i < m_sampleRates.size(); ++i)
        if (double(m_sampleRates.at(i)) == rate)
            return i;
    return 0;
}

double ZeAbstractAudio::sampleRateAt(int index)
{
    const int n = sampleRateCount();
    if (index < 0 || index >= n || index >= m_sampleRates.size())
        return 0.0;
    return double(m_sampleRates.at(index));
}

bool ZeAbstractAudio::setDefaultBufferSize()
{
    // Succeeds only if the backend's list of sizes holds this exact text.
    return setBufferSize(QStringLiteral("1024"));
}

QString ZeAbstractAudio::bufferSizeText() const
{
    if (hasBufferSizeList()) {
        const QStringList names = bufferSizeNames();
        const int index = bufferSizeIndex();
        return index >= 0 && index < names.size() ? names.at(index) : QString();
    }
    return QString::number(bufferSize());
}

bool ZeAbstractAudio::setBufferSizeIndex(int index)
{
    (void)index;
    return false;
}

bool ZeAbstractAudio::setBufferSize(const QString &name)
{
    const int index = bufferSizeNames().indexOf(name);
    return index >= 0 && setBufferSizeIndex(index);
}

void ZeAbstractAudio::notifyAboutToChange()
{
    if (m_client)
        m_client->aboutToChange();
}

void ZeAbstractAudio::waitForRunningStep()
{
    // Either nothing is running, or an earlier step that was given up on has not passed yet; in
    // that case the caller is not held up by another full wait.
    if (m_busy.load() <= 0 || ZeDriverStep::lateStep() != 0)
        return;
    // Two limits end the wait: 3 s by the clock, and 201 sleeps of 20 ms, about 4 s, should the
    // clock not advance.
    const double limit = systemTimeNs() + 3000000000.0;
    for (int i = 0; i < 201; ++i) {
        if (m_busy.load() <= 0)
            break;
        if (systemTimeNs() > limit)
            break;
        sleepMs(20);
    }
    // Given up: what the caller takes out of use waits for that step.
    if (m_busy.load() > 0)
        ZeDriverStep::giveUp();
}

void ZeAbstractAudio::setSuspended(bool suspended)
{
    if (suspended == m_suspended.load())
        return;
    // Resuming leaves busy alone: a step may still be running, and the
    // driver thread alone counts it down.
    m_suspended.store(suspended);
    // The flag is stored before busy is read, and processOnce counts busy before it reads the
    // flag. Whichever comes first, either the step sees the flag or this wait sees the step.
    if (suspended)
        waitForRunningStep();
}

void ZeAbstractAudio::setHeld(bool held)
{
    if (held == m_held.load())
        return;
    // Same order as in setSuspended. The two flags are independent, and a step renders only with
    // both down.
    m_held.store(held);
    if (held)
        waitForRunningStep();
}

void ZeAbstractAudio::processOnce()
{
    // One atomic increment: of two concurrent steps only the one that found
    // busy at 0 may render.
    const int before = m_busy.fetch_add(1);
    // Counted before the gate is read: a wait that gives up on this step
    // knows of it.
    const bool opened = ZeDriverStep::open();
    if (before == 0 && !m_suspended.load() && !m_held.load()) {
        if (ZeAudioDevice *dev = m_device.load())
            renderDevice(dev);
    }
    if (opened)
        ZeDriverStep::close();
    // Last of all, since a waiter takes a busy count of 0 to mean that no step is using the
    // device. A step that did not render takes back its own increment as well.
    m_busy.fetch_sub(1);
}

void ZeAbstractAudio::renderDevice(ZeAudioDevice *device)
{
    if (g_deviceHooks.processBuffer)
        g_deviceHooks.processBuffer(device);
}

bool ZeAbstractAudio::deviceRests(ZeAudioDevice *device)
{
    return device && g_deviceHooks.rests && g_deviceHooks.rests(device);
}
