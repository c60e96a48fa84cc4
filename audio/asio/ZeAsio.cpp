#include "audio/asio/ZeAsio.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/IAudioClient.h"
#include "audio/ZeAudioDevice.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/drivers/ZeBuiltInDrivers.h"
#include "core/platform/ZeClock.h"

namespace {

std::atomic<ZeAsio *> g_instance{nullptr};
// The installed drivers, created by the first host and deleted by its
// destructor. A plain pointer: after exit() the host is still alive, and no
// static destructor may take the list from under it.
ZeAsioDriverList *g_driverList = nullptr;
ASIOCallbacks g_callbacks{};

// Time keeping of the callbacks; read by the GUI thread's suspend gate.
std::atomic<double> g_lastSamplePosition{0.0};
std::atomic<double> g_lastSystemTime{0.0};
std::atomic<int> g_timeFallbacks{0};
std::atomic<int> g_positionFallbacks{0};
// The last time record the driver handed over, answered back to it.
ASIOTime g_timeCopy;

// Generic drivers tried when the saved one is missing, in this order.
const char *const kFallbackDrivers[] = {"ASIO4All", "ASIO4All v2", "Generic Low Latency ASIO Driver",
                                        "ASIO DirectX Full Duplex", "ASIO Multimedia"};

// Our drivers take each call at once: no settle time between them, which
// would only hold up the window's thread.
constexpr int kSettleMs = 0;

void settle()
{
    if (kSettleMs > 0)
        settle();
}

template <size_t N>
QString textOf(const char (&text)[N])
{
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, N)));
}

ZeAbstractAudio *createBackend(IAudioClient *client, ZeObject *owner)
{
    return new ZeAsio(client, owner);
}

// A server that restarts is back in a moment, so the first attempts come
// quickly; each one starts the sound library anew, so while the server
// stays away they come less often, never so rarely that a returning server
// waits long for its sound.
constexpr int kQuickRetries = 4;
constexpr int kRetryLongestMs = 3000;

// The terminal hears of an output that went away once, and once when it is
// back: the sound libraries' own messages are silenced.
void tellTerminal(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// A driver's news outside its callbacks, taken up once the call that
// brought it has returned (a driver may tell it from inside its own code).
void hostEvent(int event)
{
    ZeAsio *self = g_instance.load();
    if (!self)
        return;
    QMetaObject::invokeMethod(self, [self, event] { self->driverEvent(event); }, Qt::QueuedConnection);
}

} // namespace

ZeAsio *ZeAsio::instance()
{
    return g_instance.load();
}

void ZeAsio::registerBackend()
{
    ZeAudioDevice::installHooks();
    ZeAudioSys::setBackendFactory(&createBackend);
}

const ASIOCallbacks *ZeAsio::callbacks()
{
    return &g_callbacks;
}

ZeAsio::ZeAsio(IAudioClient *client, ZeObject *owner)
    : QThread(nullptr), ZeAbstractAudio(client), ZeObject(QStringLiteral("ZeAsio"), owner)
{
    setSuspended(true);
    g_instance.store(this);
    g_callbacks.bufferSwitch = &ZeAsio::asioBufferSwitch;
    g_callbacks.sampleRateDidChange = &ZeAsio::asioSampleRateDidChange;
    g_callbacks.asioMessage = &ZeAsio::asioMessage;
    g_callbacks.bufferSwitchTimeInfo = &ZeAsio::asioBufferSwitchTimeInfo;
    for (int i = 0; i < kMaxChannels; ++i) {
        m_inputs[i].channel = i;
        m_outputs[i].channel = i;
    }
    if (!g_driverList) {
        g_driverList = new ZeAsioDriverList;
        refreshDriverPaths();
    }
    zeAsioSetEventHandler(&hostEvent);
    for (const std::string &name : g_driverList->driverNames(ZeAsioDriverList::kMaxNames))
        m_driverNames.append(QString::fromStdString(name));
    connect(this, &ZeAsio::resetRequestSignal, this, &ZeAsio::resetEvent, Qt::QueuedConnection);
}

ZeAsio::~ZeAsio()
{
    closeDriver();
    delete g_driverList;
    g_driverList = nullptr;
    zeAsioSetEventHandler(nullptr);
    zeBuiltInDriversEnd();
    ZeAsio *self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

void ZeAsio::refreshDriverPaths()
{
    // Driver files are not looked up in a class registry here: the list's
    // own paths stand (findDriverFile finds nothing).
}

int ZeAsio::findDriverFile(const char *classId, char *out, int outSize)
{
    (void)classId;
    if (out && outSize > 0)
        out[0] = '\0';
    return -1;
}

// ---- driver choice ----

bool ZeAsio::hasInstalledDriver() const
{
    if (!g_driverList)
        return false;
    const int n = std::min(g_driverList->count(), ZeAsioDriverList::kMaxNames);
    for (int i = 0; i < n; ++i) {
        const std::string path = g_driverList->driverPath(i);
        if (!path.empty() && QFileInfo::exists(QString::fromStdString(path)))
            return true;
    }
    return false;
}

int ZeAsio::currentDriverIndex() const
{
    return g_driverList ? g_driverList->currentDriverIndex() : -1;
}

bool ZeAsio::loadDriver(const QString &name)
{
    if (!g_driverList || name.isEmpty())
        return false;
    try {
        return g_driverList->loadDriver(name.toStdString());
    } catch (...) {
        return false;
    }
}

void ZeAsio::tellChanged()
{
    // A retry that fails again changes nothing the client has not heard.
    if (m_quietFailures && !isOpen())
        return;
    if (m_client)
        m_client->changed();
}

bool ZeAsio::setDriver(int index)
{
    if (index < 0 || index >= m_driverNames.size())
        return false;
    const QString name = m_driverNames.at(index);
    if (name.isEmpty())
        return false;
    m_driverFailure.clear();
    // Only an open driver counts as chosen: a loaded but broken one is retried.
    if (name == currentDriverName() && isOpen())
        return true;
    // The driver that stopped, chosen again: one attempt now (unless one is
    // on its way), and the timer goes on when it fails, the driver still
    // the chosen one.
    if (m_retrying && name == m_retryName) {
        if (retryDriver())
            return true;
        if (!m_opening)
            m_driverFailure = m_openFailure.isEmpty() ? QStringLiteral("the driver does not start") : m_openFailure;
        return false;
    }
    // The same driver still opening: it goes on opening.
    if (m_opening && name == currentDriverName())
        return false;
    QString previous = currentDriverName();
    if (previous == name)
        previous.clear();
    setSuspended(true);
    closeDriver();
    const bool loaded = loadDriver(name);
    if (loaded && openDriver())
        return true;
    if (loaded && m_opening) {
        // It answers later (driverEvent); nothing played since the close,
        // so its first buffers come in softly.
        m_pending = Pending::Choose;
        m_pendingPrevious = previous;
        m_fadeInArmed.store(true, std::memory_order_release);
        return false;
    }
    return chosenDriverFailed(previous, loaded);
}

bool ZeAsio::chosenDriverFailed(const QString &previous, bool loaded)
{
    m_driverFailure = loaded ? m_openFailure : QStringLiteral("the driver cannot be loaded");
    if (loaded) {
        setSuspended(true);
        stopDriver();
        ASIOExit();
        if (!previous.isEmpty() && loadDriver(previous)) {
            if (!reopenDriver() && m_opening)
                m_pending = Pending::Restore;
        } else if (g_driverList) {
            // Leave no broken driver current, so the next choice is tried afresh.
            g_driverList->removeCurrentDriver();
            tellChanged();
        }
        return false;
    }
    if (!previous.isEmpty() && loadDriver(previous)) {
        if (!reopenDriver() && m_opening)
            m_pending = Pending::Restore;
    }
    if (!isOpen() && !m_opening)
        return openFirstWorkingDriver();
    return false;
}

bool ZeAsio::openFallbackDriver()
{
    if (!g_driverList)
        return false;
    for (const QString &name : m_driverNames) {
        for (const char *entry : kFallbackDrivers) {
            if (name.compare(QLatin1String(entry), Qt::CaseInsensitive) != 0)
                continue;
            closeDriver();
            if (loadDriver(name))
                reopenDriver();
            if (isOpen())
                return true;
        }
    }
    return isOpen();
}

bool ZeAsio::openFirstWorkingDriver()
{
    closeDriver();
    for (const QString &name : m_driverNames) {
        if (loadDriver(name))
            reopenDriver();
        if (isOpen())
            return true;
    }
    reopenDriver();
    return isOpen();
}

bool ZeAsio::reopenDriver()
{
    const int index = currentDriverIndex();
    closeDriver();
    if (index >= 0 && index < m_driverNames.size())
        loadDriver(m_driverNames.at(index));
    return openDriver();
}

// ---- open and close ----

bool ZeAsio::openDriver()
{
    const QString name = currentDriverName();
    m_openFailure.clear();
    if (name.isEmpty()) {
        m_openFailure = QStringLiteral("no driver is loaded");
        tellChanged();
        return false;
    }
    ASIODriverInfo info;
    std::memset(&info, 0, sizeof info);
    info.asioVersion = 3;
    info.driverVersion = 3;
    const QByteArray name8 = name.toUtf8();
    std::memcpy(info.name, name8.constData(), std::min<size_t>(static_cast<size_t>(name8.size()), sizeof info.name - 1));

    setSuspended(true);
    const ASIOError init = ASIOInit(&info);
    if (init == kAsioPending) {
        if (!m_opening)
            m_openingSince = milliseconds();
        m_opening = true;
        return false;
    }
    m_opening = false;
    m_stillAway = init == kAsioStillAway;
    if (init != kAsioOk) {
        m_openFailure = textOf(info.errorMessage);
        if (m_openFailure.isEmpty())
            m_openFailure = QStringLiteral("the driver does not start");
        tellChanged();
        return false;
    }
    int32_t inputs = 0, outputs = 0;
    if (ASIOGetChannels(&inputs, &outputs) != kAsioOk)
        inputs = outputs = 0;
    m_inputCount = std::clamp<int32_t>(inputs, 0, kMaxChannels);
    m_outputCount = std::clamp<int32_t>(outputs, 0, kMaxChannels);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity) != kAsioOk || preferred <= 0) {
        ASIOExit();
        m_inputCount = m_outputCount = 0;
        m_openFailure = QStringLiteral("the driver has no buffer size");
        tellChanged();
        return false;
    }
    m_bufferSize.store(preferred);

    for (int i = 0; i < kMaxChannels; ++i) {
        for (Channel *r : {&m_inputs[i], &m_outputs[i]}) {
            r->useCount.store(0);
            r->format.byteSwap = false;
            r->automatic = false;
        }
    }
    for (int i = 0; i < 2; ++i) {
        m_outputs[i].useCount.store(1);
        m_outputs[i].automatic = true;
    }

    double rate = 44100.0;
    ASIOSampleRate driverRate = 0.0;
    if (ASIOGetSampleRate(&driverRate) == kAsioOk && std::isfinite(driverRate) && driverRate > 0.0)
        rate = driverRate;
    m_sampleRate.store(rate);
    m_outputReadySupported = (ASIOOutputReady() == kAsioOk);

    bool opened = false;
    if (createBuffers())
        opened = startDriver();
    m_open.store(opened);

    m_inputChannelNames.clear();
    m_outputChannelNames.clear();
    for (int input = 1; input >= 0; --input) {
        const int n = input ? m_inputCount : m_outputCount;
        QStringList &names = input ? m_inputChannelNames : m_outputChannelNames;
        for (int i = 0; i < n; ++i) {
            ASIOChannelInfo ci;
            std::memset(&ci, 0, sizeof ci);
            ci.channel = i;
            ci.isInput = input;
            if (ASIOGetChannelInfo(&ci) == kAsioOk)
                names.append(textOf(ci.name));
        }
    }

    if (opened) {
        // Whatever opens ends the wait for a driver that stopped.
        if (m_retrying) {
            if (name == m_retryName)
                tellTerminal(QStringLiteral("Ulmisynth: the audio output \"%1\" plays again.").arg(name));
            stopRetrying();
        }
        setSuspended(true);
        const ZeAudioDeviceHooks &hooks = audioDeviceHooks();
        setDevice(hooks.create ? hooks.create(this) : nullptr);
        tellChanged();
        setSuspended(false);
        return true;
    }

    for (int i = 0; i < 2; ++i) {
        for (Channel *r : {&m_inputs[i], &m_outputs[i]}) {
            r->useCount.store(0);
            r->automatic = false;
        }
    }
    stopDriver();
    ASIOExit();
    m_openFailure = QStringLiteral("the device does not start");
    tellChanged();
    return false;
}

void ZeAsio::freeFloatBuffers()
{
    for (int i = 0; i < kMaxChannels; ++i) {
        for (Channel *r : {&m_inputs[i], &m_outputs[i]}) {
            r->floatBuffers[0].reset();
            r->floatBuffers[1].reset();
        }
    }
}

void ZeAsio::dropBuffers()
{
    // A failed creation: nothing was started, the device stays until the
    // driver is closed.
    freeFloatBuffers();
    forgetDriverBuffers();
}

void ZeAsio::forgetDriverBuffers()
{
    for (int i = 0; i < kMaxChannels; ++i)
        for (Channel *r : {&m_inputs[i], &m_outputs[i]})
            r->driverBuffers[0] = r->driverBuffers[1] = nullptr;
}

void ZeAsio::closeDriver()
{
    setSuspended(true);
    // An open on its way ends with its driver.
    m_opening = false;
    m_pending = Pending::None;
    if ((m_open.load() || m_started.load()) && g_driverList && g_driverList->currentDriverIndex() >= 0) {
        m_open.store(false);
        stopDriver();
        ASIOExit();
        settle();
        g_driverList->removeCurrentDriver();
        m_inputCount = m_outputCount = 0;
    }
    m_open.store(false);
    // Also after a failed rebuild, which leaves the host closed with its device.
    if (device()) {
        notifyAboutToChange();
        destroyDevice();
    }
    freeFloatBuffers();
    m_inputChannelNames.clear();
    m_outputChannelNames.clear();
}

bool ZeAsio::setChannelFormat(Channel &record, ASIOSampleType type)
{
    ZeAsioChannelFormat f;
    if (!zeAsioFormatForType(type, f))
        return false;
    record.format = f;
    record.hasFormat = true;
    return true;
}

bool ZeAsio::createBuffers()
{
    freeFloatBuffers();
    for (int input = 1; input >= 0; --input) {
        Channel *recs = records(input != 0);
        const int n = input ? m_inputCount : m_outputCount;
        // Channels run in pairs 0/1, 2/3, ...: a lone member brings its partner.
        for (int i = 0; i + 1 < n; i += 2) {
            Channel &a = recs[i];
            Channel &b = recs[i + 1];
            const bool aOn = a.useCount.load() > 0, bOn = b.useCount.load() > 0;
            if (aOn != bOn) {
                Channel &off = aOn ? b : a;
                off.useCount.store(1);
                off.automatic = true;
            }
        }
    }
    bool anyOutput = false;
    for (int i = 0; i < m_outputCount; ++i)
        anyOutput = anyOutput || m_outputs[i].useCount.load() > 0;
    if (!anyOutput) {
        for (int i = 0; i < 2; ++i) {
            m_outputs[i].useCount.store(1);
            m_outputs[i].automatic = true;
        }
    }

    ASIOBufferInfo infos[2 * kMaxChannels];
    Channel *listed[2 * kMaxChannels];
    int count = 0;
    for (int input = 1; input >= 0; --input) {
        Channel *recs = records(input != 0);
        const int n = input ? m_inputCount : m_outputCount;
        for (int i = 0; i < n; ++i) {
            Channel &r = recs[i];
            r.driverBuffers[0] = r.driverBuffers[1] = nullptr;
            r.hasFormat = false;
            if (r.useCount.load() <= 0)
                continue;
            infos[count] = ASIOBufferInfo{input, i, {nullptr, nullptr}};
            listed[count] = &r;
            ++count;
        }
    }

    settle();
    if (ASIOCreateBuffers(infos, count, m_bufferSize.load(), &g_callbacks) != kAsioOk) {
        dropBuffers();
        return false;
    }
    settle();
    for (int k = 0; k < count; ++k) {
        Channel &r = *listed[k];
        r.driverBuffers[0] = infos[k].buffers[0];
        r.driverBuffers[1] = infos[k].buffers[1];
        ASIOChannelInfo ci;
        std::memset(&ci, 0, sizeof ci);
        ci.channel = infos[k].channelNum;
        ci.isInput = infos[k].isInput;
        if (ASIOGetChannelInfo(&ci) != kAsioOk || !setChannelFormat(r, ci.type)) {
            dropBuffers();
            return false;
        }
    }
    const size_t frames = static_cast<size_t>(m_bufferSize.load());
    try {
        for (int k = 0; k < count; ++k) {
            Channel &r = *listed[k];
            for (int h = 0; h < 2; ++h) {
                r.floatBuffers[h].reset(new float[frames]);
                std::fill_n(r.floatBuffers[h].get(), frames, 0.0f);
            }
        }
    } catch (const std::bad_alloc &) {
        dropBuffers();
        return false;
    }
    return true;
}

void ZeAsio::resetTimeKeeping()
{
    g_lastSamplePosition.store(0.0);
    g_lastSystemTime.store(0.0);
    g_timeFallbacks.store(0);
    g_positionFallbacks.store(0);
}

bool ZeAsio::startDriver()
{
    if (!m_started.load()) {
        resetTimeKeeping();
        resetBusy();
        settle();
        m_started.store(ASIOStart() == kAsioOk);
        settle();
    }
    return m_started.load();
}

void ZeAsio::stopDriver()
{
    std::lock_guard<std::mutex> lock(m_startLock);
    if (!m_started.load())
        return;
    m_started.store(false);
    setSuspended(true);
    ASIOStop();
    ASIODisposeBuffers();
    // The driver's halves are gone with its buffers.
    forgetDriverBuffers();
    settle();
}

// ---- channels ----

bool ZeAsio::isAutomatic(bool input, int channel) const
{
    return channel >= 0 && channel < kMaxChannels && records(input)[channel].automatic;
}

int ZeAsio::useCount(bool input, int channel) const
{
    return (channel >= 0 && channel < kMaxChannels) ? records(input)[channel].useCount.load() : 0;
}

bool ZeAsio::isInputActive(int channel) const
{
    return channel >= 0 && channel < m_inputCount && m_inputs[channel].useCount.load() >= 1;
}

bool ZeAsio::isOutputActive(int channel) const
{
    return channel >= 0 && channel < m_outputCount && m_outputs[channel].useCount.load() >= 1;
}

bool ZeAsio::setInputActive(int channel, bool on)
{
    return setActive(true, channel, on);
}

bool ZeAsio::setOutputActive(int channel, bool on)
{
    return setActive(false, channel, on);
}

bool ZeAsio::setActive(bool input, int channel, bool on)
{
    const int n = input ? m_inputCount : m_outputCount;
    if (!isOpen() || channel < 0 || channel >= n)
        return true;
    Channel &r = records(input)[channel];
    const int old = r.useCount.load();
    int now = old;
    if (on) {
        if (r.automatic)
            r.automatic = false; // the user takes over the automatic activation
        else
            now = old + 1;
    } else {
        now = old - 1;
        if (now < 0) {
            now = 0;
        } else if (now == 1 && r.automatic) {
            now = 0;
            r.automatic = false;
        }
    }
    if (!(now == 0 || (old == 0 && now == 1))) {
        r.useCount.store(now);
        return true;
    }

    const bool wasSuspended = isSuspended();
    setSuspended(true);
    stopDriver();
    m_open.store(false);
    r.useCount.store(now);
    if (now == 0) {
        r.automatic = false;
        // An automatic partner leaves with the last user, or pairing would
        // keep both channels alive for ever.
        Channel &partner = records(input)[channel ^ 1];
        if ((channel ^ 1) < n && partner.automatic) {
            partner.useCount.store(0);
            partner.automatic = false;
        }
    }
    bool answer = true;
    bool built = createBuffers();
    if (!built && now == 1) {
        // Without this channel again; an automatic partner goes with it.
        r.useCount.store(0);
        Channel &partner = records(input)[channel ^ 1];
        if ((channel ^ 1) < n && partner.automatic && partner.useCount.load() == 1) {
            partner.useCount.store(0);
            partner.automatic = false;
        }
        built = createBuffers();
        answer = false;
    }
    if (built && startDriver()) {
        m_open.store(true);
    } else {
        // Nothing runs: stay closed and say so.
        m_open.store(false);
        tellChanged();
        answer = false;
    }
    if (!wasSuspended)
        setSuspended(false);
    return answer;
}

float *ZeAsio::inputBuffer(int channel) const
{
    if (channel < 0 || channel >= kMaxChannels)
        return nullptr;
    Channel &r = const_cast<Channel &>(m_inputs[channel]);
    if (r.useCount.load() < 1)
        return nullptr;
    const int half = m_currentHalf.load(std::memory_order_relaxed);
    float *dst = r.floatBuffers[half].get();
    if (!dst || !r.driverBuffers[half])
        return nullptr;
    if (!m_inputConverted[channel])
        convertInput(r);
    return dst;
}

float *ZeAsio::outputBuffer(int channel) const
{
    if (channel < 0 || channel >= kMaxChannels)
        return nullptr;
    const Channel &r = m_outputs[channel];
    if (r.useCount.load() < 1)
        return nullptr;
    const int half = m_currentHalf.load(std::memory_order_relaxed);
    if (!r.driverBuffers[half])
        return nullptr;
    return r.floatBuffers[half].get();
}

// ---- clock, rates, latencies ----

namespace {
constexpr int32_t kMaxClockSources = 64;

// The driver's clock sources; 0 when it has none or fails. The count it
// answers is never trusted beyond the array.
int32_t readClockSources(ASIOClockSource (&clocks)[kMaxClockSources])
{
    std::memset(clocks, 0, sizeof clocks);
    int32_t n = kMaxClockSources;
    if (ASIOGetClockSources(clocks, &n) != kAsioOk)
        return 0;
    return std::clamp<int32_t>(n, 0, kMaxClockSources);
}
} // namespace

QStringList ZeAsio::clockSourceNames() const
{
    QStringList names;
    if (currentDriverIndex() < 0)
        return names;
    ASIOClockSource clocks[kMaxClockSources];
    const int32_t n = readClockSources(clocks);
    for (int32_t i = 0; i < n; ++i)
        names.append(textOf(clocks[i].name));
    return names;
}

int ZeAsio::clockSourceCount() const
{
    if (!isOpen())
        return 0;
    ASIOClockSource clocks[kMaxClockSources];
    return readClockSources(clocks);
}

bool ZeAsio::setClockSource(int index)
{
    return isOpen() && index >= 0 && index < clockSourceCount() && ASIOSetClockSource(index) == kAsioOk;
}

int ZeAsio::currentClockSource() const
{
    if (currentDriverIndex() < 0)
        return 0;
    ASIOClockSource clocks[kMaxClockSources];
    const int32_t n = readClockSources(clocks);
    for (int32_t i = 0; i < n; ++i)
        if (clocks[i].isCurrentSource)
            return i;
    return 0;
}

int ZeAsio::sampleRateCount()
{
    m_sampleRates.clear();
    if (isOpen())
        for (const int *rate = standardSampleRates; *rate; ++rate)
            if (ASIOCanSampleRate(static_cast<double>(*rate)) == kAsioOk)
                m_sampleRates.append(*rate);
    return m_sampleRates.size();
}

bool ZeAsio::setSampleRate(double rate)
{
    if (!isOpen() || ASIOSetSampleRate(rate) != kAsioOk)
        return false;
    for (int i = 0; i < 2; ++i)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    ASIOSampleRate now = 0.0;
    if (ASIOGetSampleRate(&now) != kAsioOk || !std::isfinite(now) || now <= 0.0)
        now = 44100.0;
    m_sampleRate.store(now);
    return true;
}

int ZeAsio::inputLatency() const
{
    if (currentDriverIndex() < 0)
        return 0;
    int32_t in = 0, out = 0;
    return ASIOGetLatencies(&in, &out) == kAsioOk ? in : 0;
}

int ZeAsio::outputLatency() const
{
    if (currentDriverIndex() < 0)
        return 0;
    int32_t in = 0, out = 0;
    return ASIOGetLatencies(&in, &out) == kAsioOk ? out : 0;
}

bool ZeAsio::showControlPanel()
{
    return ASIOControlPanel() == kAsioOk;
}

bool ZeAsio::hasControlPanel() const
{
    return ASIOHasControlPanel();
}

double ZeAsio::samplePosition() const
{
    return g_lastSamplePosition.load();
}

double ZeAsio::systemTimeNs() const
{
    return g_lastSystemTime.load();
}

// ---- reset request ----

void ZeAsio::resetEvent()
{
    if (!m_resetRequested.exchange(false))
        return;
    const bool stopped = m_resetStopped.exchange(false);
    const QString name = currentDriverName();
    if (name.isEmpty())
        return;
    if (stopped) {
        // The output stopped playing: the user hears of it now, and it is
        // tried again at once and then until it plays.
        const QString cause = QString::fromStdString(zeAsioDriverProblem());
        startRetrying(name, cause.isEmpty() ? QStringLiteral("it stopped playing") : cause);
        retryDriver();
        return;
    }
    // A device that failed often comes back at once (a new rate); a sound
    // server that went away does not, and is tried again until it is back.
    if (reopenFadingIn(name))
        return;
    if (m_opening) {
        m_pending = Pending::Reopen;
        return;
    }
    startRetrying(name, m_openFailure);
}

bool ZeAsio::reopenFadingIn(const QString &name)
{
    closeDriver();
    // The sound broke off; it comes back as a fade, not at full level at once.
    m_fadeInArmed.store(true, std::memory_order_release);
    if (!name.isEmpty())
        loadDriver(name);
    return openDriver();
}

void ZeAsio::startRetrying(const QString &name, const QString &cause)
{
    if (!m_retrying) {
        QString line = QStringLiteral("Ulmisynth: the audio output \"%1\" has stopped").arg(name);
        if (!cause.isEmpty())
            line += QStringLiteral(" (%1)").arg(cause);
        tellTerminal(line + QStringLiteral("; trying it again until it is back."));
    }
    if (!m_retrying) {
        m_retryFailures = 0;
        m_serverAway = false;
    }
    m_retrying = true;
    m_retryName = name;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        connect(m_retryTimer, &QTimer::timeout, this, [this] { retryDriver(); });
    }
    scheduleRetry();
}

void ZeAsio::stopRetrying()
{
    m_retrying = false;
    m_retryName.clear();
    if (m_retryTimer)
        m_retryTimer->stop();
}

void ZeAsio::scheduleRetry()
{
    // A real attempt after looks that found the server away: it answers
    // again, and its daemons may come up one by one, so the attempts are
    // quick again until it plays.
    if (m_stillAway) {
        m_serverAway = true;
    } else if (m_serverAway) {
        m_serverAway = false;
        m_retryFailures = 0;
    }
    // Single shot, started after each attempt: attempts never pile up.
    int wait = m_retryMs;
    for (int i = kQuickRetries; i < m_retryFailures && wait < kRetryLongestMs; ++i)
        wait *= 2;
    wait = std::max(m_retryMs, std::min(wait, kRetryLongestMs));
    // Only a real attempt counts: a look that found the server still away
    // cost nothing, and the next one may find it back.
    if (!m_stillAway)
        ++m_retryFailures;
    m_stillAway = false;
    m_lastRetryWaitMs = wait;
    if (m_retryTimer)
        m_retryTimer->start(wait);
}

bool ZeAsio::retryDriver()
{
    if (!m_retrying)
        return isOpen();
    // One attempt at a time: the one on its way says how it went.
    if (m_opening)
        return false;
    const QString name = m_retryName;
    m_quietFailures = true;
    const bool opened = reopenFadingIn(name);
    m_quietFailures = false;
    if (opened)
        return true;
    if (m_opening) {
        m_pending = Pending::Retry;
        return false;
    }
    if (m_retrying)
        scheduleRetry();
    return false;
}

void ZeAsio::driverEvent(int event)
{
    switch (event) {
    case kZeAsioDriversListed:
        refreshDriverNames();
        if (m_client)
            m_client->driversListed();
        return;
    case kZeAsioOutputRevived:
        // A stopped output plays again by itself: take it up now, not at
        // the next attempt.
        if (m_retrying) {
            if (m_opening)
                closeDriver();
            retryDriver();
        }
        return;
    case kZeAsioDriverSettled:
        if (m_opening)
            continueOpen();
        return;
    default:
        return;
    }
}

void ZeAsio::continueOpen()
{
    const Pending pending = m_pending;
    const QString previous = m_pendingPrevious;
    m_pendingPrevious.clear();
    m_quietFailures = pending == Pending::Retry;
    const bool opened = openDriver();
    m_quietFailures = false;
    if (m_opening)
        return; // not yet after all
    m_pending = Pending::None;
    if (opened)
        return;
    switch (pending) {
    case Pending::Choose:
        chosenDriverFailed(previous, true);
        break;
    case Pending::Reopen:
        startRetrying(currentDriverName(), m_openFailure);
        break;
    case Pending::Retry:
        if (m_retrying)
            scheduleRetry();
        break;
    case Pending::Restore:
    case Pending::None:
        break;
    }
}

void ZeAsio::refreshDriverNames()
{
    if (!g_driverList)
        return;
    g_driverList->refresh();
    m_driverNames.clear();
    for (const std::string &name : g_driverList->driverNames(ZeAsioDriverList::kMaxNames))
        m_driverNames.append(QString::fromStdString(name));
}

bool ZeAsio::isListComplete() const
{
    return !g_driverList || g_driverList->isComplete();
}

int ZeAsio::openingForMs() const
{
    return m_opening ? static_cast<int>(std::min<int64_t>(milliseconds() - m_openingSince, 1 << 30)) : 0;
}

void ZeAsio::closeOutput()
{
    stopRetrying();
    closeDriver();
}

// ---- driver thread ----

void ZeAsio::asioBufferSwitch(int32_t index, ASIOBool directProcess)
{
    ZeAsio *self = instance();
    if (!self)
        return;
    self->m_rests.store(false, std::memory_order_relaxed);
    if (self->m_resetRequested.load()) {
        self->fillSilence(index);
        return;
    }
    ASIOSamples position{0, 0};
    ASIOTimeStamp stamp{0, 0};
    if (ASIOGetSamplePosition(&position, &stamp) == kAsioOk) {
        self->checkTime(index, directProcess, position, stamp);
        return;
    }
    g_lastSystemTime.store(static_cast<double>(nanoseconds()));
    g_lastSamplePosition.store(g_lastSamplePosition.load() + self->bufferSize());
    self->bufferSwitch(index, directProcess);
}

ASIOTime *ZeAsio::asioBufferSwitchTimeInfo(ASIOTime *params, int32_t index, ASIOBool directProcess)
{
    ZeAsio *self = instance();
    if (!params) {
        asioBufferSwitch(index, directProcess);
        return &g_timeCopy;
    }
    if (self) {
        self->m_rests.store(false, std::memory_order_relaxed);
        self->checkTime(index, directProcess, params->timeCode.timeCodeSamples, params->timeInfo.systemTime);
    }
    std::memcpy(&g_timeCopy, params, sizeof(ASIOTime));
    return &g_timeCopy;
}

void ZeAsio::asioSampleRateDidChange(ASIOSampleRate rate)
{
    ZeAsio *self = instance();
    if (self && std::isfinite(rate) && rate > 0.0)
        self->m_sampleRate.store(rate);
}

int32_t ZeAsio::asioMessage(int32_t selector, int32_t value, void *message, double *opt)
{
    (void)message;
    (void)opt;
    switch (selector) {
    case kAsioSelectorSupported:
        return (value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioSupportsTimeCode) ? 1 : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        if (ZeAsio *self = instance()) {
            if (value == kAsioResetStopped)
                self->m_resetStopped.store(true);
            self->m_resetRequested.store(true);
            emit self->resetRequestSignal();
        }
        return 1;
    case kAsioSupportsTimeInfo:
    case kAsioSupportsTimeCode:
        return 1;
    case kAsioOutputRests:
        if (ZeAsio *self = instance())
            return self->m_rests.load(std::memory_order_relaxed) ? 1 : 0;
        return 0;
    default:
        return 0;
    }
}

void ZeAsio::checkTime(int32_t index, ASIOBool directProcess, const ASIOSamples &position,
                       const ASIOTimeStamp &stamp)
{
    if (m_resetRequested.load()) {
        fillSilence(index);
        return;
    }
    double t = static_cast<double>(stamp.hi) * 4294967296.0 + static_cast<double>(stamp.lo);
    if (g_lastSystemTime.load() >= t || t <= 0.0 || g_timeFallbacks.load() > 10) {
        t = static_cast<double>(nanoseconds());
        g_timeFallbacks.fetch_add(1);
    }
    double p = static_cast<double>(asioToInt64(position));
    const double last = g_lastSamplePosition.load();
    if (last >= p || p <= 0.0 || g_positionFallbacks.load() > 10) {
        g_positionFallbacks.fetch_add(1);
        p = last + bufferSize();
    }
    g_lastSystemTime.store(t);
    g_lastSamplePosition.store(p);
    bufferSwitch(index, directProcess);
}

void ZeAsio::bufferSwitch(int32_t index, ASIOBool directProcess)
{
    (void)directProcess;
    const int half = index & 1;
    if (m_resetRequested.load() || !device()) {
        fillSilence(half);
        return;
    }
    // A switch that arrives while another runs does nothing: it would
    // change the half and the rendered mark under the running one.
    if (m_inSwitch.exchange(true))
        return;
    m_switchHalf = half;
    m_rendered = false;
    processOnce(); // the busy guard; renders through renderDevice unless suspended
    if (!m_rendered) {
        m_currentHalf.store(half, std::memory_order_relaxed);
        fillSilence(half);
    }
    if (m_outputReadySupported)
        ASIOOutputReady();
    m_inSwitch.store(false);
}

void ZeAsio::renderDevice(ZeAudioDevice *device)
{
    m_currentHalf.store(m_switchHalf, std::memory_order_relaxed);
    std::memset(m_inputConverted, 0, sizeof m_inputConverted);
    ZeAbstractAudio::renderDevice(device);
    fadeInOutputs();
    convertOutputs();
    m_rendered = true;
    // Silence that stays so, with no fade-in under way: the driver may rest.
    m_rests.store(!m_fadeIn.ramping() && !m_fadeInArmed.load(std::memory_order_acquire) && deviceRests(device),
                  std::memory_order_relaxed);
}

void ZeAsio::fadeInOutputs()
{
    if (m_fadeInArmed.exchange(false, std::memory_order_acq_rel)) {
        m_fadeIn.jumpTo(0.0);
        m_fadeIn.follow(1.0, ZeGainRamp::framesFor(sampleRate()));
    }
    if (!m_fadeIn.ramping())
        return;
    const int half = m_currentHalf.load(std::memory_order_relaxed);
    float *outs[kMaxChannels];
    int n = 0;
    for (int i = 0; i < m_outputCount; ++i) {
        const Channel &r = m_outputs[i];
        if (r.useCount.load() >= 1 && r.driverBuffers[half])
            if (float *f = r.floatBuffers[half].get())
                outs[n++] = f;
    }
    const int frames = std::max(0, bufferSize());
    for (int i = 0; i < frames && m_fadeIn.ramping(); ++i) {
        const float gain = static_cast<float>(m_fadeIn.next());
        for (int k = 0; k < n; ++k)
            outs[k][i] *= gain;
    }
}

void ZeAsio::fillSilence(int half)
{
    half &= 1;
    const size_t frames = static_cast<size_t>(std::max(0, bufferSize()));
    for (int i = 0; i < m_outputCount; ++i) {
        const Channel &r = m_outputs[i];
        if (r.useCount.load() < 1 || !r.driverBuffers[half] || !r.hasFormat)
            continue;
        std::memset(r.driverBuffers[half], 0, static_cast<size_t>(r.format.containerBits / 8) * frames);
        // What the device may have left in the float half is not played later.
        if (float *f = r.floatBuffers[half].get())
            std::fill_n(f, frames, 0.0f);
    }
}

void ZeAsio::convertInput(Channel &record) const
{
    const int half = m_currentHalf.load(std::memory_order_relaxed);
    zeAsioConvertInput(record.format, record.driverBuffers[half], record.floatBuffers[half].get(), bufferSize());
    m_inputConverted[record.channel] = true;
}

void ZeAsio::convertOutputs()
{
    const int half = m_currentHalf.load(std::memory_order_relaxed);
    for (int i = 0; i < m_outputCount; ++i) {
        Channel &r = m_outputs[i];
        if (r.useCount.load() < 1 || !r.hasFormat)
            continue;
        // Missing buffers are skipped (a failed rebuild leaves none).
        zeAsioConvertOutput(r.format, r.floatBuffers[half].get(), r.driverBuffers[half], bufferSize());
    }
}
